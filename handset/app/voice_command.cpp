/*
 * Carries out the voice subcommand: it reads the arguments, settles the configuration folder and
 * finds the installed packs, then either lists them or makes [SoundPath] in the configuration file
 * name one of them. Listing writes nothing to disk. A change reads the whole file, swaps the one
 * setting in memory and replaces the file, so each check comes before the write. Errors go to
 * standard error, and the helpers that print them return the exit status, which callers hand
 * straight back.
 */
#include "handset/app/voice_command.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "handset/app/first_run.h"
#include "handset/app/layout.h"
#include "handset/app/options.h"
#include "handset/app/replace_file.h"
#include "handset/check/module_view.h"
#include "handset/check/run_configuration.h"
#include "handset/services/blocks.h"
#include "handset/services/exit_status.h"
#include "handset/services/files.h"
#include "handset/services/read_file.h"

namespace handset {

namespace {

constexpr char kVoiceUsage[] = "voice [PACK] [--config-dir DIR]";

int VoiceUsage(const std::string &error) {
    std::fprintf(stderr, "%s voice: %s\nUsage: %s %s\n", ProgramName(), error.c_str(),
                 ProgramName(), kVoiceUsage);
    return kExitUsage;
}

// For requests that were well formed but could not be carried out: no usage line, and status 1
// rather than 2.
int VoiceFails(const std::string &error) {
    std::fprintf(stderr, "%s voice: %s\n", ProgramName(), error.c_str());
    return kExitFailed;
}

int VoiceHelp() {
    std::printf(
        "Usage: %s %s\n"
        "Without PACK, lists the installed voice packs and marks the one that\n"
        "[SoundPath] of DIR/Zandelorix.ini names. With PACK, makes [SoundPath] name\n"
        "that installed pack; every other line of the file stays as it is.\n"
        "DIR defaults to %s. A running resident clock takes the change on\n"
        "zandelorix reload.\n"
        "Exit status: 0 done, 1 Zandelorix.ini could not be read or written,\n"
        "2 bad usage or a pack that is not installed.\n",
        ProgramName(), kVoiceUsage, DefaultConfigDir().c_str());
    return 0;
}

// The same folder, by what it is rather than how it is written.
bool SameFolder(const std::string &a, const std::string &b) {
    // stat follows links, so a link to a pack's folder matches the pack. A path that cannot be
    // looked up matches nothing, not even itself.
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The host folder [SoundPath] of `text` names, as the handset takes it.
std::string SoundPathFolder(const std::string &dir, const std::string &text) {
    return SoundFolder(dir, ReadModuleView(text).sound_path);
}

int ListPacks(const Layout &layout, const std::string &dir) {
    std::string path = dir + "/" + kConfigFileName, text, error;
    bool readable = ReadRegularFile(path, kMaxConfigBytes, text, error) == FileReading::Read;
    // An unreadable file leaves this empty, so no pack gets the mark; the packs are still listed
    // and the status is still 0.
    std::string current = readable ? SoundPathFolder(dir, text) : "";
    std::vector<std::string> packs = VoicePacks(layout);
    std::printf("voice packs in %s:\n", layout.voices.c_str());
    bool named = false;
    for (const std::string &pack : packs) {
        bool is_current = !current.empty() && SameFolder(current, VoicePackDir(layout, pack));
        named = named || is_current;
        std::printf("%s %s\n", is_current ? "*" : " ", pack.c_str());
    }
    if (packs.empty()) std::printf("  (none)\n");
    if (!readable) {
        std::printf("%s cannot be read (%s): no pack is in use\n", path.c_str(), error.c_str());
    } else if (!named) {
        std::printf("[SoundPath] of %s names %s, no installed pack\n", path.c_str(),
                    current.c_str());
    }
    return 0;
}

int ChangePack(const Layout &layout, const std::string &dir, const std::string &pack) {
    std::string folder = VoicePackDir(layout, pack);
    if (folder.empty()) return VoiceUsage(NoVoicePackText(layout, pack));
    // The folder becomes the value of a single line of the file: a line break inside it would cut
    // the value short and leave the rest as a line of its own.
    if (folder.size() > kMaxSoundPathBytes || folder.find_first_of("\r\n") != std::string::npos) {
        return VoiceFails("the pack's folder " + folder + " is no [SoundPath] the module takes");
    }
    std::string path = dir + "/" + kConfigFileName, text, error;
    FileReading reading = ReadRegularFile(path, kMaxConfigBytes, text, error);
    if (reading == FileReading::TooLarge) error = "more than the module can be given";
    if (reading != FileReading::Read) {
        return VoiceFails("cannot read " + path + ": " + error + " (zandelorix init --voice " +
                          pack + " writes a new one)");
    }
    // Compared as folders, so a [SoundPath] that reaches this pack by another spelling counts as
    // done and the file is not rewritten.
    if (SameFolder(SoundPathFolder(dir, text), folder)) {
        std::printf("%s speaks with %s already\n", path.c_str(), pack.c_str());
        return 0;
    }
    // A link (to a file kept elsewhere) stays a link: what it points to is
    // replaced, with the permissions it had.
    char *resolved = realpath(path.c_str(), nullptr);
    // realpath allocates its result, hence the copy before the free. When it fails it gives null,
    // the path is used as written, and freeing null does nothing.
    std::string target = resolved ? resolved : path;
    std::free(resolved);
    struct stat info;
    // The mask drops the file type and keeps the permission bits: 0100640 becomes 0640.
    mode_t mode = stat(target.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
    if (!ReplaceFile(target, WithSoundPath(text, folder), mode, error)) return VoiceFails(error);
    std::printf(
        "%s: [SoundPath] %s (voice pack %s); zandelorix reload makes a running "
        "resident clock speak with it\n",
        path.c_str(), folder.c_str(), pack.c_str());
    return 0;
}

}  // namespace

// Arguments are taken left to right and the first error or help request ends the run, so "ru uk
// --help" reports the second pack. A repeated --config-dir replaces the earlier one.
int RunVoiceCommand(const std::vector<std::string> &args) {
    std::optional<std::string> pack, given_dir;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "-h" || arg == "--help") return VoiceHelp();
        if (arg == "--config-dir") {
            if (i + 1 >= args.size()) return VoiceUsage("--config-dir needs a value");
            // The next argument is consumed whatever it looks like, even with a leading dash.
            given_dir = args[++i];
        } else if (arg.rfind("--config-dir=", 0) == 0) {
            // 13 is the length of "--config-dir=", so "--config-dir=/tmp/x" gives "/tmp/x".
            given_dir = arg.substr(13);
        } else if (!arg.empty() && arg[0] == '-') {
            return VoiceUsage("unknown option " + arg);
        } else if (pack) {
            return VoiceUsage("one pack only, but got " + *pack + " and " + arg);
        } else {
            pack = arg;
        }
    }
    std::string dir, error;
    if (given_dir) {
        if (!GivenConfigDir(*given_dir, dir, error)) return VoiceUsage(error);
    } else {
        dir = DefaultConfigDir();
        if (dir.empty())
            return VoiceUsage("no configuration folder: give --config-dir, or set HOME");
    }
    Layout layout = FindLayout();
    return pack ? ChangePack(layout, dir, *pack) : ListPacks(layout, dir);
}

}  // namespace handset
