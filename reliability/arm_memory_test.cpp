// The ARM image resident for a million ticks on the simulated clock: its
// peak memory may grow by at most 8 MB over its peak in the first 100 k
// ticks. The emulator once grew by about 0.3 KB a tick, without end.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "testing/handset_runner.h"

namespace reliability {
using namespace harness;
namespace {

constexpr long kMaxGrowthKiB = 8 * 1024;

// The peak resident memory of the largest child this process has waited
// for, in KiB: run the shorter run first and it is that run's peak, then
// the larger of the two.
long LargestChildPeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

size_t Lines(const std::string &text) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

TEST(ArmResidentMemory, AMillionTicksGrowThePeakByNoMoreThan8MBOverTheFirst100k) {
    TempDir dir;
    MakeSoundFolder(dir / "sounds");
    WriteFile(dir / "Zandelorix.ini",
              "[SoundPath] sounds\n[SoundsExtention] wav\n[AutoPlayTime] 15\n"
              "[CheckNoSoundAutoPlay] on\n[CheckNoSound] on\n[CheckCameraBook] on\n");
    // Under AddressSanitizer freed blocks wait in a quarantine, which would
    // be measured instead of the handset; a build without it ignores this.
    SpawnOptions no_quarantine;
    no_quarantine.env = {"ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0"};
    auto run = [&](const std::string &seconds) {
        return RunHandset({"--virtual", "--clock", "00:00:00", "--for", seconds, "--config-dir",
                           dir.path(), "--audio", "null", ZX_ARM_IMAGE},
                          no_quarantine);
    };
    ASSERT_EQ(LargestChildPeakKiB(), 0) << "no child before the runs";

    RunResult first = run("100000s");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    long first_peak = LargestChildPeakKiB();
    RunResult million = run("1000000s");
    ASSERT_EQ(million.exit_code, 0) << million.err;
    long peak = LargestChildPeakKiB();

    // The runs went the whole way: the name, then every quarter after the
    // start announced.
    EXPECT_EQ(Lines(first.out), 1 + 100000 / 900) << first.out.substr(0, 200);
    EXPECT_EQ(Lines(million.out), 1 + 1000000 / 900) << million.err;
    EXPECT_TRUE(million.err.empty()) << million.err;
    RecordProperty("peak_kib_100k", std::to_string(first_peak));
    RecordProperty("peak_kib_1m", std::to_string(peak));
    EXPECT_LE(peak - first_peak, kMaxGrowthKiB)
        << "the peak grew from " << first_peak << " KiB after 100 k ticks to " << peak
        << " KiB after 1 M";
}

}  // namespace
}  // namespace reliability
