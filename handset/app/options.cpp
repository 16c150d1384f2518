/*
 * Turns the command line into an Options and answers the questions that follow from it: which
 * front end to use, which configuration folder, which module. ParseOptions cuts each argument at
 * "=", finds its row through FindOption, gets its value from ValueOf and hands it to the row's
 * take function, which checks and stores it. The rows stand in RunOptionRows, and UsageText prints
 * the help made from the same table. Checks that involve two options wait until all arguments are
 * read, since their order is free. A failure travels up as false with its message in `error`.
 */
#include "handset/app/options.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "handset/app/commands.h"
#include "handset/app/layout.h"
#include "handset/app/option_table.h"
#include "handset/app/resident_args.h"
#include "handset/check/module_view.h"
#include "handset/loop/volume.h"
#include "handset/services/clock.h"
#include "handset/services/text_services.h"

namespace handset {

namespace {

// A clock from a hundred times slower than real time (a handset second
// in 100 s) to a million times faster (a day in 86 ms).
constexpr double kMinSpeed = 0.01;
// The error text of TakeSpeed and the help and manual of --speed spell both limits out by hand, so
// a change here has to be made there too.
constexpr double kMaxSpeed = 1e6;
// The longest run --for takes, in whatever unit it is written.
constexpr int64_t kMaxRunForMs = 365 * kMsPerDay;

using Name = const std::string &;
using Value = const std::string &;

// The member is a template argument, so each switch gets a plain function of its own that fits
// OptionRow's `take`. The value can be ignored: a switch's row has no value_name, and ValueOf has
// already refused anything after "=".
template <bool Options::*flag>
bool TakeSwitch(Name, Value, Options &options, std::string &) {
    options.*flag = true;
    return true;
}

// The result is stored before it is tested, so a bad value also replaces what an earlier --clock
// stored. That does no harm in ParseOptions, which stops at the first false.
bool TakeClock(Name, Value v, Options &options, std::string &error) {
    options.clock_start = ParseClockTime(v, false);
    if (options.clock_start) return true;
    error = "--clock wants HH:MM or HH:MM:SS, not " + Quote(v);
    return false;
}

bool TakeSpeed(Name, Value v, Options &options, std::string &error) {
    char *end = nullptr;
    double speed = std::strtod(v.c_str(), &end);
    // strtod stops at the first character it cannot use, so `end` must have reached the
    // terminator: "2x" is refused. The range is written as a negated "inside" because strtod also
    // reads "nan", for which each comparison is false; testing for "below or above" would let it
    // through. "inf" fails on the upper limit.
    if (v.empty() || *end != '\0' || !(speed >= kMinSpeed && speed <= kMaxSpeed)) {
        error = "--speed wants a number from 0.01 to 1000000, not " + Quote(v);
        return false;
    }
    options.speed = speed;
    return true;
}

bool TakeRunFor(Name, Value v, Options &options, std::string &error) {
    options.run_for = ParseDuration(v);
    // An empty result means that the text was no duration. Zero and negative times are refused
    // with the same message, so a run_for that is set is above zero once parsing has succeeded.
    if (!options.run_for || *options.run_for <= 0) {
        error = "--for wants a duration such as 90s, 15m or 24h, not " + Quote(v);
        return false;
    }
    // The limit itself is allowed: 8760h is 365 times 24 hours and passes, 8761h does not. In
    // milliseconds it is about 31.5 thousand million, too much for 32 bits, hence the int64_t.
    if (*options.run_for > kMaxRunForMs) {
        error = "--for takes at most 365 days (365d, 8760h), not " + Quote(v);
        return false;
    }
    return true;
}

// Only an empty value, as from "--config-dir=", is refused here. Whether the folder exists is not
// looked at while parsing.
bool TakeConfigDir(Name, Value v, Options &options, std::string &error) {
    if (v.empty()) {
        error = "--config-dir wants a folder";
        return false;
    }
    options.config_dir = v;
    return true;
}

// The value is stored as it comes, "-" for standard input included; nothing is opened here.
bool TakeScript(Name, Value v, Options &options, std::string &) {
    options.script = v;
    return true;
}

// An empty trace_file stands for standard error. ValueOf gives "" for a bare --trace, and
// "--trace=" comes to the same.
bool TakeTrace(Name, Value v, Options &options, std::string &) {
    options.trace = true;
    options.trace_file = v;
    return true;
}

bool TakeAudio(Name, Value v, Options &options, std::string &error) {
    // rfind with position 0 looks at the start alone, which makes it a prefix test. "wav:" has 4
    // characters, so a size above 4 asks for at least one character of file name: "wav:a" passes,
    // "wav:" does not.
    bool valid =
        v == "auto" || v == "sdl" || v == "null" || (v.rfind("wav:", 0) == 0 && v.size() > 4);
    if (!valid) {
        error = "--audio wants auto, sdl, null or wav:FILE, not " + Quote(v);
        return false;
    }
    options.audio = v;
    return true;
}

// The plan is parsed whole before it is stored, so a bad one leaves options.faults as it was. A
// second --fault replaces the first one's plan and adds nothing to it; several faults go into one
// value, separated by commas.
bool TakeFault(Name, Value v, Options &options, std::string &error) {
    std::string why;
    std::optional<FaultPlan> plan = ParseFaultPlan(v, why);
    if (!plan) {
        error = "--fault: " + why;
        return false;
    }
    options.faults = *plan;
    return true;
}

// Serves both --window and --terminal and tells them apart by `name`, which ParseOptions takes
// from the row. Giving the same one twice is accepted; giving the other one after it is an error,
// whichever came first.
bool TakeFrontEnd(Name name, Value, Options &options, std::string &error) {
    FrontEnd wanted = name == "--window" ? FrontEnd::Window : FrontEnd::Terminal;
    if (options.front_end && *options.front_end != wanted) {
        error = "--window and --terminal exclude each other";
        return false;
    }
    options.front_end = wanted;
    return true;
}

// Serves --long-press and --repeat: `name` chooses the member to set and begins the message. A
// third option pointed at this function would land in long_press_ms, because anything but --repeat
// does.
bool TakeKeyTime(Name name, Value v, Options &options, std::string &error) {
    std::optional<int64_t> ms = ParseDuration(v);
    // Both ends count as inside: 1 ms is the least whole number above zero, and 60s, which is
    // 60000 ms, is still taken.
    if (!ms || *ms <= 0 || *ms > 60 * kMsPerSecond) {
        error = name + " wants a duration from 1ms to 60s, such as 600ms, not " + Quote(v);
        return false;
    }
    (name == "--repeat" ? options.repeat_ms : options.long_press_ms) = ms;
    return true;
}

bool TakeVolume(Name, Value v, Options &options, std::string &error) {
    options.volume = ParseVolumeLevel(v);
    if (options.volume) return true;
    error = "--volume wants a level from 0 (silence) to 10, not " + Quote(v);
    return false;
}

bool TakeScreenshot(Name, Value v, Options &options, std::string &) {
    options.screenshot = v;
    return true;
}

constexpr OptionGroup kClock = OptionGroup::Clock;
constexpr OptionGroup kHandset = OptionGroup::Handset;
constexpr OptionGroup kEvents = OptionGroup::Events;
constexpr OptionGroup kFrontEnd = OptionGroup::FrontEnd;

}  // namespace

// The fields follow the order of OptionRow, and those left off at the end keep their defaults. A
// row that needs a late field must fill in the ones before it: --help writes nullptr and
// SettingUse::Value only to reach its alias "-h". Within a group, rows appear in --help and the
// man page in the order they have here. `help` is wrapped by HelpEntry, where a line starting with
// a blank is kept as written, while `manual` goes through Roff, so backquotes and angle brackets
// are markup there and must come in pairs.
const std::vector<OptionRow> &RunOptionRows() {
    static const std::vector<OptionRow> rows = {
        {"--clock", "HH:MM[:SS]", kClock, TakeClock,
         "start a simulated clock at this time (default: the local time, followed in "
         "real time)",
         "Starts a simulated clock at this time; without it (and without `--speed` and "
         "`--virtual`) the clock is the local time, read again at least once a second, so "
         "that summer time, a clock set by hand or by NTP, a change of time zone and a "
         "suspend are followed; ticks go on once a second and read every second the clock "
         "shows, none made up for a step forward, and a minute the clock shows again after "
         "a step back is announced again."},
        {"--speed", "N", kClock, TakeSpeed,
         "run the clock N times faster than real time (from 0.01 to 1000000)",
         "Runs the clock <N> times faster than real time, from 0.01 (a handset second in "
         "100 s) to 1000000 (a day in 86 ms)."},
        {"--virtual", nullptr, kClock, TakeSwitch<&Options::is_virtual>,
         "run simulated time as fast as the machine allows: timers, pauses and sounds "
         "advance it, nothing waits",
         "Runs simulated time as fast as the machine allows: timers, pauses and sounds "
         "advance it, nothing waits. Needs `--for` or `--script`; with a script and no "
         "`--for` the run ends once the script has been delivered and its sounds played."},
        {"--for", "DURATION", kClock, TakeRunFor,
         "stop after this much handset time: 90s, 15m, 24h, 500ms, 7d; at most 365 days",
         "Stops after this much handset time: `90s`, `15m`, `24h`, `500ms`, `7d` (digits "
         "alone are seconds); at most 365 days in any unit."},
        {"--config-dir", "DIR", kHandset, TakeConfigDir,
         "the configuration folder, which holds Zandelorix.ini and the handset's own settings, "
         "zandelorix.conf, whose lines are these options without their dashes, under the "
         "command line's (default: $XDG_CONFIG_HOME/zandelorix or ~/.config/zandelorix)",
         "The configuration folder, which holds <Zandelorix.ini> "
         "and <zandelorix.conf>; it must exist. Default: <$XDG_CONFIG_HOME/zandelorix>, "
         "else <~/.config/zandelorix>, where the first run writes the example."},
        {"--silent", nullptr, kHandset, TakeSwitch<&Options::silent>, "start in silent mode",
         "Starts in silent mode."},
        {"--camera", nullptr, kHandset, TakeSwitch<&Options::camera>,
         "start with the camera application open", "Starts with the camera application open."},
        {"--audio", "OUTPUT", kHandset, TakeAudio,
         "auto, sdl, null or wav:FILE (default: auto in real time, null with --virtual or "
         "--speed)",
         "Where sound goes: `auto`, `sdl`, `null` or `wav:`<FILE>, which writes everything "
         "played, sounds and pauses back to back, without the idle time between "
         "announcements; see `AUDIO`. Default: `auto` in real time, `null` with `--virtual` "
         "or `--speed`."},
        {"--volume", "N", kHandset, TakeVolume,
         "start at volume N, 0 to 10 (default: the one the volume keys last set, else "
         "zandelorix.conf's, else 10)",
         "Starts at volume <N> (0 silence to 10), over the level the volume keys last set, "
         "which a run on the local time keeps for the next, and over <zandelorix.conf>'s.",
         "volume"},
        {"--script", "FILE", kEvents, TakeScript,
         "events to deliver, one a line (\"-\": standard input, each line delivered as it "
         "comes):\n"
         "  HH:MM:SS[.mmm] key KEY MODE   (names or 0x codes)\n"
         "  HH:MM:SS[.mmm] silent on|off\n"
         "  HH:MM:SS[.mmm] camera on|off\n"
         "  HH:MM:SS[.mmm] reload   (both files read again)\n"
         "  HH:MM:SS[.mmm] quit",
         "Events to deliver, one a line, each after its time <HH:MM:SS>[.<mmm>]: `key` "
         "<KEY MODE> (names or 0x codes), `silent on`|`off`, `camera on`|`off`, `reload` "
         "(both files read again, as `zandelorix reload`), `quit`. `-` reads standard "
         "input and delivers each line as it comes."},
        {"--trace", "FILE", kEvents, TakeTrace,
         "trace every service call (to standard error, or FILE, given after = alone: a "
         "word after --trace is the module); one line per announcement goes to stdout "
         "unless the trace goes there too",
         "One line per service call the module makes, to standard error or <FILE>; "
         "standard output keeps its announcement lines unless the trace goes there too. "
         "The file comes after `=` only: a word after `--trace` is the module, and one "
         "that is no module file is refused with a word on `--trace=`<FILE>, never read "
         "or written.",
         nullptr, SettingUse::Value, nullptr, true},
        {"--window", nullptr, kFrontEnd, TakeFrontEnd,
         "the handset in a window: its screen, a keypad to click and hold, the keyboard "
         "(default where DISPLAY or WAYLAND_DISPLAY is set)",
         "The handset in a window (see `WINDOW`), the default where `DISPLAY` or "
         "`WAYLAND_DISPLAY` is set on a clock that keeps time: not with `--virtual`, "
         "which refuses it, nor with `--script` unless it is given. Where no window opens "
         "the handset says why and uses the terminal; given `--window`, it ends with exit "
         "status 1."},
        {"--terminal", nullptr, kFrontEnd, TakeFrontEnd,
         "the keyboard of this terminal and a status area",
         "The keyboard of this terminal as the keypad and a status area, even where a "
         "display is set. Where standard input is no terminal there are no keys and the "
         "status comes as plain lines."},
        {"--long-press", "TIME", kFrontEnd, TakeKeyTime,
         "how long a window key is held for LONG_PRESS (600ms)",
         "In the window, LONG_PRESS once a key is held this long, from `1ms` to `60s`; "
         "default `600ms`.",
         "long-press"},
        {"--repeat", "TIME", kFrontEnd, TakeKeyTime,
         "REPEAT after that, every TIME while held (200ms)",
         "In the window, REPEAT this often while a key is held after its LONG_PRESS, from "
         "`1ms` to `60s`; default `200ms`.",
         "repeat"},
        {"--screenshot", "FILE", kFrontEnd, TakeScreenshot,
         "F12 in the window writes it to FILE (BMP)",
         "F12 in the window writes the window as it is to <FILE>, a BMP image."},
        {"--fault", "PLAN", OptionGroup::Testing, TakeFault,
         "inject faults into the handset's own services, named and separated by commas: "
         "mem-alloc-fails (MemAlloc gives null), file-status-fails (FileStatus gives -1), "
         "file-read-short (FileRead reads half the bytes asked); and a wall clock of the "
         "test's for the local time: wall-clock=SECONDS since the epoch, on which "
         "wall-step=AFTER:BY, suspend=AFTER:FOR, stall=AFTER:FOR happen and "
         "wall-drift=PPM",
         "For tests: injects faults into the handset's own services, named and separated "
         "by commas: `mem-alloc-fails` (MemAlloc gives null), `file-status-fails` "
         "(FileStatus gives -1), `file-read-short` (FileRead reads half the bytes asked). "
         "`wall-clock=`<SECONDS> has the clock that follows the local time read a wall "
         "clock of the test's, from <SECONDS> since the epoch, on which time passes as "
         "fast as the machine allows; on it happen, an elapsed time <AFTER> from the "
         "start, `wall-step=`<AFTER>`:`<BY> (<BY> signed, `-1h`), `suspend=`<AFTER>`:`<FOR> "
         "and `stall=`<AFTER>`:`<FOR>, and `wall-drift=`<PPM> (signed, at most 1000) has "
         "it gain <PPM> microseconds a second."},
        {"--help", nullptr, OptionGroup::About, TakeSwitch<&Options::help>, "show this help",
         "Shows this help: the options, the keys and the commands.", nullptr, SettingUse::Value,
         "-h"},
        {"--version", nullptr, OptionGroup::About, TakeSwitch<&Options::version>,
         "show the program's and the module's versions",
         "Shows the program's version and the module's name and version text."},
    };
    return rows;
}

// The program's name as it was started: handset in the build tree,
// zandelorix once installed.
std::string UsageText() {
    const std::string name = ProgramName();
    // The raw strings keep their line breaks. OptionsHelp ends with a line break of its own, so
    // the one that opens the next literal makes the blank line between them.
    return "Usage: " + name + R"( [OPTIONS] [MODULE]

Loads the Zandelorix module (by default the zandelorix.so of this program),
gives it the handset's services and runs it on the handset clock.

)" + OptionsHelp() +
           R"(
A value follows its option or comes after =: --clock 10:44 or --clock=10:44;
--trace takes its file after = alone.

In the window, a key held gives SHORT_PRESS, LONG_PRESS, REPEAT and its
release; closing the window quits. At a terminal, without --script or
--virtual, the keyboard is the keypad (Ctrl-Z suspends as usual):
Space or p PLAY, the arrows, Enter, Esc, Backspace DEL, F1 F2 the soft keys,
* #, 0 to 9 and more (see doc/window-and-terminal.md). A tap gives
SHORT_PRESS, SHORT_RELEASE; a held key SHORT_PRESS, LONG_PRESS, REPEAT while
held, LONG_RELEASE.
s toggles silent mode, c the camera; Ctrl-C quits. A status area shows the
clock, the last key event, what is being said and the next announcement.

)" + CommandsUsageText() +
           R"(
