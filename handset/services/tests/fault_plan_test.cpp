// The fault plan as --fault gives it: names separated by commas, each one
// of the three faults, and back to the same text.
#include "handset/services/fault_plan.h"

#include <gtest/gtest.h>

namespace handset {
namespace {

TEST(FaultPlan, NamesReadAndWrittenAlike) {
    struct Case {
        const char *text;
        // The initializers below go by position: the three fault flags, the wall clock's start in
        // seconds, the clock events, then the drift, which rows without wall-drift leave out.
        FaultPlan plan;
    };
    // These texts use the spelling that FaultPlanText writes, with spans in ms and a positive
    // drift without a plus, because each must come back unchanged. Other spellings belong in the
    // next test, which compares only the plan. A start of 0 must still be written as wall-clock=0,
    // while the empty plan writes nothing.
    const Case cases[] = {
        {"", FaultPlan{}},
        {"mem-alloc-fails", FaultPlan{true, false, false, {}, {}}},
        {"file-status-fails,file-read-short", FaultPlan{false, true, true, {}, {}}},
        {"mem-alloc-fails,file-status-fails,file-read-short", FaultPlan{true, true, true, {}, {}}},
        // The wall clock of a test, and what happens to it.
        {"wall-clock=1797620750", FaultPlan{false, false, false, 1797620750, {}}},
        {"wall-clock=0,wall-step=10000ms:-3600000ms,suspend=20000ms:28800000ms,"
         "stall=30000ms:700ms",
         FaultPlan{false,
                   false,
                   false,
                   0,
                   {{ClockEvent::Step, 10000, -3600000},
                    {ClockEvent::Suspend, 20000, 28800000},
                    {ClockEvent::Stall, 30000, 700}}}},
        {"wall-clock=5,wall-drift=-1", FaultPlan{false, false, false, 5, {}, -1}},
        {"wall-clock=5,wall-drift=1000", FaultPlan{false, false, false, 5, {}, 1000}},
    };
    for (const Case &c : cases) {
        std::string error;
        std::optional<FaultPlan> plan = ParseFaultPlan(c.text, error);
        // ASSERT ends the test on a refusal, since the next lines dereference the optional.
        ASSERT_TRUE(plan) << c.text << ": " << error;
        EXPECT_TRUE(*plan == c.plan) << c.text;
        EXPECT_EQ(FaultPlanText(*plan), c.text);
    }
    std::string error;
    FaultPlan short_read;
    short_read.file_read_short = true;
    // Naming a fault twice is accepted and sets the same flag. An empty optional equals no plan,
    // so a refusal would fail here too.
    EXPECT_TRUE(ParseFaultPlan("file-read-short,file-read-short", error) == short_read);
}

TEST(FaultPlan, ClockEventsReadInAnyUnitAndStepEitherWay) {
    std::string error;
    std::optional<FaultPlan> plan =
        ParseFaultPlan("wall-clock=12,wall-step=10s:+1h,wall-step=1m:-700ms,stall=2s:1", error);
    ASSERT_TRUE(plan) << error;
    EXPECT_EQ(plan->wall_clock_start_s, 12);
    // Events keep the order of the text, not of time: the stall at 2 s comes after the steps at 10
    // s and 60 s. Both steps are kept, and the bare 1 in "stall=2s:1" counts as seconds, giving
    // 1000 ms.
    std::vector<ClockEvent> want = {{ClockEvent::Step, 10000, 3600000},
                                    {ClockEvent::Step, 60000, -700},
                                    {ClockEvent::Stall, 2000, 1000}};
    EXPECT_TRUE(plan->clock_events == want);
    plan = ParseFaultPlan("wall-drift=+7", error);
    ASSERT_TRUE(plan) << error;
    EXPECT_EQ(plan->wall_drift_ppm, 7);
}

TEST(FaultPlan, AnythingElseIsRefusedByName) {
    // The empty text is a valid plan, but an empty item beside a comma is not. Drift is a whole
    // number from -1000 to 1000, so 1001 and -1001 lie just outside.
    for (const char *text :
         {"disk-full", "mem-alloc-fails,", ",mem-alloc-fails", "mem-alloc-fails,,file-read-short",
          "MEM-ALLOC-FAILS", "mem-alloc-fails ", "wall-clock=", "wall-clock=-5", "wall-clock=12x",
          "mem-alloc-fails=1", "wall-stop=1s:1s", "wall-drift=", "wall-drift=1001",
          "wall-drift=-1001", "wall-drift=0.5", "wall-drift=+-1", "wall-drift=1us"}) {
        std::string error;
        EXPECT_FALSE(ParseFaultPlan(text, error)) << text;
        // The prefix of the list is enough; more names may follow it in the message.
        EXPECT_NE(error.find("; the faults are mem-alloc-fails, file-status-fails, "
                             "file-read-short"),
                  std::string::npos)
            << error;
    }
}

// A clock event's spans must read, go the way the event goes, and stay
// within what the test clocks hold.
TEST(FaultPlan, ClockEventsOfBadSpansSayWhatTheyWant) {
    // `error` is a part the message must contain, so only the first row spells it out at length.
    // The last row shows that just the failing item is quoted, not the whole text: wall-clock=12
    // is left out.
    const struct {
        const char *text;
        const char *error;
    } kCases[] = {
        {"wall-step=10s",
         "fault \"wall-step=10s\": wall-step=AFTER:BY wants two durations "
         "such as 10s:-1h, each at most 365 days"},
        {"wall-step=10s:", "wall-step=AFTER:BY wants"},
        {"suspend=10s:-1h", "suspend=AFTER:FOR wants two durations such as 10s:1h"},
        {"stall=-1s:1s", "stall=AFTER:FOR wants"},
        {"wall-step=1s:-99999999999999999999d", "each at most 365 days"},
        {"wall-step=1s:+366d", "each at most 365 days"},
        {"suspend=366d:1s", "each at most 365 days"},
        {"wall-clock=12,stall=1s:8761h", "fault \"stall=1s:8761h\": "},
    };
    for (const auto &c : kCases) {
        std::string error;
        EXPECT_FALSE(ParseFaultPlan(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    std::string error;
    // The limit itself is allowed, in either direction for a step: 8760h is exactly 365 days,
    // while the 8761h above is refused.
    EXPECT_TRUE(ParseFaultPlan("wall-step=365d:-365d,suspend=1s:8760h", error)) << error;
}

}  // namespace
}  // namespace handset
