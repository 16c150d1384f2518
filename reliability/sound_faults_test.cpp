// Sound files that cannot be played as they should: each is warned about
// once however often it is asked for, the announcement goes on with the
// other pieces and the pauses, and the handset keeps delivering ticks and
// keys on time. The wav output holds exactly what could be played.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "handset/audio/sound_queue.h"
#include "testing/announcements.h"
#include "testing/handset_runner.h"

namespace reliability {
using namespace harness;
namespace {

constexpr int kPieceMs = 200;  // each recording
constexpr int kPauseMs = 120;  // DelayTime
constexpr int64_t kPieceSamples = int64_t{kPieceMs} * handset::kOutputRate / 1000;
constexpr int64_t kPauseSamples = handset::SilenceSamples(kPauseMs);
// A longer piece is cut there.
constexpr int64_t kLongestSamples = int64_t{handset::kMaxPieceMs} * handset::kOutputRate / 1000;

// 10:45 by the schedule, 10:47 twice by the play combination (the second
// while the first plays), 11:00 by the schedule.
const char kScript[] =
    "10:47:10 key STAR SHORT_PRESS\n"
    "10:47:40 key STAR SHORT_PRESS\n"
    "10:47:41 key LEFT SHORT_PRESS\n";
const std::vector<std::pair<std::string, std::vector<std::string>>> kAnnouncements = {
    {"10:45:00.500", ExpectedFiles(10, 45)},
    {"10:47:10.000", ExpectedFiles(10, 47)},
    {"10:47:40.000", ExpectedFiles(10, 47)},
    {"11:00:00.500", ExpectedFiles(11, 0)},
};

struct SoundCase {
    const char *name;
    bool folder_missing;
    // Spoils 07.wav, which 10:47 uses twice; gives the samples it still
    // plays and the part of the one warning about it.
    std::function<void(const std::string &path)> spoil;
    int64_t samples_of_07;
    std::string warning;
};

const SoundCase kCases[] = {
    {"folder_missing", true, nullptr, 0, "does not exist"},
    {"one_file_missing", false, [](const std::string &p) { unlink(p.c_str()); }, 0,
     "no such file"},
    {"truncated",
     false,
     [](const std::string &p) {
         std::string wav = WavBytes(kPieceMs);
         WriteFile(p, wav.substr(0, 44 + (wav.size() - 44) / 2));
     },
     kPieceSamples / 2, "truncated"},
    {"not_a_sound", false, [](const std::string &p) { WriteFile(p, "no sound in here\n"); }, 0,
     "not a sound file"},
    {"directory", false,
     [](const std::string &p) {
         unlink(p.c_str());
         MakeDir(p);
     },
     0, "is a directory"},
    {"ten_minutes_long", false, [](const std::string &p) { WriteFile(p, WavBytes(600000)); },
     kLongestSamples, "longer than"},
};

// Shown by name in test lists.
void PrintTo(const SoundCase &c, std::ostream *out) { *out << c.name; }

class SoundFaultTest : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundFaultTest, WarnedOnceAnnouncementGoesOnHandsetResponsive) {
    const SoundCase &c = GetParam();
    TempDir dir;
    std::string sounds = dir / "sounds";
    if (!c.folder_missing) {
        MakeSoundFolder(sounds, "wav", kPieceMs);
        c.spoil(sounds + "/07.wav");
    }
    WriteFile(dir / "Zandelorix.ini",
              "[PlayKey] STAR\n[PlayKeyMode] SHORT_PRESS\n[ExitKey] DIEZ\n"
              "[ExitKeyMode] LONG_PRESS\n[SoundPath] " + sounds +
                  "\n[SoundsExtention] wav\n[AutoPlayTime] 15\n[DelayTime] 120\n");
    WriteFile(dir / "keys.script", kScript);
    RunResult run = RunHandset({"--virtual", "--clock", "10:44:58", "--for", "16m",
                                "--config-dir", dir.path(), "--script", dir / "keys.script",
                                "--audio", "wav:" + (dir / "out.wav"), "--trace=/dev/stdout"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<TraceLine> trace = ParseTrace(run.out);

    // Every announcement whole, at its time.
    std::vector<std::pair<std::string, std::vector<std::string>>> announced;
    for (const TraceLine &line : LinesStartingWith(trace, "announce ")) {
        std::vector<std::string> files;
        std::istringstream words(line.text.substr(9));
        for (std::string w; words >> w;) files.push_back(w);
        announced.emplace_back(ClockText(line.time_of_day_ms), files);
    }
    EXPECT_EQ(announced, kAnnouncements);
    size_t pieces = 0;
    for (const auto &a : kAnnouncements) pieces += a.second.size();
    EXPECT_EQ(LinesStartingWith(trace, "0x185 Pause").size(), pieces);

    // Responsive: a tick every second throughout, keys answered at once.
    EXPECT_EQ(LinesStartingWith(trace, "0x128 TimerRestart").size(), 16u * 60u - 1u);
    auto keys = LinesStartingWith(trace, "NewKey -> ");
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(ClockText(keys[1].time_of_day_ms) + " " + keys[1].text,
              "10:47:40.000 NewKey -> -1 consumed");
    EXPECT_EQ(ClockText(keys[2].time_of_day_ms) + " " + keys[2].text,
              "10:47:41.000 NewKey -> 0 passed on");

    // Each file that cannot be played warned about once, by name.
    std::set<std::string> files;
    for (const auto &a : kAnnouncements) files.insert(a.second.begin(), a.second.end());
    std::map<std::string, int> warned;
    for (const TraceLine &line : LinesStartingWith(trace, "warning: ")) {
        for (const std::string &file : files) {
            if (line.text.find("/" + file) != std::string::npos) ++warned[file];
        }
        EXPECT_NE(line.text.find(c.warning), std::string::npos) << line.text;
    }
    if (c.folder_missing) {
        // Said once, at the start, of the folder; no file of it warned about.
        auto warnings = LinesStartingWith(trace, "warning: ");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].text.find("the sound folder " + sounds + " does not exist"),
                  std::string::npos)
            << warnings[0].text;
        EXPECT_EQ(ClockText(warnings[0].time_of_day_ms), "10:44:58.000");
        EXPECT_TRUE(warned.empty());
    } else {
        EXPECT_EQ(warned, (std::map<std::string, int>{{"07.wav", 1}}));
    }

