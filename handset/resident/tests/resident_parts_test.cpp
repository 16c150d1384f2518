// The resident clock's parts on their own: quiet hours on the handset's
// day, how by hand and the sources make silent mode, the control
// commands, and the search for a held capture device.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
        {"23:00", "wants HH:MM-HH:MM"},    {"23-07", "wants HH:MM-HH:MM"},
        {"24:00-07:00", "wants HH:MM-HH:MM"}, {"23:00-07:60", "wants HH:MM-HH:MM"},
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
        EXPECT_EQ(c.span.NextEdge(c.at), c.next_edge) << c.span.Text() << " at " << FormatClock(c.at);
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

}  // namespace
}  // namespace handset
