// The services and the event loop against a scripted stand-in module, for
// the faults a run would hide: bad and double frees, bad handles, the
// release and unload, deferred calls, the timer cadence, quitting.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "platform/services.h"
#include "handset/loop/event_loop.h"
#include "handset/services/handset.h"
#include "handset/services/key_names.h"
#include "testing/time_zone.h"

namespace handset {
namespace {

constexpr ModuleAddress kHook = 0x10, kTick = 0x20, kExit = 0x30;

// A module whose routines are test lambdas, keyed by address.
class StandInModule : public ModuleBackend {
public:
    std::function<int32_t()> main = [] { return 0; };
    std::map<ModuleAddress, std::function<int32_t(int32_t, int32_t)>> hooks;
    std::map<ModuleAddress, std::function<void(uint16_t)>> timers;
    std::map<ModuleAddress, std::function<void()>> deferred;
    std::vector<std::string> calls;
    bool unloaded = false;
    char image[64] = {};

    std::string Name() const override { return "stand-in"; }
    int32_t CallMain() override {
        Called("main");
        return main();
    }
    int32_t CallKeyHook(ModuleAddress hook, int32_t key, int32_t, int32_t mode) override {
        Called("key");
        return hooks.at(hook)(key, mode);
    }
    void CallTimer(ModuleAddress routine, uint16_t timer, ModuleAddress) override {
        Called("timer");
        timers.at(routine)(timer);
    }
    void CallDeferred(ModuleAddress routine) override {
        Called("deferred");
        deferred.at(routine)();
    }
    std::string RoutineName(ModuleAddress routine) const override {
        return "routine" + std::to_string(routine);
    }
    bool IsInImage(ModuleAddress address) const override {
        auto base = reinterpret_cast<uintptr_t>(image);
        return address >= base && address < base + sizeof image;
    }
    void Unload() override { unloaded = true; }

private:
    void Called(const std::string &what) {
        EXPECT_FALSE(unloaded) << what << " called after the unload";
        calls.push_back(what);
    }
};

class HandsetTest : public ::testing::Test {
protected:
    static constexpr int64_t kStart = ((10 * 60 + 44) * 60 + 58) * 1000;

    HandsetTest() : HandsetTest(HandsetClock(kStart, true)) {}
    explicit HandsetTest(HandsetClock clock)
        : clock_(std::move(clock)),
          sounds_(NullOutput(), [this](const std::string &w) { warnings_.push_back(w); }),
          handset_(clock_, trace_, sounds_, {Folder(), false, false},
                   [this](const std::string &w) { warnings_.push_back(w); }),
          loop_(handset_, clock_, module_, trace_) {
        handset_.AttachModule(&module_);
    }
    ~HandsetTest() override { std::filesystem::remove_all(folder_); }

