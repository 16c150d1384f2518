// The program as a person first meets it: the first run that writes the
// example configuration, `init`, `say`, --version, a --config-dir that is
// not there, and quiet hours over a simulated day.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/handset_runner.h"

namespace harness {
namespace {

// For runs that must be kept out of a folder of mode 0700; root would pass the mode bits and never
// see the refusal.
constexpr uid_t kNobody = 65534;

// Follows links, and takes any failure of stat for absence: a link whose target is gone does not
// exist here.
bool Exists(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The mask can be read only by setting it, so it is 0 for a moment and then put back. A file made
// by another thread in between would get too wide a mode.
mode_t CurrentUmask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The length of a 16-bit PCM wav file in milliseconds, from its header.
double WavMs(const std::string &path) {
    std::string wav = ReadFile(path);
    // Little-endian, read from the highest byte down: the bytes 0x10 0x27 give 0x27 << 8 | 0x10,
    // which is 10000. It checks no bounds, so the callers keep `at` inside the file.
    auto le = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(wav[at + i]);
        return v;
    };
    // 44 bytes is the smallest usual header. The -1 for what is no wav file lies far from any
    // length the tests expect, so a comparison with it fails.
    if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0) return -1;
    // The chunks begin after "RIFF", a four-byte size and "WAVE".
    size_t at = 12;
    uint32_t rate = 0, channels = 1;
    while (at + 8 <= wav.size()) {
        uint32_t size = le(at + 4, 4);
        // Counted from the start of the chunk: eight bytes of name and size, two of format, then
        // the channels at 10 and the rate at 12.
        if (wav.compare(at, 4, "fmt ") == 0) {
            channels = le(at + 10, 2);
            rate = le(at + 12, 4);
        } else if (wav.compare(at, 4, "data") == 0 && rate > 0) {
            // Two bytes a sample: 8820 bytes, mono, at 22050 Hz give 1000 * 8820 / 44100 = 200 ms.
            // The size is the header's word and is not compared with the bytes that follow. A data
            // chunk before "fmt " is passed over, as no rate is known yet.
            return 1000.0 * size / (2.0 * channels * rate);
        }
        // Chunks start at even offsets, so one of odd size has a padding byte that its size does
        // not count.
        at += 8 + size + (size & 1);
    }
    return -1;
}

// Gives each test a temporary folder with an empty home and a config folder that holds recordings
// of 200 ms but no Zandelorix.ini. A test calls Configure to have one there, or leaves it out to
// see what the program does without it. Runs take their environment from env_ at the moment of the
// call, so a change to it holds for the later runs of the same test.
class FirstMeetingTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeDir(dir_ / "home");
        MakeDir(dir_ / "config");
        MakeSoundFolder(dir_ / "config/sounds", "wav", 200);
        // XDG_CONFIG_HOME is emptied so that HOME alone decides where the default configuration
        // lies, whatever the environment of the tester holds.
        env_ = {"HOME=" + dir_ / "home", "XDG_CONFIG_HOME="};
    }
    RunResult Run(const std::vector<std::string> &args) {
        SpawnOptions options;
        options.env = env_;
        return RunHandset(args, options);
    }
    // Where a run without --config-dir looks, and where a first run writes. Tests check that it is
    // absent to show that no first run took place.
    std::string DefaultIni() { return dir_ / "home/.config/zandelorix/Zandelorix.ini"; }
    void Configure(const std::string &text) { WriteFile(dir_ / "config/Zandelorix.ini", text); }

    TempDir dir_;
    std::vector<std::string> env_;
};

