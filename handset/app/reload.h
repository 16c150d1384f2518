// What a run takes from its configuration folder, at the start and again
// on a reload (a script's reload line, `zandelorix reload`, SIGHUP to the
// resident clock): zandelorix.conf's settings from then on, and a new
// Zandelorix.ini as a restart would bring it, through the module's exit
// path and a new main.
#pragma once

#include <string>
#include <vector>

#include "handset/app/options.h"
#include "handset/app/settings_file.h"
#include "handset/check/run_configuration.h"
#include "handset/loop/event_loop.h"
#include "handset/resident/resident_clock.h"

namespace handset {

// Where PlaySound finds the configuration's recordings: a [SoundPath] that
// names a voice pack that is gone (an install moved since) is taken from
// the pack of that name in this program's own install (layout.h), said in
// one line;
// one that names no folder at all is said with the command that names an
// installed pack. The missing folder's warning of `configuration` is
// replaced by that line.
void UseSoundFolder(RunConfiguration &configuration, Handset &handset, const Warn &warn);

// The settings of Zandelorix.ini that differ between two texts, one line
// each: "[AutoPlayTime] 15 -> 5", "[ExitKey] (none) -> ESC".
std::vector<std::string> ConfigurationChanges(const std::string &before, const std::string &after);

// The warnings `handset check` gives for DIR/Zandelorix.ini, one a line.
std::vector<std::string> CheckWarnings(const std::string &config_dir);

struct ReloadParts {
    EventLoop &loop;
    Handset &handset;
    ResidentClock &resident;
    ModuleLoader load;
    // What a module just loaded can be given in one block, and of what.
    uint64_t largest_block;
    std::string block_source;
    // Says one line of the reload's report (to the trace and the log).
    std::function<void(const std::string &)> say;
};

class Reloader {
public:
    // `args` the command line, `options` what the run took from it and
    // `settings`, `config_text` the Zandelorix.ini the module read.
    Reloader(ReloadParts parts, std::vector<std::string> args, Options options,
             SettingsFile settings, std::string config_dir, std::string config_text);

    // Reads both files again and does what they now say.
    void Reload(int64_t now_ms);

private:
    bool ReloadSettings(int64_t now_ms);
    bool ReloadConfiguration();
    // Says one line of what the reload did, and keeps it for the answer.
    void Report(const std::string &line);

    ReloadParts parts_;
    std::vector<std::string> args_;
    Options options_;
    SettingsFile settings_;
    std::string config_dir_;
    std::string config_text_;
    std::string answer_;  // to a control command that asked for it
};

}  // namespace handset
