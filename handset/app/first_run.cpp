/*
 * Settles which configuration folder is used and writes the example configuration there, pointed
 * at a voice pack. A run comes in through PrepareConfigDir and the init command through
 * RunInitCommand; both write by way of WriteExampleConfig, which gets its text from WithSoundPath.
 * They differ on failure: a run warns and goes on without the example, while init ends with a
 * failing status. A folder given by the user is only checked and must exist already, whereas the
 * default one is made when missing.
 */
#include "handset/app/first_run.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "handset/app/layout.h"
#include "handset/app/replace_file.h"
#include "handset/app/options.h"
#include "handset/check/module_view.h"
#include "handset/services/config_lookup.h"
#include "handset/services/exit_status.h"

namespace handset {

namespace {

constexpr char kConfigName[] = "Zandelorix.ini";

// Makes `dir` with the folders above it that are missing; false, naming
// the folder that could not be made, when one could not.
bool MakeFolders(const std::string &dir, std::string &error) {
    // The search starts at 1 to pass over the leading slash: /home/u/x makes /home, /home/u and
    // then, with no slash left, the whole path. A parent has to exist before mkdir can make its
    // child.
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        std::string folder = dir.substr(0, slash);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "cannot make the folder " + folder + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

std::string WithoutTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

int InitUsage(const std::string &error) {
    std::fprintf(stderr, "%s init: %s\nUsage: %s %s\n", ProgramName(), error.c_str(), ProgramName(),
                 kInitUsage);
    return kExitUsage;
}

}  // namespace

std::string WithSoundPath(const std::string &text, const std::string &folder) {
    const std::string key = "[SoundPath]";
    // The module reads the text up to a NUL byte, if there is one.
    size_t read = text.find('\0');
    // The span is looked up in the part before the NUL only; as that part starts the text, its
    // offsets hold for the whole text too.
    std::optional<ValueSpan> span = ConfigValueSpan(std::string_view(text).substr(0, read), key);
    if (!span) {
        std::string line = key + "        " + folder + "\n";
        // A line added at the end would lie behind the NUL, so it goes to the front instead.
        if (read != std::string::npos) return line + text;  // where the module reads it
        return (text.empty() || text.back() == '\n' ? text : text + "\n") + line;
    }
    std::string old = text.substr(span->start, span->size);
    bool quoted = old.size() >= 2 && old.front() == '"' && old.back() == '"';
    // Quotes stay where the old value had them, so "/a" in quotes becomes "/b" in quotes. An empty
    // folder, or one with a blank at either end, gets them as well, to mark where the value starts
    // and stops.
    bool needs_quotes = quoted || folder.empty() || folder.front() == ' ' ||
                        folder.front() == '\t' || folder.back() == ' ' || folder.back() == '\t';
    std::string value = needs_quotes ? "\"" + folder + "\"" : folder;
    if (span->size == 0) value = " " + value;  // after the key, on its line
    return text.substr(0, span->start) + value + text.substr(span->start + span->size);
}

WriteOutcome WriteExampleConfig(const std::string &dir, const std::string &pack_dir, bool replace,
                                std::string &error) {
    // Checked before the disk is touched. A newline would break the value over two lines of the
    // configuration.
    if (pack_dir.size() > kMaxSoundPathBytes || pack_dir.find('\n') != std::string::npos) {
        error = "the voice pack's folder " + pack_dir + " is no [SoundPath] the module takes";
        return WriteOutcome::Failed;
    }
    std::string text = WithSoundPath(kExampleConfig, pack_dir);
    std::string path = dir + "/" + kConfigName;
    struct stat there;
    if (lstat(path.c_str(), &there) == 0 && S_ISDIR(there.st_mode)) {
        // Not even --force puts a file in a folder's place.
        error = path + " is a folder, not a file: nothing is written there";
        return WriteOutcome::Failed;
    }
    if (!replace) {
        // O_EXCL: a file that is there, even one made a moment ago, stays.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) return WriteOutcome::Exists;
        bool written = fd >= 0 && WriteAll(fd, text);
        // close can be the first to report a failed write, so its result counts as well.
        if (fd >= 0 && close(fd) != 0) written = false;
        if (!written) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            // Only a file this call created is removed. Left half written, it would pass for a
            // configuration on the next run, which then would not write the example.
            if (fd >= 0) unlink(path.c_str());
            return WriteOutcome::Failed;
        }
        return WriteOutcome::Written;
    }
    return ReplaceFile(path, text, 0644, error) ? WriteOutcome::Written : WriteOutcome::Failed;
}

bool GivenConfigDir(const std::string &given, std::string &dir, std::string &error) {
    dir = WithoutTrailingSlashes(given);
    struct stat info;
    const char *problem = nullptr;
    if (stat(dir.c_str(), &info) != 0) {
        problem = errno == ENOENT ? "no such folder" : std::strerror(errno);
    } else if (!S_ISDIR(info.st_mode)) {
        problem = "not a folder";
    } else if (access(dir.c_str(), X_OK) != 0) {
        problem = std::strerror(errno);  // there, but it cannot be entered
    }
    if (problem == nullptr) return true;
    error = "--config-dir " + given + ": " + problem;
    return false;
}

bool PrepareConfigDir(const std::optional<std::string> &given, std::string &dir,
                      std::string &error) {
    if (given) return GivenConfigDir(*given, dir, error);
    dir = DefaultConfigDir();
    if (dir.empty()) {
        error = "no configuration folder: give --config-dir, or set HOME";
        return false;
    }
    struct stat info;
    std::string path = dir + "/" + kConfigName;
    // lstat does not follow links, so even a link to nothing counts as a configuration that is
    // there. Only ENOENT, for the file or its folder, means a first run; after another error, such
    // as a folder that may not be searched, nothing is written.
    if (lstat(path.c_str(), &info) == 0 || errno != ENOENT) return true;
    // The first run: the example, speaking with the Russian pack.
    Layout layout = FindLayout();
    // The pack is named without a look at whether it exists, unlike in init, which asks
    // VoicePackDir.
    std::string pack = layout.voices + "/" + kDefaultVoicePack;
    std::string problem;
    if (!MakeFolders(dir, problem)) {
        std::fprintf(stderr,
                     "%s: warning: first run: %s, so the example configuration is not "
                     "written\n",
                     ProgramName(), problem.c_str());
        return true;
    }
    switch (WriteExampleConfig(dir, pack, false, problem)) {
        case WriteOutcome::Written:
            std::fprintf(stderr,
                         "%s: first run: wrote the example configuration to %s (voice pack %s)\n",
                         ProgramName(), path.c_str(), pack.c_str());
            break;
        // The file appeared after the lstat above, perhaps from another run starting at the same
        // time; it is kept.
        case WriteOutcome::Exists: break;
        case WriteOutcome::Failed:
            std::fprintf(stderr, "%s: warning: %s\n", ProgramName(), problem.c_str());
            break;
    }
    return true;
}

int RunInitCommand(const std::vector<std::string> &args) {
    std::optional<std::string> given_dir;
    std::string voice = kDefaultVoicePack;
    bool force = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        bool has_value = i + 1 < args.size();
        if (arg == "--force") {
            force = true;
        } else if ((arg == "--voice" || arg == "--config-dir") && !has_value) {
            return InitUsage(arg + " needs a value");
        } else if (arg == "--voice") {
            // The next word is the value whatever it looks like: "--voice --force" asks for a pack
            // called --force, which VoicePackDir then refuses. Of a repeated option the last one
            // counts.
            voice = args[++i];
        } else if (arg == "--config-dir") {
            given_dir = args[++i];
        } else {
            return InitUsage("unexpected argument '" + arg + "'");
        }
    }
    Layout layout = FindLayout();
    std::string pack = VoicePackDir(layout, voice);
    // The pack is settled before any folder is made, so a mistyped name leaves nothing behind.
    if (pack.empty()) return InitUsage(NoVoicePackText(layout, voice));
    std::string dir, error;
    if (given_dir) {
        if (!GivenConfigDir(*given_dir, dir, error)) return InitUsage(error);
    } else {
        dir = DefaultConfigDir();
        if (dir.empty())
            return InitUsage("no configuration folder: give --config-dir, or set HOME");
        if (!MakeFolders(dir, error)) {
            std::fprintf(stderr, "%s init: %s\n", ProgramName(), error.c_str());
            return kExitFailed;
        }
    }
    std::string path = dir + "/" + kConfigName;
    switch (WriteExampleConfig(dir, pack, force, error)) {
        case WriteOutcome::Written:
            std::printf("wrote %s (voice pack %s)\n", path.c_str(), pack.c_str());
            return 0;
        // WriteExampleConfig sets no error for Exists, so the message is made here; for Failed it
        // is already filled in.
        case WriteOutcome::Exists: error = path + " exists; --force replaces it"; break;
        case WriteOutcome::Failed: break;
    }
    std::fprintf(stderr, "%s init: %s\n", ProgramName(), error.c_str());
    return kExitFailed;
}

}  // namespace handset
