// The clock that follows the local time, read through a time source the
// test sets: every reading is the local wall-clock time, and each step of
// the wall clock, the time zone or summer time is reported once.
#include "handset/services/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "testing/time_zone.h"

namespace handset {
namespace {

// The test's clocks, set by hand.
class HandClocks : public TimeSource {
public:
    HandClocks(int64_t *elapsed_us, int64_t *wall_us) : elapsed_(elapsed_us), wall_(wall_us) {}
    int64_t ElapsedUs() override { return *elapsed_; }
    int64_t WallUs() override { return *wall_; }

private:
    int64_t *elapsed_;
    int64_t *wall_;
};

using Zone = harness::TimeZoneForTest;

constexpr int64_t kUs = 1000000;
constexpr int64_t kDecember18 = 1797552000;  // 2026-12-18 00:00:00 UTC, day 352
constexpr int64_t At(int hour, int minute, int second) {
    return (kDecember18 + (hour * 60 + minute) * 60 + second) * kUs;
}
constexpr int64_t Clock(int hour, int minute, int second) {
    return ((hour * 60 + minute) * 60 + second) * kMsPerSecond;
}

class LocalClock : public ::testing::Test {
protected:
    HandsetClock Make(int64_t wall_us) {
        wall_ = wall_us;
        return HandsetClock::FollowingLocalTime(std::make_unique<HandClocks>(&elapsed_, &wall_));
    }
    // Both clocks move on together.
    void Pass(int64_t ms) {
        elapsed_ += ms * 1000;
        wall_ += ms * 1000;
    }
    int64_t elapsed_ = 5 * kUs;
    int64_t wall_ = 0;
};

TEST_F(LocalClock, StartsAtTheLocalTimeOfDayAndKeepsIt) {
    Zone zone("XXX-3");  // three hours east of UTC
    HandsetClock clock = Make(At(10, 44, 58) + 250000);
    EXPECT_TRUE(clock.FollowsLocalTime());
    EXPECT_FALSE(clock.PassesTimeItself());
    EXPECT_EQ(clock.Now(), Clock(13, 44, 58) + 250);
    EXPECT_EQ(clock.Start(), Clock(13, 44, 58) + 250);
    Pass(1750);
    EXPECT_EQ(clock.Now(), Clock(13, 45, 0));
    EXPECT_EQ(clock.Resync(), 0);
    CalendarTime t = clock.CalendarAt(clock.Now());
    EXPECT_EQ(t.year, 2026);
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.day, 18);
    EXPECT_EQ(t.hour, 13);
    EXPECT_EQ(t.minute, 45);
    EXPECT_EQ(t.second, 0);
}

// Each way the wall-clock time moves apart from the time that passed.
TEST_F(LocalClock, FollowsEveryStepOfTheLocalTime) {
    struct Case {
        const char *name;
        const char *tz;
        int64_t start_us;
        int64_t wall_step_us;  // besides the 2 s that pass
        const char *tz_after;  // the time zone changed meanwhile, or nullptr
        int64_t step_ms;       // what Resync reports
        int64_t reads;         // handset time afterwards
    } cases[] = {
        {"summer time begins", "AAA0BBB-1,J352/18:46:06,J365/23:59:59", At(18, 46, 5), 0, nullptr,
         3600000, Clock(19, 46, 7)},
        {"summer time ends", "AAA0BBB-1,J1/0,J352/18:46:06", At(17, 46, 5), 0, nullptr, -3600000,
         Clock(17, 46, 7)},
        // A microsecond of drift either way: to the nearest millisecond.
        {"summer time ends, the wall clock a microsecond ahead", "AAA0BBB-1,J1/0,J352/18:46:06",
         At(17, 46, 5), 1, nullptr, -3600000, Clock(17, 46, 7)},
        {"summer time ends, the wall clock a microsecond behind", "AAA0BBB-1,J1/0,J352/18:46:06",
         At(17, 46, 5), -1, nullptr, -3600000, Clock(17, 46, 7) - 1},
        {"summer time begins, the wall clock a microsecond behind",
         "AAA0BBB-1,J352/18:46:06,J365/23:59:59", At(18, 46, 5), -1, nullptr, 3600000,
         Clock(19, 46, 7) - 1},
        {"set by hand", "UTC0", At(10, 0, 0), 90 * kUs, nullptr, 90000, Clock(10, 1, 32)},
        {"set back by NTP", "UTC0", At(10, 0, 0), -250000, nullptr, -250, Clock(10, 0, 1) + 750},
        {"the time zone changed", "UTC0", At(10, 0, 0), 0, "YYY-5:30", 19800000, Clock(15, 30, 2)},
        {"past midnight", "UTC0", At(23, 59, 59), 0, nullptr, 0, kMsPerDay + Clock(0, 0, 1)},
        {"back over midnight", "UTC0", At(0, 0, 1), -5 * kUs, nullptr, -5000, -2000},
    };
    for (const Case &c : cases) {
        Zone zone(c.tz);
        HandsetClock clock = Make(c.start_us);
        Pass(2000);
        wall_ += c.wall_step_us;
        if (c.tz_after) setenv("TZ", c.tz_after, 1);  // the clock has to look again itself
        EXPECT_EQ(clock.Resync(), c.step_ms) << c.name;
        EXPECT_EQ(clock.Now(), c.reads) << c.name;
        EXPECT_EQ(clock.Resync(), 0) << c.name << ": reported once";
    }
}

TEST_F(LocalClock, ASuspendIsAStepOfTheTimeItLasted) {
    Zone zone("UTC0");
    HandsetClock clock = Make(At(22, 0, 0));
    wall_ += 8 * 3600 * kUs;  // elapsed time stands still meanwhile
    EXPECT_EQ(clock.Resync(), 8 * 3600 * 1000);
    CalendarTime t = clock.CalendarAt(clock.Now());
    EXPECT_EQ(t.day, 19);
    EXPECT_EQ(t.hour, 6);
}

// Less than the tolerance is followed without a word; readings taken
// apart by a pause of the handset are no step.
TEST_F(LocalClock, SmallDifferencesAreFollowedSilently) {
    Zone zone("UTC0");
    HandsetClock clock = Make(At(10, 0, 0));
    wall_ += (HandsetClock::kStepToleranceMs - 1) * 1000;
    EXPECT_EQ(clock.Resync(), 0);
    EXPECT_EQ(clock.Now(), Clock(10, 0, 0) + HandsetClock::kStepToleranceMs - 1);
}

TEST(SimulatedClock, NeverSteps) {
    HandsetClock virtual_clock(Clock(10, 0, 0), true);
    HandsetClock sped_up(Clock(10, 0, 0), false, 60);
    EXPECT_FALSE(virtual_clock.FollowsLocalTime());
    EXPECT_FALSE(sped_up.FollowsLocalTime());
    EXPECT_EQ(virtual_clock.Resync(), 0);
    EXPECT_EQ(sped_up.Resync(), 0);
    virtual_clock.AdvanceTo(Clock(11, 0, 0));
    EXPECT_EQ(virtual_clock.Now(), Clock(11, 0, 0));
}

// The wall clock of --fault wall-clock=...: time passes when asked, with
// what the test planned for it on the way. A setting of the wall clock and
// a resume end the wait, as they wake a real one.
TEST(SimulatedTimeSource, PassesTimeWithItsEvents) {
    auto source = SimulatedTimeSource(100, {{ClockEvent::Stall, 3000, 1500},
                                            {ClockEvent::Step, 500, -2000},
                                            {ClockEvent::Suspend, 1000, 60000}});
    EXPECT_TRUE(source->Simulated());
    EXPECT_EQ(source->WallSetFd(), -1);
    EXPECT_EQ(source->WallUs(), 100 * kUs);
    source->Pass(800);  // ends at the step at 500
    EXPECT_EQ(source->ElapsedUs(), 500000);
    EXPECT_EQ(source->WallUs(), 100 * kUs + 500000 - 2 * kUs);
    source->Pass(800);  // ends at the resume from the suspend at 1000
    EXPECT_EQ(source->ElapsedUs(), 1000000);
    EXPECT_EQ(source->WallUs(), 100 * kUs + 1000000 - 2 * kUs + 60 * kUs);
    source->Pass(1000);
    EXPECT_EQ(source->ElapsedUs(), 2000000);
    source->Pass(1300);  // stopped at 3000 for 1.5 s: the wait to 3300 ends at 4500
    EXPECT_EQ(source->ElapsedUs(), 4500000);
    EXPECT_EQ(source->WallUs(), 100 * kUs + 4500000 - 2 * kUs + 60 * kUs);
}

// Microseconds a second gained or lost, however the time is passed.
TEST(SimulatedTimeSource, DriftsAsAskedEitherWay) {
    for (int64_t ppm : {1, -1, -3, 250}) {
        auto source = SimulatedTimeSource(100, {}, ppm);
        for (int i = 0; i < 10; ++i) source->Pass(300);
        EXPECT_EQ(source->ElapsedUs(), 3 * kUs) << ppm;
        EXPECT_EQ(source->WallUs(), 103 * kUs + 3 * ppm) << ppm;
    }
}

// The machine's clocks tell of a setting of the wall clock on a descriptor
// the loop polls; clearing it never waits.
TEST(SystemTimeSource, GivesADescriptorForSettingsOfTheWallClock) {
    auto source = SystemTimeSource();
    EXPECT_FALSE(source->Simulated());
    ASSERT_GE(source->WallSetFd(), 0);
    source->ClearWallSet();
    EXPECT_GE(source->WallSetFd(), 0);
}

}  // namespace
}  // namespace handset
