/*
 * Turns settings text into key and value lines and folds them into the options of a run. Each line
 * is written as command line words and judged by ParseOptions, so beyond on, off and "not empty"
 * the file has no value rules of its own. Which words stand for a key comes from a list built once
 * from the option table. OptionsWithSettings translates the kept lines a second time without
 * checking their keys, so it needs settings that ParseSettingsFile or ReadSettingsFile filled.
 */
#include "handset/app/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "handset/app/option_table.h"
#include "handset/check/module_view.h"
#include "handset/services/read_file.h"
#include "handset/services/text_services.h"

namespace handset {

namespace {

// Each key and the options of the command line that stand for it there,
// from the table of options: the one that takes the line's value (none for
// a switch, whose line is on or off) and the one `off` stands for. Either
// given on the command line wins over the line.
struct FileKey {
    std::string key;
    const OptionRow *with_value = nullptr;
    const OptionRow *off = nullptr;

    bool IsSwitch() const { return with_value == nullptr; }
    // The option that a wrong value's error names.
    const char *Option() const { return (with_value ? with_value : off)->name; }
};

// Built on the first call and kept for the life of the process. The entries point at rows of
// OptionTable(), so those rows must stay where they are.
const std::vector<FileKey> &FileKeys() {
    static const std::vector<FileKey> keys = [] {
        std::vector<FileKey> made;
        for (const OptionRow &row : OptionTable()) {
            if (row.setting == nullptr) continue;
            // Rows that share a setting become one key: --camera-devices fills with_value and
            // --no-camera-devices fills off of the same entry. The first row of a key decides its
            // place in the order.
            auto file_key = std::find_if(made.begin(), made.end(),
                                         [&](const FileKey &s) { return s.key == row.setting; });
            if (file_key == made.end()) file_key = made.insert(made.end(), FileKey{row.setting});
            (row.setting_use == SettingUse::Off ? file_key->off : file_key->with_value) = &row;
        }
        return made;
    }();
    return keys;
}

const FileKey *FileKeyOf(const std::string &key) {
    for (const FileKey &file_key : FileKeys()) {
        if (key == file_key.key) return &file_key;
    }
    return nullptr;
}

constexpr char kBlanks[] = " \t";

// "  a b " has its first non-blank at 2 and its last at 4, which gives three characters, "a b".
// Text of blanks alone gives "".
std::string Trimmed(const std::string &text) {
    size_t start = text.find_first_not_of(kBlanks);
    if (start == std::string::npos) return "";
    return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

// The line without a comment: from a `#` at its start or after a blank.
std::string WithoutComment(const std::string &line) {
    // In "a#b # c" the `#` at 1 follows a letter and belongs to the value; the one at 4 follows a
    // blank, so "a#b " is left and the caller trims it.
    for (size_t at = line.find('#'); at != std::string::npos; at = line.find('#', at + 1)) {
        if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') return line.substr(0, at);
    }
    return line;
}

bool HasControlByte(const std::string &line) {
    return std::any_of(line.begin(), line.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes
        // without the cast, refusing UTF-8 text.
        unsigned char byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7f;
    });
}

// What a line of the file is on the command line.
bool AsArguments(const FileKey &file_key, const std::string &value, std::vector<std::string> &args,
                 std::string &error) {
    if (file_key.IsSwitch() && value != "on" && value != "off") {
        error = file_key.key + " wants on or off, not " + Quote(value);
        return false;
    }
    // A key without an `off` option hands the word "off" on as its value, and ParseOptions decides
    // about it. A switch that is on adds no words, since on is the default.
    if (value == "off" && file_key.off != nullptr) {
        args.push_back(file_key.off->name);
    } else if (!file_key.IsSwitch()) {
        args.push_back(file_key.with_value->name);
        args.push_back(value);
    }
    return true;
}

// The option's own error, in the file's words: "--volume wants ..." as
// "volume wants ...".
std::string InFileWords(const std::string &error, const FileKey &file_key) {
    // Errors that do not begin with the option's name pass through unchanged.
    const std::string option = file_key.Option();
    if (error.rfind(option, 0) == 0) return file_key.key + error.substr(option.size());
    return error;
}

std::string JoinedKeys() {
    std::string joined;
    for (const std::string &key : SettingKeys()) joined += (joined.empty() ? "" : ", ") + key;
    return joined;
}

std::string UnknownKey(const std::string &key) {
    if (key == "voice") {
        return "the voice is Zandelorix.ini's [SoundPath], which the module reads: "
               "zandelorix voice PACK changes it";
    }
    std::optional<std::string> close = ClosestName(key, SettingKeys());
    return "unknown setting " + Quote(key) + (close ? "; did you mean " + *close + "?" : "") +
           " (the settings: " + JoinedKeys() + ")";
}

// One line that is no comment: its setting, or false with what is wrong.
bool ParseSettingLine(const std::string &text, SettingLine &setting, std::string &error) {
    // The first `=` splits the line, so a value may hold more of them: "a = b = c" is the key "a"
    // with the value "b = c".
    size_t equals = text.find('=');
    if (equals == std::string::npos) {
        error = "expected key = value, such as volume = 7, not " + Quote(Trimmed(text));
        return false;
    }
    setting.key = Trimmed(text.substr(0, equals));
    setting.value = Trimmed(text.substr(equals + 1));
    const FileKey *file_key = FileKeyOf(setting.key);
    if (file_key == nullptr) {
        error = setting.key.empty() ? "a value without its key" : UnknownKey(setting.key);
        return false;
    }
    if (setting.value.empty()) {
        error = setting.key + " needs a value";
        return false;
    }
    std::vector<std::string> args;
    if (!AsArguments(*file_key, setting.value, args, error)) return false;
    // Thrown away after the parse: just the verdict and the error text count here.
    Options checked;
    if (!ParseOptions(args, checked, error)) {
        error = InFileWords(error, *file_key);
        return false;
    }
    return true;
}

}  // namespace

const std::vector<std::string> &SettingKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> names;
        for (const FileKey &file_key : FileKeys()) names.push_back(file_key.key);
        return names;
    }();
    return keys;
}

