// Faults injected into the handset's own services while the module loads
// its configuration (ZANDELORIX_INJECT_FAULT): the module keeps its
// defaults, or takes what was read, closes the file and runs on.
#include <gtest/gtest.h>

#include "testing/announcements.h"
#include "testing/handset_runner.h"

namespace reliability {
using namespace harness;
namespace {

size_t Count(const std::vector<TraceLine> &trace, const std::string &prefix) {
    return LinesStartingWith(trace, prefix).size();
}

class PlatformFaultTest : public ::testing::Test {
protected:
    // Runs 10:44:58 to 10:45:03 with `fault` injected.
    std::vector<TraceLine> RunWithFault(const std::string &fault, const std::string &config) {
        MakeSoundFolder(dir_ / "sounds");
        WriteFile(dir_ / "Zandelorix.ini", config);
        SpawnOptions options;
        options.env = {"ZANDELORIX_INJECT_FAULT=" + fault};
        RunResult run = RunHandset({"--virtual", "--clock", "10:44:58", "--for", "5s",
                                    "--config-dir", dir_.path(), "--audio", "null",
                                    "--trace=/dev/stdout"},
                                   options);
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
    std::string FullConfig() {
        return "[SoundPath] " + (dir_ / "sounds") +
               "\n[SoundsExtention] wav\n[AutoPlayTime] 15\n[DelayTime] 120\n";
    }
    TempDir dir_;
};

TEST_F(PlatformFaultTest, FileStatusFailingKeepsDefaults) {
    auto trace = RunWithFault("file-status-fails", FullConfig());
    ASSERT_EQ(Count(trace, "0x11c FileStatus"), 1u);
    EXPECT_NE(LinesStartingWith(trace, "0x11c FileStatus")[0].text.find("-> -1"),
              std::string::npos);
    EXPECT_EQ(Count(trace, "0x103 MemAlloc"), 0u);
    EXPECT_EQ(Count(trace, "0x175 ConfigLookup"), 0u);
    EXPECT_EQ(Count(trace, "0x1b2 PlaySound"), 0u) << "AutoPlayTime stays 0";
}

TEST_F(PlatformFaultTest, MemAllocGivingNothingKeepsDefaults) {
    auto trace = RunWithFault("mem-alloc-fails", FullConfig());
    ASSERT_EQ(Count(trace, "0x103 MemAlloc"), 1u);
    EXPECT_NE(LinesStartingWith(trace, "0x103 MemAlloc")[0].text.find("-> null"),
              std::string::npos);
    EXPECT_EQ(Count(trace, "0x118 FileRead"), 0u);
    EXPECT_EQ(Count(trace, "0x175 ConfigLookup"), 0u);
    EXPECT_EQ(Count(trace, "0x1b2 PlaySound"), 0u) << "AutoPlayTime stays 0";
}

TEST_F(PlatformFaultTest, ShortFileReadTakesWhatCameOnly) {
    // The first half gives the schedule, the second half the pause.
    std::string first = "[SoundPath] " + (dir_ / "sounds") +
                        "\n[SoundsExtention] wav\n[AutoPlayTime] 15\n";
    std::string config = first + "#" + std::string(first.size(), '-') + "\n[DelayTime] 120\n";
    auto trace = RunWithFault("file-read-short", config);
    auto reads = LinesStartingWith(trace, "0x118 FileRead");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_NE(reads[0].text.find("-> " + std::to_string(config.size() / 2)), std::string::npos)
        << reads[0].text;
    EXPECT_EQ(Count(trace, "0x175 ConfigLookup"), 11u);
    EXPECT_EQ(LinesHolding(trace, "ConfigLookup(#1, \"[DelayTime]\", 0) -> null").size(), 1u);
    EXPECT_EQ(Count(trace, "0x1b2 PlaySound"), ExpectedPieces(10, 45).size());
    for (const TraceLine &pause : LinesStartingWith(trace, "0x185 Pause")) {
        EXPECT_EQ(pause.text, "0x185 Pause(0)") << "DelayTime stays 0";
    }
}

}  // namespace
}  // namespace reliability
