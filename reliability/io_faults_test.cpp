// What the handset is given to read and where it is to write, going wrong:
// a script whose writer stays open, clock speeds and run lengths out of
// range, standard descriptors closed, output that cannot be written, and
// bytes of the input that a message must not show raw. Each case runs the
// real handset; the runs that keep time do so at ten times real speed, a
// second or less each, and wait only for the handset's own end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/handset_runner.h"

namespace reliability {
using namespace harness;
namespace {

// A configuration folder with every recording.
class Folder {
public:
    Folder() { MakeUsualConfigFolder(dir_.path()); }
    const TempDir &dir() const { return dir_; }
    std::string path() const { return dir_.path(); }

private:
    TempDir dir_;
};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The handset run by the shell with `redirections` applied first, as in
// `handset ARGS >&-`.
RunResult RunRedirected(const std::string &redirections, const std::vector<std::string> &args) {
    SpawnOptions shell;
    shell.program = "/bin/sh";
    return RunHandset(std::vector<std::string>{"-c", "exec \"$0\" \"$@\" " + redirections,
                                               HandsetPath()} +
                          args,
                      shell);
}

bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// --- A script on standard input, its writer still there ---------------------

struct StreamCase {
    const char *name;
    std::vector<std::string> args;  // besides --config-dir and --script -
    std::string lines;              // written at once; the pipe then stays open
    int exit_code;
    std::vector<std::string> out;  // standard output, the module's name left out
    std::string err;               // a part of standard error, or ""
};
// Test names show the case's name, not the bytes of the struct.
void PrintTo(const StreamCase &c, std::ostream *out) { *out << c.name; }

const StreamCase kStreamCases[] = {
    {"real_time_ends_by_for",
     {"--clock", "10:44:58", "--speed", "10", "--for", "5s", "--audio", "null"},
     "10:45:01 key STAR SHORT_PRESS\n",
     0,
     {"10:45:00 10.wav 80.wav 40.wav 05.wav 90.wav", "10:45:01 10.wav 80.wav 40.wav 05.wav 90.wav"},
     ""},
    {"virtual_ends_by_quit",
     {"--virtual", "--clock", "10:44:58"},
     "10:45:10 key STAR SHORT_PRESS\n10:45:12 quit\n10:45:20 key STAR SHORT_PRESS\n",
     0,
     {"10:45:00 10.wav 80.wav 40.wav 05.wav 90.wav", "10:45:10 10.wav 80.wav 40.wav 05.wav 90.wav"},
     ""},
    // The line after the stop tells the virtual clock that nothing more
    // comes before it.
    {"virtual_ends_by_for",
     {"--virtual", "--clock", "10:44:58", "--for", "5s"},
     "# the first line\n10:45:01 key STAR SHORT_PRESS\n10:46:00 silent on\n",
     0,
     {"10:45:00 10.wav 80.wav 40.wav 05.wav 90.wav", "10:45:01 10.wav 80.wav 40.wav 05.wav 90.wav"},
     ""},
    {"a_bad_line_while_running_stops_it",
     {"--clock", "10:44:58", "--speed", "10", "--for", "20s", "--audio", "null"},
     "10:45:01 key STAR SHORT_PRESS\n10:45:02 key UP\x1b[2J SHORT_PRESS\n",
     2,
     {},
     "handset: standard input:2: unknown key \"UP\\x1b[2J\"\n"},
};

// Lines of standard output, "HH:MM:SS words". On a clock that keeps time
// a line comes when the handset wakes for it, which on a busy machine can
// be seconds of its clock after the time it was due: each says what was
// expected, in order, and none came before its time.
void ExpectSaidInOrderNeverEarly(const std::vector<std::string> &out,
                                 const std::vector<std::string> &want) {
    ASSERT_EQ(out.size(), want.size()) << ::testing::PrintToString(out);
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].substr(8), want[i].substr(8));
        EXPECT_GE(out[i].substr(0, 8), want[i].substr(0, 8)) << "early: " << out[i];
    }
}

