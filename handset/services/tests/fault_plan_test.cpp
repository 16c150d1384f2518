// The fault plan as --fault gives it: names separated by commas, each one
// of the three faults, and back to the same text.
#include "handset/services/fault_plan.h"

#include <gtest/gtest.h>

namespace handset {
namespace {

TEST(FaultPlan, NamesReadAndWrittenAlike) {
    struct Case {
        const char *text;
        FaultPlan plan;
    };
    const Case cases[] = {
        {"", FaultPlan{}},
        {"mem-alloc-fails", FaultPlan{true, false, false}},
        {"file-status-fails,file-read-short", FaultPlan{false, true, true}},
        {"mem-alloc-fails,file-status-fails,file-read-short", FaultPlan{true, true, true}},
    };
    for (const Case &c : cases) {
        std::string error;
        std::optional<FaultPlan> plan = ParseFaultPlan(c.text, error);
        ASSERT_TRUE(plan) << c.text << ": " << error;
        EXPECT_TRUE(*plan == c.plan) << c.text;
        EXPECT_EQ(FaultPlanText(*plan), c.text);
    }
    std::string error;
    FaultPlan short_read;
    short_read.file_read_short = true;
    EXPECT_TRUE(ParseFaultPlan("file-read-short,file-read-short", error) == short_read);
}

TEST(FaultPlan, AnythingElseIsRefusedByName) {
    for (const char *text : {"disk-full", "mem-alloc-fails,", ",mem-alloc-fails",
                             "mem-alloc-fails,,file-read-short", "MEM-ALLOC-FAILS",
                             "mem-alloc-fails "}) {
        std::string error;
        EXPECT_FALSE(ParseFaultPlan(text, error)) << text;
        EXPECT_NE(error.find("; the faults are mem-alloc-fails, file-status-fails, "
                             "file-read-short"),
                  std::string::npos)
            << error;
    }
}

}  // namespace
}  // namespace handset