Exit status: 0 normal, 1 the module could not be loaded or run,
2 bad usage or a bad script, 3 output lost: standard output or the trace
could not be written whole (a full disk), as said on standard error.
)";
}

namespace {

// Gets the argument after ParseOptions has cut off its value, so "--clok=10:44" is compared as
// "--clok". Only full names are offered as suggestions, not aliases, and where ClosestName finds
// none the message ends after the argument.
std::string UnknownOption(const std::string &arg) {
    std::vector<std::string> names;
    for (const OptionRow &row : OptionTable()) names.push_back(row.name);
    std::optional<std::string> close = ClosestName(arg, names);
    return "unknown option " + arg + (close ? "; did you mean " + *close + "?" : "");
}

// The value of the option args[at] as `row` takes it: after "=", else the
// next argument where one is needed (`at` moves on to it).
bool ValueOf(const OptionRow &row, const std::string &arg,
             const std::optional<std::string> &after_equals, const std::vector<std::string> &args,
             size_t &at, std::string &value, std::string &error) {
    // What counts is that "=" was there, not that something follows it: "--virtual=" is refused
    // like "--virtual=yes". Without it `value` stays as the caller made it, empty.
    if (row.value_name == nullptr) {
        if (after_equals) error = arg + " takes no value";
        return !after_equals;
    }
    // An attached value is never looked for in the next argument. For a bare --trace `at` stays
    // where it is, and the word after it is parsed on its own, as the module.
    if (after_equals || row.value_attached) {
        value = after_equals.value_or("");
        return true;
    }
    // This keeps the ++at below inside the list when the option is the last argument.
    if (at + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
    }
    // The next argument is taken whatever it looks like, which is what lets "--script -" work;
    // "--clock --virtual" therefore hands "--virtual" to TakeClock, which refuses it. `at` is the
    // loop index of ParseOptions, so moving it keeps the value from being parsed again as an
    // argument.
    value = args[++at];
    return true;
}

// Whether `path` starts as every module file does, native or ARM: with
// the ELF mark.
bool StartsAsAModule(const std::string &path) {
    char mark[SELFMAG] = {};
    // The path may name anything at all. Without O_NONBLOCK, opening a FIFO that has no writer
    // would hang the program before it could say what is wrong.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // Anything but the full mark counts as no module: a file shorter than SELFMAG, an empty FIFO,
    // or a folder, which opens for reading but fails in read.
    bool read_whole = read(fd, mark, sizeof mark) == static_cast<ssize_t>(sizeof mark);
    close(fd);
    return read_whole && std::memcmp(mark, ELFMAG, SELFMAG) == 0;
}

// `--trace out.txt` means the trace file, but reads as the trace and the
// module out.txt; a module file is taken so, anything else is refused
// before it is read or written.
bool CheckWordAfterTrace(const std::string &path, std::string &error) {
    // A path that does not exist or cannot be opened fails here too and gets the same advice,
    // since a trace file that is yet to be made is the likely meaning.
    if (StartsAsAModule(path)) return true;
    error = "--trace " + path + ": the word after --trace is the module, and " + path +
            " is no module file; for a trace file write --trace=" + path;
    return false;
}

}  // namespace

