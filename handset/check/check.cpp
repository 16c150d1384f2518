/*
 * Turns the configuration file of a folder into findings about what the module will make of it.
 * CheckConfiguration reads the file and hands its text to CheckText, which parses it once into a
 * ModuleView and lets the helpers judge either that view or the raw text. The settings are checked
 * first, because NameInlineComments then extends their warnings and Combinations looks at them to
 * avoid saying the same thing twice. A file that cannot be read gives a result with just the
 * folder and an explanation.
 */
#include "handset/check/check.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "handset/check/check_text.h"
#include "handset/check/run_configuration.h"
#include "handset/check/setting_rules.h"
#include "handset/keypad/keys.h"
#include "handset/services/blocks.h"
#include "handset/services/read_file.h"

namespace handset {

namespace {

// What the ARM CPU's heap surely holds beside the largest image it takes.
constexpr uint64_t kArmSureBlockBytes = kArmHeapBytes - kArmImageMaxBytes;

// The findings built in this file itself are warnings with an empty third field; those of single
// settings come from the Check functions that Settings calls.
Finding Warning(std::string text) { return {Severity::Warning, std::move(text), ""}; }

// A file the module takes none of, or one the ARM CPU's heap may not hold.
std::optional<Finding> FileSize(const std::string &text, std::optional<uint64_t> too_large) {
    // Tested first because the caller passes an empty text along with too_large, and an empty text
    // would pass the size test below.
    if (too_large) {
        return Warning(std::string(kConfigFileName) + " is " + std::to_string(*too_large) +
                       " bytes, more than the " + std::to_string(kMaxConfigBytes) +
                       " the module can be given (it reads the file into one block of at most "
                       "256 MiB with its terminator): natively and on the ARM CPU it keeps every "
                       "setting at its default, as below");
    }
    // The added 1 is the terminator that shares the block. A text of exactly kArmSureBlockBytes -
    // 1 bytes still passes, and that is the number the message gives as the room there is at
    // least.
    if (text.size() + 1 <= kArmSureBlockBytes) return std::nullopt;
    return Warning(std::string(kConfigFileName) + " is " + std::to_string(text.size()) +
                   " bytes: on the handset's ARM CPU the module reads it into one block of a 15 "
                   "MiB heap that holds its image too, which leaves room for " +
                   std::to_string(kArmSureBlockBytes - 1) +
                   " bytes at least; when it does not fit, the module keeps every setting at its "
                   "default (natively it takes up to " +
                   std::to_string(kMaxConfigBytes) + ")");
}

// A NUL byte ends the text the module reads: the keys after it are not read.
std::optional<Finding> NulByte(const std::string &text) {
    size_t nul = text.find('\0');
    if (nul == std::string::npos) return std::nullopt;
    std::vector<KeyLine> after, bare;
    // ScanKeys counts lines from the start of the piece it is given, so the line numbers in after
    // do not fit the whole file; only the keys are used.
    ScanKeys(text.substr(nul + 1), after, bare);
    std::string keys;
    // Names at most three keys. With five, the text lists three and ends in "and 2 more".
    for (size_t i = 0; i < after.size() && i < 3; ++i)
        keys += (i ? ", " : " ") + Shown(after[i].key, 40);
    if (after.size() > 3) keys += " and " + Plural(after.size() - 3, "more", "more");
    // Line feeds before the NUL, plus one, give its 1-based line.
    int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + nul, '\n'));
    return Warning("line " + std::to_string(line) + ": a NUL byte (byte " +
                   std::to_string(nul + 1) + " of the file) ends the text the module reads; the " +
                   Plural(text.size() - nul - 1, "byte", "bytes") + " after it are not read" +
                   (keys.empty() ? std::string() : ", nor the keys" + keys + " in them"));
}

// The order here is the order of the settings in the result. The flag of CheckKeySetting is true
// for the two mode settings and false for the two key codes. The sound folder is the one check
// that also needs config_dir.
std::vector<SettingFindings> Settings(const ModuleView &view, const std::string &config_dir) {
    return {
        CheckKeySetting(view, SettingKey::PlayKey, false),
        CheckKeySetting(view, SettingKey::PlayKeyMode, true),
        CheckKeySetting(view, SettingKey::ExitKey, false),
        CheckKeySetting(view, SettingKey::ExitKeyMode, true),
        CheckSoundFolder(view, config_dir),
        CheckExtension(view),
        CheckAutoPlay(view),
        CheckDelay(view),
        CheckSwitch(view, SettingKey::CheckNoSoundAutoPlay,
                    "silent mode holds scheduled announcements back",
                    "scheduled announcements are made in silent mode too"),
        CheckSwitch(view, SettingKey::CheckNoSound, "silent mode holds the play combination back",
                    "the play combination speaks in silent mode too"),
        CheckSwitch(view, SettingKey::CheckCameraBook,
                    "the camera in front holds announcements back",
                    "the camera never holds an announcement back"),
    };
}

