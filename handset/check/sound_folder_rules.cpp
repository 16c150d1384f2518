// SoundPath and the recordings of the folder it names: that the folder is
// there, holds the 32 recordings, and that each plays and fits the others.
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "handset/audio/recording_analysis.h"
#include "handset/check/check_text.h"
#include "handset/check/run_configuration.h"
#include "handset/check/setting_rules.h"
#include "handset/check/voice_pack.h"
#include "handset/services/text_services.h"
#include "speech/recordings.h"

namespace handset {

namespace {

using zandelorix::kRecordingCount;
using zandelorix::kRecordingNumbers;

// Follows symbolic links, as stat does, so a link to a folder counts as one. A path that stat
// cannot reach for whatever reason gives false.
bool IsDirectory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder or a pipe that bears a recording's name is not counted as present, so it is listed as
// missing and CheckRecordings is not asked to decode it.
bool IsRegularFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Works from the module's value, not the text as written: an overlong SoundPath is empty in the
// view and so ends up at config_dir. With "sounds" the result is config_dir + "/sounds"; a path
// with a leading slash stays as it is.
std::string SoundFolderPath(const ModuleView &view, const std::string &config_dir) {
    const std::string &path = view.sound_path;
    if (!path.empty() && path.front() == '/') return path;
    if (path.empty()) return config_dir;
    return config_dir + "/" + path;
}

// Why the sound folder is no folder of recordings.
std::string NoFolder(const std::string &folder, const std::optional<std::string> &text) {
    struct stat st;
    // The caller has already found that this is no directory, so a stat that succeeds here means
    // something else bears the name.
    bool exists = stat(folder.c_str(), &st) == 0;
    return "the sound folder " + Shown(Resolved(folder), 200) +
           (exists
                ? " is no folder: it names a file, where the recordings should be a folder of files"
                : " does not exist") +
           (!exists && text && text->front() != '/'
                ? " (a relative folder is taken in the configuration folder)"
                : "");
}

// Decodes each recording as the handset plays it and names any that is
// empty or cannot be decoded, and every fault its samples show alone or
// beside the others (JudgeRecordings).
void CheckRecordings(const std::string &folder, const std::vector<std::string> &files,
                     SettingFindings &setting) {
    // Holds only what decoded, so a broken file does not take part in the comparison between
    // recordings.
    std::vector<PackRecording> recordings;
    for (const std::string &file : files) {
        const std::string name = Shown(file, 40);
        std::string fault;
        std::optional<RecordingAnalysis> analysis =
            AnalyseRecordingFile(folder + "/" + file, fault);
        if (!analysis) {
            setting.Warn(name + " " + fault, name);
            continue;
        }
        // atoi stops at the point, so "05.wav" gives 5. It reads the raw file name, since the
        // shown form may be quoted and escaped. An empty word stands for a recording whose word is
        // not known.
        recordings.push_back({name, std::atoi(file.c_str()),
                              Shown(RecordingWord(folder, file).value_or(""), 60),
                              std::move(*analysis)});
    }
    const PackJudgment judgment = JudgeRecordings(recordings);
    for (const RecordingFault &fault : judgment.faults) setting.Warn(fault.text, fault.recording);
    // A file that failed to decode was skipped above, which leaves recordings shorter than files
    // and withholds the note. The empty test keeps a folder without any recordings from being
    // praised. Missing recordings do not withhold it: 30 present files that all pass still get the
    // note.
    if (judgment.faults.empty() && !recordings.empty() && recordings.size() == files.size()) {
        setting.Note("each decodes, " + judgment.all_well);
    }
}

std::string Missing(const std::string &folder, const std::vector<std::string> &missing) {
    std::string list;
    // Names at most eight, so with all 32 missing the list is eight names and " ...". The names
    // come already fit to be shown.
    for (size_t i = 0; i < missing.size() && i < 8; ++i) list += " " + missing[i];
    if (missing.size() > 8) list += " ...";
    const bool all = missing.size() == static_cast<size_t>(kRecordingCount);
    return Shown(Resolved(folder), 200) + " lacks " + std::to_string(missing.size()) + " of the " +
           std::to_string(kRecordingCount) + " recordings:" + list +
           (all ? "; silence where the time should be" : "");
}

}  // namespace

// Builds the setting's line first, then adds findings from the value itself, the folder, and last
// its files. Each stage relies on the one before: files are looked for only once the folder is
// known to exist.
SettingFindings CheckSoundFolder(const ModuleView &view, const std::string &config_dir) {
    const std::optional<std::string> &text = view.Text(SettingKey::SoundPath);
    const std::string folder = SoundFolderPath(view, config_dir);
    // The limit is inclusive: 255 bytes are taken, 256 are not. The checks below then go on with
    // the configuration folder, where the handset will look.
    const bool too_long = text && text->size() > kMaxSoundPathBytes;
    SettingFindings setting =
        SettingAs(view, SettingKey::SoundPath,
                  too_long ? "not taken"
                  : text   ? "folder " + Shown(Resolved(folder), 200)
                           : "empty: the handset plays from the configuration folder");
    if (too_long) {
        setting.Warn("the folder is " + std::to_string(text->size()) +
                     " bytes long and the module takes at most " +
                     std::to_string(kMaxSoundPathBytes) +
                     ": it keeps the sound folder empty, which the handset "
                     "takes as the configuration folder");
    }
    // The suggestion swaps the ~ for HOME: "~/voices" with HOME=/home/someone gives
    // /home/someone/voices. It is left out when HOME is unset or not an absolute path.
    if (text && text->front() == '~') {
        const char *home = std::getenv("HOME");
        setting.Warn(Quote(*text) +
                     " starts with ~, which the handset does not expand: it is a "
                     "folder named ~ in the configuration folder; write the whole path" +
                     (home != nullptr && *home == '/'
                          ? ", such as " + Shown(home + text->substr(1), 200)
                          : std::string()));
    }
    // Stops here, as otherwise the one cause would also be reported as 32 missing recordings.
    if (!IsDirectory(folder)) {
        setting.Warn(NoFolder(folder, text));
        return setting;
    }
    // The two lists hold different forms: missing goes only into the report, while present must
    // keep the raw names because CheckRecordings opens the files by them.
    std::vector<std::string> missing, present;  // shown; file names
    for (int number : kRecordingNumbers) {
        if (IsRegularFile(folder + "/" + RecordingFile(number, view.extension))) {
            present.push_back(RecordingFile(number, view.extension));
        } else {
            missing.push_back(RecordingName(number, view.extension));
        }
    }
    if (missing.empty()) {
        setting.Note("all " + std::to_string(kRecordingCount) + " recordings are there, " +
                     RecordingName(kRecordingNumbers[0], view.extension) + " to " +
                     RecordingName(kRecordingNumbers[kRecordingCount - 1], view.extension));
    }
    // Runs for an incomplete pack too, so faults in the files that are there are reported along
    // with the gaps.
    CheckRecordings(folder, present, setting);
    if (!missing.empty()) setting.Warn(Missing(folder, missing));
    return setting;
}

}  // namespace handset
