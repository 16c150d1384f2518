// `handset check [--config-dir DIR]`: the configuration check's command
// line. The report goes to standard output, or to standard error when
// Zandelorix.ini cannot be read.
#pragma once

#include <string>

namespace handset {

// What the check found, as its exit status; bad usage is kCheckUnreadable
// too, and a report that could not be written kExitOutputLost (main's).
enum CheckExit {
    kCheckAllWell = 0,
    kCheckWarnings = 1,
    kCheckUnreadable = 2,
};

// args[0] is "check". Prints the report and returns its exit status.
int RunCheckCommand(int argc, char **argv, const std::string &default_config_dir);

}  // namespace handset
