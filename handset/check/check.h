// `handset check`: reads Zandelorix.ini as the module will and says, setting
// by setting, what the module makes of it, since the module itself says
// nothing: a misspelt name silently becomes 0, an extension with a point
// silently names files that are not there.
#pragma once

#include <string>

namespace handset {

enum CheckExit {
    kCheckAllWell = 0,
    kCheckWarnings = 1,
    kCheckUnreadable = 2,
};

struct CheckResult {
    int exit_code;
    std::string report;  // for standard output
};

// Checks `config_dir`/Zandelorix.ini and the sound folder it names.
CheckResult CheckConfiguration(const std::string &config_dir);

// `handset check [--config-dir DIR]`; args[0] is "check". Prints the report
// and returns the exit code (2 also for bad usage).
int RunCheckCommand(int argc, char **argv, const std::string &default_config_dir);

}  // namespace handset
