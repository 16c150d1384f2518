// The handset program end to end: build/handset on its virtual clock with a
// configuration folder and a script, judged by its trace and its output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "handset/audio/sound_queue.h"
#include "testing/handset_runner.h"

namespace {

namespace fs = std::filesystem;
using harness::Lines;

// Every sound file in the fixture's folder lasts this long, and the expected wav sizes are built
// on it. At 22050 samples a second a piece is 22050 * 100 / 1000 = 2205 samples, a whole number,
// so pieces add no rounding to those sums.
constexpr int kPieceMs = 100;
constexpr int kPieceSamples = handset::kOutputRate * kPieceMs / 1000;

// What a run gave, with the lines of its trace at hand.
struct Result : harness::RunResult {
    std::vector<std::string> TraceLines() const { return Lines(trace); }
    // Lines of the trace that contain `needle`.
    std::vector<std::string> TraceWith(const std::string &needle) const {
        // The match is on a plain substring, so the needles carry their own spaces or a leading
        // time where a bare word could match more than was meant.
        return harness::LinesWith(trace, needle);
    }
};

// Gives each test a folder of its own holding the configuration, the sounds, the script and the
// outputs. A test writes a configuration, then starts the real program through Run and judges what
// comes back.
class HandsetRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The sound folder lies inside the configuration folder, so that one is made first.
        harness::MakeDir(config_);
        harness::MakeSoundFolder(sounds_, "wav", kPieceMs, handset::kOutputRate);
    }

    // A configuration with the usual keys, plus `extra` lines.
    void Configure(const std::string &extra) {
        // The extra lines come last, and the first of two equal keys wins (see the configuration
        // syntax test), so `extra` can add keys but can't override the ones given here. The sound
        // path is relative and is resolved against the configuration folder, which is how it
        // reaches sounds_.
        Write(config_ + "/Zandelorix.ini",
              "[PlayKey] STAR\n[PlayKeyMode] SHORT_PRESS\n"
              "[ExitKey] DIEZ\n[ExitKeyMode] LONG_PRESS\n"
              "[SoundPath] sounds\n[SoundsExtention] wav\n" +
                  extra);
    }
    void Write(const std::string &path, const std::string &text) { harness::WriteFile(path, text); }
    // Writes to one fixed name, so a second script in the same test replaces the first. The name
    // matters: the bad script test expects it in the error message.
    std::string Script(const std::string &text) {
        std::string path = dir_ + "/script.txt";
        Write(path, text);
        return path;
    }

    // Runs the handset with `args`; traced to a file unless untraced.
    Result Run(std::vector<std::string> args, bool traced = true) {
        harness::SpawnOptions options;
        options.program = HANDSET_PROGRAM;
        Result result;
        // The runners return the plain base type, so only the base part of the Result is assigned;
        // Result adds no data of its own that could be left unset.
        static_cast<harness::RunResult &>(result) =
            traced ? harness::RunHandsetTraced(dir_ + "/trace.txt", args, options)
                   : harness::RunHandset(args, options);
        return result;
    }
    // The module path comes last here, yet tests append further options behind it, so the handset
    // has to accept options after the module as well.
    std::vector<std::string> Virtual(const std::string &clock,
                                     const std::string &module = MODULE_PATH) {
        return {"--virtual", "--clock", clock, "--config-dir", config_, module};
    }

    harness::TempDir temp_{"handset-e2e"};
    // Members are initialised in the order they are declared: dir_ needs temp_, config_ needs
    // dir_, and sounds_ needs config_. Reordering them would build paths from strings that don't
    // exist yet.
    std::string dir_ = temp_.path(), config_ = dir_ + "/config", sounds_ = config_ + "/sounds";
};

