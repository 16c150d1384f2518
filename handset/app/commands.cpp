#include "handset/app/commands.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "handset/app/first_run.h"
#include "handset/app/layout.h"
#include "handset/app/voice_command.h"
#include "handset/backends/arm/arm_module.h"
#include "handset/backends/native/native_loader.h"
#include "handset/check/module_view.h"
#include "handset/resident/control_socket.h"
#include "handset/resident/resident_clock.h"
#include "handset/services/blocks.h"
#include "handset/services/read_file.h"

extern char **environ;

namespace handset {

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Fail(const std::string &command, const std::string &error) {
    std::fprintf(stderr, "%s %s: %s\n", ProgramName(), command.c_str(), error.c_str());
    return kExitFailed;
}

int Usage(const std::string &command, const std::string &error, const std::string &usage) {
    std::fprintf(stderr, "%s %s: %s\nUsage: %s %s\n", ProgramName(), command.c_str(), error.c_str(),
                 ProgramName(), usage.c_str());
    return kExitUsage;
}

// A folder under the temporary folder, removed with what it holds.
class ScratchDir {
public:
    ScratchDir() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/zandelorix-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Runs this program again with `args`; its standard output comes back in
// `out`, its standard error goes where ours goes. Its exit status.
int RunSelf(const std::vector<std::string> &args, std::string &out) {
    std::vector<std::string> argv_text = {program_invocation_name};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return kExitFailed;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    std::string program = ProgramPath();
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return kExitFailed;
    }
    char chunk[4096];
    for (;;) {
        ssize_t n = read(pipe_fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(chunk, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : kExitFailed;
}

std::string Hex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

// Why the module cannot speak on its play combination, or "".
std::string PlayCombinationProblem(const ModuleView &view, const std::string &path) {
    if (view.play_key == 0 && view.play_mode == 0) {
        return path + " gives no play combination: set [PlayKey] and [PlayKeyMode]";
    }
    if (view.play_key == view.exit_key && view.play_mode == view.exit_mode) {
        return path + ": the play combination ([PlayKey], [PlayKeyMode]) is the exit "
                      "combination ([ExitKey], [ExitKeyMode]), which unloads the module first";
    }
    return "";
}

constexpr char kSayUsage[] = "say [HH:MM] [--voice PACK] [--to FILE.wav] [--config-dir DIR]";

// zandelorix say: the module loaded with the configuration, given its play
// combination once at HH:MM, and left when the announcement has played.
int RunSayCommand(const std::vector<std::string> &args) {
    std::optional<int64_t> at;
    std::optional<std::string> voice, to, given_dir;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        bool has_value = i + 1 < args.size();
        if (arg == "-h" || arg == "--help") {
            std::printf("Usage: %s %s\n"
                        "Speaks the time HH:MM (default: now) once, through the module with the\n"
                        "configuration of DIR, to the audio device or to FILE.wav. --voice takes\n"
                        "the installed voice pack PACK (ru, ru-espeak, uk, en) instead of [SoundPath].\n",
                        ProgramName(), kSayUsage);
            return 0;
        } else if ((arg == "--voice" || arg == "--to" || arg == "--config-dir") && !has_value) {
            return Usage("say", arg + " needs a value", kSayUsage);
        } else if (arg == "--voice") {
            voice = args[++i];
        } else if (arg == "--to") {
            to = args[++i];
        } else if (arg == "--config-dir") {
            given_dir = args[++i];
        } else if (!at && arg.size() == 5 && ParseClockTime(arg, false)) {
            at = ParseClockTime(arg, false);
        } else {
            return Usage("say", "unexpected argument '" + arg + "' (a time is HH:MM)", kSayUsage);
        }
    }
    if (!at) at = HandsetClock::LocalTimeOfDayMs() / 60000 * 60000;
    Layout layout = FindLayout();
    std::string pack;
    if (voice) {
        pack = VoicePackDir(layout, *voice);
        if (pack.empty()) return Usage("say", NoVoicePackText(layout, *voice), kSayUsage);
    }
    std::string dir, error;
    if (!PrepareConfigDir(given_dir, dir, error)) return Usage("say", error, kSayUsage);
    std::string path = dir + "/Zandelorix.ini", text;
    FileReading reading = ReadRegularFile(path, kMaxConfigBytes, text, error);
    if (reading == FileReading::TooLarge) {
        error += ", more than the " + std::to_string(kMaxConfigBytes) + " the module can be given";
    }
    if (reading != FileReading::Read) return Fail("say", "cannot read " + path + ": " + error);
    ModuleView view = ReadModuleView(text);
    std::string problem = PlayCombinationProblem(view, path);
    if (!problem.empty()) return Fail("say", problem);

    ScratchDir scratch;
    if (scratch.path().empty()) return Fail("say", "cannot make a temporary folder");
    std::string run_dir = dir;
    if (voice) {
        run_dir = scratch.path();
        std::ofstream(run_dir + "/Zandelorix.ini", std::ios::binary) << WithSoundPath(text, pack);
    }
    std::string minute = FormatClock(*at).substr(0, 5);
    std::string script = scratch.path() + "/say.script";
    std::ofstream(script) << minute << ":00.500 key " << Hex(view.play_key) << " "
                          << Hex(view.play_mode) << "\n"
                          << minute << ":00.500 quit\n";
    std::vector<std::string> run = {"--clock", minute + ":00", "--config-dir", run_dir,
                                    "--script", script, "--audio", to ? "wav:" + *to : "auto"};
    if (to) run.push_back("--virtual");
    std::string out;
    int status = RunSelf(run, out);
    if (status != 0) return status;
    // The announcement's line: "HH:MM:00.500 20.wav 03.wav ..." (a few
    // milliseconds later on a clock that keeps time).
    std::istringstream lines(out);
    std::string line, said;
    while (std::getline(lines, line)) {
        size_t blank = line.find(' ');
        if (blank == 12 && ParseClockTime(line.substr(0, blank), true)) said = line.substr(13);
    }
    if (said.empty()) return Fail("say", "the module said nothing on its play combination");
    std::printf("%s %s%s\n", minute.c_str(), said.c_str(), to ? (" -> " + *to).c_str() : "");
    return 0;
}

constexpr char kReloadUsage[] = "reload";

// zandelorix reload [--help]
int ReloadHelp() {
    std::printf("Usage: %s %s\n"
                "Tells the resident clock to read its configuration folder again:\n"
                "zandelorix.conf's settings apply from then on, and a Zandelorix.ini that\n"
                "changed reaches the module as a restart would bring it, through its exit\n"
                "combination and a new start. SIGHUP to the clock does the same. What\n"
                "changed, and what zandelorix check warns about, is said here and in its log.\n"
                "Exit status: 0 done; 1 not running, or a file was wrong and what it\n"
                "gave is kept (the line is named); 2 bad usage.\n",
                ProgramName(), kReloadUsage);
    return 0;
}

// zandelorix key|silent|camera|status|reload|quit: one command to the
// resident clock.
int RunControlCommand(const std::vector<std::string> &words) {
    if (words[0] == "reload" && words.size() == 2 && (words[1] == "--help" || words[1] == "-h")) {
        return ReloadHelp();
    }
    std::string line;
    for (const std::string &word : words) line += (line.empty() ? "" : " ") + word;
    ControlCommand command;
    std::string error;
    if (!ParseControlCommand(line, command, error)) {
        return Usage(words[0], error,
                     "key KEY MODE | silent on|off | camera on|off | status | reload | quit");
    }
    ControlPaths paths;
    std::string answer;
    if (!ControlPathsFromEnvironment(paths, error) ||
        !SendControlCommand(paths, line, answer, error)) {
        return Fail(words[0], error);
    }
    std::fputs(answer.c_str(), stdout);
    return 0;
}

}  // namespace

bool IsCommandName(const std::string &word) {
    for (const char *command : {"check", "init", "say", "voice", "key", "silent", "camera", "status",
                                "reload", "quit"}) {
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
    if (command == "voice") return RunVoiceCommand(rest);
    if (command == "key" || command == "silent" || command == "camera" || command == "status" ||
        command == "reload" || command == "quit") {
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
