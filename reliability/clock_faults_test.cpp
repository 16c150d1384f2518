// The clock that follows the local time, through the real handset: summer
// time beginning and ending by the zone's rules, the clock set forward and
// back by hand or by NTP, a suspend, a stall, quiet hours across a step.
// Each run reads a wall clock of the test's (--fault wall-clock=...), on
// which time passes as fast as the machine allows; and once the real
// thing: SIGSTOP and SIGCONT into the first half of second 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/announcements.h"
#include "testing/handset_runner.h"
#include "testing/time_zone.h"

namespace reliability {
using namespace harness;
namespace {

// 2026-12-18, the 352nd day of the year, in UTC.
constexpr int64_t kDecember18 = 1797552000;
constexpr int64_t At(int hour, int minute, int second) {
    return kDecember18 + (hour * 60 + minute) * 60 + second;
}
// Summer time, an hour ahead, begins at 18:46:06 that day; or ends then.
constexpr const char *kSummerBegins = "AAA0BBB-1,J352/18:46:06,J365/23:59:59";
constexpr const char *kSummerEnds = "AAA0BBB-1,J1/0,J352/18:46:06";
// Summer time ends in Berlin and Kyiv at 2026-10-25 01:00 UTC, in New York
// at 2026-11-01 06:00 UTC; each run starts 62 s before.
constexpr int64_t kEuropeSummerEnds = 1792890000 - 62;
constexpr int64_t kNewYorkSummerEnds = 1793512800 - 62;

struct ClockCase {
    const char *name;
    const char *tz;
    int64_t wall_start_s;
    std::string events;                   // clock events of the fault plan
    std::vector<std::string> extra_args;  // besides the run itself
    const char *run_for;
    std::vector<std::string> announced;  // the announcements' times
    size_t ticks;                        // onTimer calls: no burst, no gap
    size_t steps;                        // steps of the local time the trace names
    bool seconds_again;                  // the clock shows some second twice
    std::vector<std::string> modes;      // silent/camera events, in order
};

const ClockCase kCases[] = {
    {"summer_time_begins",
     kSummerBegins,
     At(18, 45, 58),
     "",
     {},
     "70s",
     {"18:46:00.500", "19:47:00.500"},
     69,
     1,
     false,
     {}},
    {"summer_time_ends",
     kSummerEnds,
     At(17, 45, 58),
     "",
     {},
     "70s",
     {"18:46:00.500", "17:47:00.500"},
     69,
     1,
     false,
     {}},
    // The first minute of the hour shown again, on a wall clock that drifts
    // a microsecond a second either way against the time that passes.
    {"summer_time_ends_in_berlin_on_a_fast_wall_clock",
     "Europe/Berlin",
     kEuropeSummerEnds,
     "wall-drift=+1",
     {},
     "70s",
     {"02:59:00.500", "02:00:00.500"},
     69,
     1,
     false,
     {}},
    {"summer_time_ends_in_kyiv_on_a_slow_wall_clock",
     "Europe/Kyiv",
     kEuropeSummerEnds,
     "wall-drift=-1",
     {},
     "70s",
     {"03:59:00.500", "03:00:00.500"},
     69,
     1,
     false,
     {}},
    {"summer_time_ends_in_new_york_on_a_fast_wall_clock",
     "America/New_York",
     kNewYorkSummerEnds,
     "wall-drift=+1",
     {},
     "70s",
     {"01:59:00.500", "01:00:00.500"},
     69,
     1,
     false,
     {}},
    // Forward into second 0, from 10:44:59.600 and from 10:44:59.900: the
    // wall clock shows 10:45:00, so 10:45 is said.
    {"set_forward_700_ms_before_second_0",
     "UTC0",
     At(10, 44, 58),
     "wall-step=1600ms:+700ms",
     {},
     "10s",
     {"10:45:00.500"},
     10,
     1,
     false,
     {}},
    {"set_forward_600_ms_onto_the_middle_of_second_0",
     "UTC0",
     At(10, 44, 58),
     "wall-step=1900ms:+600ms",
     {},
     "10s",
     {"10:45:00.500"},
     10,
     1,
     false,
     {}},
    // No burst of the ten minutes stepped over.
    {"set_forward_ten_minutes",
     "UTC0",
     At(10, 44, 58),
     "wall-step=5200ms:+10m",
     {},
     "70s",
     {"10:45:00.500", "10:56:00.500"},
     69,
     1,
     false,
     {}},
    // The clock reads 10:45:00 again, and says it again.
    {"set_back_a_minute",
     "UTC0",
     At(10, 44, 58),
     "wall-step=30200ms:-1m",
     {},
     "70s",
     {"10:45:00.500", "10:45:00.500"},
     69,
     1,
     true,
     {}},
    // NTP right after the announcement: 10:45:00 is not read again.
    {"set_back_700_ms_after_second_0",
     "UTC0",
     At(10, 44, 58),
     "wall-step=2900ms:-700ms",
     {},
     "10s",
     {"10:45:00.500"},
     8,
     1,
     false,
     {}},
    {"suspended_over_night",
     "UTC0",
     At(22, 59, 58),
     "suspend=5200ms:8h",
     {},
     "70s",
     {"23:00:00.500", "07:01:00.500"},
     69,
     1,
     false,
     {}},
    // Stopped before the tick of 10:44:59, continued at 10:45:00.200.
    {"stalled_into_the_first_half_of_second_0",
     "UTC0",
     At(10, 44, 58),
     "stall=800ms:1400ms",
     {},
     "10s",
     {"10:45:00.200"},
     8,
     0,
     false,
     {}},
    // Quiet hours are hours of the clock: a step into them and out again.
    {"quiet_hours_across_steps",
     "UTC0",
     At(10, 0, 28),
     "wall-step=5200ms:-30m,wall-step=60200ms:+40m",
     {"--quiet-hours", "09:00-10:00"},
     "100s",
     {"10:12:00.500"},
     99,
     2,
     false,
     {"09:30:33.200 silent on (quiet hours)", "10:11:28.200 silent off (quiet hours)"}},
};

void PrintTo(const ClockCase &c, std::ostream *out) { *out << c.name; }

std::vector<std::string> Modules() {
    std::vector<std::string> modules = {ZX_NATIVE_MODULE};
    if (std::string(ZX_ARM_IMAGE).size() > 0) modules.push_back(ZX_ARM_IMAGE);
    return modules;
}

class ClockFaultTest : public ::testing::TestWithParam<ClockCase> {
protected:
    void SetUp() override {
        MakeSoundFolder(dir_ / "sounds");
        WriteFile(dir_ / "Zandelorix.ini",
                  "[PlayKey] STAR\n[PlayKeyMode] SHORT_PRESS\n[ExitKey] DIEZ\n"
                  "[ExitKeyMode] LONG_PRESS\n[SoundPath] sounds\n[SoundsExtention] wav\n"
                  "[AutoPlayTime] 1\n[DelayTime] 20\n[CheckNoSoundAutoPlay] on\n");
    }
    TempDir dir_;
};

TEST_P(ClockFaultTest, TicksFollowTheLocalTimeOnceASecond) {
    const ClockCase &c = GetParam();
    std::string plan = "wall-clock=" + std::to_string(c.wall_start_s);
    if (!c.events.empty()) plan += "," + c.events;
    for (const std::string &module : Modules()) {
        SpawnOptions options;
        options.env = {std::string("TZ=") + c.tz};
        options.timeout_ms = 120000;
        // The trace to a file of its own: standard output has the run's
        // plain status lines besides.
        const std::string trace_file = dir_.path() + "/trace.txt";
        std::vector<std::string> args = {"--config-dir", dir_.path(), "--audio",
                                         "null",         "--for",     c.run_for,
                                         "--fault",      plan,        "--trace=" + trace_file};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        args.push_back(module);
        RunResult run = RunHandset(args, options);
        ASSERT_EQ(run.exit_code, 0) << module << "\n" << run.err;
        std::vector<TraceLine> trace = ParseTrace(ReadFile(trace_file));

        std::vector<std::string> announced;
        for (const TraceLine &line : LinesStartingWith(trace, "announce ")) {
            announced.push_back(ClockText(line.time_of_day_ms));
        }
        EXPECT_EQ(announced, c.announced) << module;
        EXPECT_EQ(LinesStartingWith(trace, "timer 1 -> onTimer").size(), c.ticks) << module;

        // Every tick reads the local time it ticks at, each second once
        // unless the clock shows it again.
        std::map<std::string, int> seconds;
        for (const TraceLine &line : LinesStartingWith(trace, "0x16e ReadDateTime")) {
            std::string read = line.text.substr(line.text.size() - 8);
            EXPECT_EQ(read, ClockText(line.time_of_day_ms).substr(0, 8)) << module;
            ++seconds[read];
        }
        bool again = false;
        for (const auto &[second, times] : seconds) again = again || times > 1;
        EXPECT_EQ(again, c.seconds_again) << module;

        std::vector<std::string> modes;
        for (const TraceLine &line : trace) {
            if (line.text.rfind("silent ", 0) == 0 || line.text.rfind("camera ", 0) == 0) {
                modes.push_back(ClockText(line.time_of_day_ms) + " " + line.text);
            }
        }
        EXPECT_EQ(modes, c.modes) << module;
        EXPECT_EQ(LinesStartingWith(trace, "clock: the local time stepped").size(), c.steps)
            << module;
    }
}

INSTANTIATE_TEST_SUITE_P(Clock, ClockFaultTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

int64_t MonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The real stall: the handset stopped by SIGSTOP before the tick of
// 10:44:59 and continued by SIGCONT in the first half of 10:45:00. On a
// clock at half speed that half second is a whole one of real time; a run
// whose SIGCONT came late, on a busy machine, is made again.
TEST(RealStall, AContinuedHandsetAnnouncesOnce) {
    TempDir dir;
    MakeSoundFolder(dir / "sounds");
    WriteFile(dir / "Zandelorix.ini",
              "[PlayKey] STAR\n[PlayKeyMode] SHORT_PRESS\n[SoundPath] sounds\n"
              "[SoundsExtention] wav\n[AutoPlayTime] 15\n[DelayTime] 20\n");
    constexpr double kSpeed = 0.5;
    constexpr int64_t second_0 = (10 * 60 + 45) * 60 * 1000;  // 10:45:00.000
    bool exercised = false;
    for (int attempt = 0; attempt < 5 && !exercised; ++attempt) {
        HandsetProcess handset({"--clock", "10:44:58", "--speed", "0.5", "--for", "5s",
                                "--config-dir", dir.path(), "--audio", "null",
                                "--trace=/dev/stdout"});
        std::string line;
        std::vector<TraceLine> trace;
        int64_t main_at = -1, read_at = 0;
        while (main_at < 0 && handset.ReadLine(line)) {
            if (auto parsed = ParseTraceLine(line)) {
                trace.push_back(*parsed);
                if (parsed->text.rfind("main -> ", 0) == 0) {
                    main_at = parsed->time_of_day_ms;
                    read_at = MonotonicMs();
                }
            }
        }
        ASSERT_GE(main_at, 0) << "no main";
        kill(handset.pid(), SIGSTOP);
        // Continue at 10:45:00.250 of the handset clock.
        int64_t continue_at = read_at + static_cast<int64_t>((second_0 + 250 - main_at) / kSpeed);
        int64_t wait = continue_at - MonotonicMs();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        kill(handset.pid(), SIGCONT);
        while (handset.ReadLine(line)) {
            if (auto parsed = ParseTraceLine(line)) trace.push_back(*parsed);
        }
        RunResult end = handset.Wait();
        ASSERT_EQ(end.exit_code, 0);
        auto ticks = LinesStartingWith(trace, "timer 1 -> onTimer");
        ASSERT_FALSE(ticks.empty());
        // The first tick after the stall came late, in the first half of second 0.
        exercised = ticks[0].time_of_day_ms >= second_0 && ticks[0].time_of_day_ms < second_0 + 500;
        std::map<std::string, int> seconds;
        for (const TraceLine &read : LinesStartingWith(trace, "0x16e ReadDateTime")) {
            EXPECT_EQ(++seconds[read.text.substr(read.text.size() - 8)], 1) << read.text;
        }
        EXPECT_EQ(LinesStartingWith(trace, "announce ").size(), 1u);
    }
    EXPECT_TRUE(exercised) << "no SIGCONT came in the first half of second 0";
}

// A zone of the test's own whose summer time ends `seconds` from now, at
// second 0 of a minute: standard time is `east` seconds ahead of UTC, so
// that the end falls on a whole minute of it, summer time an hour more; it
// began half a year before (or, past the middle of the year, the year
// before, as in the southern half of the world).
struct SummerTimeEnd {
    std::string tz;
    int64_t at_s;          // the end, seconds since the epoch
    std::string repeated;  // "HH:MM:00", the minute the clock shows again
};

SummerTimeEnd SummerTimeEndingIn(int64_t seconds) {
    SummerTimeEnd end;
    end.at_s = time(nullptr) + seconds;
    int east = static_cast<int>((60 - end.at_s % 60) % 60);
    time_t summer = static_cast<time_t>(end.at_s + east + 3600);  // the summer time it ends at
    tm at{};
    gmtime_r(&summer, &at);
    char tz[96];
    std::snprintf(tz, sizeof tz, "AAA-0:00:%02dBBB-1:00:%02d,%d/0,%d/%02d:%02d:%02d", east, east,
                  (at.tm_yday + 183) % 365, at.tm_yday, at.tm_hour, at.tm_min, at.tm_sec);
    end.tz = tz;
    time_t standard = static_cast<time_t>(end.at_s + east);
    gmtime_r(&standard, &at);
    char repeated[16];
    std::snprintf(repeated, sizeof repeated, "%02d:%02d:00", at.tm_hour, at.tm_min);
    end.repeated = repeated;
    return end;
}

// What a handset's trace says of the end of summer time.
struct EndSeen {
    bool followed_in_second_0 = false;  // the step was seen before second 1
    bool spoke = false;                 // a tick read second 0, and its minute was announced
    std::string story;                  // the lines around it, for a failure
};

// The announcement comes when the handset wakes for it, which on a busy
// machine can be seconds after the tick that read second 0; it is judged
// by what it says and what came before it, not by when it came.
EndSeen JudgeByTrace(const std::string &trace_text, const std::string &repeated) {
    EndSeen seen;
    std::vector<TraceLine> trace = ParseTrace(trace_text);
    std::string announced = "announce";
    for (const std::string &file :
         ExpectedFiles(std::stoi(repeated.substr(0, 2)), std::stoi(repeated.substr(3, 2)))) {
        announced += " " + file;
    }
    bool stepped = false, read_second_0 = false;
    for (const TraceLine &line : trace) {
        std::string at = ClockText(line.time_of_day_ms);
        if (line.text.rfind("clock: the local time stepped back", 0) == 0) {
            stepped = true;
            seen.followed_in_second_0 = at.compare(0, 8, repeated) == 0;
        }
        const bool read = line.text.rfind("0x16e ReadDateTime", 0) == 0;
        if (stepped && read && line.text.size() >= 8 &&
            line.text.compare(line.text.size() - 8, 8, repeated) == 0) {
            read_second_0 = true;
        }
        if (read_second_0 && line.text == announced) seen.spoke = true;
        if (read || line.text.rfind("clock:", 0) == 0 || line.text.rfind("announce ", 0) == 0) {
            seen.story += at + " " + line.text + "\n";
        }
    }
    return seen;
}

// The real thing: handsets side by side on the machine's own clocks, in a
// zone whose summer time ends a few seconds after they start. Each one
// that saw the end within second 0 of the hour shown again (a busy machine
// can wake one later) must have read that second and spoken its minute.
TEST(RealSummerTimeEnd, EveryHandsetSpeaksTheFirstMinuteOfTheHourShownAgain) {
    constexpr int kHandsets = 24;
    constexpr int64_t kEndsInS = 5;
    TempDir dir;
    MakeSoundFolder(dir / "sounds");
    WriteFile(dir / "Zandelorix.ini",
              "[PlayKey] STAR\n[PlayKeyMode] SHORT_PRESS\n[SoundPath] sounds\n"
              "[SoundsExtention] wav\n[AutoPlayTime] 1\n[DelayTime] 20\n");
    SummerTimeEnd end = SummerTimeEndingIn(kEndsInS);
    {
        harness::TimeZoneForTest zone(end.tz.c_str());
        time_t before = static_cast<time_t>(end.at_s - 1), after = static_cast<time_t>(end.at_s);
        tm summer{}, standard{};
        localtime_r(&before, &summer);
        localtime_r(&after, &standard);
        ASSERT_TRUE(summer.tm_isdst > 0 && standard.tm_isdst == 0 && standard.tm_sec == 0)
            << end.tz << ": summer time does not end at a whole minute";
    }
    SpawnOptions options;
    options.env = {"TZ=" + end.tz};
    options.stdin_path = "/dev/null";
    std::vector<std::unique_ptr<HandsetProcess>> handsets;
    for (int i = 0; i < kHandsets; ++i) {
        handsets.push_back(std::make_unique<HandsetProcess>(
            std::vector<std::string>{"--config-dir", dir.path(), "--audio", "null", "--for",
                                     std::to_string(kEndsInS + 3) + "s",
                                     "--trace=" + dir / ("trace" + std::to_string(i)),
                                     ZX_NATIVE_MODULE},
            options));
    }
    int followed = 0;
    for (int i = 0; i < kHandsets; ++i) {
        std::string line;
        while (handsets[i]->ReadLine(line)) {
        }
        ASSERT_EQ(handsets[i]->Wait().exit_code, 0);
        EndSeen seen = JudgeByTrace(ReadFile(dir / ("trace" + std::to_string(i))), end.repeated);
        if (!seen.followed_in_second_0) continue;
        ++followed;
        EXPECT_TRUE(seen.spoke) << "handset " << i << " in " << end.tz << " never spoke "
                                << end.repeated << ":\n"
                                << seen.story;
    }
    EXPECT_GT(followed, 0) << "no handset saw the end of summer time within its second 0";
    std::printf("%d of %d handsets saw summer time end within %s\n", followed, kHandsets,
                end.repeated.c_str());
}

}  // namespace
}  // namespace reliability