// A bad value that goes on after a blank with ; or # is most likely a
// comment the module took for a part of the value: its first warning says so.
void NameInlineComments(const ModuleView &view, std::vector<SettingFindings> &settings) {
    for (SettingFindings &setting : settings) {
        // Empty when the module finds no value for the setting; there is then nothing to search
        // for a comment.
        const std::optional<std::string> &value = view.Text(setting.key);
        if (!value || !HoldsInlineComment(*value)) continue;
        auto first = std::find_if(setting.findings.begin(), setting.findings.end(),
                                  [](const Finding &f) { return f.severity == Severity::Warning; });
        // A setting without a warning is left alone: a blank followed by ; or # may belong to a
        // value the checks accept. Only the first warning is extended, so the hint appears once
        // per setting.
        if (first == setting.findings.end()) continue;
        first->text +=
            "; a comment must stand on a line of its own: the module takes the rest of "
            "the line after the key as the value";
    }
}

// Keys the module never reads, given twice, without brackets or without a value.
std::vector<Finding> KeysOfTheFile(const std::string &text, const ModuleView &view) {
    std::vector<KeyLine> keys, bare;
    // Stops at the first NUL, as the module does; without one, find returns npos and substr takes
    // the whole text. What lies behind the NUL is NulByte's part.
    ScanKeys(text.substr(0, text.find('\0')), keys, bare);
    std::vector<std::string> known;
    // The cast relies on the SettingKey values running from 0 to kSettingCount - 1 without a gap.
    for (int i = 0; i < kSettingCount; ++i)
        known.push_back(SettingKeyText(static_cast<SettingKey>(i)));
    // Warnings are grouped by kind, not sorted by line: first unknown and repeated keys, then
    // names without brackets, then keys without a value.
    std::vector<Finding> found;
    std::map<std::string, int> first_line;
    for (const KeyLine &k : keys) {
        // The comparison is exact, so a key in another case counts as unknown; ClosestName may
        // then offer the right spelling.
        if (std::find(known.begin(), known.end(), k.key) == known.end()) {
            std::optional<std::string> close = ClosestName(k.key, known);
            found.push_back(Warning("line " + std::to_string(k.line) + ": " + Shown(k.key, 60) +
                                    " is no key the module reads" +
                                    (close ? "; did you mean " + *close + "?" : "")));
            // Unknown keys stay out of first_line, so a misspelt key given twice gets the same
            // kind of warning twice and not one about repetition.
            continue;
        }
        auto [it, first] = first_line.emplace(k.key, k.line);
        if (!first) {
            found.push_back(Warning("line " + std::to_string(k.line) + ": " + k.key +
                                    " is given again; only the first, on line " +
                                    std::to_string(it->second) + ", counts"));
        }
    }
    for (const KeyLine &k : bare) {
        found.push_back(Warning("line " + std::to_string(k.line) + ": the key " +
                                k.key.substr(1, k.key.size() - 2) +
                                " without its brackets is not found; write " + k.key));
    }
    // Looks only at keys the file does contain. One that is absent altogether is not reported
    // here.
    for (int i = 0; i < kSettingCount; ++i) {
        SettingKey key = static_cast<SettingKey>(i);
        auto it = first_line.find(SettingKeyText(key));
        if (it != first_line.end() && !view.Text(key)) {
            found.push_back(Warning("line " + std::to_string(it->second) + ": " +
                                    SettingKeyText(key) +
                                    " has no value, so the module takes it as missing"));
        }
    }
    return found;
}

// Codes without a name are shown in hexadecimal, so the first text is filled for unknown values
// too. The second tells which keys give the combination, or that none does.
CombinationFindings Combination(int32_t code, int32_t mode) {
    std::optional<std::string> key = KeyNameOf(code);
    std::optional<std::string> name = ModeNameOf(mode);
    std::string keyed = DescribeCombinationCodes(code, mode);
    return {(key ? *key : HexCode(code)) + " " + (name ? *name : HexCode(mode)),
            keyed.empty() ? "no key of the keypad gives it" : "on the keyboard: " + keyed};
}

bool HasWarning(const std::vector<SettingFindings> &settings, SettingKey key) {
    return std::any_of(settings.begin(), settings.end(),
                       [key](const SettingFindings &s) { return s.key == key && s.HasWarning(); });
}

