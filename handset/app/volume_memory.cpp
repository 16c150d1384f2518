/*
 * Stores the volume level as a short text file and reads it back at the next start. Writer and
 * reader share one format, the decimal level and a line break. Failures come back as text, and a
 * failed write costs a warning at most.
 */
#include "handset/app/volume_memory.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "handset/app/replace_file.h"
#include "handset/loop/volume.h"
#include "handset/services/read_file.h"
#include "handset/services/text_services.h"

namespace handset {

namespace {

constexpr char kStateName[] = "zandelorix/volume";

// Makes `dir` and the folders above it that are missing, 0700 each.
bool MakeFolders(const std::string &dir) {
    // The search starts at 1 to skip the root slash: "/a/b" makes "/a", then "/a/b". On failure
    // errno is left for the caller's message.
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        std::string part = at == std::string::npos ? dir : dir.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) return true;
    }
}

}  // namespace

std::string VolumeStatePath() {
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/" + kStateName;
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return std::string(home) + "/.local/state/" + kStateName;
    }
    return "";
}

std::optional<int> ReadRememberedVolume(const std::string &path, std::string &warning) {
    std::string text, error;
    FileReading reading = ReadRegularFile(path, 64, text, error);
    // No file yet is normal, so it gives no warning. It is told by its text, so ReadRegularFile
    // must pass on strerror's exact wording.
    if (reading == FileReading::Unreadable && error == std::strerror(ENOENT)) return std::nullopt;
    if (reading == FileReading::Read) {
        // Drops the one line break RememberVolume adds, so "7\n" is parsed as "7".
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (std::optional<int> level = ParseVolumeLevel(text)) return level;
        error = "it holds " + Quote(text) + ", no level from 0 to 10";
    } else if (reading == FileReading::TooLarge) {
        error = "it holds no level from 0 to 10";
    }
    warning = "the volume kept in " + path + " is not taken: " + error;
    return std::nullopt;
}

bool RememberVolume(const std::string &path, int level, std::string &error) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) {
        error = "cannot make " + path.substr(0, slash) + ": " + std::strerror(errno);
        return false;
    }
    return ReplaceFile(path, std::to_string(level) + "\n", 0600, error);
}

int StartingVolume(std::optional<int> option, std::optional<int> remembered,
                   std::optional<int> settings) {
    // Presence decides, not the value: an option of 0 wins over a remembered 7.
    if (option) return *option;
    if (remembered) return *remembered;
    return settings.value_or(kMaxVolume);
}

void VolumeMemory::OnVolumeChanged(int64_t, int level) {
    std::string error;
    // Later changes are still written after a failure; warned_ silences only the message.
    if (RememberVolume(path_, level, error) || warned_) return;
    warned_ = true;
    warn_(error + ": the volume is not kept for the next start");
}

}  // namespace handset