// `args` must not hold the program's name, because the first element is parsed like the rest. On
// false, `options` keeps whatever was stored before the error and should not be used for a run. An
// option given twice is simply taken twice, so "--clock 10:00 --clock 11:00" starts at 11:00;
// TakeFrontEnd is the one here that looks at the earlier choice.
bool ParseOptions(const std::vector<std::string> &args, Options &options, std::string &error) {
    bool module_after_trace = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> after_equals;
        size_t eq = arg.find('=');
        // Only arguments with two dashes are cut, so a module path that contains "=" stays whole.
        // The cut is at the first "=", which leaves later ones to the value: "--trace=a=b" names
        // the file "a=b".
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            after_equals = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        // Records the name as typed, without its value and once per use. The alias "-h" has one
        // dash and is not recorded.
        if (arg.rfind("--", 0) == 0) options.given.push_back(arg);
        if (const OptionRow *row = FindOption(arg)) {
            std::string value;
            // ValueOf has to run first, as it fills the `value` that `take` reads. `take` gets the
            // row's name and not `arg`, so functions that compare names need not know about
            // aliases.
            if (!ValueOf(*row, arg, after_equals, args, i, value, error) ||
                !row->take(row->name, value, options, error)) {
                return false;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short to come here and is taken as the module path. A lone "--"
            // does come here: it is an unknown option and does not end the options.
            error = UnknownOption(arg);
            return false;
        } else if (options.module_path.empty()) {
            options.module_path = arg;
            // Only a bare --trace directly before the module sets this. After "--trace=out.txt"
            // the previous argument is a different string, and the module is not checked.
            module_after_trace = i > 0 && args[i - 1] == "--trace";
        } else {
            error = "one module only, but got " + options.module_path + " and " + arg;
            return false;
        }
    }
    // Left until the loop is done, so the file is opened only if the arguments themselves were in
    // order, and a mistake in a later option is reported first.
    if (module_after_trace && !CheckWordAfterTrace(options.module_path, error)) return false;
    if (options.is_virtual && options.speed) {
        error = "--virtual and --speed exclude each other";
        return false;
    }
    // An unset front_end equals no value, so this refuses only a --window that was asked for.
    // --terminal passes along with --virtual, and ChooseFrontEnd then gives None.
    if (options.is_virtual && options.front_end == FrontEnd::Window) {
        error = "--window needs a clock that keeps time, not --virtual";
        return false;
    }
    // Simulated time runs without waiting, so something has to bound it. --help is let through
    // because it shows the text and needs no run.
    if (options.is_virtual && !options.run_for && !options.script && !options.help) {
        error = "--virtual needs --for or --script, or it would never end";
        return false;
    }
    // The resident clock's rules come last and see options that have already passed the checks
    // above; their answer is the answer of the whole parse.
    return CheckResidentOptions(options, error);
}

