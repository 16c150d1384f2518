// The program with the settings a user changes: zandelorix.conf read by a
// run, the volume kept from one run to the next, a reload that brings a
// new Zandelorix.ini through the module's exit path, `zandelorix voice`,
// and a [SoundPath] that names the pack of an install that moved.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/handset_runner.h"

namespace harness {
namespace {

// 2026-12-18 10:00:00 UTC, for the wall clock of --fault wall-clock=...:
// a run on the local time, whose time passes as fast as the machine allows.
constexpr int64_t kTenOClock = 1797552000 + 10 * 3600;

const char kConfig[] =
    "[PlayKey] STAR\n[PlayKeyMode] SHORT_PRESS\n[ExitKey] DIEZ\n[ExitKeyMode] LONG_PRESS\n"
    "[SoundPath] sounds\n[SoundsExtention] wav\n[AutoPlayTime] 0\n[DelayTime] 50\n"
    "[CheckNoSoundAutoPlay] on\n";

class SettingsRun : public ::testing::Test {
protected:
    void SetUp() override {
        MakeDir(config_);
        MakeSoundFolder(config_ + "/sounds");
        WriteFile(config_ + "/Zandelorix.ini", kConfig);
        MakeDir(dir_ / "home");
        env_ = {"HOME=" + dir_ / "home", "XDG_CONFIG_HOME=", "XDG_STATE_HOME=" + dir_ / "state",
                "TZ=UTC"};
    }
    RunResult Run(const std::vector<std::string> &args, bool traced = true) {
        SpawnOptions options;
        options.env = env_;
        return traced ? RunHandsetTraced(dir_ / "trace.txt", args, options)
                      : RunHandset(args, options);
    }
    // A run on the local time (of the test's wall clock) from 10:00:00.
    RunResult OnTheLocalTime(const std::string &script, std::vector<std::string> extra = {}) {
        WriteFile(dir_ / "script.txt", script);
        std::vector<std::string> args = {"--fault",      "wall-clock=" + std::to_string(kTenOClock),
                                         "--for",        "10s",
                                         "--audio",      "null",
                                         "--config-dir", config_,
                                         "--script",     dir_ / "script.txt"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    }
    std::string Kept() { return ReadFile(dir_ / "state/zandelorix/volume"); }
    // The trace's line of the volume the run started at, before main.
    std::string StartingVolume(const RunResult &r) {
        for (const std::string &line : Lines(r.trace)) {
            if (line.find(" call main") != std::string::npos) break;
            if (line.compare(12, 8, " volume ") == 0) return line.substr(13);
        }
        return "volume 10 of 10 (0 dB)";  // the top level is not said
    }

    TempDir dir_{"zx-settings"};
    std::string config_ = dir_ / "config";
    std::vector<std::string> env_;
};

TEST_F(SettingsRun, ARestartKeepsTheVolumeTheKeysSet) {
    RunResult keys = OnTheLocalTime(
        "10:00:02 key VOL_DOWN SHORT_PRESS\n"
        "10:00:03 key VOL_DOWN SHORT_PRESS\n"
        "10:00:04 key VOL_DOWN REPEAT\n");
    ASSERT_EQ(keys.exit_code, 0) << keys.err;
    EXPECT_EQ(Kept(), "7\n");
    RunResult again = OnTheLocalTime("10:00:02 key STAR SHORT_PRESS\n");
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(StartingVolume(again), "volume 7 of 10 (-9 dB)") << again.trace;
    EXPECT_EQ(LinesWith(again.trace, " announce ").size(), 1u) << again.trace;

    // --volume wins for its run, and the level kept stays.
    RunResult given = OnTheLocalTime("", {"--volume", "9"});
    EXPECT_EQ(StartingVolume(given), "volume 9 of 10 (-3 dB)");
    EXPECT_EQ(Kept(), "7\n");
    // Below the level kept: zandelorix.conf's, whose line is only a default.
    WriteFile(config_ + "/zandelorix.conf", "volume = 4\n");
    EXPECT_EQ(StartingVolume(OnTheLocalTime("")), "volume 7 of 10 (-9 dB)");
    std::remove((dir_ / "state/zandelorix/volume").c_str());
    EXPECT_EQ(StartingVolume(OnTheLocalTime("")), "volume 4 of 10 (-18 dB)");
}

// A try-out on a simulated clock starts at the settings' volume and keeps
// nothing; a kept level that does not read is said and passed over.
TEST_F(SettingsRun, ASimulatedClockNeitherReadsNorKeepsTheVolume) {
    MakeDir(dir_ / "state");
    MakeDir(dir_ / "state/zandelorix");
    WriteFile(dir_ / "state/zandelorix/volume", "2\n");
    WriteFile(config_ + "/zandelorix.conf", "volume = 5\n");
    WriteFile(dir_ / "script.txt", "10:00:02 key VOL_UP SHORT_PRESS\n");
    RunResult r = Run({"--virtual", "--clock", "10:00:00", "--for", "5s", "--config-dir", config_,
                       "--script", dir_ / "script.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(StartingVolume(r), "volume 5 of 10 (-15 dB)");
    EXPECT_EQ(LinesWith(r.trace, "10:00:02.000 volume 6 of 10").size(), 1u) << r.trace;
    EXPECT_EQ(Kept(), "2\n");

    WriteFile(dir_ / "state/zandelorix/volume", "loud\n");
    RunResult bad = OnTheLocalTime("");
    EXPECT_EQ(bad.exit_code, 0) << bad.err;
    EXPECT_EQ(StartingVolume(bad), "volume 5 of 10 (-15 dB)");
    EXPECT_NE(bad.err.find("warning: the volume kept in " + dir_ / "state/zandelorix/volume" +
                           " is not taken: it holds \"loud\", no level from 0 to 10"),
              std::string::npos)
        << bad.err;
}

// Quiet hours from the file, as the option gives them; the option wins.
TEST_F(SettingsRun, QuietHoursComeFromTheSettingsFile) {
    WriteFile(config_ + "/Zandelorix.ini",
              std::string(kConfig).replace(std::string(kConfig).find("[AutoPlayTime] 0"), 16,
                                           "[AutoPlayTime] 15"));
    WriteFile(config_ + "/zandelorix.conf", "# the night\nquiet-hours = 10:20-10:50\n");
    std::vector<std::string> day = {"--virtual", "--clock",      "10:00:00", "--for",
                                    "1h",        "--config-dir", config_};
    RunResult r = Run(day, false);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"Zandelorix v0,6,1",
                                                      "10:15:00.500 10.wav 80.wav 15.wav 90.wav"}));
    day.insert(day.end(), {"--quiet-hours", "off"});
    EXPECT_EQ(Lines(Run(day, false).out).size(), 4u);
}

// Every line of the file is checked before the module loads.
TEST_F(SettingsRun, AWrongSettingsFileStopsTheStartWithItsLine) {
    const struct {
        const char *text;
        const char *error;
    } kCases[] = {
        {"volume = 7\nquiet-hours = 23:00\n",
         "zandelorix.conf:2: quiet-hours wants HH:MM-HH:MM, such as 23:00-07:00, not \"23:00\""},
        {"volum = 7\n", "zandelorix.conf:1: unknown setting \"volum\"; did you mean volume?"},
        {"script = /tmp/x\n", "zandelorix.conf:1: unknown setting \"script\""},
    };
    for (const auto &c : kCases) {
        WriteFile(config_ + "/zandelorix.conf", c.text);
        RunResult r = Run({"--virtual", "--for", "1s", "--config-dir", config_}, false);
        EXPECT_EQ(r.exit_code, 2) << c.text;
        EXPECT_EQ(r.out, "") << "the module is not loaded";
        EXPECT_NE(r.err.find("handset: " + config_ + "/" + c.error), std::string::npos) << r.err;
    }
    std::remove((config_ + "/zandelorix.conf").c_str());
    MakeDir(config_ + "/zandelorix.conf");
    RunResult folder = Run({"--virtual", "--for", "1s", "--config-dir", config_}, false);
    EXPECT_EQ(folder.exit_code, 2);
    EXPECT_EQ(folder.err, "handset: cannot read " + config_ + "/zandelorix.conf: it is a folder\n");
}

// A run whose script comes line by line, the test changing the files
// between the lines: the virtual clock waits for each.
class StreamedRun {
public:
    StreamedRun(const std::vector<std::string> &args, const std::vector<std::string> &env,
                const std::string &err_path) {
        SpawnOptions options;
        options.env = env;
        options.keep_stdin = true;
        options.stderr_path = err_path;
        process_ = std::make_unique<HandsetProcess>(args, options);
    }
    void Line(const std::string &line) { process_->Write(line + "\n"); }
    // The next line of standard output that holds `part`.
    std::string Await(const std::string &part) {
        std::string line;
        while (process_->ReadLine(line)) {
            if (line.find(part) != std::string::npos) return line;
        }
        return "(the output ended without " + part + ")";
    }
    RunResult End() { return process_->Wait(); }

private:
    std::unique_ptr<HandsetProcess> process_;
};

// Whether `holds` comes true within a generous time.
bool Eventually(const std::function<bool()> &holds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (holds()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return holds();
}

struct ReloadCase {
    const char *name;
    const char *module;  // "" for the one beside the program
};
void PrintTo(const ReloadCase &c, std::ostream *out) { *out << c.name; }

class Reload : public SettingsRun, public ::testing::WithParamInterface<ReloadCase> {
protected:
    // Runs from 10:00:00: the play combination at 10:00:01, then `change`
    // made to the files, a reload at 10:00:02 and the run's end at 10:12.
    RunResult ReloadAfter(const std::function<void()> &change) {
        std::vector<std::string> args = {"--virtual", "--clock",
                                         "10:00:00",  "--config-dir",
                                         config_,     "--script",
                                         "-",         "--trace=" + dir_ / "trace.txt"};
        if (*GetParam().module) args.push_back(GetParam().module);
        StreamedRun run(args, env_, dir_ / "err.txt");
        run.Line("10:00:01 key STAR SHORT_PRESS");
        EXPECT_EQ(run.Await("Zandelorix"), "Zandelorix v0,6,1");
        // The module read Zandelorix.ini at its main; the run waits for the
        // next line once the key has been delivered.
        EXPECT_TRUE(Eventually([&] {
            return ReadFile(dir_ / "trace.txt").find("10:00:01.000 NewKey -> -1") !=
                   std::string::npos;
        })) << ReadFile(dir_ / "trace.txt");
        change();
        run.Line("10:00:02 reload");
        run.Line("10:12:00 quit");
        RunResult r = run.End();
        r.trace = ReadFile(dir_ / "trace.txt");
        r.err = ReadFile(dir_ / "err.txt");
        return r;
    }
    void SetSchedule(int minutes) {
        std::string text = kConfig;
        text.replace(text.find("[AutoPlayTime] 0"), 16,
                     "[AutoPlayTime] " + std::to_string(minutes));
        WriteFile(config_ + "/Zandelorix.ini", text);
    }
};

TEST_P(Reload, ANewScheduleComesThroughTheExitPathAndANewMain) {
    if (std::string(GetParam().name) == "arm" && !*ARM_IMAGE) GTEST_SKIP() << "no ARM image";
    RunResult r = ReloadAfter([&] { SetSchedule(5); });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines = Lines(r.trace);
    auto at = [&](const std::string &text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string &line) {
                                return line.find(text) != std::string::npos;
                            }) -
               lines.begin();
    };
    // The exit path, whole, then the module's image released and a new main.
    EXPECT_LT(at("10:00:02.000 reload: the module leaves on its exit combination, key DIEZ "
                 "LONG_PRESS"),
              at("10:00:02.000 key DIEZ LONG_PRESS -> NewKey"));
    for (const char *step :
         {"SetKeyHook(NewKey, 0)", "TimerStop(", "ExitRequest178(0)", "ExitRequest143(0x6fffffff)",
          "RunDeferred(elf_exit)", "deferred -> elf_exit", "MemFree(module image) -> released",
          "10:00:02.000 unloaded: nothing left behind", "10:00:02.500 call main",
          "10:00:02.500 main -> 0"}) {
        EXPECT_LT(at("key DIEZ LONG_PRESS -> NewKey"), at(step)) << step;
        EXPECT_LT(at(step), static_cast<long>(lines.size())) << step << "\n" << r.trace;
    }
    EXPECT_EQ(LinesWith(r.trace, " call main").size(), 2u);
    EXPECT_EQ(LinesWith(r.trace, " announce "),
              (std::vector<std::string>{"10:00:01.000 announce 10.wav 80.wav 00.wav 90.wav",
                                        "10:05:00.500 announce 10.wav 80.wav 05.wav 90.wav",
                                        "10:10:00.500 announce 10.wav 80.wav 10.wav 90.wav"}));
    EXPECT_NE(r.err.find("handset: reload: Zandelorix.ini: [AutoPlayTime] 0 -> 5\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("handset: reload: the module left through its exit path and was loaded "
                         "again\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.trace.find("left behind:"), std::string::npos) << r.trace;
}

// The settings file is read again too: new quiet hours apply at once; a
// line that is wrong is named and what was in force stays.
TEST_P(Reload, TheSettingsFileIsReadAgainAndAWrongOneChangesNothing) {
    if (std::string(GetParam().name) == "arm" && !*ARM_IMAGE) GTEST_SKIP() << "no ARM image";
    RunResult r = ReloadAfter([&] {
        WriteFile(config_ + "/zandelorix.conf", "quiet-hours = 10:00-10:07\nvolume = 6\n");
        SetSchedule(5);
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(LinesWith(r.trace, "10:00:02.000 silent on (quiet hours)").size(), 1u) << r.trace;
    EXPECT_EQ(LinesWith(r.trace, "10:00:02.000 volume 6 of 10").size(), 1u) << r.trace;
    EXPECT_EQ(LinesWith(r.trace, " announce ").size(), 2u) << "10:05 held back: " << r.trace;
    EXPECT_NE(r.err.find("handset: reload: zandelorix.conf: quiet-hours (none) -> 10:00-10:07\n"),
              std::string::npos)
        << r.err;

    // Started in those quiet hours, a reload with a wrong line keeps them.
    SetSchedule(0);
    RunResult wrong = ReloadAfter([&] {
        WriteFile(config_ + "/zandelorix.conf", "quiet-hours = off\nvolume = 66\n");
        SetSchedule(5);
    });
    ASSERT_EQ(wrong.exit_code, 0) << wrong.err;
    EXPECT_NE(wrong.err.find("handset: reload: " + config_ +
                             "/zandelorix.conf:2: volume wants a level from 0 (silence) to 10, "
                             "not \"66\": the settings stay as they were\n"),
              std::string::npos)
        << wrong.err;
    EXPECT_EQ(LinesWith(wrong.trace, "10:07:00.000 silent off (quiet hours)").size(), 1u)
        << wrong.trace;
    EXPECT_EQ(LinesWith(wrong.trace, " announce ").size(), 2u) << "10:05 held back";
    EXPECT_EQ(LinesWith(wrong.trace, " of 10 (").size(), 1u) << "a volume at the start alone";
    EXPECT_EQ(LinesWith(wrong.trace, " call main").size(), 2u) << "Zandelorix.ini changed";
}

// A Zandelorix.ini that is gone or cannot be read leaves the module as it
// is, rather than restart it on its defaults.
TEST_P(Reload, AConfigurationThatCannotBeReadLeavesTheModuleAsItIs) {
    if (std::string(GetParam().name) == "arm" && !*ARM_IMAGE) GTEST_SKIP() << "no ARM image";
    RunResult r = ReloadAfter([&] { std::remove((config_ + "/Zandelorix.ini").c_str()); });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("handset: reload: cannot read " + config_ +
                         "/Zandelorix.ini: No such file or directory: the module goes on with the "
                         "one it started with\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(LinesWith(r.trace, " call main").size(), 1u);
    EXPECT_EQ(LinesWith(r.trace, "-> onTimer").size(), 12u * 60 - 1) << "it ticks on";
}

INSTANTIATE_TEST_SUITE_P(Modules, Reload,
                         ::testing::Values(ReloadCase{"native", ""}, ReloadCase{"arm", ARM_IMAGE}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- zandelorix voice --------------------------------------------------------

TEST_F(SettingsRun, VoiceListsThePacksAndChangesOnlyTheSoundPath) {
    const std::string ini = config_ + "/Zandelorix.ini";
    const std::string text =
        "# mine\r\n[PlayKey] STAR\r\n[SoundPath]  =  \"sounds\"  \r\n[DelayTime] 50\r\n";
    WriteFile(ini, text);
    chmod(ini.c_str(), 0640);
    RunResult list = Run({"voice", "--config-dir", config_}, false);
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.out, "voice packs in " ZX_VOICES_DIR
                        ":\n  en\n  ru\n  ru-espeak\n  uk\n"
                        "[SoundPath] of " +
                            ini + " names " + config_ + "/sounds, no installed pack\n");

    RunResult change = Run({"voice", "uk", "--config-dir", config_}, false);
    EXPECT_EQ(change.exit_code, 0) << change.err;
    const std::string uk = ZX_VOICES_DIR "/uk";
    EXPECT_EQ(ReadFile(ini),
              "# mine\r\n[PlayKey] STAR\r\n[SoundPath]  =  \"" + uk + "\"  \r\n[DelayTime] 50\r\n");
    struct stat info;
    ASSERT_EQ(stat(ini.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "its permissions stay";
    EXPECT_EQ(Lines(Run({"voice", "--config-dir", config_}, false).out)[4], "* uk");
    RunResult again = Run({"voice", "uk", "--config-dir", config_}, false);
    EXPECT_EQ(again.out, ini + " speaks with uk already\n");
}

TEST_F(SettingsRun, VoiceRefusesWhatItCannotDoAndSaysWhy) {
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::string error;
    } kCases[] = {
        {{"voice", "xx", "--config-dir", config_},
         2,
         "no voice pack \"xx\" in " ZX_VOICES_DIR " (there are: en ru ru-espeak uk)"},
        {{"voice", "../ru", "--config-dir", config_}, 2, "no voice pack \"../ru\""},
        {{"voice", "ru", "uk"}, 2, "one pack only, but got ru and uk"},
        {{"voice", "--force"}, 2, "unknown option --force"},
        {{"voice", "ru", "--config-dir"}, 2, "--config-dir needs a value"},
        {{"voice", "ru", "--config-dir", dir_ / "missing"}, 2, "no such folder"},
        {{"voice", "ru", "--config-dir", dir_ / "home"},
         1,
         "cannot read " + dir_ / "home/Zandelorix.ini" +
             ": No such file or directory "
             "(zandelorix init --voice ru writes a new one)"},
    };
    for (const auto &c : kCases) {
        RunResult r = Run(c.args, false);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1];
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFile(config_ + "/Zandelorix.ini"), kConfig) << "nothing was changed";
    RunResult help = Run({"voice", "--help"}, false);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Exit status: 0 done, 1 Zandelorix.ini could not be read or written,\n"
                            "2 bad usage or a pack that is not installed."),
              std::string::npos)
        << help.out;
}

// A Zandelorix.ini that is a link (to a file kept elsewhere) stays one.
TEST_F(SettingsRun, VoiceWritesThroughALink) {
    const std::string kept = dir_ / "dotfiles-Zandelorix.ini";
    WriteFile(kept, kConfig);
    std::remove((config_ + "/Zandelorix.ini").c_str());
    ASSERT_EQ(symlink(kept.c_str(), (config_ + "/Zandelorix.ini").c_str()), 0);
    ASSERT_EQ(Run({"voice", "en", "--config-dir", config_}, false).exit_code, 0);
    struct stat info;
    ASSERT_EQ(lstat((config_ + "/Zandelorix.ini").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_NE(ReadFile(kept).find("[SoundPath] " ZX_VOICES_DIR "/en\n"), std::string::npos)
        << ReadFile(kept);
}

TEST_F(SettingsRun, ReloadHasItsHelpAndNeedsARunningClock) {
    env_.push_back("XDG_RUNTIME_DIR=" + dir_ / "home");
    RunResult help = Run({"reload", "--help"}, false);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Usage: handset reload\n", 0), 0u) << help.out;
    RunResult alone = Run({"reload"}, false);
    EXPECT_EQ(alone.exit_code, 1);
    EXPECT_NE(alone.err.find("not running"), std::string::npos) << alone.err;
    RunResult extra = Run({"reload", "now"}, false);
    EXPECT_EQ(extra.exit_code, 2);
    EXPECT_NE(extra.err.find("reload takes nothing after it"), std::string::npos) << extra.err;
}

// --- A moved install ---------------------------------------------------------

// [SoundPath] names the pack of an install that is no longer there: the
// pack of that name beside this program speaks, and one line says so and
// what to run; a pack of no name here is said with the packs there are.
TEST_F(SettingsRun, APackOfAMovedInstallSpeaksFromThePackHere) {
    std::string text = kConfig;
    text.replace(text.find("sounds"), 6, dir_ / "old-prefix/share/zandelorix/voices/ru");
    WriteFile(config_ + "/Zandelorix.ini", text);
    WriteFile(dir_ / "script.txt", "10:00:01 key STAR SHORT_PRESS\n");
    RunResult r = Run({"--virtual", "--clock", "10:00:00", "--for", "10s", "--config-dir", config_,
                       "--script", dir_ / "script.txt", "--audio", "wav:" + dir_ / "said.wav"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "handset: warning: [SoundPath] names " +
                         dir_ /
                             "old-prefix/share/zandelorix/voices/ru, which is gone (the install "
                             "moved?): the pack of that name here speaks instead, " ZX_VOICES_DIR
                             "/ru; zandelorix voice ru writes it into Zandelorix.ini\n");
    EXPECT_EQ(r.trace.find("cannot be"), std::string::npos)
        << "every recording played: " << r.trace;
    // Four recordings of the pack and their pauses: far more than the pauses alone.
    struct stat wav;
    ASSERT_EQ(stat((dir_ / "said.wav").c_str(), &wav), 0);
    EXPECT_GT(wav.st_size, 44 + 2 * 22050);

    text = kConfig;
    text.replace(text.find("sounds"), 6, dir_ / "old/voices/xx");
    WriteFile(config_ + "/Zandelorix.ini", text);
    RunResult none =
        Run({"--virtual", "--clock", "10:00:00", "--for", "2s", "--config-dir", config_});
    EXPECT_NE(none.err.find("warning: the sound folder " + dir_ / "old/voices/xx" +
                            " does not exist, named by [SoundPath]: nothing is heard; zandelorix "
                            "voice ru names an installed pack (there are: en, ru, ru-espeak, uk)"),
              std::string::npos)
        << none.err;
}

}  // namespace
}  // namespace harness
