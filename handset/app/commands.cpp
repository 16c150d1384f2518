/*
 * Decides whether the first word of the command line is a command, and runs it through one table
 * that also supplies the usage, the help and the suggestions for mistyped names. RunCommand looks
 * the word up, answers --help from the row where the row has a text, and otherwise calls the row's
 * function with the remaining words. Commands for the resident clock share one function, which
 * sends them over the control socket. The rest serves a normal run: choosing the module loader,
 * printing versions and deciding on resident mode.
 */
#include "handset/app/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "handset/app/check_command.h"
#include "handset/app/first_run.h"
#include "handset/app/layout.h"
#include "handset/app/option_table.h"
#include "handset/app/say.h"
#include "handset/app/voice_command.h"
#include "handset/backends/arm/arm_module.h"
#include "handset/backends/native/native_loader.h"
#include "handset/check/module_view.h"
#include "handset/resident/control_socket.h"
#include "handset/resident/resident_clock.h"
#include "handset/services/exit_status.h"
#include "handset/services/text_services.h"

namespace handset {

namespace {

// Declared ahead because of a circle: RunControlCommand needs it, its body needs CommandTable, and
// the table's rows name RunControlCommand.
std::string UsageOf(const std::string &name);

// zandelorix key|silent|camera|status|quit: one command to the resident clock.
int RunControlCommand(const std::string &name, const std::vector<std::string> &args) {
    std::string line = name;
    for (const std::string &word : args) line += " " + word;
    ControlCommand command;
    std::string error;
    // Parsed here first so that a wrong command is reported as bad usage without a clock having to
    // run. The parsed form is not used further; the text line itself is what gets sent.
    if (!ParseControlCommand(line, command, error)) {
        return CommandUsage(name, error, UsageOf(name));
    }
    ControlPaths paths;
    std::string answer;
    if (!ControlPathsFromEnvironment(paths, error) ||
        !SendControlCommand(paths, line, answer, error)) {
        // The || skips sending when the paths could not be found, so error holds the reason of the
        // step that failed.
        return CommandFailed(name, error);
    }
    std::fputs(answer.c_str(), stdout);
    return 0;
}

// Rebuilds the argc and argv form that RunCheckCommand reads, with the command's name at index 0,
// which its loop skips.
int RunCheck(const std::string &name, const std::vector<std::string> &args) {
    std::vector<std::string> words = {name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // These pointers lead into the strings of words, so words must not grow or change from here
    // on. No null entry closes argv; the callee has to go by argc.
    for (std::string &word : words) argv.push_back(word.data());
    return RunCheckCommand(static_cast<int>(argv.size()), argv.data(), DefaultConfigDir());
}

int RunInit(const std::string &, const std::vector<std::string> &args) {
    return RunInitCommand(args);
}

int RunSay(const std::string &, const std::vector<std::string> &args) {
    return RunSayCommand(args);
}

int RunVoice(const std::string &, const std::vector<std::string> &args) {
    return RunVoiceCommand(args);
}

constexpr char kControlHelp[] =
    "It goes to the resident clock of this user through its control socket,\n"
    "$XDG_RUNTIME_DIR/zandelorix/socket, and its answer is shown. Exit status:\n"
    "0 done, 1 no clock answered (none runs, the socket is not this user's, no\n"
    "answer within 5 s) or it refused, 2 bad usage.\n";

// Every command, first on the line in place of a run: its name, its usage
// after the program's name, its line in the program's --help, its own
// --help (empty: the command answers that itself) and what runs it, given
// the words after its name. A new command is a new row.
struct CommandRow {
    const char *name;
    const char *usage;
    const char *summary;
    std::string help;
    // The name is passed as well because RunControlCommand serves several rows and puts it first
    // on the line it sends.
    int (*run)(const std::string &name, const std::vector<std::string> &args);
};

// Built on the first call and constant afterwards, so the row pointers that FindCommand hands out
// stay valid until the program ends. The row order is also the order of the commands in the
// program's help and in the list for an unknown command.
const std::vector<CommandRow> &CommandTable() {
    static const std::vector<CommandRow> table = {
        {"check", "check [--config-dir DIR]", "say what the module will make of DIR/Zandelorix.ini",
         "", RunCheck},
        {"init", kInitUsage, "write the example configuration",
         std::string("Writes the example configuration, speaking with the voice pack PACK\n"
                     "(default ") +
             kDefaultVoicePack +
             "), as DIR/Zandelorix.ini (default: $XDG_CONFIG_HOME/zandelorix, else\n"
             "~/.config/zandelorix). An existing file stays unless --force.\n"
             "Exit status: 0 written, 1 not written, 2 bad usage.\n",
         RunInit},
        {"say", kSayUsage, "speak a time once, to the audio device or a file", "", RunSay},
        {"voice", "voice [PACK] [--config-dir DIR]",
         "list the voice packs, or speak with PACK from now on", "", RunVoice},
        {"key", "key KEY MODE", "a key event for the resident clock",
         std::string("A key event for the resident clock's module, by name or 0x code\n"
                     "(key PLAY SHORT_PRESS, key 0x14 0x194); says what its hook answered.\n") +
             kControlHelp,
         RunControlCommand},
        {"silent", "silent on|off", "the resident clock's silent mode, by hand",
         std::string("Sets the resident clock's silent mode by hand, until one of its\n"
                     "sources (quiet hours, do-not-disturb) next changes.\n") +
             kControlHelp,
         RunControlCommand},
        {"camera", "camera on|off", "the resident clock's camera application, by hand",
         std::string("Opens or closes the resident clock's camera application by hand,\n"
                     "until a capture device is next opened or closed.\n") +
             kControlHelp,
         RunControlCommand},
        {"status", "status", "what the resident clock shows and will do",
         std::string("Shows the resident clock's clock, silent mode and camera and what set\n"
                     "them, quiet hours, the module, the last and the next announcement.\n") +
             kControlHelp,
         RunControlCommand},
        {"reload", "reload", "have the resident clock read its files again",
         std::string("Tells the resident clock to read its configuration folder again:\n"
                     "zandelorix.conf's settings apply from then on, and a Zandelorix.ini that\n"
                     "changed reaches the module as a restart would bring it, through its exit\n"
                     "combination and a new start. SIGHUP to the clock does the same. What\n"
                     "changed, and what zandelorix check warns about, is said here and in its\n"
                     "log. A file that is wrong is named with its line, and what it gave is\n"
                     "kept (exit status 1).\n") +
             kControlHelp,
         RunControlCommand},
        {"quit", "quit", "end the resident clock once it has had its say",
         std::string("Ends the resident clock once what it is saying has been said.\n") +
             kControlHelp,
         RunControlCommand},
    };
    return table;
}

// Only an exact match counts, case included; null means the word is no command.
const CommandRow *FindCommand(const std::string &name) {
    for (const CommandRow &row : CommandTable()) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

std::string UsageOf(const std::string &name) {
    const CommandRow *row = FindCommand(name);
    // A name without a row stands as its own usage.
    return row ? row->usage : name;
}

// Looks at every word, so key PLAY --help shows the help and sends no key event.
bool AsksForHelp(const std::vector<std::string> &args) {
    return std::find_if(args.begin(), args.end(), [](const std::string &arg) {
               return arg == "-h" || arg == "--help";
           }) != args.end();
}

// A first word that is no command, no option and no file, and has no dot
// or slash as a module's path would: a command mistyped.
bool MistypedCommand(const std::string &word) {
    // The stat call is relative to the working directory: chekc counts as mistyped unless
    // something of that name exists there, while ./chekc is left to be taken as a path.
    struct stat info;
    return !word.empty() && word[0] != '-' && word.find_first_of("./") == std::string::npos &&
           stat(word.c_str(), &info) != 0;
}

int UnknownCommand(const std::string &word) {
    std::vector<std::string> names;
    for (const CommandRow &row : CommandTable()) names.push_back(row.name);
    // Without a close enough name, the hint lists all the commands instead.
    std::optional<std::string> close = ClosestName(word, names);
    std::string list;
    // The separator is added only once the list has text, which gives "check, init, say" with no
    // leading comma.
    for (const std::string &name : names) list += (list.empty() ? "" : ", ") + name;
    std::string hint = close ? "did you mean " + *close + "?" : "the commands are " + list;
    std::fprintf(stderr, "%s: unknown command %s; %s\nTry '%s --help'.\n", ProgramName(),
                 Quote(word).c_str(), hint.c_str(), ProgramName());
    return kExitUsage;
}

}  // namespace

// For a command that was understood but could not be done; its status differs in meaning from
// CommandUsage, which is for words that make no valid command.
int CommandFailed(const std::string &command, const std::string &error) {
    std::fprintf(stderr, "%s %s: %s\n", ProgramName(), command.c_str(), error.c_str());
    return kExitFailed;
}

int CommandUsage(const std::string &command, const std::string &error, const std::string &usage) {
    std::fprintf(stderr, "%s %s: %s\nUsage: %s %s\n", ProgramName(), command.c_str(), error.c_str(),
                 ProgramName(), usage.c_str());
    return kExitUsage;
}

bool IsCommandName(const std::string &word) { return FindCommand(word) != nullptr; }

std::string CommandsUsageText() {
    std::string text = "Commands, first on the line in place of a run (each has --help):\n";
    for (const CommandRow &row : CommandTable()) {
        text += HelpEntry(std::string("  ") + row.usage, row.summary);
    }
    return text;
}

// An empty result means that the line holds no command and the caller should go on with a run; a
// number is the exit status of a command that has been dealt with.
std::optional<int> RunCommand(int argc, char **argv) {
    if (argc < 2) return std::nullopt;
    std::string name = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    const CommandRow *row = FindCommand(name);
    if (row == nullptr) {
        // Tested only after the lookup failed, so a file named like a command does not hide the
        // command.
        if (MistypedCommand(name)) return UnknownCommand(name);
        return std::nullopt;
    }
    // Rows with an empty help text get --help passed on among their arguments and answer it
    // themselves.
    if (!row->help.empty() && AsksForHelp(args)) {
        std::printf("Usage: %s %s\n%s", ProgramName(), row->usage, row->help.c_str());
        return 0;
    }
    return row->run(name, args);
}

// The file itself decides between the ARM backend and the native one, not an option. On failure
// the result is null and error says why.
std::unique_ptr<ModuleBackend> LoadModule(const std::string &path, Handset &handset,
                                          std::string &error) {
    if (arm::IsArmImageFile(path)) return arm::ArmModule::Load(path, handset, error);
    return NativeModule::Load(path, handset, error);
}

int PrintVersion(const std::string &module_path) {
    // Printed before the module is loaded, so the program's own version appears even when loading
    // fails and the status is kExitFailed.
    std::printf("%s %s\n", ProgramName(), ZANDELORIX_VERSION);
    std::string path = module_path.empty() ? DefaultModulePath() : module_path;
    // Loaded only to read its header: main is never called.
    HandsetClock clock(0, true);
    // The locals are destroyed in reverse order, so the module goes before the handset it was
    // loaded with, and the handset before the clock, trace and sounds it was built from.
    Trace trace(nullptr);
    Warn quiet = [](const std::string &) {};
    std::string error;
    // The null output keeps a version query away from the audio device, and quiet drops the
    // warnings.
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

// Without the forced option, each of the conditions has to hold: a start with standard input from
// /dev/null and none of these options gives true, the same start from a terminal gives false.
bool ResidentModeWanted(const Options &options) {
    if (options.resident.forced) return true;
    // A front end asked for by name means a person is at it.
    return !options.script && !options.is_virtual && !options.run_for && !options.front_end &&
           !isatty(STDIN_FILENO);
}

}  // namespace handset