    static std::unique_ptr<AudioOutput> NullOutput() {
        std::string error;
        return OpenAudioOutput("null", nullptr, error);
    }
    std::string Folder() {
        char pattern[] = "/tmp/handset-test-XXXXXX";
        folder_ = mkdtemp(pattern);
        return folder_;
    }
    void WriteFile(const std::string &name, const std::string &text) {
        std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
    }
    std::string ReadFile(const std::string &name) {
        std::ifstream in(folder_ + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The wide folder path and a wide name, as the module passes them.
    std::u16string Wide(const std::string &text) { return WideFromBytes(text); }

    std::string folder_;
    std::vector<std::string> warnings_;
    HandsetClock clock_;
    Trace trace_;
    SoundQueue sounds_;
    StandInModule module_;
    Handset handset_;
    EventLoop loop_;
};

TEST_F(HandsetTest, BlocksAreCountedAndBadOrDoubleFreesReported) {
    void *a = handset_.MemAlloc(10);
    void *b = handset_.MemAlloc(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Leftovers left = handset_.LeftBehind();
    EXPECT_EQ(left.blocks, 2u);
    EXPECT_EQ(left.bytes, 10u);

    handset_.MemFree(a);
    EXPECT_TRUE(warnings_.empty());
    handset_.MemFree(a);
    int on_stack = 0;
    handset_.MemFree(&on_stack);
    handset_.MemFree(nullptr);  // a no-op, as free(NULL) is
    ASSERT_EQ(warnings_.size(), 2u);
    EXPECT_NE(warnings_[0].find("freed twice"), std::string::npos) << warnings_[0];
    EXPECT_NE(warnings_[1].find("no block of MemAlloc"), std::string::npos) << warnings_[1];
    left = handset_.LeftBehind();
    EXPECT_EQ(left.blocks, 1u);
    EXPECT_EQ(left.bad_frees, 2u);
    EXPECT_FALSE(handset_.Released());
    EXPECT_NE(left.Describe().find("2 bad frees"), std::string::npos);
    handset_.MemFree(b);
}

TEST_F(HandsetTest, HugeBlocksAreRefused) {
    EXPECT_EQ(handset_.MemAlloc(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(handset_.LeftBehind().blocks, 0u);
}

TEST_F(HandsetTest, ConfigLookupValuesAreBlocksToFree) {
    char text[] = "[PlayKey] STAR\n";
    char *value = handset_.ConfigLookup(text, "[PlayKey]", 0);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "STAR");
    EXPECT_EQ(handset_.LeftBehind().blocks, 1u);
    handset_.MemFree(value);
    EXPECT_EQ(handset_.LeftBehind().blocks, 0u);
    EXPECT_TRUE(warnings_.empty());
    EXPECT_EQ(handset_.ConfigLookup(text, "[ExitKey]", 0), nullptr);
}

TEST_F(HandsetTest, ReleaseIsTheFreeOfTheModuleImage) {
    handset_.MemFree(module_.image);
    EXPECT_TRUE(handset_.Released());
    EXPECT_TRUE(warnings_.empty());
    EXPECT_EQ(handset_.LeftBehind().bad_frees, 0u);
}

TEST_F(HandsetTest, FilesOpenForReadingOnlyAndBadHandlesFail) {
    WriteFile("Zandelorix.ini", "[AutoPlayTime] 15\n");
    std::u16string folder = Wide(folder_), name = u"Zandelorix.ini";

    // Flags asking to create, truncate or write change nothing.
    int32_t handle =
        handset_.FileOpen(folder.c_str(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0x180, 0);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(ReadFile("Zandelorix.ini"), "[AutoPlayTime] 15\n");
    std::u16string other = u"new.ini";
    EXPECT_LT(handset_.FileOpen(folder.c_str(), other.c_str(), O_CREAT | O_RDWR, 0x180, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/new.ini"));

    zandelorix::FileStatusRecord status{};
    EXPECT_EQ(handset_.FileStatus(folder.c_str(), name.c_str(), &status), 0);
    EXPECT_EQ(status.size, 18u);
    char buffer[32] = {};
    EXPECT_EQ(handset_.FileRead(handle, buffer, sizeof buffer), 18);
    EXPECT_STREQ(buffer, "[AutoPlayTime] 15\n");
    EXPECT_EQ(handset_.FileRead(handle, buffer, sizeof buffer), 0);
    EXPECT_EQ(handset_.LeftBehind().open_files, 1u);
    EXPECT_EQ(handset_.FileClose(handle), 0);

    EXPECT_EQ(handset_.FileClose(handle), -1);
    EXPECT_EQ(handset_.FileRead(handle, buffer, 4), -1);
    EXPECT_EQ(handset_.FileRead(-7, buffer, 4), -1);
    EXPECT_EQ(handset_.FileStatus(folder.c_str(), other.c_str(), &status), -1);
    EXPECT_LT(handset_.FileOpen(folder.c_str(), u"", 1, 0x180, 0), 0) << "a folder is no file";
    EXPECT_EQ(handset_.LeftBehind().open_files, 0u);
}

TEST_F(HandsetTest, FolderTwentyTwoIsTheConfigurationFolder) {
    EXPECT_EQ(ReadWide(handset_.FolderPath(22)), Wide(folder_));
    EXPECT_EQ(ReadWide(handset_.FolderPath(3)), u"");
}

TEST_F(HandsetTest, SoundFoldersRelativeToFolderTwentyTwo) {
    EXPECT_EQ(handset_.SoundFilePath("/abs/sounds", "40.wav"), "/abs/sounds/40.wav");
    EXPECT_EQ(handset_.SoundFilePath("voices/ru", "40.wav"), folder_ + "/voices/ru/40.wav");
    EXPECT_EQ(handset_.SoundFilePath("", "40.wav"), folder_ + "/40.wav");
}

TEST_F(HandsetTest, TheCameraStandsLastWhileOpen) {
    auto names = [this] {
        std::vector<std::string> out;
        for (int32_t i = 0; i < handset_.AppCount(); ++i) {
            const zandelorix::Application *app = handset_.AppAt(i);
            const zandelorix::BookList *books = app->book_list;
            EXPECT_GE(books->count, 1);
            const zandelorix::Book *book = handset_.ListItem(books, 0);
            EXPECT_NE(book->content->items->item_count, 0) << "an active book";
            out.push_back(BytesFromWide(ReadWide(app->name)));
        }
        return out;
    };
    EXPECT_EQ(names(), std::vector<std::string>{kIdleAppName});
    handset_.SetCamera(true);
    EXPECT_EQ(names(), (std::vector<std::string>{kIdleAppName, kCameraAppName}));
    EXPECT_EQ(handset_.AppAt(2), nullptr);
    EXPECT_EQ(handset_.ListItem(handset_.AppAt(0)->book_list, 1), nullptr);
    handset_.SetCamera(false);
    EXPECT_EQ(names(), std::vector<std::string>{kIdleAppName});
}

TEST_F(HandsetTest, SilentModeIsWrittenIntoTheByte) {
    uint8_t silent = 7;
    EXPECT_EQ(handset_.SilentModeQuery(0, 0, &silent), 0);
    EXPECT_EQ(silent, 0);
    handset_.SetSilent(true);
    handset_.SilentModeQuery(0, 0, &silent);
    EXPECT_EQ(silent, 1);
}

// main registers the hook and the timer; the key tears down and hands the
// release to the deferred call, as the module does.
TEST_F(HandsetTest, ExitUnloadsAfterTheCallWithNothingLeftBehind) {
    uint16_t timer = 0;
    module_.main = [&] {
        handset_.SetKeyHook(kHook, 1);
        timer = static_cast<uint16_t>(handset_.TimerStart(1000, kTick, 0));
        return 0;
    };
    module_.timers[kTick] = [&](uint16_t) { handset_.TimerRestart(timer, 1000, kTick, 0); };
    module_.hooks[kHook] = [&](int32_t, int32_t) {
        handset_.SetKeyHook(kHook, 0);
        handset_.TimerStop(timer);
        handset_.RunDeferred(kExit);
        EXPECT_TRUE(module_.calls.back() == "key") << "deferred ran inside the hook";
        return 0;
    };
    module_.deferred[kExit] = [&] { handset_.MemFree(module_.image); };
    HandsetEvent key;
    key.at_ms = kStart + 2700;
    loop_.AddEvents({key, key});  // the second key comes after the unload
    loop_.StopAt(kStart + 10000);

    EXPECT_EQ(loop_.Run(), LoopOutcome::Unloaded);
    EXPECT_TRUE(module_.unloaded);
    EXPECT_EQ(module_.calls,
              (std::vector<std::string>{"main", "timer", "timer", "key", "deferred"}));
    EXPECT_EQ(clock_.Now(), kStart + 2700);
    EXPECT_TRUE(handset_.LeftBehind().Nothing()) << handset_.LeftBehind().Describe();
}

TEST_F(HandsetTest, LeftoversAreReported) {
    WriteFile("Zandelorix.ini", "x");
    module_.main = [&] {
        handset_.SetKeyHook(kHook, 1);
        handset_.TimerStart(1000, kTick, 0);
        handset_.MemAlloc(100);
        std::u16string folder = Wide(folder_);
        handset_.FileOpen(folder.c_str(), u"Zandelorix.ini", 1, 0x180, 0);
        handset_.RunDeferred(kExit);
        return 0;
    };
    module_.deferred[kExit] = [&] { handset_.MemFree(module_.image); };
    EXPECT_EQ(loop_.Run(), LoopOutcome::Unloaded);
    Leftovers left = handset_.LeftBehind();
    EXPECT_EQ(left.Describe(),
              "left behind: 1 block not freed (100 bytes), 1 file open, timer 1 running, "
              "key hook registered");
}

TEST_F(HandsetTest, TicksStayOnTheMiddleOfTheSecond) {
    uint16_t timer = 0;
    std::vector<int64_t> ticks;
    module_.main = [&] {
        timer = static_cast<uint16_t>(handset_.TimerStart(1000, kTick, 0));
        return 0;
    };
    module_.timers[kTick] = [&](uint16_t id) {
        EXPECT_EQ(id, timer);
        ticks.push_back(clock_.Now());
        handset_.Pause(700);  // an announcement's time is not the tick's
        handset_.TimerRestart(timer, 1000, kTick, 0);
    };
    loop_.StopAt(kStart + 3600 * 1000);
    EXPECT_EQ(loop_.Run(), LoopOutcome::Stopped);
    ASSERT_EQ(ticks.size(), 3599u);
    for (size_t i = 0; i < ticks.size(); ++i) {
        ASSERT_EQ(ticks[i], kStart + 1500 + static_cast<int64_t>(i) * 1000) << "tick " << i;
    }
}

TEST_F(HandsetTest, QuitWaitsForTheSoundQueueToDrain) {
    module_.main = [&] {
        handset_.Pause(3000);
        return 0;
    };
    HandsetEvent quit;
    quit.kind = HandsetEvent::Quit;
    quit.at_ms = kStart + 1000;
    loop_.AddEvents({quit});
    EXPECT_EQ(loop_.Run(), LoopOutcome::Quit);
    EXPECT_EQ(clock_.Now(), kStart + 500 + 3000);
}

// A source that reads key codes, one byte each, from a pipe.
class PipeKeys : public InputSource {
public:
    explicit PipeKeys(int fd) : fd_(fd) {}
    int Fd() const override { return fd_; }
    bool OnReadable(int64_t, EventLoop &loop) override {
        unsigned char byte;
        if (read(fd_, &byte, 1) != 1) return false;
        HandsetEvent event;
        event.key = byte;
        loop.Post(event);
        return true;
    }

private:
    int fd_;
};

TEST_F(HandsetTest, KeysFromAnInputSourceReachTheHook) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "*#", 2), 2);
    close(fds[1]);
    std::vector<int32_t> keys;
    module_.main = [&] {
        handset_.SetKeyHook(kHook, 1);
        return 0;
    };
    module_.hooks[kHook] = [&](int32_t key, int32_t) {
        keys.push_back(key);
        return -1;
    };
    PipeKeys source(fds[0]);
    loop_.AddInput(&source);
    loop_.EndWhenEventsDone(true);  // ends with the pipe
    EXPECT_EQ(loop_.Run(), LoopOutcome::Quit);
    EXPECT_EQ(keys, (std::vector<int32_t>{'*', '#'}));
    close(fds[0]);
}

// What the loop tells observers of keys and the volume.
class VolumeRecorder : public HandsetObserver {
public:
    explicit VolumeRecorder(const EventLoop &loop, const SoundQueue &sounds)
        : loop_(loop), sounds_(sounds) {}
    void OnKeyDelivered(int64_t, int32_t, int32_t, KeyOutcome) override {
        levels.push_back(loop_.Volume());
        gains.push_back(sounds_.Gain());
    }
    void OnVolumeChanged(int64_t, int level) override { changes.push_back(level); }

    std::vector<int> levels;  // after each key event
    std::vector<double> gains;
    std::vector<int> changes;

private:
    const EventLoop &loop_;
    const SoundQueue &sounds_;
};

HandsetEvent KeyAt(int64_t at_ms, const char *key, const char *mode) {
    HandsetEvent event;
    event.at_ms = at_ms;
    event.key = *KeyValueByName(key);
    event.mode = *KeyValueByName(mode);
    return event;
}

// A press and each repeat of a volume key no hook consumed is one step;
// what a hook consumes, releases and long presses change nothing.
TEST_F(HandsetTest, PassedOnVolumeKeysStepTheVolume) {
    const struct {
        const char *key, *mode;
        int32_t answer;
        int level;
    } cases[] = {
        {"VOL_DOWN", "SHORT_PRESS", 0, 9},  {"VOL_DOWN", "SHORT_RELEASE", 0, 9},
        {"VOL_DOWN", "SHORT_PRESS", -1, 9}, {"VOL_DOWN", "LONG_PRESS", 0, 9},
        {"VOL_DOWN", "REPEAT", 0, 8},       {"VOL_DOWN", "LONG_RELEASE", 0, 8},
        {"VOL_DOWN", "REPEAT", -1, 8},      {"VOL_UP", "SHORT_PRESS", 0, 9},
        {"VOL_UP", "REPEAT", 1, 10},        {"VOL_UP", "SHORT_PRESS", 0, 10},
        {"PLAY", "SHORT_PRESS", 0, 10},     {"VOL_DOWN", "SHORT_PRESS", 5, 9},
    };
    size_t next = 0;
    module_.main = [&] {
        handset_.SetKeyHook(kHook, 1);
        return 0;
    };
    module_.hooks[kHook] = [&](int32_t, int32_t) { return cases[next++].answer; };
    std::vector<HandsetEvent> events;
    for (size_t i = 0; i < std::size(cases); ++i) {
        events.push_back(
            KeyAt(kStart + 1000 + 100 * static_cast<int64_t>(i), cases[i].key, cases[i].mode));
    }
    loop_.AddEvents(events);
    VolumeRecorder recorder(loop_, sounds_);
    loop_.AddObserver(&recorder);
    loop_.EndWhenEventsDone(true);
    EXPECT_EQ(loop_.Volume(), kMaxVolume);
    loop_.Run();

    ASSERT_EQ(recorder.levels.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(recorder.levels[i], cases[i].level) << "event " << i;
        EXPECT_DOUBLE_EQ(recorder.gains[i], VolumeGain(cases[i].level)) << "event " << i;
    }
    EXPECT_EQ(recorder.changes, (std::vector<int>{9, 8, 9, 10, 9}));
}

// With no hook at all the platform has the keys to itself; the level
// stops at silence.
TEST_F(HandsetTest, VolumeKeysWithoutAHookStopAtSilence) {
    std::vector<HandsetEvent> events;
    for (int i = 0; i < kMaxVolume + 3; ++i) {
        events.push_back(KeyAt(kStart + 1000 + i, "VOL_DOWN", "SHORT_PRESS"));
    }
    loop_.AddEvents(events);
    VolumeRecorder recorder(loop_, sounds_);
    loop_.AddObserver(&recorder);
    loop_.EndWhenEventsDone(true);
    loop_.Run();
    EXPECT_EQ(recorder.changes.size(), static_cast<size_t>(kMaxVolume));
    EXPECT_EQ(loop_.Volume(), 0);
    EXPECT_EQ(sounds_.Gain(), 0.0);
}

// A module of the test's that leaves on DIEZ LONG_PRESS as the real one
// does, through its exit path; what it leaves behind on the way is set.
struct LeavingModule {
    StandInModule &module;
    Handset &handset;
    uint16_t timer = 0;

    void Prepare(bool leaves) {
        module.main = [this] {
            handset.SetKeyHook(kHook, 1);
            timer = static_cast<uint16_t>(handset.TimerStart(1000, kTick, 0));
            handset.MemAlloc(16);  // a block it never frees
            return 0;
        };
        module.timers[kTick] = [this](uint16_t) { handset.TimerRestart(timer, 1000, kTick, 0); };
        module.hooks[kHook] = [this, leaves](int32_t key, int32_t mode) {
            if (!leaves || key != *KeyValueByName("DIEZ") ||
                mode != *KeyValueByName("LONG_PRESS")) {
                return -1;
            }
            handset.SetKeyHook(kHook, 0);
            handset.TimerStop(timer);
            handset.RunDeferred(kExit);
            return 0;
        };
        module.deferred[kExit] = [this] { handset.MemFree(module.image); };
    }
};

// Records what the loop tells of a restart.
struct RestartRecorder : HandsetObserver {
    std::vector<std::string> seen;
    void OnModuleStarted(int64_t now_ms, int32_t) override {
        seen.push_back(FormatClock(now_ms) + " started");
    }
    void OnUnloaded(int64_t now_ms, const Leftovers &left) override {
        seen.push_back(FormatClock(now_ms) + " unloaded, " + left.Describe());
    }
    void OnModuleReloaded(int64_t now_ms, const std::string &text) override {
        seen.push_back(FormatClock(now_ms) + " reloaded for " + text);
    }
};

// A reload goes through the module's exit path; the handset forgets what
// the module left, loads a fresh one and calls its main at the middle of
// the next second, and the ticks go on from there. A second reload before
// that main needs no restart: the main still to come reads the new text.
TEST_F(HandsetTest, ARestartUnloadsThroughTheExitPathAndCallsMainAgain) {
    LeavingModule first{module_, handset_};
    first.Prepare(true);
    StandInModule *second = nullptr;
    std::optional<LeavingModule> second_leaving;
    int loads = 0;
    ModuleLoader load = [&](std::string &) -> std::unique_ptr<ModuleBackend> {
        ++loads;
        auto fresh = std::make_unique<StandInModule>();
        second = fresh.get();
        second_leaving.emplace(LeavingModule{*fresh, handset_});
        second_leaving->Prepare(true);
        handset_.AttachModule(fresh.get());
        EXPECT_TRUE(handset_.LeftBehind().Nothing()) << handset_.LeftBehind().Describe();
        return fresh;
    };
    std::string error;
    std::vector<bool> restarted;
    const char *texts[] = {"[AutoPlayTime] 5\n", "[AutoPlayTime] 6\n"};
    loop_.OnReload([&](int64_t) {
        restarted.push_back(loop_.RestartModule(*KeyValueByName("DIEZ"),
                                                *KeyValueByName("LONG_PRESS"), load,
                                                texts[restarted.size()], error));
    });
    HandsetEvent reload, again;
    reload.kind = again.kind = HandsetEvent::Reload;
    reload.at_ms = kStart + 2700;
    again.at_ms = kStart + 3000;
    loop_.AddEvents({reload, again});
    RestartRecorder recorder;
    loop_.AddObserver(&recorder);
    loop_.StopAt(kStart + 5000);

    EXPECT_EQ(loop_.Run(), LoopOutcome::Stopped);
    EXPECT_EQ(restarted, (std::vector<bool>{true, true})) << error;
    EXPECT_EQ(loads, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(module_.unloaded);
    EXPECT_EQ(module_.calls,
              (std::vector<std::string>{"main", "timer", "timer", "key", "deferred"}));
    EXPECT_EQ(second->calls, (std::vector<std::string>{"main", "timer"}));
    EXPECT_EQ(recorder.seen,
              (std::vector<std::string>{
                  "10:44:58.500 started",
                  "10:45:00.700 unloaded, left behind: 1 block not freed (16 bytes)",
                  "10:45:00.700 reloaded for [AutoPlayTime] 5\n",
                  "10:45:01.000 reloaded for [AutoPlayTime] 6\n", "10:45:01.500 started"}));
    EXPECT_EQ(handset_.timers().NextDue(), kStart + 5500) << "a tick at every middle of a second";
    EXPECT_TRUE(loop_.ModuleResident());
}

// A module that does not leave on the exit combination it is given stays
// as it is, and nothing is loaded.
TEST_F(HandsetTest, AModuleThatDoesNotLeaveOnItsExitCombinationGoesOn) {
    LeavingModule stays{module_, handset_};
    stays.Prepare(false);
    bool loaded = false;
    ModuleLoader load = [&](std::string &) -> std::unique_ptr<ModuleBackend> {
        loaded = true;
        return nullptr;
    };
    std::string error;
    loop_.OnReload([&](int64_t) {
        EXPECT_FALSE(loop_.RestartModule(*KeyValueByName("DIEZ"), *KeyValueByName("LONG_PRESS"),
                                         load, "", error));
    });
    HandsetEvent reload;
    reload.kind = HandsetEvent::Reload;
    reload.at_ms = kStart + 2700;
    loop_.AddEvents({reload});
    loop_.StopAt(kStart + 5000);

    EXPECT_EQ(loop_.Run(), LoopOutcome::Stopped);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(error, "the module did not leave on its exit combination DIEZ LONG_PRESS");
    EXPECT_EQ(std::count(module_.calls.begin(), module_.calls.end(), "timer"), 4);
    EXPECT_TRUE(loop_.ModuleResident());
}

// --- The clock that follows the local time -----------------------------

// What happens to the wall clock of a run, and the seconds its ticks read.
struct ClockStepCase {
    const char *name;
    const char *tz;
    int64_t wall_start_s;  // seconds since the epoch
    std::vector<ClockEvent> events;
    std::vector<std::string> readings;  // each tick's ReadDateTime, HH:MM:SS
    std::vector<int64_t> intervals;     // elapsed ms between ticks
    int64_t drift_ppm = 0;              // microseconds a second the wall clock gains
};

// 2026-12-18, the 352nd day of the year, in UTC.
constexpr int64_t kDecember18 = 1797552000;
constexpr int64_t At(int hour, int minute, int second) {
    return kDecember18 + (hour * 60 + minute) * 60 + second;
}
// Summer time, an hour ahead, begins at 18:46:06 on that day...
constexpr const char *kSummerBegins = "AAA0BBB-1,J352/18:46:06,J365/23:59:59";
// ...or ends at 18:46:06 summer time, when the clock goes back to 17:46:06.
constexpr const char *kSummerEnds = "AAA0BBB-1,J1/0,J352/18:46:06";

const ClockStepCase kClockStepCases[] = {
    {"summer_time_begins",
     kSummerBegins,
     At(18, 46, 2),
     {},
     {"18:46:03", "18:46:04", "18:46:05", "19:46:06", "19:46:07"},
     {1000, 1000, 1000, 1000}},
    {"summer_time_ends",
     kSummerEnds,
     At(17, 46, 2),
     {},
     {"18:46:03", "18:46:04", "18:46:05", "17:46:06", "17:46:07"},
     {1000, 1000, 1000, 1000}},
    // The step measured a microsecond off either way: 17:46:06 is still read.
    {"summer_time_ends_on_a_wall_clock_a_microsecond_fast",
     kSummerEnds,
     At(17, 46, 2),
     {},
     {"18:46:03", "18:46:04", "18:46:05", "17:46:06", "17:46:07"},
     {1000, 1000, 1000, 1000},
     1},
    {"summer_time_ends_on_a_wall_clock_a_microsecond_slow",
     kSummerEnds,
     At(17, 46, 2),
     {},
     {"18:46:03", "18:46:04", "18:46:05", "17:46:06", "17:46:07"},
     {1000, 1000, 1000, 1000},
     -1},
    {"summer_time_begins_on_a_wall_clock_a_microsecond_slow",
     kSummerBegins,
     At(18, 46, 2),
     {},
     {"18:46:03", "18:46:04", "18:46:05", "19:46:06", "19:46:07"},
     {1000, 1000, 1000, 1000},
     -1},
    // Stepped before main: main still comes in the middle of a second.
    {"set_back_an_hour_before_main",
     "UTC0",
     At(10, 0, 0),
     {{ClockEvent::Step, 200, -3600000}},
     {"09:00:01", "09:00:02", "09:00:03", "09:00:04", "09:00:05"},
     {1000, 1000, 1000, 1000}},
    // No burst of the ticks stepped over, no hour without one.
    {"set_forward_90_s",
     "UTC0",
     At(10, 0, 0),
     {{ClockEvent::Step, 2200, 90000}},
     {"10:00:01", "10:01:32", "10:01:33", "10:01:34", "10:01:35"},
     {1000, 1000, 1000, 1000}},
    {"set_back_an_hour",
     "UTC0",
     At(10, 0, 0),
     {{ClockEvent::Step, 2200, -3600000}},
     {"10:00:01", "09:00:02", "09:00:03", "09:00:04", "09:00:05"},
     {1000, 1000, 1000, 1000}},
    {"machine_suspended_8_h",
     "UTC0",
     At(10, 0, 0),
     {{ClockEvent::Suspend, 2200, 8 * 3600000}},
     {"10:00:01", "18:00:02", "18:00:03", "18:00:04", "18:00:05"},
     {1000, 1000, 1000, 1000}},
    // Parts of a second: 10:45:00 is read once however the clock is set
    // around it, unless it shows that second again; and every second the
    // clock shows after a step is read, at once when its middle is past.
    {"set_back_700_ms_after_second_0",
     "UTC0",
     At(10, 44, 58),
     {{ClockEvent::Step, 2900, -700}},
     {"10:44:59", "10:45:00", "10:45:01", "10:45:02"},
     {1000, 1700, 1000}},
    {"set_forward_700_ms_after_second_0",
     "UTC0",
     At(10, 44, 58),
     {{ClockEvent::Step, 2900, 700}},
     {"10:44:59", "10:45:00", "10:45:01", "10:45:02", "10:45:03", "10:45:04"},
     {1000, 400, 900, 1000, 1000}},
    {"set_back_1200_ms_shows_second_0_again",
     "UTC0",
     At(10, 44, 58),
     {{ClockEvent::Step, 2900, -1200}},
     {"10:44:59", "10:45:00", "10:44:59", "10:45:00", "10:45:01", "10:45:02"},
     {1000, 400, 800, 1000, 1000}},
    // Forward into second 0 from 10:44:59.600 and from 10:44:59.900: the
    // step is seen when it is made, and second 0 read.
    {"set_forward_700_ms_before_second_0",
     "UTC0",
     At(10, 44, 58),
     {{ClockEvent::Step, 1600, 700}},
     {"10:44:59", "10:45:00", "10:45:01", "10:45:02", "10:45:03", "10:45:04"},
     {300, 1000, 1000, 1000, 1000}},
    {"set_forward_600_ms_onto_the_middle_of_second_0",
     "UTC0",
     At(10, 44, 58),
     {{ClockEvent::Step, 1900, 600}},
     {"10:44:59", "10:45:00", "10:45:01", "10:45:02", "10:45:03", "10:45:04"},
     {400, 1000, 1000, 1000, 1000}},
    // Stopped before the tick of 10:44:59 and continued at 10:45:00.200:
    // the late tick reads 10:45:00, and the next one 10:45:01.
    {"stalled_into_the_first_half_of_second_0",
     "UTC0",
     At(10, 44, 58),
     {{ClockEvent::Stall, 800, 1400}},
     {"10:45:00", "10:45:01", "10:45:02", "10:45:03"},
     {1300, 1000, 1000}},
};

void PrintTo(const ClockStepCase &c, std::ostream *out) { *out << c.name; }

// The test's wall clock, in its time zone, made before the handset's clock.
class WallClockOfTest {
protected:
    explicit WallClockOfTest(const ClockStepCase &c)
        : zone_(c.tz),
          source_(SimulatedTimeSource(c.wall_start_s, c.events, c.drift_ppm)),
          wall_(source_.get()) {}

    harness::TimeZoneForTest zone_;
    std::unique_ptr<TimeSource> source_;  // until the handset's clock takes it
    TimeSource *wall_;
};

class LocalClockTest : public ::testing::WithParamInterface<ClockStepCase>,
                       public WallClockOfTest,
                       public HandsetTest {
protected:
    LocalClockTest()
        : WallClockOfTest(GetParam()),
          HandsetTest(HandsetClock::FollowingLocalTime(std::move(source_))) {}
};

// The module's tick as the module makes it: restart, then read the time.
TEST_P(LocalClockTest, TicksReadTheLocalTimeOnceASecond) {
    const ClockStepCase &c = GetParam();
    uint16_t timer = 0;
    std::vector<std::string> readings;
    std::vector<int64_t> elapsed;
    module_.main = [&] {
        timer = static_cast<uint16_t>(handset_.TimerStart(1000, kTick, 0));
        return 0;
    };
    module_.timers[kTick] = [&](uint16_t) {
        handset_.TimerRestart(timer, 1000, kTick, 0);
        zandelorix::DateTime now{};
        handset_.ReadDateTime(0, &now);
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.hour, now.minute, now.second);
        readings.push_back(text);
        elapsed.push_back(wall_->ElapsedUs() / 1000);
    };
    loop_.StopAt(clock_.Now() + 6000);
    EXPECT_EQ(loop_.Run(), LoopOutcome::Stopped);
    EXPECT_EQ(readings, c.readings);
    std::vector<int64_t> intervals;
    for (size_t i = 1; i < elapsed.size(); ++i) intervals.push_back(elapsed[i] - elapsed[i - 1]);
    EXPECT_EQ(intervals, c.intervals);
    // --for counts the time that passed, whatever the clock did (a drift
    // too small to be a step is the clock's time, and may cost the last
    // millisecond).
    EXPECT_NEAR(wall_->ElapsedUs() / 1000, 6000, c.drift_ppm == 0 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, LocalClockTest, ::testing::ValuesIn(kClockStepCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A clock that moves on a millisecond each time it is read, as a slow
// machine's does between one observer and the next.
class MovingOnEachRead : public TimeSource {
public:
    int64_t ElapsedUs() override { return elapsed_us_ += 1000; }
    int64_t WallUs() override { return kDecember18 * 1000000 + elapsed_us_; }
    bool Simulated() const override { return true; }
    void Pass(int64_t ms) override { elapsed_us_ += ms * 1000; }

private:
    int64_t elapsed_us_ = 0;
};

class OneTimeTest : public HandsetTest {
protected:
    OneTimeTest()
        : HandsetTest(HandsetClock::FollowingLocalTime(std::make_unique<MovingOnEachRead>())) {}
};

// What each observer is told, with its time.
class TimesTold : public HandsetObserver {
public:
    void OnModuleStarted(int64_t now_ms, int32_t) override { told.push_back({"main", now_ms}); }
    void OnAnnouncement(int64_t now_ms, const std::vector<std::string> &) override {
        told.push_back({"announcement", now_ms});
    }
    void OnKeyDelivered(int64_t now_ms, int32_t, int32_t, KeyOutcome) override {
        told.push_back({"key", now_ms});
    }
    std::vector<std::pair<std::string, int64_t>> told;
};

// One happening is told to every observer at one time: a status that
// shows the last announcement's time agrees with the line that said it.
TEST_F(OneTimeTest, EveryObserverIsToldOfAHappeningAtOneTime) {
    module_.main = [&] {
        handset_.PlaySound(Wide("sounds").c_str(), Wide("10.wav").c_str());
        handset_.SetKeyHook(kHook, 1);
        return 0;
    };
    module_.hooks[kHook] = [](int32_t, int32_t) { return -1; };
    HandsetEvent key;
    key.key = 0x14;
    key.at_ms = clock_.Now() + 2000;
    loop_.AddEvents({key});
    TimesTold first, second;
    loop_.AddObserver(&first);
    loop_.AddObserver(&second);
    loop_.StopAt(clock_.Now() + 3000);
    loop_.Run();
    ASSERT_EQ(first.told.size(), 3u);
    EXPECT_EQ(first.told, second.told);
}

// The machine's own clocks with the wall clock set by the test: a setting
// is told on a descriptor, as the kernel tells it.
class SetWallClock : public TimeSource {
public:
    SetWallClock() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~SetWallClock() override { close(fd_); }
    int64_t ElapsedUs() override { return MonotonicUs(); }
    int64_t WallUs() override { return kDecember18 * 1000000 + MonotonicUs() + set_by_us_; }
    int WallSetFd() const override { return fd_; }
    void ClearWallSet() override {
        uint64_t count;
        if (read(fd_, &count, sizeof count) == sizeof count) ++cleared_;
    }
    void Set(int64_t by_us) {
        set_by_us_ += by_us;
        uint64_t one = 1;
        EXPECT_EQ(write(fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    int cleared_ = 0;

private:
    static int64_t MonotonicUs() {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }
    int fd_;
    int64_t set_by_us_ = 0;
};

// Made before the handset's clock, which takes it.
class SetWallClockOfTest {
protected:
    SetWallClockOfTest()
        : zone_("UTC0"), owned_(std::make_unique<SetWallClock>()), wall_(owned_.get()) {}
    harness::TimeZoneForTest zone_;
    std::unique_ptr<SetWallClock> owned_;
    SetWallClock *wall_;
};

class WallClockSetTest : public SetWallClockOfTest, public HandsetTest {
protected:
    WallClockSetTest() : HandsetTest(HandsetClock::FollowingLocalTime(std::move(owned_))) {}
};

// The loop watches the clock's descriptor while it waits, follows the
// setting it tells of, and quiets it, so that it does not wake again.
TEST_F(WallClockSetTest, ASettingOfTheWallClockWakesTheLoop) {
    int64_t start = clock_.Now();
    wall_->Set(3600 * 1000000LL);
    loop_.StopAt(start + 300);  // time that passes: the step moves it too
    EXPECT_EQ(loop_.Run(), LoopOutcome::Stopped);
    EXPECT_EQ(wall_->cleared_, 1);
    EXPECT_GE(clock_.Now(), start + 3600 * 1000 + 300);
}

TEST(Volume, LevelsAreThreeDecibelsApartDownToSilence) {
    EXPECT_DOUBLE_EQ(VolumeGain(kMaxVolume), 1.0);
    EXPECT_NEAR(20 * std::log10(VolumeGain(7)), -9.0, 1e-9);
    EXPECT_NEAR(20 * std::log10(VolumeGain(1)), -27.0, 1e-9);
    EXPECT_EQ(VolumeGain(0), 0.0);
    EXPECT_EQ(DescribeVolume(10), "10 of 10 (0 dB)");
    EXPECT_EQ(DescribeVolume(7), "7 of 10 (-9 dB)");
    EXPECT_EQ(DescribeVolume(0), "0 of 10 (silence)");
}

TEST(MiddleOfSecond, IsTheNextHalfSecondMark) {
    EXPECT_EQ(MiddleOfSecondFrom(10000), 10500);
    EXPECT_EQ(MiddleOfSecondFrom(10500), 10500);
    EXPECT_EQ(MiddleOfSecondFrom(10501), 11500);
}

}  // namespace
}  // namespace handset
