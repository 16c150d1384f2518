/*
 * Turns the command's words into a folder, has the configuration there checked, and prints the
 * findings with a matching exit status. Arguments are read left to right, and the first help
 * request or bad argument ends the command before anything is checked. The choice of output stream
 * and the exit status both come from one CheckFindings.
 */
#include "handset/app/check_command.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "handset/check/check.h"
#include "handset/check/module_view.h"
#include "handset/check/report.h"

namespace handset {

namespace {

constexpr char kUsage[] = "Usage: handset check [--config-dir DIR]\n";

int ExitStatus(CheckOutcome outcome) {
    switch (outcome) {
        case CheckOutcome::AllWell: return kCheckAllWell;
        case CheckOutcome::Warnings: return kCheckWarnings;
        // Leaves the switch instead of returning, so a value outside the enum also ends as
        // unreadable.
        case CheckOutcome::Unreadable: break;
    }
    return kCheckUnreadable;
}

void PrintHelp(const std::string &default_config_dir) {
    std::printf(
        "%s"
        "Reads DIR/Zandelorix.ini as the module will and says, setting by\n"
        "setting, what the module makes of it. DIR defaults to %s.\n"
        "Exit status: 0 all well, 1 warnings, 2 the file cannot be read,\n"
        "3 the report could not be written.\n",
        kUsage, default_config_dir.c_str());
}

// A mistyped --confg-dir=/x is compared as --confg-dir, without its value; a word without leading
// dashes gets no suggestion.
int UnexpectedArgument(const std::string &arg) {
    std::optional<std::string> meant =
        arg.rfind("--", 0) == 0
            ? ClosestName(arg.substr(0, arg.find('=')), {"--config-dir", "--help"})
            : std::nullopt;
    // The temporary behind c_str() lives until fprintf returns, so the pointer stays valid.
    std::fprintf(stderr, "handset check: unexpected argument '%s'%s\n%s", arg.c_str(),
                 meant ? ("; did you mean " + *meant + "?").c_str() : "", kUsage);
    return kCheckUnreadable;
}

}  // namespace

int RunCheckCommand(int argc, char **argv, const std::string &default_config_dir) {
    std::string dir = default_config_dir;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintHelp(default_config_dir);
            return kCheckAllWell;
        }
        // The next word is the folder whatever it looks like: --config-dir --help names a folder
        // called --help.
        if (arg == "--config-dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg.rfind("--config-dir=", 0) == 0) {
            dir = arg.substr(std::strlen("--config-dir="));
        } else if (arg == "--config-dir") {
            std::fprintf(stderr, "handset check: --config-dir needs a folder\n");
            return kCheckUnreadable;
        } else {
            return UnexpectedArgument(arg);
        }
    }
    // Reached with an empty default, or with --config-dir= and nothing after it.
    if (dir.empty()) {
        std::fprintf(stderr,
                     "handset check: no configuration folder: give --config-dir, "
                     "or set HOME\n");
        return kCheckUnreadable;
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const CheckFindings found = CheckConfiguration(dir);
    const std::string report = CheckReport(found);
    if (found.unreadable) {
        std::fprintf(stderr, "handset check: %s", report.c_str());
    } else {
        std::fputs(report.c_str(), stdout);
    }
    return ExitStatus(found.Outcome());
}

}  // namespace handset
