// Faults injected into the handset's own services while the module loads
// its configuration (the handset's --fault PLAN): the module keeps its
// defaults, or takes what was read, closes the file and runs on.
#include <gtest/gtest.h>

#include "handset/services/fault_plan.h"
#include "testing/announcements.h"
#include "testing/handset_runner.h"

namespace reliability {
using namespace harness;
namespace {

size_t Count(const std::vector<TraceLine> &trace, const std::string &prefix) {
    return LinesStartingWith(trace, prefix).size();
}

// The settings the module looks up in a file it has read.
constexpr size_t kSettingLookups = 11;

struct PlatformFaultCase {
    const char *name;
    bool handset::FaultPlan::*fault;
    const char *faulted_call;  // the one call of the load the fault falls on
    // What that call gives back, for a file of `file_bytes`.
    std::string (*result)(size_t file_bytes);
    const char *skipped_call;  // the load's next call, then never made; nullptr: none
    // Whether the module took the bytes it read: the file's first half,
    // with the schedule; [DelayTime] of the second half is looked up and
    // missing.
    bool first_half_taken;
};
void PrintTo(const PlatformFaultCase &c, std::ostream *out) { *out << c.name; }

const PlatformFaultCase kCases[] = {
    {"FileStatusFailingKeepsDefaults", &handset::FaultPlan::file_status_fails, "0x11c FileStatus",
     [](size_t) { return std::string("-> -1"); }, "0x103 MemAlloc", false},
    {"MemAllocGivingNothingKeepsDefaults", &handset::FaultPlan::mem_alloc_fails, "0x103 MemAlloc",
     [](size_t) { return std::string("-> null"); }, "0x118 FileRead", false},
    {"ShortFileReadTakesWhatCameOnly", &handset::FaultPlan::file_read_short, "0x118 FileRead",
     [](size_t file_bytes) { return "-> " + std::to_string(file_bytes / 2); }, nullptr, true},
};

class PlatformFaultTest : public ::testing::TestWithParam<PlatformFaultCase> {
protected:
    // The first half gives the schedule, the second half the pause.
    std::string SplitConfig() {
        std::string first =
            "[SoundPath] " + (dir_ / "sounds") + "\n[SoundsExtention] wav\n[AutoPlayTime] 15\n";
        return first + "#" + std::string(first.size(), '-') + "\n[DelayTime] 120\n";
    }
    // Runs 10:44:58 to 10:45:03 with the faults of `plan`.
    std::vector<TraceLine> RunWithFault(const handset::FaultPlan &plan, const std::string &config) {
        MakeSoundFolder(dir_ / "sounds");
        WriteFile(dir_ / "Zandelorix.ini", config);
        RunResult run = RunHandset(
            {"--virtual", "--clock", "10:44:58", "--for", "5s", "--config-dir", dir_.path(),
             "--audio", "null", "--trace=/dev/stdout", "--fault", handset::FaultPlanText(plan)});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        std::vector<TraceLine> trace = ParseTrace(run.out);
        // Whatever failed, the module ticks on and the file is closed once.
        EXPECT_EQ(Count(trace, "0x128 TimerRestart"), 4u);
        EXPECT_EQ(Count(trace, "0x117 FileClose"), 1u);
        size_t values = LinesHolding(LinesStartingWith(trace, "0x175 ConfigLookup"), "-> #").size();
        size_t blocks = LinesHolding(LinesStartingWith(trace, "0x103 MemAlloc"), "-> #").size();
        EXPECT_EQ(Count(trace, "0x104 MemFree"), blocks + values);
        return trace;
    }
    TempDir dir_;
};

TEST_P(PlatformFaultTest, LoadsWhatItCanAndRunsOn) {
    const PlatformFaultCase &c = GetParam();
    handset::FaultPlan plan;
    plan.*c.fault = true;
    std::string config = SplitConfig();
    auto trace = RunWithFault(plan, config);

    auto faulted = LinesStartingWith(trace, c.faulted_call);
    ASSERT_EQ(faulted.size(), 1u);
    EXPECT_NE(faulted[0].text.find(c.result(config.size())), std::string::npos) << faulted[0].text;
    if (c.skipped_call) {
        EXPECT_EQ(Count(trace, c.skipped_call), 0u);
    }

    EXPECT_EQ(Count(trace, "0x175 ConfigLookup"), c.first_half_taken ? kSettingLookups : 0u);
    EXPECT_EQ(LinesHolding(trace, "ConfigLookup(#1, \"[DelayTime]\", 0) -> null").size(),
              c.first_half_taken ? 1u : 0u);
    // AutoPlayTime stays 0 unless the first half was taken.
    EXPECT_EQ(Count(trace, "0x1b2 PlaySound"),
              c.first_half_taken ? ExpectedPieces(10, 45).size() : 0u);
    for (const TraceLine &pause : LinesStartingWith(trace, "0x185 Pause")) {
        EXPECT_EQ(pause.text, "0x185 Pause(0)") << "DelayTime stays 0";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, PlatformFaultTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reliability