TEST_F(FirstMeetingTest, TheFirstRunWritesTheExampleWithTheRussianPackAndSpeaksWithIt) {
    // Five seconds from 10:44:58 reach 10:45:03, so exactly one quarter of an hour falls into the
    // run.
    RunResult first = Run({"--virtual", "--clock", "10:44:58", "--for", "5s"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const std::string pack = ZX_VOICES_DIR "/ru";
    EXPECT_EQ(first.err, "handset: first run: wrote the example configuration to " + DefaultIni() +
                             " (voice pack " + pack + ")\n");
    EXPECT_EQ(first.out, "Zandelorix v0,6,1\n10:45:00.500 10.wav 80.wav 40.wav 05.wav 90.wav\n");
    // The example as it stands, with [SoundPath] naming the pack.
    std::string example = ReadFile(ZX_EXAMPLE_CONFIG);
    std::string written = ReadFile(DefaultIni());
    // The newline in the search demands a line that begins with [SoundPath], not a mention of it
    // within a comment; the + 1 then steps over that newline to the bracket.
    size_t line = example.find("\n[SoundPath]") + 1;
    size_t end = example.find('\n', line);
    EXPECT_EQ(written,
              example.substr(0, line) + "[SoundPath]        " + pack + example.substr(end));

    // Never over a file: a second run and a file of one's own stay as they are.
    // (A first run that cannot write says so and goes on with the defaults.)
    WriteFile(DefaultIni(), written + "# mine\n");
    // The added "# mine" would be lost if the run wrote the example again, and the empty error
    // output shows that the first run is not announced twice.
    RunResult second = Run({"--virtual", "--clock", "10:44:58", "--for", "5s"});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(ReadFile(DefaultIni()), written + "# mine\n");
}

TEST_F(FirstMeetingTest, AFirstRunThatCannotWriteSaysSoAndGoesOnWithTheDefaults) {
    // procfs lets nobody make a folder in it, root included, so the failure does not depend on who
    // runs the tests.
    env_ = {"HOME=/proc/self", "XDG_CONFIG_HOME="};  // where no folder can be made
    RunResult r = Run({"--virtual", "--clock", "10:44:58", "--for", "5s"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("handset: warning: first run: cannot make the folder /proc/self/.config: "
                         "No such file or directory, so the example configuration is not "
                         "written\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("the module keeps its defaults"), std::string::npos) << r.err;
    // Just the module's greeting: the clock passes 10:45 here as well, but the defaults announce
    // nothing.
    EXPECT_EQ(r.out, "Zandelorix v0,6,1\n");
}

TEST_F(FirstMeetingTest, AFolderGivenWithoutTheFileKeepsTheModulesDefaults) {
    RunResult r =
        Run({"--virtual", "--clock", "10:44:58", "--for", "5s", "--config-dir", dir_ / "config"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("warning: no Zandelorix.ini in " + dir_ / "config" +
                         ": the module keeps its defaults"),
              std::string::npos)
        << r.err;
    // A folder named by the user is not filled with the example, and the default place is not used
    // in its stead.
    EXPECT_FALSE(Exists(dir_ / "config/Zandelorix.ini"));
    EXPECT_FALSE(Exists(DefaultIni()));
}

TEST_F(FirstMeetingTest, AConfigDirThatDoesNotExistIsAUsageError) {
    const std::string missing = dir_ / "missing";
    // A plain run, say and init must agree on this error; each has to give status 2 and must not
    // create the folder it was pointed at.
    const std::vector<std::vector<std::string>> kRuns = {
        {"--virtual", "--for", "1s", "--config-dir", missing},
        {"say", "10:00", "--config-dir", missing},
        {"init", "--config-dir", missing},
    };
    for (const auto &args : kRuns) {
        RunResult r = Run(args);
        EXPECT_EQ(r.exit_code, 2) << args[0];
        EXPECT_NE(r.err.find("--config-dir " + missing + ": no such folder"), std::string::npos)
            << r.err;
        EXPECT_FALSE(Exists(missing));
        EXPECT_FALSE(Exists(DefaultIni())) << "no first run either";
    }
}

// Bad command lines, each with its message and exit status; none of them
// writes or replaces a file.
TEST_F(FirstMeetingTest, BadCommandLinesGetTheirMessageAndStatusAndChangeNothing) {
    const std::string ini_folder = dir_ / "folder-named-ini";
    // A folder under the configuration file's own name: the path exists, yet it can be neither
    // read nor replaced as a file.
    MakeDir(ini_folder + "/Zandelorix.ini");
    const std::string locked = dir_ / "locked";
    // The inner folder is there to show that a locked parent gives "Permission denied" and not "no
    // such folder".
    MakeDir(locked + "/inner");
    chmod(locked.c_str(), 0700);  // no one else may enter
    WriteFile(dir_ / "a-file", "");
    // `error` is looked for anywhere in the error output, so a case may give just the start of a
    // long message. `as` runs the program under another user, and `env` goes ahead of the
    // fixture's environment.
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::string error;
        std::optional<uid_t> as = std::nullopt;
        std::vector<std::string> env = {};
    } kCases[] = {
        {{"stauts"},
         2,
         "handset: unknown command \"stauts\"; did you mean status?\nTry 'handset --help'.\n"},
        {{"quite", "now"}, 2, "handset: unknown command \"quite\"; did you mean quit?\n"},
        {{"frobnicate"},
         2,
         "handset: unknown command \"frobnicate\"; the commands are check, init, say, voice, "
         "key, silent, camera, status, reload, quit\n"},
        {{"\x1b[2J"}, 2, "handset: unknown command \"\\x1b[2J\"; the commands are "},
        // A path: the module it names.
        {{"./stauts", "--virtual", "--for", "1s", "--config-dir", dir_ / "config"},
         1,
         "cannot read ./stauts"},
        {{"say", "1:2:3"}, 2, "handset say: unexpected argument '1:2:3' (a time is HH:MM)\n"},
        {{"say", "0:0:0"}, 2, "handset say: unexpected argument '0:0:0' (a time is HH:MM)\n"},
        {{"--clock", "1:2:3", "--virtual", "--for", "1s"},
         2,
         "handset: --clock wants HH:MM or HH:MM:SS, not \"1:2:3\"\n"},
        {{"--quiet-hours", "1:2:3-4:5:6", "--virtual", "--for", "1s"},
         2,
         "handset: --quiet-hours wants HH:MM-HH:MM, such as 23:00-07:00, not \"1:2:3-4:5:6\"\n"},
        {{"--fault", "wall-step=1s:-99999999999999999999d", "--virtual", "--for", "1s"},
         2,
         "handset: --fault: fault \"wall-step=1s:-99999999999999999999d\": wall-step=AFTER:BY "
         "wants two durations such as 10s:-1h, each at most 365 days\n"},
        {{"init", "--config-dir", ini_folder},
         1,
         "handset init: " + ini_folder +
             "/Zandelorix.ini is a folder, not a file: nothing is "
             "written there\n"},
        {{"init", "--config-dir", ini_folder, "--force"},
         1,
         "handset init: " + ini_folder +
             "/Zandelorix.ini is a folder, not a file: nothing is "
             "written there\n"},
        {{"init"},
         1,
         "handset init: cannot make the folder /proc/self/.config: No such file or directory\n",
         std::nullopt,
         {"HOME=/proc/self"}},
        {{"--virtual", "--for", "1s", "--config-dir", locked},
         2,
         "handset: --config-dir " + locked + ": Permission denied\n",
         kNobody},
        {{"say", "--config-dir", locked + "/inner"},
         2,
         "handset say: --config-dir " + locked + "/inner: Permission denied\n",
         kNobody},
        {{"init", "--config-dir", dir_ / "a-file"},
         2,
         "handset init: --config-dir " + dir_ / "a-file" + ": not a folder\n"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.args[0]);
        SpawnOptions options;
        // This order lets a case put its own HOME=/proc/self before the fixture's HOME.
        options.env = c.env;  // the first of a name counts
        options.env.insert(options.env.end(), env_.begin(), env_.end());
        options.run_as = c.as;
        RunResult r = RunHandset(c.args, options);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        // For the folder named Zandelorix.ini, init fails with --force as well, so a hint to use
        // it would lead nowhere.
        EXPECT_EQ(r.err.find("--force replaces"), std::string::npos) << "no advice that fails";
        EXPECT_FALSE(Exists(DefaultIni())) << "no first run";
    }
    // Checked after all the cases, since both init runs, with and without --force, had the chance
    // to replace it.
    struct stat folder;
    ASSERT_EQ(stat((ini_folder + "/Zandelorix.ini").c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode)) << "the folder is left as it was";
}

// Every command answers --help with its usage, before anything else.
TEST_F(FirstMeetingTest, EveryCommandHasHelp) {
    for (const char *command :
         {"check", "init", "say", "key", "silent", "camera", "status", "quit"}) {
        RunResult r = Run({command, "--help"});
        EXPECT_EQ(r.exit_code, 0) << command << ": " << r.err;
        // rfind with position 0 matches at the start alone, so the usage must be the first thing
        // printed.
        EXPECT_EQ(r.out.rfind(std::string("Usage: handset ") + command, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    RunResult all = Run({"--help"});
    // The leading newline and two blanks pin each text to the start of a line of the command list.
    for (const char *line : {"\n  status               what the resident clock shows",
                             "\n  key KEY MODE         a key event for the resident clock"}) {
        EXPECT_NE(all.out.find(line), std::string::npos) << all.out;
    }
}

TEST_F(FirstMeetingTest, InitWritesTheExampleForEachVoiceAndReplacesOnlyWithForce) {
    for (const char *voice : {"ru", "uk", "en"}) {
        // A folder for each voice, as init would refuse a second file in the same one.
        std::string dir = dir_ / (std::string("init-") + voice);
        MakeDir(dir);
        RunResult r = Run({"init", "--voice", voice, "--config-dir", dir});
        std::string pack = std::string(ZX_VOICES_DIR "/") + voice;
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "wrote " + dir + "/Zandelorix.ini (voice pack " + pack + ")\n");
        EXPECT_NE(ReadFile(dir + "/Zandelorix.ini").find("\n[SoundPath]        " + pack + "\n"),
                  std::string::npos);
    }
    // Without --voice the pack is ru, and without --config-dir the file goes to the default place,
    // whose folders init makes itself.
    RunResult plain = Run({"init"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_NE(ReadFile(DefaultIni()).find(ZX_VOICES_DIR "/ru\n"), std::string::npos);

    WriteFile(DefaultIni(), "# mine\n");
    RunResult again = Run({"init", "--voice", "uk"});
    EXPECT_EQ(again.exit_code, 1);
    // The refusal names the option that helps, and the next line shows that the user's file has
    // been left alone.
    EXPECT_EQ(again.err, "handset init: " + DefaultIni() + " exists; --force replaces it\n");
    EXPECT_EQ(ReadFile(DefaultIni()), "# mine\n");
    RunResult forced = Run({"init", "--voice", "uk", "--force"});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_NE(ReadFile(DefaultIni()).find(ZX_VOICES_DIR "/uk\n"), std::string::npos);

    // A pack is taken by its exact name: an unknown one, a path, another case and an empty name
    // are all refused, each with the list of packs there are.
    for (const char *voice : {"xx", "../ru", "RU", ""}) {
        RunResult bad = Run({"init", "--voice", voice, "--force"});
        EXPECT_EQ(bad.exit_code, 2) << voice;
        EXPECT_NE(bad.err.find("no voice pack \"" + std::string(voice) +
                               "\" in " ZX_VOICES_DIR " (there are: en ru ru-espeak uk)"),
                  std::string::npos)
            << bad.err;
    }
    // Still uk from the forced run above: a wrong voice is found before --force replaces anything.
    EXPECT_NE(ReadFile(DefaultIni()).find(ZX_VOICES_DIR "/uk\n"), std::string::npos);
}

TEST_F(FirstMeetingTest, SaySpeaksTheGivenTimeOnceWithTheModulesPiecesAndPauses) {
    Configure(
        "[PlayKey] PLAY\n[PlayKeyMode] SHORT_PRESS\n[SoundPath] sounds\n"
        "[SoundsExtention] wav\n[DelayTime] 120\n[AutoPlayTime] 15\n"
        "[CheckNoSound] on\n");
    std::string wav = dir_ / "x.wav";
    RunResult r = Run({"say", "23:45", "--to", wav, "--config-dir", dir_ / "config"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // 23:45 takes six pieces, with 20 and 03 for the hour and 40 and 05 for the minute.
    EXPECT_EQ(r.out, "23:45 20.wav 03.wav 82.wav 40.wav 05.wav 90.wav -> " + wav + "\n");
    EXPECT_EQ(r.err, "");
    // Each piece lasts 200 ms and is followed by the 120 ms of [DelayTime], the last one too: 6 *
    // 320 = 1920 ms.
    EXPECT_NEAR(WavMs(wav), 6 * (200 + 120), 1.0) << "six pieces and their pauses";

    // To the audio device, on a clock that keeps time (SDL's dummy device).
    env_.push_back("SDL_AUDIODRIVER=dummy");
    // No --to, so the line ends without an arrow and a file name.
    RunResult device = Run({"say", "07:01", "--config-dir", dir_ / "config"});
    ASSERT_EQ(device.exit_code, 0) << device.err;
    EXPECT_EQ(device.out, "07:01 07.wav 80.wav 31.wav 91.wav\n");

    // Another pack by its name: the same pieces, the installed recordings.
    RunResult en =
        Run({"say", "23:45", "--voice", "en", "--to", wav, "--config-dir", dir_ / "config"});
    ASSERT_EQ(en.exit_code, 0) << en.err;
    EXPECT_EQ(en.out, "23:45 20.wav 03.wav 82.wav 40.wav 05.wav 90.wav -> " + wav + "\n");
    // The installed recordings differ in length, so the expected time is added up from their own
    // headers, with the same 120 ms after each. The tolerance leaves one millisecond for each of
    // the six pieces.
    double pack_ms = 0;
    for (const char *piece : {"20", "03", "82", "40", "05", "90"}) {
        pack_ms += WavMs(std::string(ZX_VOICES_DIR "/en/") + piece + ".wav") + 120;
    }
    EXPECT_NEAR(WavMs(wav), pack_ms, 6.0);
}

TEST_F(FirstMeetingTest, SayRefusesWhatCannotSpeakAndSaysWhy) {
    const std::string ini = dir_ / "config/Zandelorix.ini";
    // A nullptr config means that there is no Zandelorix.ini. The statuses differ on purpose: 2
    // for a wrong command line, 1 for a configuration that cannot speak.
    const struct {
        const char *config;
        std::vector<std::string> args;
        int exit_code;
        std::string error;
    } kCases[] = {
        {"[SoundPath] sounds\n[SoundsExtention] wav\n",
         {"10:00"},
         1,
         ini + " gives no play combination: set [PlayKey] and [PlayKeyMode]"},
        {"[PlayKey] ESC\n[PlayKeyMode] LONG_PRESS\n[ExitKey] ESC\n[ExitKeyMode] LONG_PRESS\n",
         {"10:00"},
         1,
         ini + ": the play combination ([PlayKey], [PlayKeyMode]) is the exit combination "
               "([ExitKey], [ExitKeyMode]), which unloads the module first"},
        {"[PlayKey] PLAY\n[PlayKeyMode] SHORT_PRESS\n",
         {"25:00"},
         2,
         "unexpected argument '25:00' (a time is HH:MM)"},
        {"[PlayKey] PLAY\n[PlayKeyMode] SHORT_PRESS\n",
         {"10:00", "--voice", "xx"},
         2,
         "no voice pack \"xx\""},
        {"[PlayKey] PLAY\n[PlayKeyMode] SHORT_PRESS\n", {"10:00", "--to"}, 2, "--to needs a value"},
        {nullptr, {"10:00"}, 1, "cannot read " + ini + ": No such file or directory"},
    };
    for (const auto &c : kCases) {
        if (c.config) {
            Configure(c.config);
        } else {
            // The file of the case before is still there and has to go.
            std::remove(ini.c_str());
        }
        // The folder goes ahead of the case's own words, because "--to" must be the last word of
        // the line to be without its value.
        std::vector<std::string> args = {"say", "--config-dir", dir_ / "config"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = Run(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.error;
        EXPECT_NE(r.err.find("handset say: " + c.error), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// The pieces of an announcement line, "23:45 20.wav 03.wav -> x.wav" or
// "23:45:00.500 20.wav 03.wav": what follows the time, up to an arrow.
std::string PiecesOf(const std::string &line) {
    // "23:45 20.wav 03.wav -> x.wav" gives "20.wav 03.wav". Without an arrow find returns npos,
    // and substr then keeps the whole rest.
    std::string pieces = line.substr(line.find(' ') + 1);
    return pieces.substr(0, pieces.find(" -> "));
}

// say runs the module in its own process on a clock that starts at the
// minute; what it writes is what a run of the handset writes when it is
// given the play combination at second 0 of that minute and quits, as
// say did by running one: byte for byte, with a real voice pack, and with
// what zandelorix.conf tells a run (its volume; its quiet hours, in which
// neither speaks with [CheckNoSound] on).
TEST_F(FirstMeetingTest, SayWritesWhatARunOfTheHandsetWritesForTheSameMinute) {
    Configure("[PlayKey] PLAY\n[PlayKeyMode] SHORT_PRESS\n[SoundPath] " ZX_VOICES_DIR
              "/ru\n"
              "[SoundsExtention] wav\n[DelayTime] 50\n[AutoPlayTime] 15\n[CheckNoSound] on\n");
    const std::string said = dir_ / "said.wav", run = dir_ / "run.wav";
    // The minutes range over full hours, single digits and teens; the other two cases add a volume
    // and quiet hours from zandelorix.conf.
    const struct {
        const char *settings;  // zandelorix.conf; nullptr: none
        std::vector<std::string> minutes;
    } kCases[] = {
        {nullptr,
         {"00:00", "01:01", "02:22", "04:44", "11:11", "12:00", "13:31", "20:05", "21:45", "23:45",
          "23:59"}},
        {"volume = 4\n", {"07:32", "23:45"}},
        {"quiet-hours = 23:00-07:00\n", {"22:59", "23:00"}},
    };
    for (const auto &c : kCases) {
        // The settings of the case before must not reach a case that has none.
        std::remove((dir_ / "config/zandelorix.conf").c_str());
        if (c.settings) WriteFile(dir_ / "config/zandelorix.conf", c.settings);
        for (const std::string &minute : c.minutes) {
            std::string what = minute + (c.settings ? " with " + std::string(c.settings) : "");
            // A file left from the minute before would hide that a silent say wrote nothing, or
            // stand in for one that was not written.
            std::remove(said.c_str());
            RunResult r = Run({"say", minute, "--to", said, "--config-dir", dir_ / "config"});
            // The key and the quit share one moment, in this order, so the run ends with the one
            // announcement the key asked for.
            WriteFile(dir_ / "script",
                      minute + ":00.500 key PLAY SHORT_PRESS\n" + minute + ":00.500 quit\n");
            RunResult h =
                Run({"--virtual", "--clock", minute + ":00", "--config-dir", dir_ / "config",
                     "--script", dir_ / "script", "--audio", "wav:" + run});
            ASSERT_EQ(h.exit_code, 0) << what << ": " << h.err;
            // Picks the announcement by its time stamp and so passes over the greeting. An empty
            // result means that the run was silent.
            std::vector<std::string> announced = LinesWith(h.out, minute + ":00.500 ");
            // With quiet hours from 23:00 to 07:00, 22:59 speaks and 23:00 comes here, because the
            // span includes its first minute. The run itself still exits 0, while say counts
            // silence as a failure.
            if (announced.empty()) {  // silent: neither says anything
                EXPECT_EQ(r.exit_code, 1) << what;
                EXPECT_NE(r.err.find("said nothing on its play combination: the handset is in "
                                     "silent mode"),
                          std::string::npos)
                    << r.err;
                EXPECT_FALSE(Exists(said)) << what;
                continue;
            }
            ASSERT_EQ(r.exit_code, 0) << what << ": " << r.err;
            EXPECT_EQ(r.out, minute + " " + PiecesOf(announced[0]) + " -> " + said + "\n");
            std::string bytes = ReadFile(said);
            // Two files that are both empty or mere headers would be equal as well, so the size is
            // checked before the comparison.
            EXPECT_GT(bytes.size(), 44u + 22050u) << what;
            // EXPECT_TRUE with the two sizes, as EXPECT_EQ would print the whole sound data on a
            // failure.
            EXPECT_TRUE(bytes == ReadFile(run))
                << what << ": " << bytes.size() << " bytes, the run " << ReadFile(run).size();
        }
    }
}

// --to never replaces the configuration or a recording of the pack (by
// name, through a link to its folder, or a hard link), writes only a
// regular file, and leaves nothing behind when it refuses.
TEST_F(FirstMeetingTest, SayToRefusesTheConfigurationTheRecordingsAndWhatIsNoFile) {
    Configure(
        "[PlayKey] PLAY\n[PlayKeyMode] SHORT_PRESS\n[SoundPath] sounds\n"
        "[SoundsExtention] wav\n[DelayTime] 120\n");
    const std::string config = dir_ / "config", sounds = config + "/sounds";
    // Three ways to reach a protected file under another name. The two symbolic links can be
    // resolved to the real path, but the hard link has a path of its own and can be known only by
    // being the same file.
    std::filesystem::create_directory_symlink(sounds, dir_ / "pack");
    std::filesystem::create_hard_link(sounds + "/03.wav", dir_ / "hard.wav");
    std::filesystem::create_symlink(config + "/Zandelorix.ini", dir_ / "settings.wav");
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
    // When the target is reached by another name, the message must give the protected file's own
    // path in brackets.
    const struct {
        std::string target;
        std::string error;
    } kCases[] = {
        {config + "/Zandelorix.ini", "--to " + config + "/Zandelorix.ini is the configuration;"},
        {dir_ / "settings.wav", " is the configuration (" + config + "/Zandelorix.ini)"},
        {sounds + "/20.wav", "--to " + sounds + "/20.wav is a recording of the voice pack;"},
        {dir_ / "pack/21.wav", " is a recording of the voice pack (" + sounds + "/21.wav)"},
        {dir_ / "hard.wav", " is a recording of the voice pack (" + sounds + "/03.wav)"},
        {dir_ / "fifo", " is no regular file"},
        {"/dev/null", "--to /dev/null is no regular file"},
        {dir_.path(), " is a folder"},
        {dir_ / "nowhere/x.wav",
         "cannot write " + dir_ / "nowhere/x.wav: No such file or directory"},
    };
    // Taken after the links and the FIFO are made, so the comparisons below see just what say
    // itself changed.
    const std::string ini = ReadFile(config + "/Zandelorix.ini"),
                      first = ReadFile(sounds + "/20.wav");
    const std::vector<std::string> here = FolderEntries(dir_.path()), pack = FolderEntries(sounds);
    for (const auto &c : kCases) {
        SpawnOptions options;
        options.env = env_;
        options.timeout_ms = 20000;  // a FIFO opened for writing would wait for a reader
        RunResult r =
            RunHandset({"say", "23:45", "--to", c.target, "--config-dir", config}, options);
        // Had say opened the FIFO for writing, it would have hung until the timeout and not given
        // its error.
        EXPECT_FALSE(r.timed_out) << c.target;
        EXPECT_EQ(r.exit_code, 1) << c.target;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadFile(config + "/Zandelorix.ini"), ini);
        EXPECT_EQ(ReadFile(sounds + "/20.wav"), first);
        // Equal listings also rule out a temporary file left beside a refused target.
        EXPECT_EQ(FolderEntries(dir_.path()), here) << c.target;
        EXPECT_EQ(FolderEntries(sounds), pack) << c.target;
    }
}

// The wav file is written beside its target and put in its place whole:
// a file that cannot be written whole (a limit of 64 KiB on file sizes,
// as a full disk gives) leaves the target as it was and nothing beside
// it; one that can replaces the target, keeping its mode.
TEST_F(FirstMeetingTest, SayToReplacesItsTargetOnlyWithTheWholeFile) {
    Configure(
        "[PlayKey] PLAY\n[PlayKeyMode] SHORT_PRESS\n[SoundPath] sounds\n"
        "[SoundsExtention] wav\n[DelayTime] 120\n");
    const std::string target = dir_ / "out/x.wav";
    // The limit has to be smaller than the file. The announcement lasts 1920 ms; at 22050 Hz in
    // mono, for example, that is 84672 bytes, over the 65536 allowed.
    const struct {
        const char *limit;  // of prlimit --fsize, in bytes; nullptr: none
        bool target_exists;
        int exit_code;
    } kCases[] = {
        {"65536", true, 1},
        {"65536", false, 1},
        {nullptr, true, 0},
        {nullptr, false, 0},
    };
    for (const auto &c : kCases) {
        // Each case starts with an empty folder, so what is listed afterwards comes from this case
        // alone.
        std::filesystem::remove_all(dir_ / "out");
        MakeDir(dir_ / "out");
        if (c.target_exists) {
            WriteFile(target, "mine");
            // A mode unlike the usual 0644 of a new file, so that a replacement which forgot to
            // carry the mode over would show.
            chmod(target.c_str(), 0640);
        }
        SpawnOptions options;
        options.env = env_;
        std::vector<std::string> args = {"say",  "23:45",        "--to",
                                         target, "--config-dir", dir_ / "config"};
        if (c.limit) {
            // prlimit sets the limit and then runs the program named after its option, so the
            // handset's path becomes an argument ahead of "say".
            options.program = "/usr/bin/prlimit";  // util-linux
            args.insert(args.begin(), {std::string("--fsize=") + c.limit, HandsetPath()});
        }
        RunResult r = RunHandset(args, options);
        std::string what = std::string(c.limit ? "limited" : "free") +
                           (c.target_exists ? ", over a file" : ", a new file");
        EXPECT_EQ(r.exit_code, c.exit_code) << what << ": " << r.err;
        std::vector<std::string> left = FolderEntries(dir_ / "out");
        if (c.exit_code != 0) {
            // "File too large" is the text of EFBIG. A write past the limit also raises SIGXFSZ,
            // which ends a process by default, so this message and status 1 come about only if the
            // program does not die of that signal.
            EXPECT_NE(r.err.find("cannot write " + target +
                                 " (write failed: File too large); "
                                 "nothing was written"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(left, c.target_exists ? std::vector<std::string>{"x.wav"}
                                            : std::vector<std::string>{})
                << what;
            if (c.target_exists) {
                // The old content proves that the target was not opened for writing before the new
                // file was complete.
                EXPECT_EQ(ReadFile(target), "mine");
            }
            continue;
        }
        EXPECT_EQ(left, std::vector<std::string>{"x.wav"}) << what;
        EXPECT_NEAR(WavMs(target), 6 * (200 + 120), 1.0) << what;
        struct stat info;
        ASSERT_EQ(stat(target.c_str(), &info), 0);
        // A replaced file keeps its 0640. A new one gets 0644 less the umask: 0644 with a umask of
        // 022, 0640 with 027.
        EXPECT_EQ(info.st_mode & 0777, c.target_exists ? 0640u : 0644u & ~CurrentUmask()) << what;
    }
}

// Ended by a signal while it speaks, say leaves nothing in the temporary
// folder: the configuration it made for another voice pack goes with it.
TEST_F(FirstMeetingTest, SayEndedByASignalLeavesNothingBehind) {
    // Pauses of five seconds stretch six pieces to about half a minute, which leaves ample time
    // for the signal to arrive while say is speaking.
    Configure(
        "[PlayKey] PLAY\n[PlayKeyMode] SHORT_PRESS\n[SoundPath] sounds\n"
        "[SoundsExtention] wav\n[DelayTime] 5000\n");
    const std::string tmp = dir_ / "tmp";
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        MakeDir(tmp);
        SpawnOptions options;
        options.env = env_;
        options.env.push_back("SDL_AUDIODRIVER=dummy");  // plays in real time
        // Points the temporary folder at an empty one of the test's own, so whatever appears in it
        // was made by say.
        options.env.push_back("TMPDIR=" + tmp);
        HandsetProcess say({"say", "23:45", "--voice", "en", "--config-dir", dir_ / "config"},
                           options);
        // Its configuration appears before the module loads and stays
        // until the device has played the announcement out (31 s).
        for (int i = 0; i < 2000 && FolderEntries(tmp).empty(); ++i) usleep(5000);
        // The wait above lasts up to 2000 * 5 ms, ten seconds. Without an entry here the signal
        // would come too early, and the empty folder checked below would prove nothing.
        ASSERT_EQ(FolderEntries(tmp).size(), 1u) << strsignal(signal_number);
        kill(say.pid(), signal_number);
        RunResult r = say.Wait();
        // The process must be seen to end by the signal itself, not by an exit status, although it
        // tidies up first.
        EXPECT_EQ(r.signal, signal_number) << "exit " << r.exit_code;
        EXPECT_EQ(FolderEntries(tmp), std::vector<std::string>{}) << strsignal(signal_number);
        std::filesystem::remove_all(tmp);
    }
}

// say exits 1 and says why when nothing of the announcement could be
// heard, and writes no file then; its hint names its own option.
TEST_F(FirstMeetingTest, SayFailsWhenNothingOfTheAnnouncementCanBeHeard) {
    const std::string config = dir_ / "config";
    const std::string keys =
        "[PlayKey] PLAY\n[PlayKeyMode] SHORT_PRESS\n[SoundsExtention] wav\n"
        "[DelayTime] 120\n";
    MakeDir(dir_ / "broken");
    // Files with the right names but no sound in them: they are found and cannot be played, unlike
    // the first case, where the folder itself is missing.
    for (const char *n : {"20", "03", "82", "40", "05", "90"}) {
        WriteFile(dir_ / "broken/" + n + ".wav", "no sound");
    }
    // The last case has good recordings and no --to, so that the audio device is the one thing
    // that fails.
    const struct {
        std::string sound_path;
        bool to_file;
        std::string error;
    } kCases[] = {
        {dir_ / "gone", true,
         "nothing of the announcement could be heard: its sound folder " + dir_ / "gone" +
             ", named by [SoundPath], is missing"},
        {dir_ / "broken", true,
         "nothing of the announcement could be heard: none of its recordings (20.wav 03.wav "
         "82.wav 40.wav 05.wav 90.wav) in " +
             dir_ / "broken" + " could be played"},
        {"sounds", false, "no audio device: "},
    };
    for (const auto &c : kCases) {
        Configure(keys + "[SoundPath] " + c.sound_path + "\n");
        SpawnOptions options;
        options.env = env_;
        // Set for the cases with --to as well: they must fail for their recordings and not for a
        // device they do not need.
        options.env.push_back("SDL_AUDIODRIVER=no-such-driver");
        std::vector<std::string> args = {"say", "23:45", "--config-dir", config};
        if (c.to_file) args.insert(args.end(), {"--to", dir_ / "x.wav"});
        RunResult r = RunHandset(args, options);
        EXPECT_EQ(r.exit_code, 1) << c.sound_path;
        EXPECT_NE(r.err.find("handset say: " + c.error), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(Exists(dir_ / "x.wav"));
        if (!c.to_file) {
            EXPECT_NE(r.err.find("; --to FILE.wav writes the time to a file"), std::string::npos);
            // --audio is the option of a plain run, and say must not advise what it does not take.
            EXPECT_EQ(r.err.find("--audio"), std::string::npos) << r.err;
        }
    }
}

TEST_F(FirstMeetingTest, VersionNamesTheProgramAndTheModule) {
    RunResult r = Run({"--version"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "handset " ZX_PROGRAM_VERSION "\nmodule Zandelorix v0,6,1 (" ZX_MODULE_PATH ")\n");
    // A path after --version names the module to ask. The program's own version is printed even
    // though that file is refused and the status is 1.
    RunResult other = Run({"--version", ZX_NOT_A_MODULE});
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_EQ(other.out, "handset " ZX_PROGRAM_VERSION "\n");
    EXPECT_NE(other.err.find("is no Zandelorix module"), std::string::npos) << other.err;
}

// The CPU emulator is opened only to run an ARM image: what the dynamic
// loader says it loaded (LD_DEBUG=files, which names what is opened later
// too) holds no libunicorn for --version, check, say and a run of the
// native module, and holds it for a run of the ARM image.
TEST_F(FirstMeetingTest, OnlyARunOfTheArmImageLoadsTheCpuEmulator) {
    // There is no exit combination in this configuration, which is why check ends with status 1 in
    // the list below.
    Configure(
        "[PlayKey] PLAY\n[PlayKeyMode] SHORT_PRESS\n[SoundPath] sounds\n"
        "[SoundsExtention] wav\n[DelayTime] 120\n");
    const std::string config = dir_ / "config";
    // Shared by the native run and the ARM run, so the module is the only thing that differs
    // between them.
    const std::vector<std::string> run = {"--virtual", "--clock",      "10:44:58", "--for",
                                          "5s",        "--config-dir", config};
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        bool loads;
    };
    std::vector<Case> cases = {
        {{"--version"}, 0, false},
        {{"check", "--config-dir", config}, 1, false},  // warnings: no exit combination
        {{"say", "10:45", "--to", dir_ / "said.wav", "--config-dir", config}, 0, false},
        {run, 0, false},
    };
    if (!std::string(ZX_ARM_IMAGE).empty()) {  // built with the ARM image
        cases.push_back({run, 0, true});
        // The image is added as the last word, where it names the module to run.
        cases.back().args.push_back(ZX_ARM_IMAGE);
    }
    for (const Case &c : cases) {
        SpawnOptions options;
        options.env = env_;
        options.env.push_back("LD_DEBUG=files");
        RunResult r = RunHandset(c.args, options);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
        // Must hold first: without the loader's report libunicorn would be missing from the output
        // in any case, and the check that it was not loaded would pass for nothing.
        EXPECT_NE(r.err.find("file=libstdc++.so"), std::string::npos) << "no loader report";
        EXPECT_EQ(r.err.find("file=libunicorn.so") != std::string::npos, c.loads)
            << c.args[0] << " " << c.args.back();
    }
}

// [AutoPlayTime] 15 with [CheckNoSoundAutoPlay] on: the 32 announcements
// from 23:00 to 06:45 are held back.
class QuietHoursTest : public FirstMeetingTest {
protected:
    void SetUp() override {
        // The base makes the config folder that Configure writes into, so it goes first.
        FirstMeetingTest::SetUp();
        Configure(
            "[PlayKey] PLAY\n[PlayKeyMode] SHORT_PRESS\n[SoundPath] sounds\n"
            "[SoundsExtention] wav\n[AutoPlayTime] 15\n[DelayTime] 50\n"
            "[CheckNoSoundAutoPlay] on\n");
    }
    // A virtual run of the given length from the given time, with quiet hours fixed at 23:00 to
    // 07:00. Words in `extra` follow these.
    RunResult Day(const std::string &start, const std::string &length,
                  const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args = {"--virtual",     "--clock",       start,
                                         "--for",         length,          "--config-dir",
                                         dir_ / "config", "--quiet-hours", "23:00-07:00"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    }
};

TEST_F(QuietHoursTest, ASimulatedDayHasSixtyFourAnnouncements) {
    // Starting at 11:59 puts neither end of the day on a quarter of an hour, so no announcement
    // sits on the edge of the run.
    RunResult day = Day("11:59:00", "24h", {"--trace=" + dir_ / "trace"});
    ASSERT_EQ(day.exit_code, 0) << day.err;
    std::vector<TraceLine> trace = ParseTrace(ReadFile(dir_ / "trace"));
    std::vector<TraceLine> said = LinesStartingWith(trace, "announce ");
    // A day has 24 * 4 = 96 quarters; the eight quiet hours hold back 32 of them.
    EXPECT_EQ(said.size(), 64u);
    for (const TraceLine &line : said) {
        // Milliseconds since midnight to whole hours: 22:45 gives 22 and passes, 23:00 gives 23
        // and fails.
        int64_t hour = line.time_of_day_ms / 3600000;
        EXPECT_TRUE(hour >= 7 && hour < 23) << ClockText(line.time_of_day_ms);
    }
    std::vector<TraceLine> changes = LinesStartingWith(trace, "silent ");
    // One change into the quiet hours and one out of them; a third would mean that silent mode
    // flickered or was reported twice.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(ClockText(changes[0].time_of_day_ms) + " " + changes[0].text,
              "23:00:00.000 silent on (quiet hours)");
    EXPECT_EQ(ClockText(changes[1].time_of_day_ms) + " " + changes[1].text,
              "07:00:00.000 silent off (quiet hours)");
}

TEST_F(QuietHoursTest, SilentOffByHandSpeaksThroughThemUntilTheyEnd) {
    // Takes effect at 02:00:00, half a second before the announcement of 02:00, so that one is
    // already heard.
    WriteFile(dir_ / "script", "02:00:00 silent off\n");
    RunResult day = Day("00:00:00", "24h", {"--script", dir_ / "script"});
    ASSERT_EQ(day.exit_code, 0) << day.err;
    // 02:00 to 06:45 by hand, 07:00 to 22:45 as every day, 23:00 quiet again.
    EXPECT_EQ(LinesWith(day.out, ".wav").size(), 20u + 64u);
    // The switch by hand lasts for the quiet hours it was made in; the next ones silence the
    // handset again.
    EXPECT_EQ(LinesWith(day.out, "23:00:00.500").size(), 0u);
}

TEST_F(QuietHoursTest, StartingInsideThemStartsSilent) {
    RunResult r = Day("03:00:00", "5h");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The run ends at 08:00:00, half a second before the announcement of that hour would come.
    EXPECT_EQ(LinesWith(r.out, ".wav").size(), 4u) << r.out;  // 07:00, 07:15, 07:30, 07:45
    EXPECT_EQ(LinesWith(r.out, "07:00:00.500 07.wav").size(), 1u) << r.out;
    // The trace says why from the start; --silent is by hand and says nothing more.
    RunResult traced = Day("03:00:00", "1s", {"--trace=" + dir_ / "trace"});
    std::vector<TraceLine> changes =
        LinesStartingWith(ParseTrace(ReadFile(dir_ / "trace")), "silent ");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].text, "silent on (quiet hours)");
    Day("03:00:00", "1s", {"--silent", "--trace=" + dir_ / "trace"});
    // Silent by hand already, so the quiet hours change nothing and the trace has no line for
    // them.
    EXPECT_TRUE(LinesStartingWith(ParseTrace(ReadFile(dir_ / "trace")), "silent ").empty());
}

TEST_F(FirstMeetingTest, OptionsOfTheResidentClockThatCannotHoldAreUsageErrors) {
    // Three kinds of misuse: two options that exclude each other, a value of the wrong form, and a
    // value for an option that takes none.
    const struct {
        std::vector<std::string> args;
        const char *error;
    } kCases[] = {
        {{"--resident", "--virtual", "--for", "1s"},
         "--resident needs a clock that keeps time, not --virtual"},
        {{"--camera-devices", "video*"},
         "--camera-devices wants a pattern of absolute paths, such as /dev/video*"},
        {{"--resident=yes"}, "--resident takes no value"},
    };
    for (const auto &c : kCases) {
        RunResult r = Run(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.error;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

TEST_F(QuietHoursTest, ABadSpanIsAUsageError) {
    // In turn: no end, an hour of one digit, a span that ends where it starts, and an hour past
    // 23.
    for (const char *span : {"23:00", "23:00-7:00", "22:00-22:00", "25:00-07:00"}) {
        RunResult r = Run(
            {"--virtual", "--for", "1s", "--config-dir", dir_ / "config", "--quiet-hours", span});
        EXPECT_EQ(r.exit_code, 2) << span;
        EXPECT_NE(r.err.find("--quiet-hours"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace harness