bool OnTheVirtualClock(const StreamCase &c) {
    return std::find(c.args.begin(), c.args.end(), "--virtual") != c.args.end();
}

class ScriptStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ScriptStreamTest, EndsWhileTheWriterStaysOpen) {
    const StreamCase &c = GetParam();
    Folder folder;
    SpawnOptions options;
    options.keep_stdin = true;
    options.stderr_path = folder.dir() / "stderr";
    HandsetProcess handset(c.args + std::vector<std::string>{"--config-dir", folder.path(),
                                                             "--script", "-"},
                           options);
    handset.Write(c.lines);
    std::vector<std::string> out;
    std::string line;
    // Read to the end of its output while standard input is still open:
    // only the handset's own end gets here.
    while (handset.ReadLine(line)) {
        if (line.rfind("Zandelorix", 0) != 0) out.push_back(line.substr(0, 8) + line.substr(12));
    }
    RunResult result = handset.Wait();
    EXPECT_EQ(result.exit_code, c.exit_code);
    if (c.exit_code == 0 && OnTheVirtualClock(c)) {
        EXPECT_EQ(out, c.out);
    } else if (c.exit_code == 0) {
        ExpectSaidInOrderNeverEarly(out, c.out);
    }
    std::string err = ReadFile(folder.dir() / "stderr");
    if (!c.err.empty()) {
        EXPECT_TRUE(Contains(err, c.err)) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Hangs, ScriptStreamTest, ::testing::ValuesIn(kStreamCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Speeds and run lengths ---------------------------------------------------

struct RangeCase {
    std::vector<std::string> args;
    bool taken;
    std::string says;  // when refused
};

// A run that is taken gets as far as loading the module, which is not
// there (exit 1); a refused one stops at the options (exit 2).
TEST(OptionRanges, SpeedAndForHaveOneRuleEach) {
    const std::string speed = "--speed wants a number from 0.01 to 1000000";
    const std::string run_for = "--for takes at most 365 days";
    const RangeCase cases[] = {
        {{"--speed", "1e-20"}, false, speed},
        {{"--speed", "0.001"}, false, speed},
        {{"--speed", "0"}, false, speed},
        {{"--speed", "-2"}, false, speed},
        {{"--speed", "nan"}, false, speed},
        {{"--speed", "inf"}, false, speed},
        {{"--speed", "1e400"}, false, speed},
        {{"--speed", "2000000"}, false, speed},
        {{"--for", "1s", "--speed", "0.01"}, true, ""},
        {{"--for", "1s", "--speed", "1000000"}, true, ""},
        // Every unit by the same limit, however many digits.
        {{"--virtual", "--for", "1000000000ms"}, true, ""},
        {{"--virtual", "--for", "999999999d"}, false, run_for},
        {{"--virtual", "--for", "365d"}, true, ""},
        {{"--virtual", "--for", "366d"}, false, run_for},
        {{"--virtual", "--for", "8760h"}, true, ""},
        {{"--virtual", "--for", "8761h"}, false, run_for},
        {{"--virtual", "--for", "31536001"}, false, run_for},
        {{"--virtual", "--for", "99999999999999999999999999s"}, false, run_for},
    };
    TempDir dir;
    MakeDir(dir / "config");
    for (const RangeCase &c : cases) {
        RunResult r = RunHandset(c.args + std::vector<std::string>{"--config-dir", dir / "config",
                                                                   dir / "no-module.so"});
        std::string shown = c.args[c.args.size() - 2] + " " + c.args.back();
        if (c.taken) {
            EXPECT_EQ(r.exit_code, 1) << shown << "\n" << r.err;
            EXPECT_TRUE(Contains(r.err, "cannot read " + dir / "no-module.so")) << shown << "\n"
                                                                                << r.err;
        } else {
            EXPECT_EQ(r.exit_code, 2) << shown;
            EXPECT_TRUE(Contains(r.err, c.says)) << shown << "\n" << r.err;
        }
    }
}

// --- The trace beside standard output ------------------------------------------

// Standard output has one line per announcement wherever the trace goes,
// unless the trace goes there itself and shows them (as `announce` lines).
TEST(TraceBesideStandardOutput, TakesTheAnnouncementLinesOnlyWhenItGoesThere) {
    Folder folder;
    const std::string line = "10:45:00.500 10.wav 80.wav 40.wav 05.wav 90.wav";
    const std::string traced = "10:45:00.500 announce 10.wav 80.wav 40.wav 05.wav 90.wav";
    const struct {
        std::string trace, redirections;
        size_t lines, traced_lines;
    } cases[] = {
        {"--trace=" + folder.dir() / "trace.txt", "", 1, 0},
        {"--trace", "", 1, 0},
        {"--trace", "2>&1", 0, 1},
        {"--trace=/dev/stdout", "", 0, 1},
    };
    for (const auto &c : cases) {
        RunResult r = RunRedirected(c.redirections, {"--virtual", "--clock", "10:44:58", "--for",
                                                     "5s", "--config-dir", folder.path(), c.trace});
        std::string shown = c.trace + " " + c.redirections;
        ASSERT_EQ(r.exit_code, 0) << shown << ": " << r.err;
        EXPECT_EQ(LinesWith(r.out, line).size(), c.lines) << shown << ":\n" << r.out;
        EXPECT_EQ(LinesWith(r.out, traced).size(), c.traced_lines) << shown;
    }
}

// --- Standard descriptors closed ------------------------------------------------

// The wav output is the same bytes whichever of 0, 1 and 2 the handset was
// started without: no warning text and no module name in the samples. One
// recording is missing, so that there is a warning to write.
TEST(ClosedDescriptors, NeverTakeTheWavOutputsPlace) {
    Folder folder;
    unlink((folder.dir() / "sounds/05.wav").c_str());
    auto run = [&](const std::string &redirections, const std::string &wav) {
        return RunRedirected(redirections,
                             {"--virtual", "--clock", "10:44:58", "--for", "5s", "--config-dir",
                              folder.path(), "--audio", "wav:" + wav});
    };
    RunResult reference = run("", folder.dir() / "reference.wav");
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    ASSERT_TRUE(Contains(reference.err, "05.wav")) << "the missing file is warned about";
    const std::string expected = ReadFile(folder.dir() / "reference.wav");
    ASSERT_GT(expected.size(), 44u);
    for (const char *closed : {"<&-", ">&-", "2>&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
        std::string wav = folder.dir() / "closed.wav";
        RunResult r = run(closed, wav);
        EXPECT_EQ(r.exit_code, 0) << closed;
        EXPECT_EQ(ReadFile(wav), expected) << "with " << closed;
    }
}

// --- Output that cannot be written ----------------------------------------------

struct LostCase {
    const char *name;
    std::string redirections;
    std::vector<std::string> args;  // "DIR" stands for the configuration folder
    std::string says;
};
// Test names show the case's name, not the bytes of the struct.
void PrintTo(const LostCase &c, std::ostream *out) { *out << c.name; }

const LostCase kLostCases[] = {
    {"run_to_a_full_disk",
     ">/dev/full",
     {"--virtual", "--clock", "10:44:58", "--for", "5s", "--config-dir", "DIR"},
     "standard output could not be written (No space left on device): the module's name"},
    {"trace_to_a_full_disk",
     "",
     {"--virtual", "--clock", "10:44:58", "--for", "5s", "--config-dir", "DIR",
      "--trace=/dev/full"},
     "the trace could not be written whole to /dev/full (No space left on device)"},
    {"trace_on_a_full_standard_error",
     "2>/dev/full",
     {"--virtual", "--clock", "10:44:58", "--for", "5s", "--config-dir", "DIR", "--trace"},
     ""},  // nowhere to say it: the exit status alone
    {"check_to_a_full_disk",
     ">/dev/full",
     {"check", "--config-dir", "DIR"},
     "standard output could not be written (No space left on device): the check's report"},
    {"help_to_a_full_disk", ">/dev/full", {"--help"}, "the help is lost"},
};

class LostOutputTest : public ::testing::TestWithParam<LostCase> {};

// Exit status 3, and what was lost said on standard error.
TEST_P(LostOutputTest, IsSaidWithItsOwnExitStatus) {
    const LostCase &c = GetParam();
    Folder folder;
    std::vector<std::string> args = c.args;
    for (std::string &arg : args) {
        if (arg == "DIR") arg = folder.path();
    }
    RunResult r = RunRedirected(c.redirections, args);
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(LostOutput, LostOutputTest, ::testing::ValuesIn(kLostCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Bytes of the input in messages -----------------------------------------------

struct QuotedCase {
    const char *name;
    std::string line;     // the second line of a script
    std::string message;  // the error after "SOURCE:2: "
};
// Test names show the case's name, not the bytes of the struct.
void PrintTo(const QuotedCase &c, std::ostream *out) { *out << c.name; }

const QuotedCase kQuotedCases[] = {
    {"nul_in_a_key", std::string("10:45:00 key A\0B SHORT_PRESS", 28), "unknown key \"A\\x00B\""},
    {"escape_sequence_in_a_mode", "10:45:00 key STAR \x1b]0;owned\x07",
     "unknown mode \"\\x1b]0;owned\\x07\""},
    {"quote_and_backslash_in_an_event", "10:45:00 say\"\\hi",
     "unknown event \"say\\\"\\\\hi\" (expected key, silent, camera, reload or quit)"},
    {"control_byte_in_the_time",
     "\x01"
     "0:45:00 quit",
     "expected a time HH:MM:SS[.mmm] first, not \"\\x010:45:00\""},
    {"bytes_that_are_no_utf8_in_a_key", "10:45:00 key \xfe\xff\xc2\x9b SHORT_PRESS",
     "unknown key \"\\xfe\\xff\\xc2\\x9b\""},
    {"utf8_stands_as_it_is", "10:45:00 key \xd0\x9a\xd0\x9b SHORT_PRESS",
     "unknown key \"\xd0\x9a\xd0\x9b\""},
};

class QuotedInputTest : public ::testing::TestWithParam<QuotedCase> {};

// From a file and from standard input alike: the word in quotes, its
// non-printing bytes escaped, nothing cut at a NUL, the closing quote kept.
TEST_P(QuotedInputTest, ScriptErrorsEscapeWhatTheyQuote) {
    const QuotedCase &c = GetParam();
    Folder folder;
    const std::string script = "10:44:59 silent on\n" + c.line + "\n";
    WriteFile(folder.dir() / "bad.script", script);
    RunResult from_file = RunHandset(
        {"--virtual", "--config-dir", folder.path(), "--script", folder.dir() / "bad.script"});
    EXPECT_EQ(from_file.exit_code, 2);
    EXPECT_EQ(from_file.err,
              "handset: " + (folder.dir() / "bad.script") + ":2: " + c.message + "\n");
    SpawnOptions piped;
    piped.stdin_text = script;
    RunResult from_pipe =
        RunHandset({"--virtual", "--config-dir", folder.path(), "--script", "-"}, piped);
    EXPECT_EQ(from_pipe.exit_code, 2);
    EXPECT_EQ(from_pipe.err, "handset: standard input:2: " + c.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(Messages, QuotedInputTest, ::testing::ValuesIn(kQuotedCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A folder named as the script is refused, not run as an empty script.
TEST(ScriptFile, AFolderIsRefused) {
    Folder folder;
    RunResult r =
        RunHandset({"--virtual", "--config-dir", folder.path(), "--script", folder.path()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(Contains(r.err, "cannot read script " + folder.path() + ": Is a directory"))
        << r.err;
    EXPECT_EQ(r.out, "") << "nothing ran";
}

}  // namespace
}  // namespace reliability