// The pointer goes into `lines` and is good until that vector changes.
const SettingLine *SettingsFile::Find(const std::string &key) const {
    for (const SettingLine &setting : lines) {
        if (setting.key == key) return &setting;
    }
    return nullptr;
}

bool ParseSettingsFile(const std::string &text, const std::string &path, SettingsFile &settings,
                       std::string &error) {
    // Filled apart from `settings` and moved over at the end, which leaves the caller's settings
    // alone when a line is wrong.
    SettingsFile read;
    read.path = path;
    size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;  // a byte-order mark
    // With "a\n" the second pass starts at 2, the size of the text, and reads an empty line that
    // is skipped; start is then 3 and the loop ends. Empty text takes one such pass.
    for (int number = 1; start <= text.size(); ++number) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Must come before the control byte check, which would refuse the carriage return of a
        // CRLF line ending.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto wrong = [&](const std::string &what) {
            error = path + ":" + std::to_string(number) + ": " + what;
            return false;
        };
        // Looks at the whole line, so a control byte inside a comment is refused too.
        if (HasControlByte(line)) return wrong("a control byte in " + Quote(line));
        std::string content = WithoutComment(line);
        if (Trimmed(content).empty()) continue;
        SettingLine setting;
        std::string what;
        if (!ParseSettingLine(content, setting, what)) return wrong(what);
        if (const SettingLine *first = read.Find(setting.key)) {
            return wrong(setting.key + " is given twice (first on line " +
                         std::to_string(first->line) + ")");
        }
        setting.line = number;
        read.lines.push_back(setting);
    }
    settings = std::move(read);
    return true;
}

bool ReadSettingsFile(const std::string &dir, SettingsFile &settings, std::string &error) {
    std::string path = dir + "/" + kSettingsFileName, text, why;
    switch (ReadRegularFile(path, kMaxSettingsFileBytes, text, why)) {
        case FileReading::Read: return ParseSettingsFile(text, path, settings, error);
        case FileReading::TooLarge:
            error = path + " is larger than the " + std::to_string(kMaxSettingsFileBytes) +
                    " bytes a settings file may be";
            return false;
        case FileReading::Unreadable: break;
    }
    // A missing file is told from other failures by the error's text alone, so `why` must stay the
    // plain strerror text for ENOENT.
    if (why == std::strerror(ENOENT)) {
        settings = SettingsFile();
        return true;
    }
    error = "cannot read " + path + ": " + why;
    return false;
}

bool CommandLineHolds(const Options &command_line, const std::string &key) {
    // Either form counts: --no-camera-devices on the command line holds camera-devices just as
    // --camera-devices does.
    const FileKey *file_key = FileKeyOf(key);
    if (file_key == nullptr) return false;
    return std::any_of(command_line.given.begin(), command_line.given.end(),
                       [&](const std::string &given) {
                           return (file_key->with_value && given == file_key->with_value->name) ||
                                  (file_key->off && given == file_key->off->name);
                       });
}

bool OptionsWithSettings(const SettingsFile &settings, const std::vector<std::string> &args,
                         Options &options, std::string &error) {
    // Parsed alone first, to learn what was given and to report a wrong command line before the
    // file has any part in it.
    Options command_line;
    if (!ParseOptions(args, command_line, error)) return false;
    std::vector<std::string> combined;
    for (const SettingLine &setting : settings.lines) {
        // A setting that the command line holds is left out entirely, so the parser does not meet
        // `--camera-devices X` from the file together with `--no-camera-devices` from the user.
        if (CommandLineHolds(command_line, setting.key)) continue;
        std::string ignored;
        AsArguments(*FileKeyOf(setting.key), setting.value, combined, ignored);
    }
    combined.insert(combined.end(), args.begin(), args.end());
    Options merged;
    if (!ParseOptions(combined, merged, error)) return false;
    // What the command line gave, and it alone: the file's options are no
    // options given.
    merged.given = command_line.given;
    // The two volumes stay apart: with `volume = 7` in the file and --volume 3 given, volume keeps
    // the command line's 3 and settings_volume is 7.
    merged.volume = command_line.volume;
    merged.settings_volume = std::nullopt;
    if (const SettingLine *volume = settings.Find("volume")) {
        // std::stoi throws on text that starts with no number; this leans on the value having
        // passed as a --volume when the file was read.
        merged.settings_volume = std::stoi(volume->value);
    }
    options = std::move(merged);
    return true;
}

std::vector<std::string> SettingsChanges(const SettingsFile &before, const SettingsFile &after) {
    std::vector<std::string> changes;
    for (const std::string &key : SettingKeys()) {
        const SettingLine *was = before.Find(key);
        const SettingLine *now = after.Find(key);
        // Compares the text as written, so another spelling of the same value is a change, while a
        // moved line or an edited comment is none.
        std::string old_value = was ? was->value : "(none)";
        std::string new_value = now ? now->value : "(none)";
        if (old_value != new_value) changes.push_back(key + " " + old_value + " -> " + new_value);
    }
    return changes;
}

}  // namespace handset