// What the two combinations do together; a mode that no key event comes
// with is said here unless its setting was warned about already.
std::vector<Finding> Combinations(const ModuleView &view,
                                  const std::vector<SettingFindings> &settings) {
    // One given setting of the four is enough to go on with the separate tests.
    const bool any_key = view.Text(SettingKey::PlayKey) || view.Text(SettingKey::PlayKeyMode) ||
                         view.Text(SettingKey::ExitKey) || view.Text(SettingKey::ExitKeyMode);
    // Returns at once, because with both combinations at 0 and 0 the test for equal combinations
    // below would hold as well and describe the same state a second time.
    if (!any_key) {
        return {
            Warning("none of the four key settings is given: both combinations are key "
                    "code 0 with mode 0, and any key event with code 0 and mode 0 "
                    "unloads the module; no key speaks the time")};
    }
    std::vector<Finding> found;
    // Equality is tested before the zero case, so two equal combinations of 0 and 0 get one
    // warning, not two.
    if (view.play_key == view.exit_key && view.play_mode == view.exit_mode) {
        found.push_back(
            Warning("the play and the exit combination are the same: the exit "
                    "combination is tested first, so that key unloads the module and "
                    "never speaks the time"));
    } else if (view.exit_key == 0 && view.exit_mode == 0) {
        found.push_back(
            Warning("the exit combination is key code 0 with mode 0: any key event "
                    "with code 0 and mode 0 unloads the module"));
    }
    const struct {
        const char *what;
        SettingKey mode_key;
        int32_t mode;
        const char *consequence;
    } modes[] = {
        {"exit", SettingKey::ExitKeyMode, view.exit_mode,
         "nothing on the keypad unloads the module (Ctrl-C still quits)"},
        {"play", SettingKey::PlayKeyMode, view.play_mode, "no key speaks the time"},
    };
    for (const auto &m : modes) {
        // Passes over a mode that has a name, and one whose own setting already carries a warning.
        // This is why the settings must be checked before this function is called.
        if (ModeNameOf(m.mode) || HasWarning(settings, m.mode_key)) continue;
        found.push_back(Warning(std::string("the ") + m.what + " combination has the mode " +
                                HexCode(m.mode) +
                                ", and no key event comes with it: " + m.consequence));
    }
    return found;
}

// Says when scheduled announcements are held back, so it is empty when no minute is announced.
// Only the value 1 turns a switch on here. CheckNoSound is left out because it concerns the play
// combination, not the schedule.
std::vector<std::string> HeldBack(const ModuleView &view) {
    if (AnnouncedMinutes(view.auto_play_time).empty()) return {};
    std::vector<std::string> held;
    if (view.check_no_sound_auto_play == 1) held.push_back("in silent mode");
    if (view.check_camera_book == 1) held.push_back("while the camera is in front");
    return held;
}

// `too_large`: the file's size when the module takes none of it.
CheckFindings CheckText(const std::string &config_dir, const std::string &text,
                        std::optional<uint64_t> too_large = {}) {
    // Parsed once, so the helpers below judge the same values. For a file that is too large the
    // text is empty, and the findings describe the defaults.
    const ModuleView view = ReadModuleView(text);
    CheckFindings found;
    found.folder = Shown(Resolved(config_dir), 200);
    // Both may apply: a file can be too big for the ARM heap and hold a NUL byte as well. The size
    // comes first.
    for (const std::optional<Finding> &f : {FileSize(text, too_large), NulByte(text)}) {
        if (f) found.file.push_back(*f);
    }
    found.settings = Settings(view, config_dir);
    // Must follow Settings, whose warnings it changes in place.
    NameInlineComments(view, found.settings);
    found.lines = KeysOfTheFile(text, view);
    found.play = Combination(view.play_key, view.play_mode);
    found.exit = Combination(view.exit_key, view.exit_mode);
    found.combinations = Combinations(view, found.settings);
    found.announced_minutes = AnnouncedMinutes(view.auto_play_time);
    found.held_back = HeldBack(view);
    return found;
}

}  // namespace

CheckFindings CheckConfiguration(const std::string &config_dir) {
    std::string path = config_dir + "/" + kConfigFileName;
    std::string text, error;
    uint64_t size = 0;
    // Read and TooLarge both lead to a full set of findings; only Unreadable goes on below, with
    // the reason in error.
    switch (ReadRegularFile(path, kMaxConfigBytes, text, error, &size)) {
        case FileReading::Read: return CheckText(config_dir, text);
        case FileReading::TooLarge: return CheckText(config_dir, "", size);
        case FileReading::Unreadable: break;
    }
    // On a file system that tells case apart, a file named zandelorix.ini would not be opened, so
    // a name differing in case is worth pointing out.
    std::optional<std::string> other = OtherCaseFile(config_dir, kConfigFileName);
    CheckFindings found;
    found.folder = Shown(Resolved(config_dir), 200);
    found.unreadable =
        "cannot read " + Shown(path, 200) + ": " + error +
        (other ? "; there is " + Shown(*other, 60) + " beside it, but the module reads only " +
                     kConfigFileName + ", written so"
               : "") +
        "\nWithout it the module starts with every setting 0: no key speaks the time, and any "
        "key event with code 0 and mode 0 unloads it.";
    return found;
}

}  // namespace handset
