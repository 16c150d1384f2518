// Files that hung the handset, were read without bound or left it silently
// on its defaults, given to the real handset: as Zandelorix.ini to a run of
// the native module, of the ARM image and to `handset check`, and as the
// module itself. Each must end (a time-out only bounds a failure), say what
// it found, and read no more than the module could be given.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/handset_runner.h"

namespace reliability {
using namespace harness;
namespace {

constexpr int kTimeoutMs = 120000;

const std::string kKeys =
    "[PlayKey] STAR\n[PlayKeyMode] SHORT_PRESS\n[ExitKey] DIEZ\n[ExitKeyMode] LONG_PRESS\n"
    "[SoundPath] sounds\n[SoundsExtention] wav\n[AutoPlayTime] 15\n[DelayTime] 20\n";

void Sparse(const std::string &path, off_t size, const std::string &start = "") {
    WriteFile(path, start);
    ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
}

enum class Given { Native, Arm, Check, AsModule };

struct Expect {
    Given to;
    int exit_code;
    std::string said;  // on standard error or output
};

struct FileCase {
    const char *name;
    // Makes `config`/Zandelorix.ini, or `module` for AsModule.
    std::function<void(const std::string &config, const std::string &module)> setup;
    std::vector<Expect> expect;
};

const std::string kNoRegularFile = "is no regular file (a pipe, a device or a socket)";

const FileCase kCases[] = {
    {"fifo_as_the_configuration",
     [](const std::string &config, const std::string &) {
         ASSERT_EQ(mkfifo((config + "/Zandelorix.ini").c_str(), 0600), 0);
     },
     {{Given::Native, 0, "Zandelorix.ini " + kNoRegularFile + ": the module keeps its defaults"},
      {Given::Arm, 0, "Zandelorix.ini " + kNoRegularFile + ": the module keeps its defaults"},
      {Given::Check, 2, "Zandelorix.ini: it " + kNoRegularFile}}},
    {"dev_zero_as_the_configuration",
     [](const std::string &config, const std::string &) {
         ASSERT_EQ(symlink("/dev/zero", (config + "/Zandelorix.ini").c_str()), 0);
     },
     {{Given::Native, 0, kNoRegularFile}, {Given::Check, 2, kNoRegularFile.substr(3)}}},
    {"sparse_two_gibibytes",
     [](const std::string &config, const std::string &) {
         Sparse(config + "/Zandelorix.ini", off_t{2} << 30, kKeys);
     },
     {{Given::Native, 0,
       "Zandelorix.ini is 2147483648 bytes, too large for the module, which reads it into one "
       "block of the handset's memory, at most 268435456 bytes with its terminator: it keeps "
       "every setting at its default"},
      {Given::Arm, 0, "Zandelorix.ini is 2147483648 bytes, too large for the module"},
      {Given::Check, 1,
       "Zandelorix.ini is 2147483648 bytes, more than the 268435455 the module can be given"}}},
    {"over_the_block_limit",
     [](const std::string &config, const std::string &) {
         Sparse(config + "/Zandelorix.ini", off_t{300} << 20, kKeys);
     },
     {{Given::Native, 0, "Zandelorix.ini is 314572800 bytes, too large for the module"},
      {Given::Arm, 0, "Zandelorix.ini is 314572800 bytes, too large for the module"},
      {Given::Check, 1, "natively and on the ARM CPU it keeps every setting at its default"}}},
    // Read natively; more than the ARM CPU's heap holds beside the image.
    {"sixteen_mebibytes",
     [](const std::string &config, const std::string &) {
         Sparse(config + "/Zandelorix.ini", off_t{16} << 20, kKeys);
     },
     {{Given::Native, 0, "10:45:00.500 10.wav 80.wav 40.wav 05.wav 90.wav"},
      {Given::Arm, 0,
       "Zandelorix.ini is 16777216 bytes, too large for the module, which reads it into one "
       "block of the ARM CPU's heap of 15 MiB"},
      {Given::Check, 1,
       "Zandelorix.ini is 16777216 bytes: on the handset's ARM CPU the module reads it into "
       "one block of a 15 MiB heap"}}},
    {"fifo_as_the_module",
     [](const std::string &, const std::string &module) {
         ASSERT_EQ(mkfifo(module.c_str(), 0600), 0);
     },
     {{Given::AsModule, 1, "module.so is no Zandelorix module: it " + kNoRegularFile}}},
    // Refused by its size, before a byte of it is read.
    {"module_of_a_gibibyte",
     [](const std::string &, const std::string &module) { Sparse(module, off_t{1} << 30); },
     {{Given::AsModule, 1,
       "module.so is no Zandelorix module: the file is 1073741824 bytes, and the handset reads "
       "module files of at most 67108864"}}},
};

void PrintTo(const FileCase &c, std::ostream *out) { *out << c.name; }

class FileFaultTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileFaultTest, EndsAndSaysWhatItFound) {
    const FileCase &c = GetParam();
    TempDir dir;
    std::string config = dir / "config", module = dir / "module.so";
    MakeDir(config);
    MakeSoundFolder(config + "/sounds");
    c.setup(config, module);
    for (const Expect &e : c.expect) {
        if (e.to == Given::Arm && std::string(ZX_ARM_IMAGE).empty()) continue;
        std::vector<std::string> args = {"--virtual",    "--clock", "10:44:58", "--for", "3s",
                                         "--config-dir", config,    "--audio",  "null"};
        switch (e.to) {
            case Given::Native: args.push_back(ZX_NATIVE_MODULE); break;
            case Given::Arm: args.push_back(ZX_ARM_IMAGE); break;
            case Given::Check: args = {"check", "--config-dir", config}; break;
            case Given::AsModule: args.push_back(module); break;
        }
        SpawnOptions options;
        options.timeout_ms = kTimeoutMs;
        RunResult run = RunHandset(args, options);
        std::string shown = args.back() + ":\n" + run.out + run.err;
        EXPECT_FALSE(run.timed_out) << shown;
        EXPECT_EQ(run.exit_code, e.exit_code) << shown;
        EXPECT_NE((run.out + run.err).find(e.said), std::string::npos) << shown;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FileFaultTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// What `handset check` shows of a file: bytes that would reach the terminal
// as escape sequences escaped, a NUL named, an unreadable recording named,
// pauses past what the handset plays, a huge unknown key said in short.
struct CheckCase {
    const char *name;
    std::string ini;  // after the keys
    std::string said;
    std::string never;  // a byte or text the report must not hold
};

const CheckCase kCheckCases[] = {
    {"escape_sequences",
     "[Ch\x1b[2J\x07"
     "eck] on\n[CheckNoSound] \x1b]0;owned\x07"
     "on\n",
     "\"[Ch\\x1b[2J\\x07eck]\" is no key the module reads", "\x1b"},
    {"nul_byte", std::string("[CheckNoSound] on\n\0[CheckCameraBook] on\n", 38),
     "line 2: a NUL byte (byte 19 of the file) ends the text the module reads",
     "[CheckCameraBook] has no value"},
    {"pause_that_wraps", "[DelayTime] 4294967416\n",
     "\"4294967416\" is larger than the module's numbers go: it reads it as 120", "All well"},
    {"pause_past_thirty_seconds", "[DelayTime] 45000\n",
     "a pause of 45 s after each piece, longer than the 30 s the handset pauses at most",
     "All well"},
    {"key_of_ten_megabytes", "[" + std::string(10 << 20, 'k') + "] 1\n",
     "kkk... is no key the module reads", std::string(1000, 'k')},
};

void PrintTo(const CheckCase &c, std::ostream *out) { *out << c.name; }

class CheckFaultTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckFaultTest, SaysWhatItIsInShortAndEscaped) {
    const CheckCase &c = GetParam();
    TempDir dir;
    MakeSoundFolder(dir / "sounds");
    // The first DelayTime given counts: the case's own stands first.
    WriteFile(dir / "Zandelorix.ini", c.ini + kKeys);
    SpawnOptions options;
    options.timeout_ms = kTimeoutMs;
    RunResult run = RunHandset({"check", "--config-dir", dir.path()}, options);
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(c.never), std::string::npos) << run.out.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(Check, CheckFaultTest, ::testing::ValuesIn(kCheckCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A recording the handset may not read is named. Root reads any file
// whatever its mode, so as root the check runs as the user nobody.
TEST(CheckPermission, AnUnreadableRecordingIsNamed) {
    TempDir dir;
    MakeSoundFolder(dir / "sounds");
    WriteFile(dir / "Zandelorix.ini", kKeys);
    chmod((dir / "sounds/07.wav").c_str(), 0);
    for (const std::string &path : {dir.path(), dir / "sounds"}) chmod(path.c_str(), 0755);
    for (const std::string &file : {dir / "Zandelorix.ini"}) chmod(file.c_str(), 0644);
    SpawnOptions options;
    if (geteuid() == 0) options.run_as = 65534;
    RunResult run = RunHandset({"check", "--config-dir", dir.path()}, options);
    if (run.exit_code == 127) GTEST_SKIP() << "cannot run as nobody: " << run.err;
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("07.wav cannot be opened: Permission denied"), std::string::npos)
        << run.out;
}

}  // namespace
}  // namespace reliability
