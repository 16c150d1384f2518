// Bad configurations given to the real handset: each leaves the module
// running, with the settings it can take and its defaults for the rest,
// every block freed and the file closed; what the user got wrong is said.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "testing/announcements.h"
#include "testing/handset_runner.h"

namespace reliability {
using namespace harness;
namespace {

// Every key, with AutoPlayTime 15 so that 10:45 is announced when taken.
std::string GoodConfig(const std::string &sounds, const std::string &eol = "\n") {
    return "[PlayKey] STAR" + eol + "[PlayKeyMode] SHORT_PRESS" + eol + "[ExitKey] DIEZ" + eol +
           "[ExitKeyMode] LONG_PRESS" + eol + "[SoundPath] " + sounds + eol +
           "[SoundsExtention] wav" + eol + "[AutoPlayTime] 15" + eol + "[DelayTime] 120" + eol +
           "[CheckNoSoundAutoPlay] on" + eol + "[CheckNoSound] off" + eol + "[CheckCameraBook] on" +
           eol;
}

struct ConfigCase {
    const char *name;
    // Puts Zandelorix.ini (or what stands in its place) into the folder;
    // `sounds` is a folder holding the 32 recordings.
    std::function<void(const TempDir &dir, const std::string &sounds)> setup;
    bool opens;                // FileOpen succeeds
    bool announces;            // the settings were taken: 10:45 is spoken
    std::string sound_folder;  // PlaySound's folder when it announces;
                               // "SOUNDS" stands for the sounds folder
    std::string extension;     // of the files it plays
    std::string warning;       // a part of what the handset says, or ""
};

const std::string kFiller(99, '-');

const ConfigCase kCases[] = {
    {"none", [](const TempDir &, const std::string &) {}, false, false, "", "",
     "no Zandelorix.ini"},
    {"folder_in_its_place",
     [](const TempDir &dir, const std::string &) { MakeDir(dir / "Zandelorix.ini"); }, false, false,
     "", "", "Zandelorix.ini"},
    {"other_letter_case",
     [](const TempDir &dir, const std::string &sounds) {
         WriteFile(dir / "zandelorix.ini", GoodConfig(sounds));
     },
     false, false, "", "",
     "(there is zandelorix.ini, but the name must be written Zandelorix.ini): the module keeps "
     "its defaults"},
    {"empty",
     [](const TempDir &dir, const std::string &) { WriteFile(dir / "Zandelorix.ini", ""); }, true,
     false, "", "", ""},
    {"crlf",
     [](const TempDir &dir, const std::string &sounds) {
         WriteFile(dir / "Zandelorix.ini", GoodConfig(sounds, "\r\n"));
     },
     true, true, "SOUNDS", "wav", ""},
    {"byte_order_mark",
     [](const TempDir &dir, const std::string &sounds) {
         WriteFile(dir / "Zandelorix.ini", "\xEF\xBB\xBF" + GoodConfig(sounds));
     },
     true, true, "SOUNDS", "wav", ""},
    {"every_key_twice_first_counts",
     [](const TempDir &dir, const std::string &sounds) {
         WriteFile(dir / "Zandelorix.ini",
                   GoodConfig(sounds) +
                       "[SoundPath] /elsewhere\n[SoundsExtention] ogg\n[AutoPlayTime] 0\n" +
                       GoodConfig("/nowhere"));
     },
     true, true, "SOUNDS", "wav", ""},
    {"binary_with_nul_bytes_ends_the_text",
     [](const TempDir &dir, const std::string &) {
         std::string bytes = "[AutoPlayTime] 15\n[SoundsExtention] wav\n";
         bytes += std::string("\x01\xff\x00\x80\x00", 5);
         bytes += "\n[SoundPath] /never/read\n[AutoPlayTime] 1\n";
         for (int i = 0; i < 512; ++i) bytes += static_cast<char>(i * 37);
         WriteFile(dir / "Zandelorix.ini", bytes);
     },
     true, true, "", "wav", ""},
    {"line_of_one_mebibyte",
     [](const TempDir &dir, const std::string &sounds) {
         WriteFile(dir / "Zandelorix.ini", "# " + std::string(1 << 20, 'x') + "\n" +
                                               GoodConfig(sounds) + "[DelayTime] " +
                                               std::string(1 << 20, '7') + "\n");
     },
     true, true, "SOUNDS", "wav", ""},
    {"sound_path_of_ten_thousand_characters_is_not_taken",
     [](const TempDir &dir, const std::string &) {
         WriteFile(dir / "Zandelorix.ini", "[SoundPath] /" + std::string(9999, 'p') +
                                               "\n[SoundsExtention] wav\n[AutoPlayTime] 15\n");
     },
     true, true, "", "wav", ""},
    {"sounds_extention_of_a_hundred_is_not_taken",
     [](const TempDir &dir, const std::string &sounds) {
         WriteFile(dir / "Zandelorix.ini", "[SoundPath] " + sounds + "\n[SoundsExtention] " +
                                               std::string(100, 'e') + "\n[AutoPlayTime] 15\n");
     },
     true, true, "SOUNDS", "", "cannot play"},
    {"hundred_mebibytes_with_the_keys_at_the_end",
     [](const TempDir &dir, const std::string &sounds) {
         std::string line = "# " + kFiller + "\n";
         std::string bytes;
         bytes.reserve((100u << 20) + 4096);
         while (bytes.size() < (100u << 20)) bytes += line;
         WriteFile(dir / "Zandelorix.ini", bytes + GoodConfig(sounds));
     },
     true, true, "SOUNDS", "wav", ""},
};

// Shown by name in test lists.
void PrintTo(const ConfigCase &c, std::ostream *out) { *out << c.name; }

class ConfigFaultTest : public ::testing::TestWithParam<ConfigCase> {};

size_t Count(const std::vector<TraceLine> &trace, const std::string &prefix) {
    return LinesStartingWith(trace, prefix).size();
}

TEST_P(ConfigFaultTest, ModuleRunsOnWithWhatItCanTake) {
    const ConfigCase &c = GetParam();
    TempDir dir;
    std::string sounds = dir / "sounds";
    MakeSoundFolder(sounds);
    // With no SoundPath the files are looked for in folder 22 itself.
    MakeSoundFolder(dir.path());
    c.setup(dir, sounds);

    RunResult run = RunHandset({"--virtual", "--clock", "10:44:58", "--for", "5s", "--config-dir",
                                dir.path(), "--audio", "null", "--trace=/dev/stdout"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<TraceLine> trace = ParseTrace(run.out);

    // The module ran on: one tick a second to the end.
    EXPECT_EQ(Count(trace, "0x128 TimerRestart"), 4u);
    // The file: closed once when opened; never read otherwise.
    auto opens = LinesStartingWith(trace, "0x116 FileOpen");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].text.find("-> -1") == std::string::npos, c.opens) << opens[0].text;
    EXPECT_EQ(Count(trace, "0x117 FileClose"), c.opens ? 1u : 0u);
    EXPECT_EQ(Count(trace, "0x103 MemAlloc"), c.opens ? 1u : 0u);
    // Every block freed: the text and each value found.
    size_t values = LinesHolding(LinesStartingWith(trace, "0x175 ConfigLookup"), "-> #").size();
    EXPECT_EQ(Count(trace, "0x104 MemFree"), Count(trace, "0x103 MemAlloc") + values);
    EXPECT_TRUE(LinesHolding(trace, "bad free").empty());
    EXPECT_TRUE(LinesHolding(trace, "double free").empty());
    if (c.opens) {
        EXPECT_EQ(Count(trace, "0x175 ConfigLookup"), 11u);
    }

    auto plays = LinesStartingWith(trace, "0x1b2 PlaySound");
    if (!c.announces) {
        EXPECT_TRUE(plays.empty()) << "defaults kept: nothing scheduled";
    } else {
        std::string folder = c.sound_folder == "SOUNDS" ? sounds : c.sound_folder;
        std::vector<std::string> want;
        for (int number : ExpectedPieces(10, 45)) {
            char name[16];
            std::snprintf(name, sizeof name, "%02d.", number);
            want.push_back("0x1b2 PlaySound(\"" + folder + "\", \"" + name + c.extension + "\")");
        }
        std::vector<std::string> got;
        for (const TraceLine &line : plays) {
            EXPECT_EQ(ClockText(line.time_of_day_ms), "10:45:00.500");
            got.push_back(line.text);
        }
        EXPECT_EQ(got, want);
    }
    if (c.warning.empty()) {
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    } else {
        EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Configurations, ConfigFaultTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A file the handset may not read. Root reads any file whatever its mode,
// so as root the handset runs as the user nobody.
class ConfigPermissionTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir_ / "Zandelorix.ini", GoodConfig(dir_ / "sounds"));
        chmod((dir_ / "Zandelorix.ini").c_str(), 0);
        SpawnOptions options;
        if (geteuid() == 0) options.run_as = 65534;
        // The trace goes to standard error: another user may not open the
        // test's pipe again by name.
        run_ = RunHandset({"--virtual", "--clock", "10:44:58", "--for", "5s", "--config-dir",
                           dir_.path(), "--audio", "null", "--trace"},
                          options);
        if (run_.exit_code == 127) GTEST_SKIP() << "cannot run as nobody: " << run_.err;
        trace_ = ParseTrace(run_.err);
    }
    TempDir dir_;
    RunResult run_;
    std::vector<TraceLine> trace_;
};

TEST_F(ConfigPermissionTest, UnreadableFileKeepsDefaults) {
    ASSERT_EQ(run_.exit_code, 0) << run_.err;
    auto opens = LinesStartingWith(trace_, "0x116 FileOpen");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_NE(opens[0].text.find("-> -1 (Permission denied)"), std::string::npos) << opens[0].text;
    EXPECT_EQ(Count(trace_, "0x103 MemAlloc"), 0u);
    EXPECT_EQ(Count(trace_, "0x117 FileClose"), 0u);
    EXPECT_EQ(Count(trace_, "0x1b2 PlaySound"), 0u);
    EXPECT_EQ(Count(trace_, "0x128 TimerRestart"), 4u);
}

TEST_F(ConfigPermissionTest, UnreadableFileIsNamedInAWarning) {
    EXPECT_FALSE(LinesHolding(LinesStartingWith(trace_, "warning:"), "Zandelorix.ini").empty())
        << "the handset says nothing when it cannot read Zandelorix.ini: a warning "
           "naming the file and the reason (Permission denied) is expected, as for a "
           "missing file";
}

}  // namespace
}  // namespace reliability
