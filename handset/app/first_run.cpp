#include "handset/app/first_run.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "handset/app/layout.h"
#include "handset/app/replace_file.h"
#include "handset/app/options.h"
#include "handset/check/module_view.h"
#include "handset/services/config_lookup.h"

namespace handset {

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr char kConfigName[] = "Zandelorix.ini";

bool IsFolder(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WithoutTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

int InitUsage(const std::string &error) {
    std::fprintf(stderr, "%s init: %s\nUsage: %s init [--voice PACK] [--config-dir DIR] [--force]\n",
                 ProgramName(), error.c_str(), ProgramName());
    return kExitUsage;
}

}  // namespace

std::string WithSoundPath(const std::string &text, const std::string &folder) {
    const std::string key = "[SoundPath]";
    // The module reads the text up to a NUL byte, if there is one.
    size_t read = text.find('\0');
    std::optional<ValueSpan> span = ConfigValueSpan(std::string_view(text).substr(0, read), key);
    if (!span) {
        std::string line = key + "        " + folder + "\n";
        if (read != std::string::npos) return line + text;  // where the module reads it
        return (text.empty() || text.back() == '\n' ? text : text + "\n") + line;
    }
    std::string old = text.substr(span->start, span->size);
    bool quoted = old.size() >= 2 && old.front() == '"' && old.back() == '"';
    bool needs_quotes = quoted || folder.empty() || folder.front() == ' ' ||
                        folder.front() == '\t' || folder.back() == ' ' || folder.back() == '\t';
    std::string value = needs_quotes ? "\"" + folder + "\"" : folder;
    if (span->size == 0) value = " " + value;  // after the key, on its line
    return text.substr(0, span->start) + value + text.substr(span->start + span->size);
}

WriteOutcome WriteExampleConfig(const std::string &dir, const std::string &pack_dir,
                                bool replace, std::string &error) {
    if (pack_dir.size() > kMaxSoundPathBytes || pack_dir.find('\n') != std::string::npos) {
        error = "the voice pack's folder " + pack_dir + " is no [SoundPath] the module takes";
        return WriteOutcome::Failed;
    }
    std::string text = WithSoundPath(kExampleConfig, pack_dir);
    std::string path = dir + "/" + kConfigName;
    if (!replace) {
        // O_EXCL: a file that is there, even one made a moment ago, stays.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) return WriteOutcome::Exists;
        bool written = fd >= 0 && WriteAll(fd, text);
        if (fd >= 0 && close(fd) != 0) written = false;
        if (!written) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            if (fd >= 0) unlink(path.c_str());
            return WriteOutcome::Failed;
        }
        return WriteOutcome::Written;
    }
    return ReplaceFile(path, text, 0644, error) ? WriteOutcome::Written : WriteOutcome::Failed;
}

bool GivenConfigDir(const std::string &given, std::string &dir, std::string &error) {
    dir = WithoutTrailingSlashes(given);
    if (IsFolder(dir)) return true;
    error = "--config-dir " + given + ": no such folder";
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
    if (lstat(path.c_str(), &info) == 0 || errno != ENOENT) return true;
    // The first run: the example, speaking with the Russian pack.
    std::error_code made;
    std::filesystem::create_directories(dir, made);
    Layout layout = FindLayout();
    std::string pack = layout.voices + "/" + kDefaultVoicePack;
    std::string problem;
    switch (WriteExampleConfig(dir, pack, false, problem)) {
        case WriteOutcome::Written:
            std::fprintf(stderr, "%s: first run: wrote the example configuration to %s (voice pack %s)\n",
                         ProgramName(), path.c_str(), pack.c_str());
            break;
        case WriteOutcome::Exists:
            break;
        case WriteOutcome::Failed:
            std::fprintf(stderr, "%s: warning: %s\n", ProgramName(),
                         problem.c_str());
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
        if (arg == "-h" || arg == "--help") {
            std::printf("Usage: %s init [--voice PACK] [--config-dir DIR] [--force]\n"
                        "Writes the example configuration, speaking with the voice pack PACK\n"
                        "(default %s), as DIR/Zandelorix.ini (default %s). An existing\n"
                        "file stays unless --force.\n",
                        ProgramName(), kDefaultVoicePack,
                        DefaultConfigDir().c_str());
            return 0;
        } else if (arg == "--force") {
            force = true;
        } else if ((arg == "--voice" || arg == "--config-dir") && !has_value) {
            return InitUsage(arg + " needs a value");
        } else if (arg == "--voice") {
            voice = args[++i];
        } else if (arg == "--config-dir") {
            given_dir = args[++i];
        } else {
            return InitUsage("unexpected argument '" + arg + "'");
        }
    }
    Layout layout = FindLayout();
    std::string pack = VoicePackDir(layout, voice);
    if (pack.empty()) return InitUsage(NoVoicePackText(layout, voice));
    std::string dir, error;
    if (given_dir) {
        if (!GivenConfigDir(*given_dir, dir, error)) return InitUsage(error);
    } else {
        dir = DefaultConfigDir();
        if (dir.empty()) return InitUsage("no configuration folder: give --config-dir, or set HOME");
        std::error_code made;
        std::filesystem::create_directories(dir, made);
    }
    std::string path = dir + "/" + kConfigName;
    switch (WriteExampleConfig(dir, pack, force, error)) {
        case WriteOutcome::Written:
            std::printf("wrote %s (voice pack %s)\n", path.c_str(), pack.c_str());
            return 0;
        case WriteOutcome::Exists:
            error = path + " exists; --force replaces it";
            break;
        case WriteOutcome::Failed:
            break;
    }
    std::fprintf(stderr, "%s init: %s\n", ProgramName(), error.c_str());
    return kExitFailed;
}

}  // namespace handset
