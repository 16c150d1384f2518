#include "handset/app/options.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include "handset/app/commands.h"
#include "handset/app/layout.h"
#include "handset/app/resident_args.h"
#include "handset/check/module_view.h"
#include "handset/loop/volume.h"
#include "handset/services/clock.h"
#include "handset/services/text_services.h"

namespace handset {

// The program's name as it was started: handset in the build tree,
// zandelorix once installed.
std::string UsageText() {
    const std::string name = ProgramName();
    return "Usage: " + name + R"( [OPTIONS] [MODULE]

Loads the Zandelorix module (by default the zandelorix.so of this program),
gives it the handset's services and runs it on the handset clock.

Clock:
  --clock HH:MM[:SS]   start a simulated clock at this time (default: the
                       local time, followed in real time)
  --speed N            run the clock N times faster than real time
                       (from 0.01 to 1000000)
  --virtual            run simulated time as fast as the machine allows:
                       timers, pauses and sounds advance it, nothing waits
  --for DURATION       stop after this much handset time: 90s, 15m, 24h, 500ms,
                       7d; at most 365 days
Handset:
  --config-dir DIR     folder 22, which holds Zandelorix.ini and the handset's
                       own settings, zandelorix.conf, whose lines are these
                       options without their dashes, under the command
                       line's (default: $XDG_CONFIG_HOME/zandelorix or
                       ~/.config/zandelorix)
  --silent             start in silent mode
  --camera             start with the camera application open
  --audio OUTPUT       auto, sdl, null or wav:FILE (default: auto in real
                       time, null with --virtual or --speed)
  --volume N           start at volume N, 0 to 10 (default: the one the
                       volume keys last set, else zandelorix.conf's, else 10)
Events and output:
  --script FILE        events to deliver, one a line ("-": standard input,
                       each line delivered as it comes):
                         HH:MM:SS[.mmm] key KEY MODE   (names or 0x codes)
                         HH:MM:SS[.mmm] silent on|off
                         HH:MM:SS[.mmm] camera on|off
                         HH:MM:SS[.mmm] reload   (both files read again)
                         HH:MM:SS[.mmm] quit
  --trace[=FILE]       trace every service call (to standard error, or FILE);
                       without it one line per announcement goes to stdout
  -h, --help           show this help
Front end:
  --window             the handset in a window: its screen, a keypad to click
                       and hold, the keyboard (default where DISPLAY or
                       WAYLAND_DISPLAY is set)
  --terminal           the keyboard of this terminal and a status area
  --long-press TIME    how long a window key is held for LONG_PRESS (600ms)
  --repeat TIME        REPEAT after that, every TIME while held (200ms)
  --screenshot FILE    F12 in the window writes it to FILE (BMP)
)" + ResidentUsageText() + R"(Testing:
  --fault PLAN         inject faults into the handset's own services, named
                       and separated by commas: mem-alloc-fails (MemAlloc
                       gives null), file-status-fails (FileStatus gives -1),
                       file-read-short (FileRead reads half the bytes asked)

In the window, a key held gives SHORT_PRESS, LONG_PRESS, REPEAT and its
release; closing the window quits. At a terminal, without --script or
--virtual, the keyboard is the keypad (Ctrl-Z suspends as usual):
Space or p PLAY, the arrows, Enter, Esc, Backspace DEL, F1 F2 the soft keys,
* #, 0 to 9 and more (see README.md). A tap gives SHORT_PRESS, SHORT_RELEASE;
a held key SHORT_PRESS, LONG_PRESS, REPEAT while held, LONG_RELEASE.
s toggles silent mode, c the camera; Ctrl-C quits. A status area shows the
clock, the last key event, what is being said and the next announcement.

)" + CommandsUsageText() + R"(
Exit status: 0 normal, 1 the module could not be loaded or run,
2 bad usage or a bad script, 3 output lost: standard output or the trace
could not be written whole (a full disk), as said on standard error.
)";
}

namespace {

// A clock from a hundred times slower than real time (a handset second
// in 100 s) to a million times faster (a day in 86 ms).
constexpr double kMinSpeed = 0.01;
constexpr double kMaxSpeed = 1e6;
// The longest run --for takes, in whatever unit it is written.
constexpr int64_t kMaxRunForMs = 365 * kMsPerDay;

bool ParseSpeed(const std::string &text, double &speed) {
    char *end = nullptr;
    speed = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && speed >= kMinSpeed && speed <= kMaxSpeed;
}

// The long options, as the help names them.
std::vector<std::string> OptionNames() {
    std::vector<std::string> names;
    const std::string usage = UsageText();
    for (size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at)) {
        size_t end = at + 2;
        while (end < usage.size() && (std::islower(static_cast<unsigned char>(usage[end])) ||
                                      usage[end] == '-')) {
            ++end;
        }
        std::string name = usage.substr(at, end - at);
        if (name.size() > 2 && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
        at = end;
    }
    return names;
}

std::string UnknownOption(const std::string &arg) {
    std::optional<std::string> close = ClosestName(arg, OptionNames());
    return "unknown option " + arg + (close ? "; did you mean " + *close + "?" : "");
}

bool ValidAudio(const std::string &choice) {
    return choice == "auto" || choice == "sdl" || choice == "null" ||
           (choice.rfind("wav:", 0) == 0 && choice.size() > 4);
}

}  // namespace

