// handset-differential: the handset run twice, with the native module and
// with the ARM image of the same sources, for end-to-end tests.
//
// It takes the handset's own arguments. When they name the native module,
// or no module, so that the handset loads the native one beside it, it runs
// the handset once as given and once with the ARM image instead (its trace
// and wav output going to files of their own), and compares the two runs:
// exit code, standard output, standard error, trace and wav output must be
// the same but for addresses and the module's path. It then hands on what
// the native run gave, so a test judges that as usual; when the runs
// differ it says where on standard error and exits with 70. A command
// (check, init, ...) or another module file runs once, as given.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/handset_runner.h"
#include "tools/trace_compare.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRunsDiffer = 70;

// The handset run with `args`, standard input `input`: its exit code as a
// shell gives it (128 plus the signal that ended it) and its output.
harness::RunResult Spawn(const std::vector<std::string> &args, const std::string &input) {
    harness::SpawnOptions options;
    options.program = ZX_REAL_HANDSET;
    options.stdin_text = input;
    harness::RunResult run = harness::RunHandset(args, options);
    if (run.signal != 0) run.exit_code = 128 + run.signal;
    return run;
}

// Files a run writes, named in its arguments: --trace=FILE and wav:FILE.
struct OutputFile {
    size_t arg;
    std::string prefix;  // what stands before the path in that argument
    std::string path;
};

std::vector<OutputFile> OutputFiles(const std::vector<std::string> &args) {
    std::vector<OutputFile> files;
    for (size_t i = 0; i < args.size(); ++i) {
        for (const std::string prefix : {"--trace=", "wav:", "--audio=wav:"}) {
            if (args[i].rfind(prefix, 0) == 0 && args[i].size() > prefix.size()) {
                files.push_back({i, prefix, args[i].substr(prefix.size())});
                break;
            }
        }
    }
    return files;
}

// Paths the ARM run was given in place of the native run's.
using Renames = std::vector<std::pair<std::string, std::string>>;

std::string Normalised(const std::string &text, const Renames &renames) {
    std::string same = text;
    for (const auto &[arm, native] : renames) {
        for (size_t at = same.find(arm); at != std::string::npos;
             at = same.find(arm, at + native.size())) {
            same.replace(at, arm.size(), native);
        }
    }
    return handset::arm::WithoutAddresses(same);
}

// "" when equal, else the first line that differs.
std::string FirstDifference(const std::string &native, const std::string &arm,
                            const Renames &renames) {
    std::string a = Normalised(native, {}), b = Normalised(arm, renames);
    if (a == b) return "";
    std::istringstream in_a(a), in_b(b);
    std::string line_a, line_b;
    for (int line = 1;; ++line) {
        bool more_a = bool(std::getline(in_a, line_a));
        bool more_b = bool(std::getline(in_b, line_b));
        if (!more_a && !more_b) return "they differ in line endings";
        if (!more_a) line_a = "(end)";
        if (!more_b) line_b = "(end)";
        if (line_a != line_b || !more_a || !more_b) {
            return "line " + std::to_string(line) + ":\n  native: " + line_a +
                   "\n  ARM:    " + line_b;
        }
    }
}

// The handset's options that take the next argument as their value, from
// its own --help ("  --clock HH:MM[:SS]   ..."), so that the list keeps up.
std::set<std::string> OptionsWithValue() {
    std::set<std::string> options;
    std::istringstream help(Spawn({"--help"}, "").out);
    for (std::string line; std::getline(help, line);) {
        if (line.rfind("  --", 0) != 0) continue;
        size_t end = line.find(' ', 2);
        if (end != std::string::npos && end + 1 < line.size() &&
            std::isupper(static_cast<unsigned char>(line[end + 1]))) {
            options.insert(line.substr(2, end - 2));
        }
    }
    return options;
}

const std::set<std::string> kCommands = {"check",  "init",   "say",    "key",
                                         "silent", "camera", "status", "quit"};

// Where the module argument stands in `args`: its index, args.size() when
// there is none (the handset takes the one beside it), nullopt for a
// command, which loads none.
std::optional<size_t> ModuleArgument(const std::vector<std::string> &args) {
    if (!args.empty() && kCommands.count(args[0]) != 0) return std::nullopt;
    std::set<std::string> with_value = OptionsWithValue();
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i].size() > 1 && args[i][0] == '-') {
            if (with_value.count(args[i]) != 0) ++i;
            continue;
        }
        return i;
    }
    return args.size();
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Standard input, read once, goes to both runs.
    std::string input;
    if (!isatty(STDIN_FILENO)) {
        input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }

    harness::RunResult native = Spawn(args, input);
    std::optional<size_t> module = ModuleArgument(args);
    bool native_module = module && (*module == args.size() || args[*module] == ZX_NATIVE_MODULE);
    std::string differences;
    if (native_module) {
        std::vector<std::string> arm_args = args;
        if (*module == args.size()) {
            arm_args.push_back(ZX_ARM_IMAGE);
        } else {
            arm_args[*module] = ZX_ARM_IMAGE;
        }
        std::vector<OutputFile> files = OutputFiles(args);
        std::vector<std::string> native_files;
        Renames renames;
        for (const OutputFile &file : files) {
            native_files.push_back(harness::ReadFile(file.path));
            arm_args[file.arg] = file.prefix + file.path + ".arm";
            renames.push_back({file.path + ".arm", file.path});
        }
        renames.push_back({ZX_ARM_IMAGE, ZX_NATIVE_MODULE});
        harness::RunResult arm = Spawn(arm_args, input);
        auto compare = [&](const std::string &what, const std::string &a, const std::string &b) {
            std::string difference = FirstDifference(a, b, renames);
            if (!difference.empty()) differences += what + ", " + difference + "\n";
        };
        if (native.exit_code != arm.exit_code) {
            differences += "exit code: native " + std::to_string(native.exit_code) + ", ARM " +
                           std::to_string(arm.exit_code) + "\n";
        }
        compare("standard output", native.out, arm.out);
        compare("standard error", native.err, arm.err);
        for (size_t i = 0; i < files.size(); ++i) {
            std::string arm_path = files[i].path + ".arm";
            std::string arm_file = harness::ReadFile(arm_path);
            fs::remove(arm_path);
            if (files[i].prefix.find("wav:") != std::string::npos) {
                if (arm_file != native_files[i])
                    differences += files[i].path + ": the audio differs\n";
            } else {
                compare(files[i].path, native_files[i], arm_file);
            }
        }
    }

    std::fwrite(native.out.data(), 1, native.out.size(), stdout);
    std::fwrite(native.err.data(), 1, native.err.size(), stderr);
    if (!differences.empty()) {
        std::fprintf(stderr, "handset-differential: the native and ARM runs differ:\n%s",
                     differences.c_str());
        return kRunsDiffer;
    }
    return native.exit_code;
}