// Lets a test append options to the list from Virtual. The right side has to be spelt out as a
// std::vector<std::string>, because a bare braced list can't be an operand of +.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(HandsetRun, TheScheduleAnnouncesTenFortyFive) {
    Configure("[AutoPlayTime] 15\n");
    // Five seconds from 10:44:58 end at 10:45:03.000. That takes in the tick at 10:45:00.500,
    // where a schedule of 15 minutes falls due, and stops before the tick at 10:45:03.500.
    Result r = Run(Virtual("10:44:58") + std::vector<std::string>{"--for", "5s"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Zandelorix v0,6,1\n", 0), 0u) << r.out;
    std::vector<std::string> plays = r.TraceWith(" 0x1b2 PlaySound(");
    // One PlaySound call for each piece of the announcement. This is an ASSERT because plays[0] is
    // read next and must exist.
    ASSERT_EQ(plays.size(), 5u) << r.trace;
    EXPECT_EQ(plays[0], "10:45:00.500 0x1b2 PlaySound(\"sounds\", \"10.wav\")");
    EXPECT_EQ(r.TraceWith(" announce "),
              std::vector<std::string>{"10:45:00.500 announce 10.wav 80.wav 40.wav 05.wav 90.wav"});
    // main at the middle of a second, then one tick a second, on the mark.
    EXPECT_EQ(r.TraceWith("call main"), std::vector<std::string>{"10:44:58.500 call main"});
    // The list is compared whole, so a doubled, late or missing tick fails the test just as a
    // wrong time does.
    EXPECT_EQ(r.TraceWith("-> onTimer"),
              (std::vector<std::string>{"10:44:59.500 timer 1 -> onTimer",
                                        "10:45:00.500 timer 1 -> onTimer",
                                        "10:45:01.500 timer 1 -> onTimer",
                                        "10:45:02.500 timer 1 -> onTimer"}));
    EXPECT_EQ(r.TraceLines().back(), "10:45:03.000 stop: the run's time is up");
}

TEST_F(HandsetRun, ThePlayCombinationSpeaksTheLastTickTime) {
    Configure("[DelayTime] 50\n");
    // No schedule is configured, so the key is the one thing that can set off an announcement. The
    // clock starts at 21:20:58 so that the minute changes before the key: the last tick, at
    // 21:21:02.500, already reads 21:21.
    Result r = Run(Virtual("21:20:58") +
                   std::vector<std::string>{"--script", Script("21:21:03 key STAR SHORT_PRESS\n"
                                                               "21:21:04 key STAR LONG_PRESS\n"
                                                               "21:21:05 key 0x99 0x1\n")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The hour 21 is spoken as 20 and 01 followed by 81, and the minute 21 as 20 and 31 followed
    // by 91. A number that isn't a single recording thus takes two pieces, which makes six in all.
    EXPECT_EQ(r.TraceWith(" announce "),
              std::vector<std::string>{
                  "21:21:03.000 announce 20.wav 01.wav 81.wav 20.wav 31.wav 91.wav"});
    // Just the configured key in the configured mode is consumed. The same key held long, and a
    // key given by bare numbers, are passed on to the platform.
    EXPECT_EQ(r.TraceWith("NewKey ->"),
              (std::vector<std::string>{"21:21:03.000 NewKey -> -1 consumed",
                                        "21:21:04.000 NewKey -> 0 passed on",
                                        "21:21:05.000 NewKey -> 0 passed on"}));
    // One pause for each of the six pieces, the last one included. The wav size tests count their
    // pauses in the same way.
    EXPECT_EQ(r.TraceWith("0x185 Pause(50)").size(), 6u);
    EXPECT_FALSE(r.TraceWith("21:21:05.000 key 0x99 0x1 -> NewKey").empty());
    // The script ended: the handset left once the last sounds had played.
    EXPECT_EQ(r.TraceLines().back().substr(13), "quit: the sound queue has drained");
}

TEST_F(HandsetRun, TheHourlyScheduleOverASimulatedDay) {
    Configure("[AutoPlayTime] 60\n");
    // Starting half a minute before midnight and running 24 hours ends at 23:59:30, so each hour
    // from 00 to 23 strikes exactly once. The run is untraced and judged by standard output, where
    // an announcement is one line.
    Result r = Run(Virtual("23:59:30") + std::vector<std::string>{"--for", "24h"}, false);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u + 24u) << r.out;  // the name, then each hour
    for (int hour = 0; hour < 24; ++hour) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%02d:00:00.500 ", hour);
        EXPECT_EQ(lines[1 + hour].rfind(expected, 0), 0u) << lines[1 + hour];
    }
    EXPECT_EQ(lines[1], "00:00:00.500 00.wav 80.wav 00.wav 90.wav");
    EXPECT_EQ(lines[14], "13:00:00.500 13.wav 80.wav 00.wav 90.wav");
    EXPECT_EQ(lines[22], "21:00:00.500 20.wav 01.wav 81.wav 00.wav 90.wav");
}

TEST_F(HandsetRun, SilentModeAndTheCameraHoldAnnouncementsBack) {
    Configure(
        "[AutoPlayTime] 1\n[CheckNoSoundAutoPlay] on\n[CheckNoSound] on\n"
        "[CheckCameraBook] on\n");
    // A schedule of one minute is due at 10:01, 10:02 and 10:03. Silent mode covers the first and
    // the camera the second, each with a key press inside its span too. The quit line at 10:03:05
    // keeps the script going past 10:03:00.500, where neither holds any more.
    Result r = Run(Virtual("10:00:30") +
                   std::vector<std::string>{"--script", Script("10:00:50 silent on\n"
                                                               "10:01:10 key STAR SHORT_PRESS\n"
                                                               "10:01:20 silent off\n"
                                                               "10:01:30 camera on\n"
                                                               "10:02:10 key STAR SHORT_PRESS\n"
                                                               "10:02:20 camera off\n"
                                                               "10:03:05 quit\n")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // One announcement out of five occasions: two schedule ticks and two key presses were held
    // back, and they aren't made up for later.
    EXPECT_EQ(r.TraceWith(" announce "),
              std::vector<std::string>{"10:03:00.500 announce 10.wav 80.wav 03.wav 92.wav"});
    // Shows that the module really asked at the due tick, so the silence comes from the answer it
    // got and not from a schedule that didn't run.
    EXPECT_FALSE(r.TraceWith("10:01:00.500 0x201 SilentModeQuery(0, 0) -> 0 (silent 1)").empty());
    EXPECT_FALSE(r.TraceWith("10:02:00.500 0x1f4 AppAt(1) -> \"CameraBook\"").empty());
    // The play key is consumed even when its announcement is held back, so the platform doesn't
    // act on the press.
    EXPECT_EQ(r.TraceWith("NewKey -> -1 consumed").size(), 2u);
}

TEST_F(HandsetRun, TheExitCombinationUnloadsWithNothingLeftBehind) {
    Configure("[AutoPlayTime] 1\n");
    Result r = Run(Virtual("10:00:00") +
                   std::vector<std::string>{"--script", Script("10:00:03 key DIEZ LONG_PRESS\n"
                                                               "10:00:10 key STAR SHORT_PRESS\n")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines = r.TraceLines();
    // The exact text of the line is searched for, since everything after it is compared as a
    // block.
    auto at = std::find(lines.begin(), lines.end(), "10:00:03.000 key DIEZ LONG_PRESS -> NewKey");
    ASSERT_NE(at, lines.end()) << r.trace;
    std::vector<std::string> rest(at + 1, lines.end());
    // The order is the point. The hook and the timer go first, so nothing calls into the module
    // any more. elf_exit is deferred and runs after NewKey has returned, since it frees the image
    // that NewKey's own code runs in. The list also ends the trace: the key press at 10:00:10
    // leaves no line.
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "10:00:03.000 0x107 SetKeyHook(NewKey, 0)",
                        "10:00:03.000 0x12a TimerStop(timer 1)",
                        "10:00:03.000 0x178 ExitRequest178(0)",
                        "10:00:03.000 0x143 ExitRequest143(0x6fffffff)",
                        "10:00:03.000 0x108 RunDeferred(elf_exit)",
                        "10:00:03.000 NewKey -> 0 passed on",
                        "10:00:03.000 deferred -> elf_exit",
                        "10:00:03.000 0x104 MemFree(module image) -> released",
                        "10:00:03.000 unloaded: nothing left behind",
                    }));
    EXPECT_NE(r.out.find("10:00:03.000 module unloaded, nothing left behind"), std::string::npos)
        << r.out;
}

TEST_F(HandsetRun, ConfigurationSyntaxAsTheModuleReadsIt) {
    // Each line tries one liberty of the syntax: a byte order mark, both comment signs,
    // indentation, an equals sign with or without spaces, a value below a blank line and a
    // comment, quotes, a key without a value, a repeated key, an empty value, and a last line
    // without a line end.
    Write(config_ + "/Zandelorix.ini",
          "\xEF\xBB\xBF# Zandelorix settings\r\n"
          "; a comment too\r\n"
          "  [PlayKey] = CUP \r\n"
          "[PlayKeyMode]\r\n"
          "\r\n"
          "# the value may stand on the next line\r\n"
          "   SHORT_PRESS\r\n"
          "[ExitKey] 0x0c;\r\n"
          "[ExitKeyMode] \"LONG_PRESS\"\r\n"
          "[SoundPath]=\"sounds\"\r\n"
          "[SoundsExtention]\r\n"
          "[AutoPlayTime] 5\r\n"
          "[AutoPlayTime] 1\r\n"
          "[DelayTime] \"\"\r\n"
          "[CheckNoSound] on");
    Result r = Run(Virtual("10:04:58") +
                   std::vector<std::string>{"--script", Script("10:05:03 key CUP SHORT_PRESS\n"
                                                               "10:05:04 key ESC LONG_PRESS\n")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto value = [&r](const std::string &key) {
        // Expects exactly one lookup per key. The result is the text after " -> ", and unless it
        // is null, the part up to the first space is dropped, which leaves the quoted value.
        std::vector<std::string> found = r.TraceWith("ConfigLookup(#1, \"" + key + "\", 0) -> ");
        EXPECT_EQ(found.size(), 1u) << key;
        // An ASSERT can't stand in a lambda that returns a value, so a missing line yields "?"
        // instead, which makes the caller's comparison fail without reading found[0].
        if (found.empty()) return std::string("?");
        std::string result = found[0].substr(found[0].find(" -> ") + 4);
        return result == "null" ? result : result.substr(result.find(' ') + 1);
    };
    EXPECT_EQ(value("[PlayKey]"), "\"CUP\"");
    EXPECT_EQ(value("[PlayKeyMode]"), "\"SHORT_PRESS\"");
    // The semicolon stays in the value, as it opens a comment only at the start of a line. The key
    // code is still understood: ESC held long unloads the module further down.
    EXPECT_EQ(value("[ExitKey]"), "\"0x0c;\"");
    EXPECT_EQ(value("[ExitKeyMode]"), "\"LONG_PRESS\"");
    EXPECT_EQ(value("[SoundPath]"), "\"sounds\"");
    EXPECT_EQ(value("[SoundsExtention]"), "null");  // next line opens a key
    // The key stands twice in the file, with 5 and then 1: the first one counts.
    EXPECT_EQ(value("[AutoPlayTime]"), "\"5\"");
    // An empty pair of quotes reads the same as a key that isn't there.
    EXPECT_EQ(value("[DelayTime]"), "null");
    EXPECT_EQ(value("[CheckNoSoundAutoPlay]"), "null");
    EXPECT_EQ(value("[CheckNoSound]"), "\"on\"");
    // The settings took: every value block freed, the schedule of 5, the
    // play key, and the exit key by its code.
    EXPECT_EQ(r.TraceWith(" announce ").size(), 2u) << r.trace;
    // No extension: the names end with the point.
    EXPECT_FALSE(r.TraceWith("10:05:00.500 announce 10. 80. 05. 90.").empty());
    EXPECT_FALSE(r.TraceWith("10:05:03.000 announce ").empty());
    EXPECT_FALSE(r.TraceWith("10:05:04.000 unloaded: nothing left behind").empty());
}

TEST_F(HandsetRun, AMissingSoundFileIsWarnedAboutOnceAndTheQueueGoesOn) {
    Configure("[DelayTime] 10\n");
    // 80.wav is spoken at any hour here, so both announcements run into the gap, while one warning
    // is expected.
    fs::remove(sounds_ + "/80.wav");
    Result r = Run(Virtual("10:00:00") +
                   std::vector<std::string>{"--audio", "wav:" + dir_ + "/out.wav", "--script",
                                            Script("10:00:02 key STAR SHORT_PRESS\n"
                                                   "10:00:04 key STAR SHORT_PRESS\n")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> warnings = Lines(r.err);
    ASSERT_EQ(warnings.size(), 1u) << r.err;
    EXPECT_NE(warnings[0].find(sounds_ + "/80.wav"), std::string::npos) << warnings[0];
    EXPECT_EQ(r.TraceWith(" announce 10.wav 80.wav 00.wav 90.wav").size(), 2u);
    // The three other pieces and every pause of both announcements played.
    uintmax_t expected = 2 * (3 * kPieceSamples + 4 * handset::SilenceSamples(10)) * 2;
    EXPECT_EQ(fs::file_size(dir_ + "/out.wav"), 44 + expected);
}

TEST_F(HandsetRun, TheWavOutputHoldsTheSoundsAndPausesBackToBack) {
    Configure("[DelayTime] 250\n");
    std::string wav = dir_ + "/out.wav";
    Result r = Run(Virtual("10:00:00") +
                   std::vector<std::string>{"--audio", "wav:" + wav, "--script",
                                            Script("10:00:02 key STAR SHORT_PRESS\n"
                                                   "10:01:30 key STAR SHORT_PRESS\n"
                                                   "10:01:30.200 key STAR SHORT_PRESS\n")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // 10:00 and 10:01 (10 80 00 90 and 10 80 31 91): four pieces each, three
    // announcements, the idle minute between them left out.
    std::string data = harness::ReadFile(wav);
    ASSERT_GE(data.size(), 44u);
    // Bytes 40 to 43 of the 44-byte header hold the length of the data. Checking both this field
    // and the file size shows that the header was brought up to date once the sound was written.
    uint32_t data_bytes;
    std::memcpy(&data_bytes, data.data() + 40, 4);
    // Four pieces of 2205 samples and four pauses of 5513 make 30872 for an announcement; three of
    // them at two bytes a sample are 185232 bytes.
    uint32_t expected = 3 * (4 * kPieceSamples + 4 * handset::SilenceSamples(250)) * 2;
    EXPECT_EQ(data_bytes, expected);
    EXPECT_EQ(data.size(), 44u + expected);
    // The third announcement queued behind the second (1.4 s each), so
    // quitting waited for both.
    // (A pause of 250 ms is 5512.5 samples, rounded up.)
    EXPECT_FALSE(r.TraceWith("10:01:32.801 quit: the sound queue has drained").empty()) << r.trace;
}

// The peak sample of each run of `samples` samples of a wav file's data.
std::vector<int> PeaksOf(const std::string &wav, size_t samples) {
    std::string data = harness::ReadFile(wav);
    std::vector<int> peaks;
    // Starts behind the header and steps by whole runs; a shorter rest at the end is dropped.
    for (size_t at = 44; at + samples * 2 <= data.size(); at += samples * 2) {
        int peak = 0;
        for (size_t i = at; i < at + samples * 2; i += 2) {
            int16_t sample;
            std::memcpy(&sample, data.data() + i, 2);
            // Widened to int before abs, because the lowest 16-bit value, -32768, has no positive
            // counterpart in 16 bits.
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
        }
        peaks.push_back(peak);
    }
    return peaks;
}

// VOL_DOWN and VOL_UP from a script reach the platform when the module
// passes them on: three steps down play the next announcement 9 dB lower,
// three up as loud as before.
TEST_F(HandsetRun, PassedOnVolumeKeysChangeWhatIsPlayed) {
    // With no delay configured there are no pauses, so each announcement is exactly four pieces
    // long and the runs measured by PeaksOf line up with the announcements.
    Configure("");
    std::string wav = dir_ + "/out.wav";
    std::string keys = "10:00:02 key STAR SHORT_PRESS\n";
    for (const char *at : {"10:00:05", "10:00:05.100", "10:00:05.200"}) {
        keys +=
            std::string(at) + " key VOL_DOWN SHORT_PRESS\n" + at + " key VOL_DOWN SHORT_RELEASE\n";
    }
    keys += "10:00:06 key STAR SHORT_PRESS\n";
    for (const char *at : {"10:00:08", "10:00:08.100", "10:00:08.200"}) {
        keys += std::string(at) + " key VOL_UP SHORT_PRESS\n";
    }
    keys += "10:00:09 key STAR SHORT_PRESS\n";
    Result r = Run(Virtual("10:00:00") +
                   std::vector<std::string>{"--audio", "wav:" + wav, "--script", Script(keys)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Nine volume key events but six changes: the three SHORT_RELEASE events don't move the
    // volume.
    EXPECT_EQ(r.TraceWith(" volume ").size(), 6u) << r.trace;
    EXPECT_EQ(r.TraceWith("10:00:05.200 volume 7 of 10 (-9 dB)").size(), 1u) << r.trace;
    EXPECT_EQ(r.TraceWith("10:00:08.200 volume 10 of 10 (0 dB)").size(), 1u) << r.trace;
    // Three announcements of four pieces, no pauses.
    std::vector<int> peaks = PeaksOf(wav, 4 * kPieceSamples);
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_GT(peaks[0], 1000);  // the fixture tone, at full volume
    // Turns the ratio of two peaks back into decibels: -9 dB is a factor of about 0.355, three
    // steps of 3 dB from 10 down to 7.
    EXPECT_NEAR(20 * std::log10(static_cast<double>(peaks[1]) / peaks[0]), -9.0, 0.01);
    EXPECT_EQ(peaks[2], peaks[0]);
}

TEST_F(HandsetRun, ABadScriptIsRefusedBeforeTheModuleLoads) {
    // The module path names a file that doesn't exist. Exit code 2 and the script's message, with
    // the number of the faulty line, show that the script was read before the module was looked
    // for; a module that can't be loaded gives 1.
    Result r = Run({"--virtual", "--config-dir", config_, "--script",
                    Script("10:00:00 silent on\n10:00:01 key STAR\n"), dir_ + "/no-module.so"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("script.txt:2: key needs KEY and MODE"), std::string::npos) << r.err;
    // A folder is no script, not an empty one.
    Result folder =
        Run({"--virtual", "--config-dir", config_, "--script", config_, dir_ + "/no-module.so"});
    EXPECT_EQ(folder.exit_code, 2);
    EXPECT_NE(folder.err.find("cannot read script " + config_ + ": Is a directory"),
              std::string::npos)
        << folder.err;
}

TEST_F(HandsetRun, AFileThatIsNoModuleIsRefused) {
    Configure("");
    Write(dir_ + "/text.so", "not a module");
    Result text =
        Run(Virtual("10:00:00", dir_ + "/text.so") + std::vector<std::string>{"--for", "1s"});
    EXPECT_EQ(text.exit_code, 1);
    EXPECT_NE(text.err.find(dir_ + "/text.so is no Zandelorix module: not an ELF file"),
              std::string::npos)
        << text.err;
    // Here only the common start of the message is checked, as the reason given depends on what
    // that file is.
    Result other = Run(Virtual("10:00:00", NOT_A_MODULE) + std::vector<std::string>{"--for", "1s"});
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_NE(other.err.find("is no Zandelorix module"), std::string::npos) << other.err;
}

// A copy of `module` with the 32-bit word at `offset` of its header set to
// `value`. The header is the module mark, contract version 1 and service
// table size 0x202 (the mark alone is in the debugging information too).
std::string WithHeaderWord(const std::string &module, size_t offset, uint32_t value,
                           const std::string &copy) {
    std::string image = harness::ReadFile(module);
    // The length is given because the mark holds zero bytes, at which a plain literal would end.
    // It is 8 letters, then two little-endian words: the version at offset 8 and the table size at
    // offset 12.
    const std::string mark("ZXMODUL1\x01\0\0\0\x02\x02\0\0", 16);
    size_t at = image.find(mark);
    EXPECT_NE(at, std::string::npos) << module << " has no module mark";
    // The first match is the one patched, so a second match would leave it open whether the header
    // was changed.
    EXPECT_EQ(image.find(mark, at + 1), std::string::npos) << module << " has two";
    if (at == std::string::npos) return module;
    std::memcpy(&image[at + offset], &value, sizeof value);  // both builds little-endian
    harness::WriteFile(copy, image);
    return copy;
}

// The contract version and the service table size follow the mark; both
// loaders refuse a module whose header gives another than the handset's.
TEST_F(HandsetRun, AModuleOfAnotherContractIsRefused) {
    Configure("");
    struct Case {
        const char *module;
        size_t offset;
        uint32_t value;
        std::string says;
    };
    const std::string refused_native = " is no Zandelorix module: ";
    const std::string refused_arm = " is no Zandelorix module for the handset's ARM CPU: ";
    const std::string version =
        "it was built for version 7 of the module contract, and "
        "this handset has version 1";
    const std::string table = "its service table has 0x300 entries, and this handset's has 0x202";
    std::vector<Case> cases = {{MODULE_PATH, 8, 7, refused_native + version},
                               {MODULE_PATH, 12, 0x300, refused_native + table}};
    // A build without the ARM image (ZANDELORIX_ARM_IMAGE_BUILD off) has
    // only the native loader's cases.
    if (!std::string(ARM_IMAGE).empty()) {
        cases.push_back({ARM_IMAGE, 8, 7, refused_arm + version});
        cases.push_back({ARM_IMAGE, 12, 0x300, refused_arm + table});
    }
    for (const Case &c : cases) {
        // The offset and the ending together keep the copies apart: other8.so, other12.so,
        // other8.elf and other12.elf.
        std::string copy = dir_ + "/other" + std::to_string(c.offset) +
                           (std::string(c.module) == MODULE_PATH ? ".so" : ".elf");
        std::string module = WithHeaderWord(c.module, c.offset, c.value, copy);
        Result r = Run(Virtual("10:00:00", module) + std::vector<std::string>{"--for", "1s"});
        EXPECT_EQ(r.exit_code, 1) << copy;
        // Compares the whole of the error output, so a further message or a warning from a
        // half-loaded module would fail the test too.
        EXPECT_EQ(r.err, "handset: " + module + c.says + "\n");
        EXPECT_EQ(r.out, "") << "nothing of the module ran";
    }
}

// A misspelt option, a folder or a command where the module goes: the error,
// then what was probably meant.
TEST_F(HandsetRun, WhatWasProbablyMeantIsSaid) {
    Configure("");
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string says;
    };
    // A wrong option is a usage error and exits with 2; a word taken for the module exits with 1,
    // as a failed load does. The line end after --frobnicate shows that no suggestion follows when
    // nothing is close. The hint for check repeats the configuration folder, while the one for
    // status leaves it out.
    const Case cases[] = {
        {{"--confg-dir", config_}, 2, "unknown option --confg-dir; did you mean --config-dir?"},
        {{"--Virtual", "--for", "1s"}, 2, "unknown option --Virtual; did you mean --virtual?"},
        {{"--scrpt=x"}, 2, "unknown option --scrpt; did you mean --script?"},
        {{"--frobnicate"}, 2, "unknown option --frobnicate\n"},
        {{"--virtual", "--for", "1s", "--config-dir", config_, config_},
         1,
         config_ + " is a folder; did you mean --config-dir " + config_ + "?\n"},
        {{"--virtual", "--for", "1s", "--config-dir", config_, "check"},
         1,
         "handset: check is a command, which comes first: did you mean handset check "
         "--config-dir " +
             config_ + "?\n"},
        {{"--virtual", "--for", "1s", "--config-dir", config_, "status"},
         1,
         "handset: status is a command, which comes first: did you mean handset status?\n"},
        {{"check", "--confg-dir", config_},
         2,
         "handset check: unexpected argument '--confg-dir'; did you mean --config-dir?\n"},
    };
    for (const Case &c : cases) {
        Result r = Run(c.args, false);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST_F(HandsetRun, UsageErrorsAndHelp) {
    // Besides malformed values, the list holds options that are fine alone but refused together,
    // such as --speed or --window with --virtual, and a fault list that ends in a comma.
    const std::vector<std::vector<std::string>> bad = {
        {"--virtual"},
        {"--bogus"},
        {"--clock", "25:00"},
        {"--for", "soon", "--virtual"},
        {"--speed", "0"},
        {"--audio", "speaker"},
        {"--virtual", "--speed", "2", "--for", "1s"},
        {"a.so", "b.so"},
        {"--window", "--terminal"},
        {"--window", "--virtual", "--for", "1s"},
        {"--long-press", "0"},
        {"--repeat", "soon"},
        {"--fault", "disk-full", "--virtual", "--for", "1s"},
        {"--fault=mem-alloc-fails,", "--virtual", "--for", "1s"},
        {"--trace", "no-such-trace.txt", "--virtual", "--for", "1s"},
    };
    for (const std::vector<std::string> &args : bad) {
        Result r = Run(args, false);
        EXPECT_EQ(r.exit_code, 2) << args[0];
        EXPECT_NE(r.err.find("Try 'handset --help'"), std::string::npos) << r.err;
    }
    Result help = Run({"--help"}, false);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Usage: handset [OPTIONS] [MODULE]"), std::string::npos);
    Result check_help = Run({"check", "--help"}, false);
    EXPECT_NE(check_help.out.find("3 the report could not be written"), std::string::npos)
        << check_help.out;
    EXPECT_NE(help.out.find("Testing:\n  --fault PLAN"), std::string::npos) << help.out;
    // The valid name in front doesn't hide the unknown one behind it: the message names the one
    // that failed and lists those that exist.
    Result unknown =
        Run({"--fault", "mem-alloc-fails,disk-full", "--virtual", "--for", "1s"}, false);
    EXPECT_NE(unknown.err.find("--fault: no fault \"disk-full\"; the faults are "
                               "mem-alloc-fails, file-status-fails, file-read-short"),
              std::string::npos)
        << unknown.err;
}

}  // namespace