    // What was played: every good piece and every pause, back to back.
    int64_t want = 0;
    for (const auto &a : kAnnouncements) {
        for (const std::string &file : a.second) {
            want += kPauseSamples;
            if (c.folder_missing) continue;
            want += file == "07.wav" ? c.samples_of_07 : kPieceSamples;
        }
    }
    struct stat out;
    ASSERT_EQ(stat((dir / "out.wav").c_str(), &out), 0);
    EXPECT_EQ((out.st_size - 44) / 2, want);
}

INSTANTIATE_TEST_SUITE_P(Sounds, SoundFaultTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// No audio device at start: auto says so once and goes on with null;
// sdl, asked for by name, is refused with the reason.
TEST(AudioDeviceTest, NoneAtStart) {
    TempDir dir;
    MakeSoundFolder(dir / "sounds");
    WriteFile(dir / "Zandelorix.ini", "[SoundPath] sounds\n[SoundsExtention] wav\n"
                                      "[AutoPlayTime] 15\n[PlayKey] STAR\n[ExitKey] DIEZ\n");
    SpawnOptions no_device;
    no_device.env = {"SDL_AUDIODRIVER=no-such-driver"};
    std::vector<std::string> args = {"--virtual", "--clock", "10:44:58", "--for", "5s",
                                     "--config-dir", dir.path()};

    auto with_audio = [&](const std::string &audio) {
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--audio", audio});
        return RunHandset(a, no_device);
    };
    RunResult automatic = with_audio("auto");
    EXPECT_EQ(automatic.exit_code, 0) << automatic.err;
    size_t first = automatic.err.find("warning");
    ASSERT_NE(first, std::string::npos) << "auto says that no device opened";
    EXPECT_EQ(automatic.err.find("warning", first + 1), std::string::npos) << automatic.err;
    EXPECT_NE(automatic.out.find("10:45:00.500 10.wav 80.wav 40.wav 05.wav 90.wav"),
              std::string::npos)
        << automatic.out;

    // As a terminal shows both outputs: the module's name, then one short
    // line in plain words that says how to hear it all the same.
    SpawnOptions merged = no_device;
    merged.program = "/bin/sh";
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>&1", HandsetPath()};
    shell.insert(shell.end(), args.begin(), args.end());
    shell.insert(shell.end(), {"--audio", "auto"});
    std::vector<std::string> lines = Lines(RunHandset(shell, merged).out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Zandelorix ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "handset: warning: no audio device: nothing is heard; --audio wav:FILE "
                        "records it");
    EXPECT_LE(lines[1].size(), 80u);

    RunResult sdl = with_audio("sdl");
    EXPECT_EQ(sdl.exit_code, 1);
    EXPECT_NE(sdl.err.find("audio output sdl"), std::string::npos) << sdl.err;
}

// The device lost while playing, as SDL reports it: SDL's disk driver
// writing to /dev/full finds it cannot write and marks the device removed.
// One warning, then null; the next announcement comes on time. This run
// needs a clock that keeps time, ten times faster: two seconds.
TEST(AudioDeviceTest, LostWhilePlayingFallsBackToNull) {
    TempDir dir;
    MakeSoundFolder(dir / "sounds");
    WriteFile(dir / "Zandelorix.ini", "[SoundPath] sounds\n[SoundsExtention] wav\n"
                                      "[AutoPlayTime] 15\n[PlayKey] STAR\n"
                                      "[PlayKeyMode] SHORT_PRESS\n[ExitKey] DIEZ\n");
    WriteFile(dir / "keys.script", "10:45:10 key STAR SHORT_PRESS\n");
    SpawnOptions lost_device;
    lost_device.env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/full",
                       "LSAN_OPTIONS=print_suppressions=0:suppressions=" ZX_RELIABILITY_DIR
                       "/lsan.supp"};
    RunResult run = RunHandset({"--clock", "10:44:58", "--speed", "10", "--for", "20s",
                                "--config-dir", dir.path(), "--script", dir / "keys.script",
                                "--audio", "sdl", "--trace=/dev/stdout"},
                               lost_device);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<TraceLine> trace = ParseTrace(run.out);
    auto warnings = LinesStartingWith(trace, "warning: ");
    ASSERT_EQ(warnings.size(), 1u) << run.out;
    EXPECT_NE(warnings[0].text.find("sounds go to null"), std::string::npos) << warnings[0].text;
    auto announced = LinesStartingWith(trace, "announce ");
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_LT(announced[0].time_of_day_ms, warnings[0].time_of_day_ms) << "lost while playing";
    EXPECT_LT(warnings[0].time_of_day_ms, announced[1].time_of_day_ms);
    EXPECT_EQ(announced[1].text, "announce 10.wav 80.wav 40.wav 05.wav 90.wav");
    EXPECT_EQ(LinesStartingWith(trace, "0x128 TimerRestart").size(), 19u) << "a tick a second";
}

// Closing the device never holds the handset up. SDL's disk driver with a
// second's sleep after each buffer stands in for a slow sound server: a
// close waits out the sleep. Each announcement (recordings of a
// millisecond) goes out in one buffer, so the device closes after each,
// the first buffer or the second after it was opened; keys come half a
// second and a second apart in real time, so that one of them comes while
// a close is pending whichever it was. Every key and every tick is handled
// at its time by the handset's own clock (four times faster than real
// time), every announcement is made, and the last device opened played
// the sound.
TEST(AudioDeviceTest, KeysWhileTheDeviceClosesAreHandledOnTime) {
    TempDir dir;
    MakeSoundFolder(dir / "sounds", "wav", 1, handset::kOutputRate);  // as played: no resampling
    WriteFile(dir / "Zandelorix.ini", "[SoundPath] sounds\n[SoundsExtention] wav\n"
                                      "[AutoPlayTime] 15\n[DelayTime] 0\n[PlayKey] STAR\n"
                                      "[PlayKeyMode] SHORT_PRESS\n[ExitKey] DIEZ\n");
    const std::vector<int64_t> key_at = {2000, 4000, 8000};  // after the start
    std::string script;
    constexpr int64_t kStart = (10 * 60 + 40) * 60 * 1000 + 58 * 1000;  // 10:40:58
    for (int64_t at : key_at) script += ClockText(kStart + at) + " key STAR SHORT_PRESS\n";
    WriteFile(dir / "keys.script", script);
    SpawnOptions slow_close;
    slow_close.env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (dir / "played.raw"),
                      "SDL_DISKAUDIODELAY=1000",
                      "LSAN_OPTIONS=print_suppressions=0:suppressions=" ZX_RELIABILITY_DIR
                      "/lsan.supp"};
    RunResult run = RunHandset({"--clock", ClockText(kStart).substr(0, 8), "--speed", "4",
                                "--for", "16s", "--config-dir", dir.path(), "--script",
                                dir / "keys.script", "--audio", "sdl", "--trace=/dev/stdout"},
                               slow_close);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<TraceLine> trace = ParseTrace(run.out);

