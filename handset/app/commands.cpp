#include "handset/app/commands.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "handset/app/first_run.h"
#include "handset/app/say.h"
#include "handset/backends/arm/arm_module.h"
#include "handset/backends/native/native_loader.h"
#include "handset/resident/control_socket.h"
#include "handset/resident/resident_clock.h"

namespace handset {

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// zandelorix key|silent|camera|status|quit: one command to the resident clock.
int RunControlCommand(const std::vector<std::string> &words) {
    std::string line;
    for (const std::string &word : words) line += (line.empty() ? "" : " ") + word;
    ControlCommand command;
    std::string error;
    if (!ParseControlCommand(line, command, error)) {
        return CommandUsage(words[0], error,
                            "key KEY MODE | silent on|off | camera on|off | status | quit");
    }
    ControlPaths paths;
    std::string answer;
    if (!ControlPathsFromEnvironment(paths, error) ||
        !SendControlCommand(paths, line, answer, error)) {
        return CommandFailed(words[0], error);
    }
    std::fputs(answer.c_str(), stdout);
    return 0;
}

}  // namespace

int CommandFailed(const std::string &command, const std::string &error) {
    std::fprintf(stderr, "%s %s: %s\n", ProgramName(), command.c_str(), error.c_str());
    return kExitFailed;
}

int CommandUsage(const std::string &command, const std::string &error, const std::string &usage) {
    std::fprintf(stderr, "%s %s: %s\nUsage: %s %s\n", ProgramName(), command.c_str(), error.c_str(),
                 ProgramName(), usage.c_str());
    return kExitUsage;
}

bool IsCommandName(const std::string &word) {
    for (const char *command : {"check", "init", "say", "key", "silent", "camera", "status", "quit"}) {
        if (word == command) return true;
    }
    return false;
}

std::optional<int> RunCommand(int argc, char **argv) {
    if (argc < 2) return std::nullopt;
    std::string command = argv[1];
    std::vector<std::string> rest(argv + 2, argv + argc);
    if (command == "init") return RunInitCommand(rest);
    if (command == "say") return RunSayCommand(rest);
    if (command == "key" || command == "silent" || command == "camera" || command == "status" ||
        command == "quit") {
        return RunControlCommand(std::vector<std::string>(argv + 1, argv + argc));
    }
    return std::nullopt;
}

std::unique_ptr<ModuleBackend> LoadModule(const std::string &path, Handset &handset,
                                          std::string &error) {
    if (arm::IsArmImageFile(path)) return arm::ArmModule::Load(path, handset, error);
    return NativeModule::Load(path, handset, error);
}

int PrintVersion(const std::string &module_path) {
    std::printf("%s %s\n", ProgramName(), ZANDELORIX_VERSION);
    std::string path = module_path.empty() ? DefaultModulePath() : module_path;
    // Loaded only to read its header: main is never called.
    HandsetClock clock(0, true);
    Trace trace(nullptr);
    Warn quiet = [](const std::string &) {};
    std::string error;
    SoundQueue sounds(OpenAudioOutput("null", quiet, error), quiet);
    Handset handset(clock, trace, sounds, {"/", false, false}, quiet);
    std::unique_ptr<ModuleBackend> module = LoadModule(path, handset, error);
    if (!module) {
        std::fprintf(stderr, "%s: %s\n", ProgramName(), error.c_str());
        return kExitFailed;
    }
    std::printf("module %s (%s)\n", module->Name().c_str(), path.c_str());
    module->Unload();
    return 0;
}

bool ResidentModeWanted(const Options &options) {
    if (options.resident.forced) return true;
    // A front end asked for by name means a person is at it.
    return !options.script && !options.is_virtual && !options.run_for && !options.front_end &&
           !isatty(STDIN_FILENO);
}

}  // namespace handset
