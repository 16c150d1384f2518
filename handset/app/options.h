// The handset's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "handset/services/fault_plan.h"
#include "handset/resident/resident_options.h"

namespace handset {

// Where a person's keys come from: the window when a display is there,
// else the terminal, unless --window or --terminal says.
enum class FrontEnd { None, Terminal, Window };

struct Options {
    std::string module_path;             // empty: the module built beside us
    std::optional<int64_t> clock_start;  // --clock, time of day in ms
    std::optional<double> speed;         // --speed
    bool is_virtual = false;             // --virtual
    std::optional<int64_t> run_for;      // --for, handset ms
    std::optional<std::string> config_dir;
    std::optional<std::string> script;  // "-": standard input
    bool trace = false;
    std::string trace_file;            // empty: standard error
    std::optional<std::string> audio;  // auto, sdl, null, wav:FILE
    bool silent = false;
    bool camera = false;
    FaultPlan faults;  // --fault, for tests
    bool help = false;
    std::optional<FrontEnd> front_end;     // --window, --terminal
    std::optional<int64_t> long_press_ms;  // --long-press, the window's keys
    std::optional<int64_t> repeat_ms;      // --repeat
    std::string screenshot;                // --screenshot FILE
    bool version = false;                  // --version
    ResidentOptions resident;              // resident_args.cpp
    std::optional<int> volume;             // --volume, 0 to kMaxVolume
    // zandelorix.conf's volume, below the remembered one (settings_file.h).
    std::optional<int> settings_volume;
    std::vector<std::string> given;  // the options given, by name
};

// The name the program was started by, "handset" in the build tree and
// "zandelorix" installed: the first word of its messages.
const char *ProgramName();

// Parses argv; on bad usage returns false and says why in `error`.
bool ParseOptions(const std::vector<std::string> &args, Options &options, std::string &error);
std::string UsageText();

// The front end of a run: none on a virtual clock or with a script (unless
// --window), the window where a display is there (`display`: DISPLAY or
// WAYLAND_DISPLAY set), else the terminal where standard input is one.
FrontEnd ChooseFrontEnd(const Options &options, bool display, bool input_is_terminal);
// Whether the environment names a display for a window.
bool DisplayIsThere();

// $XDG_CONFIG_HOME/zandelorix, else ~/.config/zandelorix; empty when
// neither variable is set.
std::string DefaultConfigDir();
// The module of the running program: beside it in the build tree, in
// ../lib/zandelorix/ once installed (layout.h).
std::string DefaultModulePath();

}  // namespace handset
