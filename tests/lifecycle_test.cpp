// Start-up, the key hook, shutdown and unload, pinned by the exact order of
// platform calls.
#include "test_support.h"

using namespace zandelorix;

namespace {

// Both combinations use the long-press mode and differ only in the key, which lets a test show
// that a shared mode alone matches nothing. The text ends with a line break because tests append
// switch lines to it.
const char *kCombinations =
    "[PlayKey] STAR\n[PlayKeyMode] LONG_PRESS\n"
    "[ExitKey] DIEZ\n[ExitKeyMode] LONG_PRESS\n";

class LifecycleTest : public ModuleTest {};

// No configuration is given, so loading ends after the failed FileOpen, yet the hook, the clock
// reading and the timer still follow. The clock comes before the timer, so a time is stored before
// the first tick can run.
TEST_F(LifecycleTest, MainReadsSettingsThenHooksThenClockThenTimer) {
    fake::SetClock(10, 44, 58);
    StartModule();
    EXPECT_EQ(fake::CallNames(),
              (Calls{"FolderPath", "FileOpen", "SetKeyHook", "ReadDateTime", "TimerStart"}));
    EXPECT_EQ(fake::CallsStartingWith("SetKeyHook"), (Calls{"SetKeyHook(NewKey, 1)"}));
    EXPECT_EQ(fake::CallsStartingWith("TimerStart"), (Calls{"TimerStart(1000, onTimer, 0)"}));
    EXPECT_EQ(fake::CallsStartingWith("ReadDateTime"), (Calls{"ReadDateTime(0, &dt)"}));
    // Only the low 16 bits of the timer identity are kept.
    EXPECT_EQ(resident.timer, 0x2345);
    EXPECT_EQ(resident.h, 10);
    EXPECT_EQ(resident.m, 44);
    EXPECT_EQ(resident.s, 58);
}

// None of the three values is a valid time, and 255 is the largest a byte holds. They must arrive
// as they are, neither clamped nor rejected.
TEST_F(LifecycleTest, ClockBytesAreStoredUnchecked) {
    fake::SetClock(200, 255, 99);
    StartModule();
    EXPECT_EQ(resident.h, 200);
    EXPECT_EQ(resident.m, 255);
    EXPECT_EQ(resident.s, 99);
}

// Unloading takes two stages. The key hook undoes the hook and the timer and asks for the exits,
// but only schedules elf_exit; the image is released when that deferred call runs, after the hook
// has returned.
TEST_F(LifecycleTest, ExitSequenceInOrderThenUnloadReleasesImageLast) {
    GiveConfig(kCombinations);
    StartModule();
    fake::ClearCalls();

    EXPECT_EQ(fake::PressKey(Key(KEY_DIEZ), Key(KBD_LONG_PRESS)), 0);
    // The timer shown as 9029 is 0x2345, the 16-bit identity kept at start-up.
    EXPECT_EQ(fake::platform().calls,
              (Calls{"SetKeyHook(NewKey, 0)", "TimerStop(&timer=9029)", "ExitRequest178(0)",
                     "ExitRequest143(0x6fffffff)", "RunDeferred(elf_exit)"}));
    EXPECT_EQ(fake::platform().released, nullptr) << "the image must outlive the key hook's call";

    fake::ClearCalls();
    fake::RunDeferred();
    EXPECT_EQ(fake::platform().calls, (Calls{"Release(ELF_BEGIN)"}));
    EXPECT_EQ(fake::platform().released, static_cast<void *>(ELF_BEGIN));
}

// With no settings loaded, both combinations are key 0 with mode 0, so this one event matches play
// and exit alike. The empty sound list shows that exit wins.
TEST_F(LifecycleTest, WithoutConfigurationKeyZeroModeZeroUnloads) {
    StartModule();
    fake::ClearCalls();
    EXPECT_EQ(fake::PressKey(0, 0), 0);
    EXPECT_EQ(fake::CallNames(), (Calls{"SetKeyHook", "TimerStop", "ExitRequest178",
                                        "ExitRequest143", "RunDeferred"}));
    EXPECT_TRUE(PlayedSounds().empty());
}

// The same tie as with zero defaults, but made by real settings: exit is chosen, play is not run
// as well, and the unload is scheduled once.
TEST_F(LifecycleTest, PlayAndExitAlikeUnloadAndSpeakNothing) {
    GiveConfig(
        "[PlayKey] STAR\n[PlayKeyMode] SHORT_PRESS\n"
        "[ExitKey] STAR\n[ExitKeyMode] SHORT_PRESS\n");
    StartModule();
    EXPECT_EQ(fake::PressKey(Key(KEY_STAR), Key(KBD_SHORT_PRESS)), 0);
    EXPECT_TRUE(PlayedSounds().empty());
    EXPECT_EQ(fake::CallsStartingWith("RunDeferred").size(), 1u);
}

// Events that match neither combination: no call at all, result 0.
TEST_F(LifecycleTest, ForeignEventsMakeNoCall) {
    GiveConfig(kCombinations);
    StartModule();
    fake::ClearCalls();
    struct Event {
        int32_t key, mode;
    };
    // The {0, 0} event unloads the module when nothing is configured; here it must be ignored,
    // because the settings have replaced the zero defaults.
    const Event foreign[] = {
        {Key(KEY_STAR), Key(KBD_SHORT_PRESS)},  // play key, other mode
        {Key(KEY_DIEZ), Key(KBD_SHORT_PRESS)},  // exit key, other mode
        {Key(KEY_UP), Key(KBD_LONG_PRESS)},     // other key, shared mode
        {0, 0},
        {-1, -1},
    };
    for (const Event &e : foreign) {
        EXPECT_EQ(fake::PressKey(e.key, e.mode), 0);
    }
    // The log is not cleared between events, so a call made by any one of the five fails here.
    EXPECT_TRUE(fake::platform().calls.empty());
}

TEST_F(LifecycleTest, PlayBranchQueriesSilentModeBeforeCamera) {
    GiveConfig(std::string(kCombinations) + "[CheckCameraBook] on\n");
    fake::platform().apps = {{"IdleScreen", {1}}};
    StartModule();
    fake::ClearCalls();
    // The play combination answers -1, where exit and foreign events answer 0. The extra value
    // 12345 does not change the outcome.
    EXPECT_EQ(fake::PressKey(Key(KEY_STAR), Key(KBD_LONG_PRESS), 12345), -1);
    Calls names = fake::CallNames();
    // Stops the test when the log is too short, since the lines below index into it.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "SilentModeQuery");
    EXPECT_EQ(names[1], "AppCount");
    EXPECT_EQ(fake::platform().calls[0], "SilentModeQuery(0, 0, &mute1)");
    EXPECT_FALSE(PlayedSounds().empty());
}

// The play combination: whether it speaks, by camera, silence and switches.
TEST_F(LifecycleTest, PlayCombinationHoldBacks) {
    struct Case {
        const char *switches;
        bool camera_in_front;
        uint8_t silent;
        bool speaks;
    };
    const Case cases[] = {
        {"", false, 0, true},
        {"", true, 1, true},  // both switches off: nothing holds back
        {"[CheckNoSound] on\n", false, 1, false},
        {"[CheckNoSound] on\n", false, 0, true},
        {"[CheckNoSound] off\n", false, 1, true},
        {"[CheckCameraBook] on\n", true, 0, false},
        {"[CheckCameraBook] on\n", false, 0, true},
        {"[CheckCameraBook] On\n", true, 0, true},  // only "on" is on
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.switches) + " camera=" + std::to_string(c.camera_in_front) +
                     " silent=" + std::to_string(c.silent));
        // Each row needs a fresh start: a switch or mute1 left from the row before would otherwise
        // decide this one.
        fake::Reset();
        GiveConfig(std::string(kCombinations) + c.switches);
        fake::platform().apps = {{"IdleScreen", {1}}};
        if (c.camera_in_front) fake::platform().apps.push_back({"CameraBook", {2}});
        fake::platform().silent = c.silent;
        StartModule();
        // The result is -1 even in the rows that stay quiet: it says that the combination was
        // taken, not that anything was spoken.
        EXPECT_EQ(fake::PressKey(Key(KEY_STAR), Key(KBD_LONG_PRESS)), -1);
        EXPECT_EQ(fake::CallsStartingWith("SilentModeQuery").size(), 1u)
            << "silent state is read on every play combination";
        EXPECT_EQ(!PlayedSounds().empty(), c.speaks);
        // mute1 is stored whether or not CheckNoSound is on; the switch decides only whether the
        // value holds the speech back.
        EXPECT_EQ(resident.mute1, c.silent);
    }
}

// The key press speaks the time kept by the last reading. 5:05 stays the answer after the clock
// has moved to 23:45, until a tick stores the new time; then 23 is spoken as 20 and 03, and 45 as
// 40 and 05.
TEST_F(LifecycleTest, PlaySpeaksTimeOfLastReadingWithoutReadingClock) {
    GiveConfig(kCombinations);
    fake::SetClock(5, 5, 30);
    StartModule();
    fake::SetClock(23, 45, 0);  // the clock moves, no tick yet
    fake::ClearCalls();
    fake::PressKey(Key(KEY_STAR), Key(KBD_LONG_PRESS));
    EXPECT_TRUE(fake::CallsStartingWith("ReadDateTime").empty());
    EXPECT_EQ(PlayedSounds(), (Calls{"05", "80", "05", "90"}));

    fake::FireTimer();
    // Drops the tick's own calls, so that the sounds checked next come from the key press alone.
    fake::ClearCalls();
    fake::PressKey(Key(KEY_STAR), Key(KBD_LONG_PRESS));
    EXPECT_EQ(PlayedSounds(), (Calls{"20", "03", "82", "40", "05", "90"}));
}

}  // namespace
