// The handset's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "handset/resident/resident_options.h"

namespace handset {

struct Options {
    std::string module_path;              // empty: the module built beside us
    std::optional<int64_t> clock_start;   // --clock, time of day in ms
    std::optional<double> speed;          // --speed
    bool is_virtual = false;              // --virtual
    std::optional<int64_t> run_for;       // --for, handset ms
    std::optional<std::string> config_dir;
    std::optional<std::string> script;    // "-": standard input
    bool trace = false;
    std::string trace_file;               // empty: standard error
    std::optional<std::string> audio;     // auto, sdl, null, wav:FILE
    bool silent = false;
    bool camera = false;
    bool help = false;
    bool version = false;                 // --version
    ResidentOptions resident;             // resident_args.cpp
};

// Parses argv; on bad usage returns false and says why in `error`.
bool ParseOptions(const std::vector<std::string> &args, Options &options,
                  std::string &error);
std::string UsageText();

// $XDG_CONFIG_HOME/zandelorix, else ~/.config/zandelorix; empty when
// neither variable is set.
std::string DefaultConfigDir();
// The module of the running program: beside it in the build tree, in
// ../lib/zandelorix/ once installed (layout.h).
std::string DefaultModulePath();

}  // namespace handset
