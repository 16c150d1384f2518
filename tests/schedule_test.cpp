// The once-a-second tick: call order on every path, the schedule and the
// hold-backs by camera and silent mode.
#include <set>

#include "test_support.h"

using namespace zandelorix;

namespace {

class ScheduleTest : public ModuleTest {
protected:
    // The configuration must be in place before StartModule, which loads the settings. The single
    // ordinary app gives the camera check something to look at that is not the camera. The app
    // list is replaced here, so a test adds the camera afterwards.
    void StartWith(const std::string &config) {
        GiveConfig(config);
        fake::platform().apps = {{"IdleScreen", {1}}};
        StartModule();
    }
    // Runs one tick at the given time; whether it announced.
    static bool TickAt(int h, int m, int s) {
        fake::SetClock(h, m, s);
        // Clearing just before the tick makes the result speak for this tick alone, not for
        // start-up or an earlier tick.
        fake::ClearCalls();
        fake::FireTimer();
        return !PlayedSounds().empty();
    }
    // Runs all 3600 seconds of the hour, so an announcement at a wrong second is caught as well as
    // one in a wrong minute. The set alone would hide a repeat within a minute; the check on the
    // second exposes it.
    static std::set<int> AnnouncedMinutesOfHour(int hour) {
        std::set<int> minutes;
        for (int m = 0; m < 60; ++m) {
            for (int s = 0; s < 60; s += 1) {
                if (TickAt(hour, m, s)) {
                    EXPECT_EQ(s, 0) << "announces only at second 0";
                    minutes.insert(m);
                }
            }
        }
        return minutes;
    }
    // Every(6) gives 0, 6, 12 and so on up to 54. The step must be positive, or the loop would not
    // end.
    static std::set<int> Every(int step) {
        std::set<int> minutes;
        for (int m = 0; m < 60; m += step) minutes.insert(m);
        return minutes;
    }
};

// The restart stands before every condition, so no early way out of the tick can skip it and leave
// the module without a next tick.
TEST_F(ScheduleTest, TimerRestartedFirstOnEveryPath) {
    struct Case {
        const char *config;
        uint8_t silent;
        bool camera;
    };
    const Case cases[] = {
        {"", 0, false},                                          // no schedule
        {"[AutoPlayTime] 15\n", 0, false},                       // announces
        {"[AutoPlayTime] 15\n[CheckCameraBook] on\n", 0, true},  // camera
        {"[AutoPlayTime] 15\n[CheckNoSoundAutoPlay] on\n", 1, false},
        {"[AutoPlayTime] 7\n", 0, false},  // no row
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        fake::Reset();
        StartWith(c.config);
        fake::platform().silent = c.silent;
        // Added only after StartWith, which overwrites the app list.
        if (c.camera) fake::platform().apps.push_back({"CameraBook", {1}});
        // 10:45:00 is due for a schedule of 15, so in the camera and silent rows it is the
        // hold-back that keeps the tick quiet.
        TickAt(10, 45, 0);
        ASSERT_FALSE(fake::platform().calls.empty());
        EXPECT_EQ(fake::platform().calls[0], "TimerRestart(&timer=9029, 1000, onTimer, 0)");
        EXPECT_EQ(fake::CallNames()[1], "ReadDateTime");
    }
}

TEST_F(ScheduleTest, AnnouncedMinutesForEveryScheduleValue) {
    struct Case {
        int value;
        std::set<int> minutes;
    };
    // The first twelve values are all the divisors of 60. Other values announce nothing, not even
    // at minute 0. A bare remainder test would get this wrong: 45 % -15 is 0, and a value of 0
    // would divide by zero.
    const Case cases[] = {
        {1, Every(1)},
        {2, Every(2)},
        {3, Every(3)},
        {4, Every(4)},
        {5, Every(5)},
        {6, Every(6)},
        {10, {0, 10, 20, 30, 40, 50}},
        {12, {0, 12, 24, 36, 48}},
        {15, {0, 15, 30, 45}},
        {20, {0, 20, 40}},
        {30, {0, 30}},
        {60, {0}},
        {0, {}},
        {7, {}},
        {45, {}},
        {90, {}},
        {-15, {}},
        {-1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        fake::Reset();
        StartWith("[AutoPlayTime] " + std::to_string(c.value) + "\n");
        EXPECT_EQ(AnnouncedMinutesOfHour(11), c.minutes);
    }
}

// The refused times each miss for one reason: 10:45:01 by its second, 10:46 and 10:50 by their
// minute. 50 is a multiple of 5 and 10, but not of 15.
TEST_F(ScheduleTest, OneTickAnnouncesOnceWithTheTimeItRead) {
    StartWith("[AutoPlayTime] 15\n");
    EXPECT_TRUE(TickAt(10, 45, 0));
    EXPECT_EQ(PlayedSounds(), (Calls{"10", "80", "40", "05", "90"}));
    EXPECT_TRUE(TickAt(11, 0, 0));
    EXPECT_FALSE(TickAt(10, 45, 1));
    EXPECT_FALSE(TickAt(10, 46, 0));
    EXPECT_FALSE(TickAt(10, 50, 0));
}

// 60 % 60 is 0, so a remainder alone would take minute 60 for a full hour; the minute itself has
// to be 0.
TEST_F(ScheduleTest, OutOfRangeMinuteIsNoFullHour) {
    StartWith("[AutoPlayTime] 60\n");
    EXPECT_FALSE(TickAt(11, 60, 0));
    EXPECT_FALSE(TickAt(11, 30, 0));
    EXPECT_TRUE(TickAt(11, 0, 0));
}

// The camera check comes before the silent query and ends the tick, so the query is not made
// although its switch is on.
TEST_F(ScheduleTest, CameraInFrontHoldsBackWithoutAskingSilentMode) {
    StartWith(
        "[AutoPlayTime] 15\n[CheckCameraBook] on\n"
        "[CheckNoSoundAutoPlay] on\n");
    fake::platform().apps.push_back({"CameraBook", {1}});
    EXPECT_FALSE(TickAt(10, 15, 0));
    EXPECT_TRUE(fake::CallsStartingWith("SilentModeQuery").empty());
    // CanPlay is 1 because the minute was due; the camera, not the schedule, stopped the
    // announcement.
    EXPECT_EQ(resident.CanPlay, 1);
    // The camera leaves: the held-back minute is not made up.
    fake::platform().apps.pop_back();
    EXPECT_FALSE(TickAt(10, 15, 5));
    // CanPlay is worked out anew on each tick, so the 1 from the held-back tick does not linger
    // and cause a late announcement.
    EXPECT_EQ(resident.CanPlay, 0);
    EXPECT_TRUE(TickAt(10, 30, 0));
}

// Nothing can be announced here, yet the apps are still walked. With one app holding one book,
// each call of the walk appears once.
TEST_F(ScheduleTest, CameraCheckRunsEveryTickEvenWithoutSchedule) {
    StartWith("[CheckCameraBook] on\n");
    TickAt(9, 0, 0);
    EXPECT_EQ(fake::CallNames(), (Calls{"TimerRestart", "ReadDateTime", "AppCount", "AppAt",
                                        "ListItem", "TextFromWide", "TextCompare"}));
}

TEST_F(ScheduleTest, SilentModeHoldBack) {
    struct Case {
        const char *switches;
        uint8_t silent;
        bool announces;
        size_t queries;
    };
    const Case cases[] = {
        {"[CheckNoSoundAutoPlay] on\n", 1, false, 1},
        {"[CheckNoSoundAutoPlay] on\n", 0, true, 1},
        {"[CheckNoSoundAutoPlay] off\n", 1, true, 0},
        {"[CheckNoSoundAutoPlay] 1\n", 1, true, 0},
        // The play combination's switch is not the tick's.
        {"[CheckNoSound] on\n", 1, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.switches);
        fake::Reset();
        // A schedule of 1 makes 8:03:00 due, which leaves the switch and the silent state to
        // decide.
        StartWith(std::string("[AutoPlayTime] 1\n") + c.switches);
        fake::platform().silent = c.silent;
        EXPECT_EQ(TickAt(8, 3, 0), c.announces);
        EXPECT_EQ(fake::CallsStartingWith("SilentModeQuery").size(), c.queries);
        // The first entry exists only in rows that expect a query. The tick stores its answer in
        // mute2, apart from the mute1 of the play combination.
        if (c.queries) {
            EXPECT_EQ(fake::CallsStartingWith("SilentModeQuery")[0],
                      "SilentModeQuery(0, 0, &mute2)");
        }
    }
}

// A schedule of 45 has no row, so even minute 45 is not due. The silent query is made all the
// same: it depends on its switch, not on whether an announcement is due.
TEST_F(ScheduleTest, NoRowStillRunsStepsUpToSilentQuery) {
    StartWith("[AutoPlayTime] 45\n[CheckNoSoundAutoPlay] on\n");
    TickAt(10, 45, 0);
    EXPECT_EQ(fake::CallNames(), (Calls{"TimerRestart", "ReadDateTime", "SilentModeQuery"}));
}

// The restart names timer 9029, the one kept in the resident state, although the tick was handed
// another. The minute is due, so the check on MemAlloc covers the speaking path too.
TEST_F(ScheduleTest, TickIgnoresItsParametersAndAllocatesNothing) {
    StartWith("[AutoPlayTime] 1\n");
    TickAt(12, 0, 0);  // FireTimer passes a foreign timer and user value
    EXPECT_EQ(fake::platform().calls[0], "TimerRestart(&timer=9029, 1000, onTimer, 0)");
    EXPECT_TRUE(fake::CallsStartingWith("MemAlloc").empty());
}

}  // namespace