bool ParseOptions(const std::vector<std::string> &args, Options &options,
                  std::string &error) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inline_value;
        size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inline_value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        // The option's value: after = or the next argument.
        auto value = [&](std::string &out) {
            if (inline_value) {
                out = *inline_value;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        auto no_value = [&]() {
            if (inline_value) error = arg + " takes no value";
            return !inline_value;
        };
        if (arg.rfind("--", 0) == 0) options.given.push_back(arg);
        std::string v;
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--clock") {
            if (!value(v)) return false;
            options.clock_start = ParseClockTime(v, false);
            if (!options.clock_start) {
                error = "--clock wants HH:MM or HH:MM:SS, not " + Quote(v);
                return false;
            }
        } else if (arg == "--speed") {
            if (!value(v)) return false;
            double speed;
            if (!ParseSpeed(v, speed)) {
                error = "--speed wants a number from 0.01 to 1000000, not " + Quote(v);
                return false;
            }
            options.speed = speed;
        } else if (arg == "--virtual") {
            if (!no_value()) return false;
            options.is_virtual = true;
        } else if (arg == "--for") {
            if (!value(v)) return false;
            options.run_for = ParseDuration(v);
            if (!options.run_for || *options.run_for <= 0) {
                error = "--for wants a duration such as 90s, 15m or 24h, not " + Quote(v);
                return false;
            }
            if (*options.run_for > kMaxRunForMs) {
                error = "--for takes at most 365 days (365d, 8760h), not " + Quote(v);
                return false;
            }
        } else if (arg == "--config-dir") {
            if (!value(v)) return false;
            if (v.empty()) {
                error = "--config-dir wants a folder";
                return false;
            }
            options.config_dir = v;
        } else if (arg == "--script") {
            if (!value(v)) return false;
            options.script = v;
        } else if (arg == "--trace") {
            options.trace = true;
            options.trace_file = inline_value.value_or("");
        } else if (arg == "--audio") {
            if (!value(v)) return false;
            if (!ValidAudio(v)) {
                error = "--audio wants auto, sdl, null or wav:FILE, not " + Quote(v);
                return false;
            }
            options.audio = v;
        } else if (arg == "--fault") {
            if (!value(v)) return false;
            std::string why;
            std::optional<FaultPlan> plan = ParseFaultPlan(v, why);
            if (!plan) {
                error = "--fault: " + why;
                return false;
            }
            options.faults = *plan;
        } else if (arg == "--silent") {
            if (!no_value()) return false;
            options.silent = true;
        } else if (arg == "--camera") {
            if (!no_value()) return false;
            options.camera = true;
        } else if (arg == "--window" || arg == "--terminal") {
            if (!no_value()) return false;
            FrontEnd wanted = arg == "--window" ? FrontEnd::Window : FrontEnd::Terminal;
            if (options.front_end && *options.front_end != wanted) {
                error = "--window and --terminal exclude each other";
                return false;
            }
            options.front_end = wanted;
        } else if (arg == "--long-press" || arg == "--repeat") {
            if (!value(v)) return false;
            std::optional<int64_t> ms = ParseDuration(v);
            if (!ms || *ms <= 0 || *ms > 60 * kMsPerSecond) {
                error = arg + " wants a duration from 1ms to 60s, such as 600ms, not " + Quote(v);
                return false;
            }
            (arg == "--repeat" ? options.repeat_ms : options.long_press_ms) = ms;
        } else if (arg == "--volume") {
            if (!value(v)) return false;
            options.volume = ParseVolumeLevel(v);
            if (!options.volume) {
                error = "--volume wants a level from 0 (silence) to 10, not " + Quote(v);
                return false;
            }
        } else if (arg == "--screenshot") {
            if (!value(v)) return false;
            options.screenshot = v;
        } else if (auto ok = ParseResidentOption(arg, value, no_value, options, error)) {
            if (!*ok) return false;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = UnknownOption(arg);
            return false;
        } else if (options.module_path.empty()) {
            options.module_path = arg;
        } else {
            error = "one module only, but got " + options.module_path + " and " + arg;
            return false;
        }
    }
    if (options.is_virtual && options.speed) {
        error = "--virtual and --speed exclude each other";
        return false;
    }
    if (options.is_virtual && options.front_end == FrontEnd::Window) {
        error = "--window needs a clock that keeps time, not --virtual";
        return false;
    }
    if (options.is_virtual && !options.run_for && !options.script && !options.help) {
        error = "--virtual needs --for or --script, or it would never end";
        return false;
    }
    return CheckResidentOptions(options, error);
}

FrontEnd ChooseFrontEnd(const Options &options, bool display, bool input_is_terminal) {
    if (options.is_virtual) return FrontEnd::None;
    if (options.front_end == FrontEnd::Window) return FrontEnd::Window;
    if (options.script) return FrontEnd::None;
    if (!options.front_end && display) return FrontEnd::Window;
    return input_is_terminal ? FrontEnd::Terminal : FrontEnd::None;
}

bool DisplayIsThere() {
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}

const char *ProgramName() { return program_invocation_short_name; }

std::string DefaultConfigDir() {
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/zandelorix";
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/zandelorix";
    return "";
}

std::string DefaultModulePath() { return FindLayout().module; }

}  // namespace handset
