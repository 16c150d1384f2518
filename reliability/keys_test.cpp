// Key events in bulk and at awkward moments: a million events that match
// neither combination are each delivered at their time and passed on, with
// nothing allocated and the handset's memory flat; a play combination
// while an announcement plays is answered at once and queued after it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "handset/audio/sound_queue.h"
#include "testing/handset_runner.h"

namespace reliability {
using namespace harness;
namespace {

// Writes a timed key script beside the module's configuration, runs the handset as a separate
// process on a virtual clock, and judges it by the trace it prints. The bulk test reads that trace
// line by line while the handset runs, since resident memory can be sampled only from a live
// process. The queueing test lets the run finish, then checks the parsed trace against the length
// of the recorded sound. Script times must fall inside the span given by --clock and --for.
TEST(KeysTest, MillionForeignKeysAreDeliveredOnTimeAndLeakNothing) {
    constexpr int kKeys = 1000000;
    constexpr int64_t kFirst = 10 * 3600 * 1000;  // 10:00:00.000, one a millisecond
    // Near misses of both combinations, and keys of neither.
    const char *const kEvents[] = {"key LEFT SHORT_PRESS", "key STAR LONG_PRESS",
                                   "key DIEZ SHORT_PRESS", "key 0x0 0x0"};
    TempDir dir;
    MakeUsualConfigFolder(dir.path());
    std::string script;
    // A line takes at most 34 bytes: 12 of time, a space, 20 of event and the newline.
    script.reserve(kKeys * 36u);
    for (int i = 0; i < kKeys; ++i) {
        script += ClockText(kFirst + i) + " " + kEvents[i % 4] + "\n";
    }
    WriteFile(dir / "keys.script", script);
    script.clear();
    script.shrink_to_fit();

    SpawnOptions no_quarantine;  // see the soak test
    // The sanitizer's quarantine holds freed blocks back, which would look like growth in resident
    // memory.
    no_quarantine.env = {"ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0"};
    // The keys take 1,000 s from 10:00:00, so the last comes at 10:16:39.999, before the run ends
    // at 10:19:58.
    HandsetProcess handset({"--virtual", "--clock", "09:59:58", "--for", "20m", "--config-dir",
                            dir.path(), "--script", dir / "keys.script", "--audio", "null",
                            "--trace=/dev/stdout"},
                           no_quarantine);
    int delivered = 0, passed_on = 0, late = 0;
    int64_t main_at = -1, kib_early = 0, kib_late = 0;
    std::vector<std::string> allocations_after_start, warnings;
    std::string line;
    while (handset.ReadLine(line)) {
        auto parsed = ParseTraceLine(line);
        if (!parsed) continue;
        const std::string &text = parsed->text;
        if (text == "call main") main_at = parsed->time_of_day_ms;
        if (text.rfind("key ", 0) == 0 && text.find("-> NewKey") != std::string::npos) {
            // Key i is due at kFirst + i, and the count before this key serves as i. A lost key
            // therefore makes the ones after it count as late too.
            if (parsed->time_of_day_ms != kFirst + delivered) ++late;
            ++delivered;
            // The first sample waits for 100,000 keys, so that start-up and warm-up growth stay
            // out of the difference.
            if (delivered == kKeys / 10) kib_early = ResidentKiB(handset.pid());
            if (delivered == kKeys * 9 / 10) kib_late = ResidentKiB(handset.pid());
        }
        if (text == "NewKey -> 0 passed on") ++passed_on;
        if (text.rfind("warning:", 0) == 0) warnings.push_back(line);
        // Calls stamped with the same millisecond as "call main" belong to loading. Until that
        // line is seen main_at is -1, so an earlier call would be counted too.
        if ((text.rfind("0x103 MemAlloc", 0) == 0 || text.rfind("0x175 ConfigLookup", 0) == 0) &&
            parsed->time_of_day_ms != main_at) {
            allocations_after_start.push_back(line);
        }
    }
    RunResult result = handset.Wait();
    ASSERT_EQ(result.exit_code, 0) << "signal " << result.signal;
    EXPECT_EQ(delivered, kKeys);
    EXPECT_EQ(passed_on, kKeys);
    EXPECT_EQ(late, 0) << "keys delivered away from their time";
    // The streamed message is evaluated only on failure, so front() is never called on an empty
    // vector.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_TRUE(allocations_after_start.empty()) << allocations_after_start.front();
    ASSERT_GT(kib_early, 0);
    // 4096 KiB over 800,000 keys is about 5 bytes a key, so even a small leak on each key would
    // exceed it.
    EXPECT_LE(kib_late - kib_early, 4096) << "resident memory grew from " << kib_early << " KiB to "
                                          << kib_late << " KiB over 800,000 keys";
}

TEST(KeysTest, PlayCombinationWhileAnnouncementPlaysIsQueuedAfterIt) {
    TempDir dir;
    MakeUsualConfigFolder(dir.path());
    // 10:45 starts at 10:45:00.500 and lasts five pieces and pauses, 1.6 s.
    WriteFile(dir / "keys.script",
              "10:45:00.900 key STAR SHORT_PRESS\n10:45:01.200 key LEFT SHORT_PRESS\n"
              "10:45:01.300 key STAR SHORT_PRESS\n");
    RunResult run = RunHandset({"--virtual", "--clock", "10:44:58", "--for", "10s", "--config-dir",
                                dir.path(), "--script", dir / "keys.script", "--audio",
                                "wav:" + (dir / "out.wav"), "--trace=/dev/stdout"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<TraceLine> trace = ParseTrace(run.out);
    std::vector<std::string> keys, announcements;
    for (const TraceLine &l : LinesStartingWith(trace, "NewKey -> ")) {
        keys.push_back(ClockText(l.time_of_day_ms) + " " + l.text);
    }
    for (const TraceLine &l : LinesStartingWith(trace, "announce ")) {
        announcements.push_back(ClockText(l.time_of_day_ms));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"10:45:00.900 NewKey -> -1 consumed",
                                              "10:45:01.200 NewKey -> 0 passed on",
                                              "10:45:01.300 NewKey -> -1 consumed"}));
    // These are the times of the requests, not of the sound: the first announcement lasts until
    // 10:45:02.100, after both key presses.
    EXPECT_EQ(announcements,
              (std::vector<std::string>{"10:45:00.500", "10:45:00.900", "10:45:01.300"}));
    // All three played whole, back to back.
    int64_t one = 5 * (int64_t{200} * handset::kOutputRate / 1000 + handset::SilenceSamples(120));
    struct stat out;
    ASSERT_EQ(stat((dir / "out.wav").c_str(), &out), 0);
    // Past the 44-byte WAV header each sample takes two bytes. Three announcements in turn give
    // 4.8 s; overlapping ones would give less, and gaps between them more.
    EXPECT_EQ((out.st_size - 44) / 2, 3 * one);
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace reliability
