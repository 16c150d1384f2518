// Timer cadence: a restarted timer's next expiry counts from its last one.
#include <gtest/gtest.h>

#include "handset/services/clock.h"
#include "handset/services/timers.h"

namespace handset {
namespace {

constexpr ModuleAddress kRoutine = 0x1000;

TEST(Timers, RestartAfterExpiryKeepsTheCadence) {
    TimerTable timers;
    uint16_t id = timers.Start(500, 1000, kRoutine, 0);
    EXPECT_NE(id, 0);
    EXPECT_EQ(timers.NextDue(), 1500);
    // Each routine runs late and slow; its restart still lands on the grid.
    int64_t expected = 1500;
    for (int tick = 0; tick < 1000; ++tick) {
        int64_t woke = expected + 3;  // the loop woke a little late
        std::optional<Timer> due = timers.TakeDue(woke);
        ASSERT_TRUE(due);
        EXPECT_EQ(due->id, id);
        EXPECT_EQ(due->due_ms, expected);
        EXPECT_FALSE(timers.TakeDue(woke)) << "fires once per expiry";
        EXPECT_TRUE(timers.Restart(id, woke + 250, 1000, kRoutine, 0));
        expected += 1000;
        EXPECT_EQ(timers.NextDue(), expected);
    }
}

TEST(Timers, NotDueBeforeItsTime) {
    TimerTable timers;
    timers.Start(0, 1000, kRoutine, 0);
    EXPECT_FALSE(timers.TakeDue(999));
    EXPECT_TRUE(timers.TakeDue(1000));
    EXPECT_FALSE(timers.NextDue()) << "one-shot until restarted";
}

TEST(Timers, RestartWhilePendingCountsFromNow) {
    TimerTable timers;
    uint16_t id = timers.Start(0, 1000, kRoutine, 0);
    EXPECT_TRUE(timers.Restart(id, 300, 1000, kRoutine, 0));
    EXPECT_EQ(timers.NextDue(), 1300);
}

TEST(Timers, ARoutineLateByMorePeriodsSkipsThemAndKeepsThePhase) {
    TimerTable timers;
    uint16_t id = timers.Start(0, 1000, kRoutine, 0);
    ASSERT_TRUE(timers.TakeDue(1000));
    EXPECT_TRUE(timers.Restart(id, 3400, 1000, kRoutine, 0));
    EXPECT_EQ(timers.NextDue(), 4000);
}

// An expiry delivered late (the handset stopped and continued) is followed
// by the next no sooner than half a period later, on the grid.
TEST(Timers, ALateExpiryIsNotFollowedByAnotherWithinHalfAPeriod) {
    struct Case {
        int64_t taken, restarted, next;
    } cases[] = {
        {1003, 1003, 2000},  // on time: one period
        {1499, 1500, 2000},  // late by less than half a period
        {1700, 1700, 3000},  // the grid's 2000 would read the same second again
        {2200, 2200, 3000},  // a period and more late: 2000 is past, 3000 far enough
        {2700, 2700, 4000}, {1000, 2100, 3000},  // delivered on time, restarted late: ahead of now
    };
    for (const Case &c : cases) {
        TimerTable timers;
        uint16_t id = timers.Start(0, 1000, kRoutine, 0);
        ASSERT_TRUE(timers.TakeDue(c.taken));
        EXPECT_TRUE(timers.Restart(id, c.restarted, 1000, kRoutine, 0));
        EXPECT_EQ(timers.NextDue(), c.next) << "taken at " << c.taken;
    }
}

// A tick delivered at the end of a second whose routine restarts it in the
// next one reads that next second: the tick after comes a second later.
TEST(Timers, ATickRestartedInTheNextSecondIsNotDueInThatSecond) {
    TimerTable timers;
    uint16_t id = timers.Start(500, 1000, kRoutine, 0);
    ASSERT_TRUE(timers.TakeDue(2999));
    EXPECT_TRUE(timers.Restart(id, 3001, 1000, kRoutine, 0));
    EXPECT_EQ(timers.NextDue(), 4500);
}

int64_t At(const char *clock) { return *ParseClockTime(clock, true); }

// A step of the handset clock: the tick that read 10:44:59 and is due at
// 10:45:00.500 reads next the second the clock shows, whatever the step
// measured, and no second twice unless the clock went back a second or more.
TEST(Timers, ATickFollowsAStepToTheSecondTheClockShows) {
    struct Case {
        const char *name;
        int64_t step_ms;
        const char *now;  // after the step
        const char *due;
    } cases[] = {
        {"forward 0.7 s before second 0", 700, "10:45:00.300", "10:45:00.500"},
        {"forward 0.6 s onto the middle of second 0", 600, "10:45:00.500", "10:45:00.500"},
        {"forward into the second half of second 0: at once", 900, "10:45:00.800", "10:45:00.500"},
        {"forward within the second read", 200, "10:44:59.800", "10:45:00.500"},
        {"forward an hour", 3600000, "11:45:00.200", "11:45:00.500"},
        {"back an hour, noticed at the wake", -3600000, "09:45:00.501", "09:45:00.500"},
        {"back an hour measured a millisecond short", -3599999, "09:45:00.501", "09:45:00.500"},
        {"back an hour measured a millisecond long", -3600001, "09:45:00.499", "09:45:00.500"},
        {"back 700 ms within the second read", -700, "10:44:59.250", "10:45:00.500"},
        {"back 700 ms into the second before", -700, "10:44:58.900", "10:45:00.500"},
        {"back 1.2 s: the second read shown again", -1200, "10:44:59.200", "10:44:59.500"},
        {"back a second: shown again", -1000, "10:44:59.300", "10:44:59.500"},
        {"back a minute and a half", -90000, "10:43:30.400", "10:43:30.500"},
    };
    for (const Case &c : cases) {
        TimerTable timers;
        uint16_t tick = timers.Start(At("10:44:58.500"), 1000, kRoutine, 0);
        ASSERT_TRUE(timers.TakeDue(At("10:44:59.500")));
        ASSERT_TRUE(timers.Restart(tick, At("10:44:59.500"), 1000, kRoutine, 0));
        timers.FollowClockStep(At(c.now), c.step_ms);
        EXPECT_EQ(timers.NextDue(), At(c.due)) << c.name;
    }
}

// Other timers keep their distance from now, pending or just expired.
TEST(Timers, OtherTimersMoveByTheStep) {
    TimerTable timers;
    uint16_t ticking = timers.Start(0, 2000, kRoutine, 0);
    uint16_t waiting = timers.Start(0, 5000, kRoutine, 0);
    ASSERT_TRUE(timers.TakeDue(2000));
    timers.FollowClockStep(2100 - 3599999, -3599999);
    EXPECT_EQ(timers.NextDue(), 5000 - 3599999);
    EXPECT_TRUE(timers.Restart(ticking, 2100 - 3599999, 2000, kRoutine, 0));
    EXPECT_EQ(timers.NextDue(), 4000 - 3599999);
    EXPECT_TRUE(timers.Stop(waiting));
}

TEST(Timers, StopUnknownAndZeroPeriods) {
    TimerTable timers;
    uint16_t a = timers.Start(0, 1000, kRoutine, 7);
    uint16_t b = timers.Start(0, 0, kRoutine, 0);  // counts as 1 ms
    EXPECT_NE(a, b);
    EXPECT_EQ(timers.NextDue(), 1);
    EXPECT_TRUE(timers.Stop(b));
    EXPECT_FALSE(timers.Stop(b));
    EXPECT_FALSE(timers.Restart(b, 0, 1000, kRoutine, 0));
    EXPECT_EQ(timers.Pending(), std::vector<uint16_t>{a});
    std::optional<Timer> due = timers.TakeDue(1000);
    ASSERT_TRUE(due);
    EXPECT_EQ(due->user, 7u);
    EXPECT_TRUE(timers.Pending().empty());
}

}  // namespace
}  // namespace handset
