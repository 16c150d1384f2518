/*
 * Reads the configuration file once and collects the reasons why the module would run on its
 * defaults or stay silent. ReadRunConfiguration goes from the file to its size, then to the
 * settings and the sound folder, and returns at the first obstacle that keeps the module from its
 * settings. A missing sound folder comes last and leaves the text in place, since the settings
 * still count.
 */
#include "handset/check/run_configuration.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "handset/check/module_view.h"
#include "handset/services/blocks.h"
#include "handset/services/files.h"
#include "handset/services/read_file.h"

namespace handset {

std::optional<std::string> OtherCaseFile(const std::string &dir, const std::string &name) {
    DIR *folder = opendir(dir.c_str());
    if (folder == nullptr) return std::nullopt;
    std::optional<std::string> found;
    bool exact = false;
    while (dirent *entry = readdir(folder)) {
        // The whole folder is read even after a match, because the exact name may come later and
        // then cancels the finding. Of several names in other case, the last one read is returned.
        if (name == entry->d_name) exact = true;
        if (strcasecmp(name.c_str(), entry->d_name) == 0 && name != entry->d_name) {
            found = entry->d_name;
        }
    }
    closedir(folder);
    return exact ? std::nullopt : found;
}

std::string TooLargeForTheBlock(uint64_t size, uint64_t largest_block,
                                const std::string &block_source) {
    // The size must stay below the block, since the terminator takes one byte: a block of 1000
    // bytes holds a file of 999, but not one of 1000.
    if (size < largest_block) return "";
    return std::string(kConfigFileName) + " is " + std::to_string(size) +
           " bytes, too large for the module, which reads it into one block of " + block_source +
           ", at most " + std::to_string(largest_block) +
           " bytes with its terminator: it keeps every setting at its default";
}

RunConfiguration ReadRunConfiguration(const std::string &config_dir, uint64_t largest_block,
                                      const std::string &block_source) {
    RunConfiguration run;
    const std::string path = config_dir + "/" + kConfigFileName;
    const std::string defaults = ": the module keeps its defaults";
    std::string error;
    uint64_t size = 0;
    switch (ReadRegularFile(path, kMaxConfigBytes, run.text, error, &size)) {
        case FileReading::Read: break;
        case FileReading::TooLarge:
            run.warnings.push_back(TooLargeForTheBlock(size, largest_block, block_source));
            return run;
        case FileReading::Unreadable:
            // The cause arrives as text, so it is recognised by its wording here and in the next
            // branch; both depend on the exact messages of ReadRegularFile.
            if (error == std::strerror(ENOENT)) {
                std::optional<std::string> other = OtherCaseFile(config_dir, kConfigFileName);
                run.warnings.push_back("no " + std::string(kConfigFileName) + " in " + config_dir +
                                       (other ? " (there is " + *other +
                                                    ", but the name must be written " +
                                                    kConfigFileName + ")"
                                              : "") +
                                       defaults);
            } else if (error == "it is a folder" || error.rfind("it is no regular", 0) == 0) {
                // Dropping the first three characters, "it ", lets the message continue the path
                // as a sentence.
                run.warnings.push_back(path + " " + error.substr(3) + defaults);  // "is a folder"
            } else {
                run.warnings.push_back("cannot read " + path + ": " + error + defaults);
            }
            return run;
    }
    // A file within kMaxConfigBytes can still be too large for the block, so the size is tested
    // again on the text read.
    std::string too_large = TooLargeForTheBlock(run.text.size(), largest_block, block_source);
    if (!too_large.empty()) {
        run.warnings.push_back(too_large);
        // The text must be empty here, as the module reads none; otherwise the front ends would
        // show settings that do not apply.
        run.text.clear();
        return run;
    }
    ModuleView view = ReadModuleView(run.text);
    std::string folder = SoundFolder(config_dir, view.sound_path);
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as one. The second call below
    // tells a path that exists but is no folder from one that cannot be found.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        run.missing_sound_folder = folder;
        run.warnings.push_back(
            "the sound folder " + folder + " " +
            (stat(folder.c_str(), &st) == 0 ? "is no folder" : "does not exist") +
            ", named by [SoundPath]: nothing is heard");
    }
    return run;
}

}  // namespace handset
