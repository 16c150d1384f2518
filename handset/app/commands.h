// The program's commands besides a run of the handset: `init`, `say`, the
// control commands that talk to the resident clock, and --version.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "handset/app/options.h"
#include "handset/backends/module_backend.h"
#include "handset/services/handset.h"

namespace handset {

// When argv[1] names a command: its exit status; also when it looks like
// one mistyped (no option, no file, no path): a usage error that names the
// nearest command.
std::optional<int> RunCommand(int argc, char **argv);
// Whether `word` is one of the commands (check included), which come first
// on the command line.
bool IsCommandName(const std::string &word);
// The commands for the program's --help: each one's usage and a line.
std::string CommandsUsageText();

// "PROGRAM COMMAND: ERROR" on standard error: exit status 1, the command failed.
int CommandFailed(const std::string &command, const std::string &error);
// The same followed by the command's usage: exit status 2, bad usage.
int CommandUsage(const std::string &command, const std::string &error, const std::string &usage);

// The program's version, and the module's name and version text.
int PrintVersion(const std::string &module_path);

// The module at `path`, native or an ARM image run under emulation.
std::unique_ptr<ModuleBackend> LoadModule(const std::string &path, Handset &handset,
                                          std::string &error);

// A run is the resident clock with --resident, or when it is started
// without a terminal and without --script, --virtual or --for.
bool ResidentModeWanted(const Options &options);

}  // namespace handset
