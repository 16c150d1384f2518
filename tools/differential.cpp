// handset-differential: the handset run twice, with the native module and
// with the ARM image of the same sources, for end-to-end tests.
//
// It takes the handset's own arguments. When they name the native module,
// it runs the handset once as given and once with the ARM image instead
// (its trace and wav output going to files of their own), and compares the
// two runs: exit code, standard output, standard error, trace and wav
// output must be the same but for addresses and the module's path. It then
// hands on what the native run gave, so a test judges that as usual; when
// the runs differ it says where on standard error and exits with 70.
// Arguments without the native module run once, as given.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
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

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Standard input, read once, goes to both runs.
    std::string input;
    if (!isatty(STDIN_FILENO)) {
        input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }

    harness::RunResult native = Spawn(args, input);
    size_t module = args.size();
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == ZX_NATIVE_MODULE) module = i;
    }
    std::string differences;
    if (module < args.size()) {
        std::vector<std::string> arm_args = args;
        arm_args[module] = ZX_ARM_IMAGE;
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
                if (arm_file != native_files[i]) differences += files[i].path + ": the audio differs\n";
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