// The order of the tests is the rule. --window is tested before the script, so "--script f
// --window" opens a window, while a script with --terminal or with neither gives None. A display
// decides only when no front end was named. What remains, an explicit --terminal included, still
// needs standard input to be a terminal, or there is no front end.
FrontEnd ChooseFrontEnd(const Options &options, bool display, bool input_is_terminal) {
    if (options.is_virtual) return FrontEnd::None;
    if (options.front_end == FrontEnd::Window) return FrontEnd::Window;
    if (options.script) return FrontEnd::None;
    if (!options.front_end && display) return FrontEnd::Window;
    return input_is_terminal ? FrontEnd::Terminal : FrontEnd::None;
}

// A variable that is set but empty counts as not set. Either one is enough, and no connection to
// the display is tried here.
bool DisplayIsThere() {
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}

// glibc sets this from argv[0], keeping what follows the last slash, so a link to the program
// under another name shows that name.
const char *ProgramName() { return program_invocation_short_name; }

// A relative XDG_CONFIG_HOME is passed over for HOME, since its meaning would change with the
// current folder. With HOME=/home/u the result is /home/u/.config/zandelorix. An empty HOME is
// treated as missing, or the path would begin at the root. "" means that neither variable gave a
// folder, and callers have to allow for it.
std::string DefaultConfigDir() {
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/zandelorix";
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/zandelorix";
    return "";
}

// The path is returned by value, so it outlives the layout it is taken from.
std::string DefaultModulePath() { return FindLayout().module; }

}  // namespace handset