    // Late by more than this is held up: a close takes up to a second of
    // real time, four of the handset's.
    constexpr int64_t kSlackMs = 300;
    auto keys = LinesStartingWith(trace, "key STAR SHORT_PRESS");
    ASSERT_EQ(keys.size(), key_at.size()) << run.out;
    for (size_t n = 0; n < keys.size(); ++n) {
        EXPECT_LE(keys[n].time_of_day_ms - (kStart + key_at[n]), kSlackMs)
            << "key " << n << " came late";
    }
    auto ticks = LinesStartingWith(trace, "0x128 TimerRestart");
    ASSERT_EQ(ticks.size(), 15u) << run.out;
    for (size_t n = 0; n < ticks.size(); ++n) {
        int64_t due = kStart + 1500 + int64_t(n) * 1000;
        EXPECT_GE(ticks[n].time_of_day_ms, due);
        EXPECT_LE(ticks[n].time_of_day_ms - due, kSlackMs) << "tick " << n << " came late";
    }
    EXPECT_EQ(LinesStartingWith(trace, "announce ").size(), key_at.size()) << run.out;
    EXPECT_TRUE(LinesStartingWith(trace, "warning: ").empty()) << run.out;

    // The recordings are a tone, where a device with nothing queued plays
    // silence: the last device opened played sound.
    std::string played = ReadFile(dir / "played.raw");
    size_t sounding = 0;
    for (size_t i = 0; i + 1 < played.size(); i += 2) {
        sounding += played[i] != 0 || played[i + 1] != 0;
    }
    EXPECT_GT(sounding, 0u) << played.size() << " bytes played";
}

}  // namespace
}  // namespace reliability
