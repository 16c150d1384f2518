/*
 * Derives the paths of the module and the voice packs from where the executable lies, and finds
 * packs by looking at the folders on disk. FindLayout takes the path from ProgramPath and hands it
 * to LayoutOf; the pack functions then work on the Layout they are given. VoicePackDir decides
 * what counts as a pack, and both the listing and the search for a replacement rest on it. Nothing
 * is cached, so each call sees the disk as it is then.
 */
#include "handset/app/layout.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace handset {

namespace {

constexpr char kModuleName[] = "zandelorix.so";

bool IsFile(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// One to 32 characters. With no slash or dot allowed, a name such as "../x" cannot lead out of the
// voices folder.
bool IsPackName(const std::string &name) {
    if (name.empty() || name.size() > 32 || name[0] < 'a' || name[0] > 'z') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace

std::string FolderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ProgramPath() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : "";
}

Layout LayoutOf(const std::string &program) {
    std::string here = FolderOf(program);
    // The build tree keeps the module beside the program.
    if (IsFile(here + "/" + kModuleName)) return {here + "/" + kModuleName, here + "/voices"};
    // /usr/bin/zandelorix gives the prefix /usr and the module /usr/lib/zandelorix/zandelorix.so.
    // For /bin/zandelorix the prefix is "/", emptied so that the paths do not start with two
    // slashes. Whether these paths exist is not checked.
    std::string prefix = FolderOf(here);
    if (prefix == "/") prefix = "";
    return {prefix + "/lib/zandelorix/" + kModuleName, prefix + "/share/zandelorix/voices"};
}

Layout FindLayout() {
    std::string program = ProgramPath();
    // Without /proc the paths are relative to the working directory.
    if (program.empty()) return {kModuleName, "voices"};
    return LayoutOf(program);
}

// A pack holds its recordings, the first of them 00 with whatever
// extension; a folder without one (a cache, a build's own) is no pack.
bool HoldsRecordings(const std::string &dir) {
    DIR *folder = opendir(dir.c_str());
    if (folder == nullptr) return false;
    bool found = false;
    while (dirent *entry = readdir(folder)) {
        // The dot is part of the match: 00.wav counts, 001.wav does not.
        if (std::strncmp(entry->d_name, "00.", 3) == 0) found = true;
    }
    closedir(folder);
    return found;
}

std::string VoicePackDir(const Layout &layout, const std::string &pack) {
    std::string dir = layout.voices + "/" + pack;
    return IsPackName(pack) && IsFolder(dir) && HoldsRecordings(dir) ? dir : "";
}

std::vector<std::string> VoicePacks(const Layout &layout) {
    std::vector<std::string> packs;
    DIR *dir = opendir(layout.voices.c_str());
    if (dir == nullptr) return packs;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (IsPackName(name) && !VoicePackDir(layout, name).empty()) packs.push_back(name);
    }
    closedir(dir);
    // readdir gives the names in no particular order.
    std::sort(packs.begin(), packs.end());
    return packs;
}

std::string PackNameOf(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return "";
    std::string name = folder.substr(slash + 1);
    std::string parent = FolderOf(folder);
    size_t parent_slash = parent.rfind('/');
    std::string parent_name =
        parent_slash == std::string::npos ? parent : parent.substr(parent_slash + 1);
    // Judged from the text alone, so it works for a folder that is gone: /p/voices/en/ loses its
    // last slash, and the name en under the parent voices gives "en". A plain voices/en works too.
    return parent_name == "voices" && IsPackName(name) ? name : "";
}

std::string PackInPlaceOf(const Layout &layout, const std::string &folder) {
    std::string name = PackNameOf(folder);
    // A folder that still exists is left as the user has it, even when it holds no recordings.
    if (name.empty() || IsFolder(folder)) return "";
    std::string pack = VoicePackDir(layout, name);
    return pack == folder ? "" : pack;
}

std::string NoVoicePackText(const Layout &layout, const std::string &pack) {
    std::string there;
    for (const std::string &name : VoicePacks(layout)) there += " " + name;
    return "no voice pack \"" + pack + "\" in " + layout.voices +
           (there.empty() ? " (there are none)" : " (there are:" + there + ")");
}

}  // namespace handset
