// Scenarios of the handset program that matter most for the image built for
// the handset's CPU, each run natively and on ARM by handset-differential,
// which fails the run unless both give the same trace but for addresses.
// Each case also checks that its scenario did what it is there for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/handset_runner.h"

namespace {

namespace fs = std::filesystem;

class BothCpus : public ::testing::Test {
protected:
    void SetUp() override { harness::MakeDir(dir_ + "/config"); }

    void Configure(const std::string &ini) {
        harness::WriteFile(dir_ + "/config/Zandelorix.ini", ini);
    }

    // The handset on its virtual clock from `clock`, traced, with a script.
    harness::RunResult Run(const std::string &clock, const std::string &script,
                           std::vector<std::string> extra = {}) {
        std::string script_path = dir_ + "/script.txt";
        harness::WriteFile(script_path, script);
        std::vector<std::string> args = {"--virtual",      "--clock",  clock,      "--config-dir",
                                         dir_ + "/config", "--script", script_path};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(MODULE_PATH);
        harness::SpawnOptions options;
        options.program = DIFFERENTIAL_PROGRAM;
        return harness::RunHandsetTraced(dir_ + "/trace.txt", args, options);
    }

    harness::TempDir temp_{"handset-arm-e2e"};
    std::string dir_ = temp_.path();
};

// How often `needle` stands in the trace of `run`.
size_t Count(const harness::RunResult &run, const std::string &needle) {
    return harness::Count(run.trace, needle);
}

const char kKeys[] =
    "[PlayKey] STAR\n[PlayKeyMode] SHORT_PRESS\n[ExitKey] DIEZ\n[ExitKeyMode] LONG_PRESS\n"
    "[SoundPath] sounds\n[SoundsExtention] wav\n";

// Every minute of a day announced, past midnight: 1440 announcements, each
// hour and minute word form once at least, on both CPUs alike.
TEST_F(BothCpus, ADayOfAnnouncementsEveryMinute) {
    Configure(std::string(kKeys) + "[AutoPlayTime] 1\n[DelayTime] 20\n");
    harness::RunResult r = Run("23:59:30", "", {"--for", "24h"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Count(r, " announce "), 1440u);
    EXPECT_EQ(Count(r, "timer 1 -> onTimer"), 86399u);  // the first a second after main
    EXPECT_EQ(Count(r, "00:00:00.500 announce 00.wav 80.wav 00.wav 90.wav\n"), 1u);
    EXPECT_EQ(Count(r, "21:22:00.500 announce 20.wav 01.wav 81.wav 20.wav 32.wav 92.wav\n"), 1u);
    EXPECT_EQ(Count(r, "14:11:00.500 announce 14.wav 80.wav 11.wav 90.wav\n"), 1u);
}

struct Case {
    const char *what;
    std::string ini;       // "" : no configuration file
    std::string script;    // from 10:00:00
    std::string expected;  // a trace line part the case is about
    size_t announcements;
};

// Configuration edge cases and the hold-backs, one run each.
TEST_F(BothCpus, ConfigurationEdgesAndHoldBacks) {
    const std::string keys = kKeys;
    const Case cases[] = {
        {"no configuration: key 0 mode 0 unloads, nothing speaks", "",
         "10:00:02 key STAR SHORT_PRESS\n10:00:03 key 0x0 0x0\n", "unloaded: nothing left behind",
         0},
        {"play and exit alike: the combination unloads",
         "[PlayKey] STAR\n[PlayKeyMode] SHORT_PRESS\n[ExitKey] STAR\n[ExitKeyMode] SHORT_PRESS\n",
         "10:00:02 key STAR SHORT_PRESS\n", "0x108 RunDeferred(elf_exit)", 0},
        {"key by code", "[PlayKey] 0x2a\n[PlayKeyMode] 0x0\n[SoundPath] s\n[SoundsExtention] ogg\n",
         "10:00:02 key STAR 0x0\n", "PlaySound(\"s\", \"10.ogg\")", 1},
        {"another mode does nothing", keys, "10:00:02 key STAR LONG_PRESS\n",
         "NewKey -> 0 passed on", 0},
        {"a camera switch other than on is off", keys + "[CheckCameraBook] 1\n",
         "10:00:01 camera on\n10:00:02 key STAR SHORT_PRESS\n", "announce 10.wav", 1},
        {"camera in front holds the play combination back", keys + "[CheckCameraBook] on\n",
         "10:00:01 camera on\n10:00:02 key STAR SHORT_PRESS\n", "AppAt(1) -> \"CameraBook\"", 0},
        {"silent mode speaks with CheckNoSound off", keys + "[CheckNoSound] off\n",
         "10:00:01 silent on\n10:00:02 key STAR SHORT_PRESS\n", "(silent 1)", 1},
        {"silent mode holds back with CheckNoSound on", keys + "[CheckNoSound] on\n",
         "10:00:01 silent on\n10:00:02 key STAR SHORT_PRESS\n", "NewKey -> -1 consumed", 0},
        {"silent mode holds the schedule back",
         keys + "[AutoPlayTime] 1\n[CheckNoSoundAutoPlay] on\n",
         "10:00:01 silent on\n10:01:30 silent off\n10:02:05 quit\n",
         "10:01:00.500 0x201 SilentModeQuery(0, 0) -> 0 (silent 1)", 2},
        {"the camera holds the schedule back", keys + "[AutoPlayTime] 1\n[CheckCameraBook] on\n",
         "10:00:01 camera on\n10:01:30 camera off\n10:02:05 quit\n",
         "10:01:00.500 0x1f4 AppAt(1) -> \"CameraBook\"", 2},
        {"a sound folder too long is not taken",
         "[PlayKey] STAR\n[PlayKeyMode] SHORT_PRESS\n[SoundPath] " + std::string(300, 'd') +
             "\n[SoundsExtention] wav\n",
         "10:00:02 key STAR SHORT_PRESS\n", "PlaySound(\"\", \"10.wav\")", 1},
        {"an extension too long is not taken",
         "[PlayKey] STAR\n[PlayKeyMode] SHORT_PRESS\n[SoundPath] s\n[SoundsExtention] flac\n",
         "10:00:02 key STAR SHORT_PRESS\n", "PlaySound(\"s\", \"10.\")", 1},
        {"a schedule without a row never announces", keys + "[AutoPlayTime] 7\n", "",
         "10:00:00.500 timer 1 -> onTimer", 0},
        {"a negative pause (the minus counts as a digit of -3)", keys + "[DelayTime] -5\n",
         "10:00:02 key STAR SHORT_PRESS\n", "Pause(-25)", 1},
        {"odd values still yield numbers",
         "[PlayKey] star\n[PlayKeyMode] 12zz\n[DelayTime] 9999999999\n",
         "10:00:02 key STAR SHORT_PRESS\n", "ConfigLookup(#1, \"[DelayTime]\", 0) -> ", 0},
        {"a configuration file with nothing in it", "\n", "10:00:02 key 0x0 0x0\n", "FileStatus",
         0},
    };
    for (const Case &c : cases) {
        fs::remove(dir_ + "/config/Zandelorix.ini");
        if (!c.ini.empty()) Configure(c.ini);
        harness::RunResult r = Run("09:59:58", c.script, {"--for", "3m"});
        EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.err;
        EXPECT_NE(r.trace.find(c.expected), std::string::npos) << c.what << "\n" << r.trace;
        EXPECT_EQ(Count(r, " announce "), c.announcements) << c.what;
    }
}

// The configuration file cannot be read (a folder of that name): defaults.
TEST_F(BothCpus, AnUnreadableConfigurationKeepsTheDefaults) {
    fs::create_directories(dir_ + "/config/Zandelorix.ini");
    harness::RunResult r = Run("10:00:00", "10:00:02 key 0x0 0x0\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.trace.find("FileOpen(\"" + dir_ +
                           "/config\", \"Zandelorix.ini\", 1, 0x180, 0) -> -1"),
              std::string::npos)
        << r.trace;
    EXPECT_NE(r.trace.find("unloaded: nothing left behind"), std::string::npos);
}

}  // namespace

// Without the module on the command line the handset loads the native one
// beside it; the ARM image is run and compared all the same, so a file the
// ARM CPU's heap cannot hold, though the native module reads it, is caught.
TEST(Differential, ComparesWhenTheModuleIsNotNamed) {
    harness::TempDir temp("handset-differential");
    harness::WriteFile(temp / "Zandelorix.ini", std::string(kKeys) + "[AutoPlayTime] 15\n");
    harness::SpawnOptions options;
    options.program = DIFFERENTIAL_PROGRAM;
    std::vector<std::string> args = {"--virtual", "--clock",      "10:44:58", "--for",
                                     "3s",        "--config-dir", temp.path()};
    harness::RunResult same = harness::RunHandset(args, options);
    EXPECT_EQ(same.exit_code, 0) << same.err;

    ASSERT_EQ(truncate((temp / "Zandelorix.ini").c_str(), 16 << 20), 0);
    harness::RunResult differ = harness::RunHandset(args, options);
    EXPECT_EQ(differ.exit_code, 70) << differ.err;
    EXPECT_NE(differ.err.find("the native and ARM runs differ"), std::string::npos) << differ.err;
    EXPECT_NE(differ.err.find("ARM:    handset: warning: Zandelorix.ini is 16777216 bytes"),
              std::string::npos)
        << differ.err;
}
