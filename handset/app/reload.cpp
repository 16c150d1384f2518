/*
 * Applies edits of zandelorix.conf and Zandelorix.ini to a program that is already running. Reload
 * takes the settings first and the module's configuration second, and each half compares what it
 * reads with the copy kept from the last success. That copy is replaced only once the new values
 * are in use, so a failed half keeps its old baseline. Report gathers each half's lines, which
 * Reload hands to the resident clock with the joint result. UseSoundFolder stands apart from the
 * class and edits the configuration it is given, so its callers look at the warnings afterwards.
 */
#include "handset/app/reload.h"

#include <algorithm>

#include "handset/app/first_run.h"
#include "handset/app/layout.h"
#include "handset/check/check.h"
#include "handset/check/module_view.h"
#include "handset/services/blocks.h"
#include "handset/services/read_file.h"

namespace handset {

namespace {

std::string Joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

void UseSoundFolder(RunConfiguration &configuration, Handset &handset, const Warn &warn) {
    // A copy, because the field is cleared below while the message still needs the name.
    const std::string gone = configuration.missing_sound_folder;
    handset.SetSoundFolderStandIn("", "");
    if (gone.empty()) return;
    std::vector<std::string> &warnings = configuration.warnings;
    // Matches the start of the warning. The space after the name keeps a missing /v/ru from
    // matching a warning about /v/ru-espeak.
    auto said = std::find_if(warnings.begin(), warnings.end(), [&](const std::string &w) {
        return w.rfind("the sound folder " + gone + " ", 0) == 0;
    });
    Layout layout = FindLayout();
    std::string pack = PackInPlaceOf(layout, gone);
    if (!pack.empty()) {
        if (said != warnings.end()) warnings.erase(said);
        handset.SetSoundFolderStandIn(gone, pack);
        configuration.missing_sound_folder.clear();
        warn("[SoundPath] names " + gone + ", which is gone (the install moved?): the pack of " +
             "that name here speaks instead, " + pack + "; zandelorix voice " + PackNameOf(gone) +
             " writes it into Zandelorix.ini");
        return;
    }
    std::vector<std::string> packs = VoicePacks(layout);
    // With no warning to extend, or no pack to suggest, the configuration stays as it is.
    if (said == warnings.end() || packs.empty()) return;
    bool has_default = std::find(packs.begin(), packs.end(), kDefaultVoicePack) != packs.end();
    *said += "; zandelorix voice " +
             (has_default ? std::string(kDefaultVoicePack) : packs.front()) +
             " names an installed pack (there are: " + Joined(packs) + ")";
}

// Compares settings, not characters: two texts that differ without a setting differing give an
// empty list.
std::vector<std::string> ConfigurationChanges(const std::string &before, const std::string &after) {
    ModuleView was = ReadModuleView(before), now = ReadModuleView(after);
    std::vector<std::string> changes;
    for (int i = 0; i < kSettingCount; ++i) {
        SettingKey key = static_cast<SettingKey>(i);
        const std::optional<std::string> &old_text = was.Text(key), &new_text = now.Text(key);
        if (old_text == new_text) continue;
        changes.push_back(std::string(SettingKeyText(key)) + " " + old_text.value_or("(none)") +
                          " -> " + new_text.value_or("(none)"));
    }
    return changes;
}

std::vector<std::string> CheckWarnings(const std::string &config_dir) {
    std::vector<std::string> warnings;
    for (const Finding *warning : CheckConfiguration(config_dir).Warnings()) {
        warnings.push_back(warning->text);
    }
    return warnings;
}

// `config_text` has to be the text the running module was loaded with, since its exit combination
// is later read from it. `parts` holds references, so the loop, handset and resident clock must
// outlive this object.
Reloader::Reloader(ReloadParts parts, std::vector<std::string> args, Options options,
                   SettingsFile settings, std::string config_dir, std::string config_text)
    : parts_(std::move(parts)),
      args_(std::move(args)),
      options_(std::move(options)),
      settings_(std::move(settings)),
      config_dir_(std::move(config_dir)),
      config_text_(std::move(config_text)) {}

// Two separate calls, not one && expression, so a bad zandelorix.conf does not keep a new
// Zandelorix.ini from loading. Neither half undoes the other; success is reported only when both
// succeed.
void Reloader::Reload(int64_t now_ms) {
    answer_.clear();
    bool settings_ok = ReloadSettings(now_ms);
    bool configuration_ok = ReloadConfiguration();
    parts_.resident.ReloadDone(settings_ok && configuration_ok, answer_);
}

void Reloader::Report(const std::string &line) {
    parts_.say("reload: " + line);
    answer_ += line + "\n";
}

// Reads into locals, so an unreadable or invalid file leaves the settings in force untouched.
bool Reloader::ReloadSettings(int64_t now_ms) {
    SettingsFile fresh;
    Options merged;
    std::string error;
    if (!ReadSettingsFile(config_dir_, fresh, error) ||
        !OptionsWithSettings(fresh, args_, merged, error)) {
        Report(error + ": the settings stay as they were");
        return false;
    }
    std::vector<std::string> changes = SettingsChanges(settings_, fresh);
    if (changes.empty()) Report(std::string(kSettingsFileName) + " unchanged");
    for (const std::string &change : changes) {
        // The setting's name is the first word of the line: one starting "long-press " gives
        // "long-press".
        std::string key = change.substr(0, change.find(' '));
        std::string note = CommandLineHolds(options_, key) ? " (the command line's option holds)"
                           : key == "long-press" || key == "repeat"
                               ? " (the window takes it when it next opens)"
                               : "";
        Report(std::string(kSettingsFileName) + ": " + change + note);
    }
    parts_.resident.Reconfigure(merged.resident, now_ms);
    const SettingLine *volume = fresh.Find("volume");
    const SettingLine *volume_before = settings_.Find("volume");
    // Only a new or altered volume line counts. If the file said 3 before and says 3 now, a volume
    // since changed by key survives an edit elsewhere in the file.
    bool volume_changed = volume && (!volume_before || volume->value != volume_before->value);
    if (volume_changed && !options_.volume && merged.settings_volume) {
        parts_.loop.SetVolume(*merged.settings_volume);  // kept as a key's would be
    }
    // Replaced last: the change list, the command line notes and the volume test above all need
    // the old values.
    settings_ = std::move(fresh);
    options_ = std::move(merged);
    return true;
}

bool Reloader::ReloadConfiguration() {
    const std::string path = config_dir_ + "/" + kConfigFileName;
    const std::string goes_on = ": the module goes on with the one it started with";
    std::string text, error;
    FileReading reading = ReadRegularFile(path, kMaxConfigBytes, text, error);
    if (reading == FileReading::TooLarge) error = "it is more than the module can be given";
    if (reading != FileReading::Read) {
        Report("cannot read " + path + ": " + error + goes_on);
        return false;
    }
    // A file saved again with the same text does not restart the module, and still counts as a
    // success.
    if (text == config_text_) {
        Report(std::string(kConfigFileName) + " unchanged");
        return true;
    }
    RunConfiguration next =
        ReadRunConfiguration(config_dir_, parts_.largest_block, parts_.block_source);
    // The file has text but none came back for the module, so the warnings are reported and the
    // running module is kept. A file that really is empty passes on.
    if (next.text.empty() && !text.empty()) {
        for (const std::string &warning : next.warnings) Report(warning + goes_on);
        return false;
    }
    for (const std::string &change : ConfigurationChanges(config_text_, next.text)) {
        Report(std::string(kConfigFileName) + ": " + change);
    }
    std::vector<std::string> warnings = CheckWarnings(config_dir_);
    if (warnings.empty()) Report("check: all well");
    for (const std::string &warning : warnings) Report("check: warning: " + warning);
    // Taken from the old text: the module still running knows the exit combination it was loaded
    // with, not one the new file may name.
    ModuleView current = ReadModuleView(config_text_);
    if (!parts_.loop.RestartModule(current.exit_key, current.exit_mode, parts_.load, next.text,
                                   error)) {
        Report(error + (parts_.loop.ModuleResident() ? goes_on : ""));
        return false;
    }
    // Set only after a restart that worked, so after a failure the next reload tries the same file
    // again.
    config_text_ = next.text;
    UseSoundFolder(next, parts_.handset, [this](const std::string &line) { Report(line); });
    parts_.handset.sounds().SayNothingAbout(next.missing_sound_folder);
    Report("the module left through its exit path and was loaded again");
    return true;
}

}  // namespace handset
