// The resident clock's parts on their own: quiet hours on the handset's
// day, how by hand and the sources make silent mode, the control
// commands, and the search for a held capture device and its watch.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "handset/resident/capture_devices.h"
#include "handset/resident/modes.h"
#include "handset/resident/quiet_hours.h"
#include "handset/resident/resident_clock.h"
#include "handset/services/clock.h"
#include "testing/handset_runner.h"

namespace handset {
namespace {

constexpr int64_t kHour = 3600 * 1000;
constexpr int64_t kMinute = 60 * 1000;

TEST(QuietHoursTest, ParsesSpansAndRefusesWhatIsNone) {
    std::string error;
    auto night = ParseQuietHours("23:00-07:00", error);
    ASSERT_TRUE(night) << error;
    EXPECT_EQ(night->start_ms, 23 * kHour);
    EXPECT_EQ(night->end_ms, 7 * kHour);
    EXPECT_EQ(night->Text(), "23:00-07:00");
    const struct {
        const char *text;
        const char *error;
    } kBad[] = {
        {"23:00", "wants HH:MM-HH:MM"},          {"23-07", "wants HH:MM-HH:MM"},
        {"24:00-07:00", "wants HH:MM-HH:MM"},    {"23:00-07:60", "wants HH:MM-HH:MM"},
        {"23:00:00-07:00", "wants HH:MM-HH:MM"}, {"", "wants HH:MM-HH:MM"},
        {"07:00-07:00", "is an empty span"},
    };
    for (const auto &bad : kBad) {
        error.clear();
        EXPECT_FALSE(ParseQuietHours(bad.text, error)) << bad.text;
        EXPECT_NE(error.find(bad.error), std::string::npos) << bad.text << ": " << error;
    }
}

// The start belongs to the span, the end does not; across midnight and
// within one day, on any day of the run.
TEST(QuietHoursTest, ContainsItsStartNotItsEndAndFindsTheNextEdge) {
    std::string error;
    QuietHours night = *ParseQuietHours("23:00-07:00", error);
    QuietHours noon = *ParseQuietHours("12:00-13:30", error);
    const struct {
        const QuietHours &span;
        int64_t at;
        bool quiet;
        int64_t next_edge;
    } kCases[] = {
        {night, 22 * kHour + 59 * kMinute, false, 23 * kHour},
        {night, 23 * kHour, true, kMsPerDay + 7 * kHour},
        {night, kMsPerDay + 3 * kHour, true, kMsPerDay + 7 * kHour},
        {night, kMsPerDay + 7 * kHour - 1, true, kMsPerDay + 7 * kHour},
        {night, kMsPerDay + 7 * kHour, false, kMsPerDay + 23 * kHour},
        {noon, 12 * kHour, true, 13 * kHour + 30 * kMinute},
        {noon, 13 * kHour + 30 * kMinute, false, kMsPerDay + 12 * kHour},
        {noon, 11 * kHour, false, 12 * kHour},
    };
    for (const auto &c : kCases) {
        EXPECT_EQ(c.span.Contains(c.at), c.quiet) << c.span.Text() << " at " << FormatClock(c.at);
        EXPECT_EQ(c.span.NextEdge(c.at), c.next_edge)
            << c.span.Text() << " at " << FormatClock(c.at);
    }
}

TEST(ModeSwitchTest, SourcesHoldItOnAndByHandWinsUntilOneOfThemChanges) {
    ModeSwitch silent;
    EXPECT_FALSE(silent.On());
    EXPECT_EQ(silent.Why(), "");
    EXPECT_FALSE(silent.SetSource("do-not-disturb", false)) << "not heard yet counts as off";
    EXPECT_TRUE(silent.SetSource("quiet hours", true));
    EXPECT_TRUE(silent.SetSource("do-not-disturb", true));
    EXPECT_EQ(silent.Why(), "do-not-disturb, quiet hours") << "in the order first heard";
    EXPECT_TRUE(silent.SetSource("quiet hours", false));
    EXPECT_TRUE(silent.On()) << "do-not-disturb still holds it";

    silent.SetByHand(false);
    EXPECT_FALSE(silent.On());
    EXPECT_EQ(silent.Why(), "by hand");
    EXPECT_FALSE(silent.SetSource("do-not-disturb", true)) << "no change";
    EXPECT_FALSE(silent.On()) << "by hand stands";
    EXPECT_TRUE(silent.SetSource("do-not-disturb", false));
    EXPECT_FALSE(silent.On());
    EXPECT_EQ(silent.Why(), "");

    ModeSwitch started;
    started.SetByHand(true);  // --silent
    started.StartSource("quiet hours", false);
    EXPECT_TRUE(started.On()) << "the day's state at the start is no change";
    EXPECT_TRUE(started.SetSource("quiet hours", true));
    EXPECT_EQ(started.Why(), "quiet hours");
}

TEST(ControlCommandTest, ParsesTheCommandsAndSaysWhatIsWrong) {
    ControlCommand command;
    std::string error;
    ASSERT_TRUE(ParseControlCommand("status", command, error));
    EXPECT_EQ(command.kind, ControlCommand::Status);
    ASSERT_TRUE(ParseControlCommand("quit", command, error));
    EXPECT_EQ(command.kind, ControlCommand::Quit);
    ASSERT_TRUE(ParseControlCommand("key PLAY SHORT_PRESS", command, error));
    EXPECT_EQ(command.event.Describe(), "key PLAY SHORT_PRESS");
    ASSERT_TRUE(ParseControlCommand("key 0x2a 0x195", command, error));
    EXPECT_EQ(command.event.Describe(), "key STAR LONG_PRESS");
    ASSERT_TRUE(ParseControlCommand("camera on", command, error));
    EXPECT_EQ(command.event.kind, HandsetEvent::Camera);
    EXPECT_TRUE(command.event.on);
    const struct {
        const char *line;
        const char *error;
    } kBad[] = {
        {"key PLAY", "key needs KEY and MODE"},
        {"key Play SHORT_PRESS", "unknown key \"Play\""},
        {"key PLAY PRESS", "unknown mode \"PRESS\""},
        {"silent yes", "silent needs on or off"},
        {"quit now", "quit takes nothing after it"},
        {"speak", "unknown command \"speak\""},
    };
    for (const auto &bad : kBad) {
        error.clear();
        EXPECT_FALSE(ParseControlCommand(bad.line, command, error)) << bad.line;
        EXPECT_EQ(error.find(bad.error), 0u) << bad.line << ": " << error;
    }
}

TEST(CaptureDevicesTest, FindsAProcessHoldingAMatchingFileButNotItself) {
    harness::TempDir dir;
    harness::WriteFile(dir / "video0", "");
    harness::WriteFile(dir / "audio0", "");
    int held = open((dir / "video0").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    std::optional<std::string> holder = FindCaptureHolder(dir / "video*", 0);
    ASSERT_TRUE(holder);
    EXPECT_NE(holder->find(std::to_string(getpid()) + " ("), std::string::npos) << *holder;
    EXPECT_NE(holder->find(dir / "video0"), std::string::npos) << *holder;
    EXPECT_FALSE(FindCaptureHolder(dir / "video*", getpid())) << "its own count for nothing";
    EXPECT_FALSE(FindCaptureHolder(dir / "camera*", 0));
    EXPECT_FALSE(FindCaptureHolder(dir.path() + "*", 0)) << "a * stays within a folder";
    close(held);
    EXPECT_FALSE(FindCaptureHolder(dir / "video*", 0));
}

// Another process holding a file open, from Start until Stop.
class HeldOpen {
public:
    void Start(const std::string &path) {
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(stop_, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(stop_[1]);  // its end comes when ours closes
            int held = open(path.c_str(), O_RDONLY);
            char byte = held >= 0 ? 1 : 0;
            if (write(ready[1], &byte, 1) != 1 || read(stop_[0], &byte, 1) < 0) _exit(1);
            _exit(0);
        }
        close(ready[1]);
        close(stop_[0]);
        char opened = 0;
        ASSERT_EQ(read(ready[0], &opened, 1), 1);
        ASSERT_EQ(opened, 1);
        close(ready[0]);
    }
    // Its descriptors are closed once it has ended, and their closes queued.
    void Stop() {
        if (pid_ <= 0) return;
        close(stop_[1]);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    ~HeldOpen() { Stop(); }

private:
    pid_t pid_ = -1;
    int stop_[2] = {-1, -1};
};

// The loop's part on the handset clock: poll's part (the events, while
// the watch wants them) and what is due at `now`, slices of a reading of
// /proc included.
void Turn(CaptureDeviceWatch &watch, int64_t now) {
    if (watch.Fd() >= 0) watch.TakeEvents(now);
    while (watch.Deadline() && *watch.Deadline() <= now) watch.Advance(now);
}

constexpr int64_t kSecond = 1000;

// The test's own opens and closes count for no holder, but each is an
// event: 900 a simulated second for 40 s, while another process holds the
// device from 3 s to the end, its close the last. /proc is read at most
// twice a second, and a reading after that last close finds it free.
TEST(CaptureDeviceWatchTest, ChurnIsReadAtMostTwiceASecondAndTheLastReadingSettlesIt) {
    harness::TempDir dir;
    harness::WriteFile(dir / "video0", "");
    const std::string device = dir / "video0";
    HandsetClock clock(0, true);
    std::vector<bool> changes;
    CaptureDeviceWatch watch(dir / "video*", clock,
                             [&](bool held, const std::string &) { changes.push_back(held); });
    Turn(watch, 0);  // the device found and watched
    uint64_t first = watch.Scans();
    HeldOpen other;
    constexpr int64_t kChurnMs = 40 * kSecond;
    int opens = 0;
    for (int64_t now = 1; now <= kChurnMs; ++now) {
        if (now % 10 != 0) {  // 9 in every 10 ms
            close(open(device.c_str(), O_RDONLY | O_CLOEXEC));
            ++opens;
        }
        if (now == 3 * kSecond) other.Start(device);
        if (now == kChurnMs) other.Stop();
        Turn(watch, now);
    }
    uint64_t during = watch.Scans() - first;
    for (int64_t now = kChurnMs; now <= kChurnMs + 120 * kSecond; now += 100) Turn(watch, now);
    EXPECT_EQ(opens, 36000);
    EXPECT_LE(during, uint64_t{kChurnMs / CaptureDeviceWatch::kRescanGapMs + 1});
    EXPECT_EQ(changes, (std::vector<bool>{true, false})) << during << " readings";
}

// After a quiet spell the first open is looked into at once. The spell
// lasts past the gap the first reading set: on a busy machine a reading
// costs more processor time, and its gap is longer.
TEST(CaptureDeviceWatchTest, AnOpenAfterAQuietSpellIsSeenAtOnce) {
    harness::TempDir dir;
    harness::WriteFile(dir / "video0", "");
    HandsetClock clock(0, true);
    std::vector<bool> changes;
    CaptureDeviceWatch watch(dir / "video*", clock,
                             [&](bool held, const std::string &) { changes.push_back(held); });
    Turn(watch, 0);
    ASSERT_TRUE(watch.GapEnds().has_value()) << "the device was read at once";
    const int64_t quiet = std::max(5 * kSecond, *watch.GapEnds());
    Turn(watch, quiet);
    HeldOpen other;
    other.Start(dir / "video0");
    Turn(watch, quiet);
    EXPECT_EQ(changes, std::vector<bool>{true});
    other.Stop();
    Turn(watch, quiet + CaptureDeviceWatch::kRescanGapMs - 1);
    EXPECT_EQ(changes, std::vector<bool>{true}) << "not within the gap";
    for (int64_t now = quiet; changes.size() < 2 && now < quiet + 120 * kSecond; now += 100) {
        Turn(watch, now);
    }
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

// A device plugged in later is found as it comes, not at the next timed
// look at the pattern; a name that does not match is no device.
TEST(CaptureDeviceWatchTest, ADevicePluggedInIsWatchedAsItComes) {
    harness::TempDir dir;
    HandsetClock clock(0, true);
    std::vector<bool> changes;
    CaptureDeviceWatch watch(dir / "video*", clock,
                             [&](bool held, const std::string &) { changes.push_back(held); });
    Turn(watch, 0);
    HeldOpen other;
    harness::WriteFile(dir / "audio0", "");
    other.Start(dir / "audio0");
    Turn(watch, kSecond);
    EXPECT_EQ(watch.Deadline(), std::nullopt) << "nothing timed while the folder is watched";
    other.Stop();
    harness::WriteFile(dir / "video1", "");
    other.Start(dir / "video1");
    Turn(watch, 2 * kSecond);
    EXPECT_EQ(changes, std::vector<bool>{true});
}

// A folder that goes can come back with devices: its pattern is then
// looked at every interval again.
TEST(CaptureDeviceWatchTest, AFolderThatGoesIsLookedAtByTheIntervalAgain) {
    harness::TempDir dir;
    const std::string folder = dir / "cameras";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    HandsetClock clock(0, true);
    CaptureDeviceWatch watch(folder + "/video*", clock, [](bool, const std::string &) {});
    Turn(watch, 0);
    ASSERT_EQ(watch.Deadline(), std::nullopt);
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    Turn(watch, kSecond);
    EXPECT_EQ(watch.Deadline(), kSecond + CaptureDeviceWatch::kDevicesIntervalMs);
}

}  // namespace
}  // namespace handset
