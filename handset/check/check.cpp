#include "handset/check/check.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "handset/audio/recording_analysis.h"
#include "handset/audio/sound_queue.h"
#include "handset/services/blocks.h"
#include "handset/services/key_names.h"
#include "handset/services/read_file.h"
#include "handset/services/text_services.h"
#include "handset/check/module_view.h"
#include "handset/check/run_configuration.h"
#include "handset/check/voice_pack.h"
#include "handset/keypad/keys.h"

namespace handset {

namespace {

// The 32 recordings, by file number.
const int kRecordings[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                             11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 30,
                             31, 32, 40, 50, 80, 81, 82, 90, 91, 92};
// A pause longer than this after each piece is heard as the clock stalling.
constexpr int32_t kLongPauseMs = 5000;
// What the ARM CPU's heap surely holds beside the largest image it takes.
constexpr uint64_t kArmSureBlockBytes = kArmHeapBytes - kArmImageMaxBytes;

bool IsPrintable(const std::string &text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        unsigned char byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// A text from the file as it stands when it holds only printable bytes,
// cut after `max` bytes; quoted with the others escaped when not, so that
// no escape sequence of a value reaches the terminal.
std::string Shown(const std::string &text, size_t max) {
    if (!IsPrintable(text)) return Quote(text, max);
    return text.size() <= max ? text : text.substr(0, max - 3) + "...";
}

// "12.5 s"
std::string Seconds(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, ms % 1000 ? "%.1f s" : "%.0f s", static_cast<double>(ms) / 1000);
    return text;
}

// Whether the module, whose numbers are 32 bits, reads these decimal
// digits as another number than they are.
bool ReadsOtherwise(const std::string &digits, int32_t value) {
    uint64_t number = 0;
    for (char c : digits) {
        number = number * 10 + static_cast<uint64_t>(c - '0');
        if (number > INT32_MAX) return true;
    }
    return static_cast<int64_t>(number) != value;
}

// A value that goes on after a blank with ; or #: a comment written after
// the value, which the module takes as part of it.
bool HoldsInlineComment(const std::string &value) {
    for (size_t i = 1; i < value.size(); ++i) {
        if ((value[i] == ';' || value[i] == '#') && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
            return true;
        }
    }
    return false;
}

std::string TwoDigits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

std::string RecordingName(int number, const std::string &extension) {
    return TwoDigits(number) + "." + extension;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
           (c >= 'A' && c <= 'F');
}

// 0x, one to eight hexadecimal digits, and the optional closing semicolon.
bool IsWellFormedHex(const std::string &text) {
    if (text.size() < 3 || text.compare(0, 2, "0x") != 0) return false;
    size_t end = text.back() == ';' ? text.size() - 1 : text.size();
    if (end - 2 < 1 || end - 2 > 8) return false;
    for (size_t i = 2; i < end; ++i) {
        if (!IsHexDigit(text[i])) return false;
    }
    return true;
}

bool IsDecimal(const std::string &text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::vector<std::string> TableNames() {
    std::vector<std::string> names;
    for (const KeyNameEntry &entry : KeyNameTable()) names.push_back(entry.name);
    return names;
}

std::optional<KeyNameEntry> TableEntry(const std::string &name) {
    for (const KeyNameEntry &entry : KeyNameTable()) {
        if (name == entry.name) return entry;
    }
    return std::nullopt;
}

bool IsMode(int32_t value) { return ModeNameOf(value).has_value(); }

std::string Plural(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A line of the file that names a key, as the lookup would find it.
struct KeyLine {
    std::string key;  // "[PlayKey]"
    int line;         // 1-based
};

// The bracketed key at the start of each line that is no comment; and the
// lines that name one of the module's keys without its brackets.
void ScanKeys(const std::string &text, std::vector<KeyLine> &keys,
              std::vector<KeyLine> &bare) {
    std::string_view rest = text;
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    int number = 0;
    while (!rest.empty()) {
        ++number;
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view()
                                             : rest.substr(end + 1);
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        line.remove_prefix(start);
        if (line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            if (close != std::string_view::npos) {
                keys.push_back({std::string(line.substr(0, close + 1)), number});
            }
            continue;
        }
        for (int i = 0; i < kSettingCount; ++i) {
            std::string_view name = SettingKeyText(static_cast<SettingKey>(i));
            name = name.substr(1, name.size() - 2);
            if (line.substr(0, name.size()) == name &&
                (line.size() == name.size() ||
                 std::strchr(" \t=", line[name.size()]) != nullptr)) {
                bare.push_back({"[" + std::string(name) + "]", number});
            }
        }
    }
}

bool IsDirectory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path with its . and .. resolved when it exists, as given otherwise.
std::string Resolved(const std::string &path) {
    char *real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string resolved = real;
    std::free(real);
    return resolved;
}

bool IsRegularFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

class Checker {
public:
    // `too_large`: the file's size when the module takes none of it.
    Checker(std::string config_dir, std::string text, std::optional<uint64_t> too_large = {})
        : dir_(std::move(config_dir)), text_(std::move(text)),
          view_(ReadModuleView(text_)), too_large_(too_large) {}

    CheckResult Run();

private:
    // One setting's line: key, value as written, what the module makes of it.
    void Setting(SettingKey key, const std::string &meaning);
    void Warn(const std::string &text) {
        out_ << "      warning: " << text << "\n";
        ++warnings_;
    }
    // A warning about the value of `key`: one that goes on after a blank
    // with ; or # is most likely a comment the module took for the value.
    void WarnAbout(SettingKey key, const std::string &text) {
        const std::optional<std::string> &value = Text(key);
        bool comment = value && HoldsInlineComment(*value) && !warned_[static_cast<int>(key)];
        Warn(text + (comment ? "; a comment must stand on a line of its own: the module takes "
                               "the rest of the line after the key as the value"
                             : ""));
        warned_[static_cast<int>(key)] = true;
    }
    void Note(const std::string &text) { out_ << "      " << text << "\n"; }

    void KeySetting(SettingKey key, bool is_mode);
    void SoundFolder();
    void Recordings(const std::string &folder, const std::vector<std::string> &names);
    void Extension();
    void AutoPlay();
    void Delay();
    void Switch(SettingKey key, const char *on_meaning, const char *off_meaning);
    void Combinations();
    void CombinationMode(const char *what, SettingKey mode_key, int32_t mode,
                         const char *consequence);
    void KeysOfTheFile();
    void TextTheModuleReads();
    void Schedule();
    std::string SoundFolderPath() const;

    const std::optional<std::string> &Text(SettingKey key) const {
        return view_.Text(key);
    }

    std::string dir_;
    std::string text_;
    ModuleView view_;
    std::optional<uint64_t> too_large_;
    std::ostringstream out_;
    int warnings_ = 0;
    bool warned_[kSettingCount] = {};
};

void Checker::Setting(SettingKey key, const std::string &meaning) {
    const std::optional<std::string> &text = Text(key);
    std::string line = "  ";
    line += SettingKeyText(key);
    line.resize(25, ' ');
    std::string value = text ? Shown(*text, 40) : "(missing)";
    line += value;
    line.resize(std::max<size_t>(line.size() + 2, 45), ' ');
    out_ << line << meaning << "\n";
}

void Checker::KeySetting(SettingKey key, bool is_mode) {
    const std::optional<std::string> &text = Text(key);
    const char *kind = is_mode ? "mode" : "key";
    if (!text) {
        Setting(key, std::string(kind) + " code 0");
        return;
    }
    int32_t value = KeyOrModeValue(*text);
    if (std::optional<KeyNameEntry> entry = TableEntry(*text)) {
        Setting(key, std::string(entry->is_mode ? "mode " : "key ") + entry->name +
                         ", code " + HexCode(value));
        if (entry->is_mode != is_mode) {
            WarnAbout(key, Quote(*text) + " is " +
                               (entry->is_mode ? "an event mode, not a key"
                                               : "a key, not an event mode") +
                               (is_mode ? ": no key event comes with it as its mode"
                                        : ": no key has its code"));
        }
        return;
    }
    if (IsWellFormedHex(*text)) {
        std::optional<std::string> name = is_mode ? ModeNameOf(value) : KeyNameOf(value);
        Setting(key, std::string(kind) + " code " + HexCode(value) +
                         (name ? " (" + *name + ")" : ""));
        if (!name && !is_mode) {
            Note("no key of the keypad has this code; only a script can send it");
        }
        return;
    }
    Setting(key, std::string(kind) + " code " + HexCode(value));
    std::string warning = Quote(*text) + " is no name of the key-name table";
    if (text->find('x') != std::string::npos) {
        warning += " and no well-formed 0x code: the module reads it as " + HexCode(value);
    } else {
        warning += " and no 0x code: the module takes 0";
        if (text->find('X') != std::string::npos) {
            warning += " (the x of 0x is written small)";
        }
    }
    std::optional<std::string> close =
        *text == "UP" ? std::optional<std::string>("CUP")
                      : ClosestName(*text, TableNames());
    if (close) {
        warning += "; did you mean " + *close + "?";
        if (strcasecmp(close->c_str(), text->c_str()) == 0) {
            warning += " Names are written in capitals.";
        } else if (*text == "UP") {
            warning += " The up key is named CUP.";
        }
    }
    WarnAbout(key, warning);
}

std::string Checker::SoundFolderPath() const {
    const std::string &path = view_.sound_path;
    if (!path.empty() && path.front() == '/') return path;
    if (path.empty()) return dir_;
    return dir_ + "/" + path;
}

void Checker::SoundFolder() {
    const std::optional<std::string> &text = Text(SettingKey::SoundPath);
    std::string folder = SoundFolderPath();
    if (text && text->size() > kMaxSoundPathBytes) {
        Setting(SettingKey::SoundPath, "not taken");
        WarnAbout(SettingKey::SoundPath,
                  "the folder is " + std::to_string(text->size()) +
                      " bytes long and the module takes at most " +
                      std::to_string(kMaxSoundPathBytes) +
                      ": it keeps the sound folder empty, which the handset "
                      "takes as the configuration folder");
    } else {
        Setting(SettingKey::SoundPath,
                text ? "folder " + Shown(Resolved(folder), 200)
                     : "empty: the handset plays from the configuration folder");
    }
    if (text && text->front() == '~') {
        const char *home = std::getenv("HOME");
        WarnAbout(SettingKey::SoundPath,
                  Quote(*text) + " starts with ~, which the handset does not expand: it is a "
                  "folder named ~ in the configuration folder; write the whole path" +
                      (home != nullptr && *home == '/'
                           ? ", such as " + Shown(home + text->substr(1), 200)
                           : std::string()));
    }
    if (!IsDirectory(folder)) {
        struct stat st;
        bool exists = stat(folder.c_str(), &st) == 0;
        WarnAbout(SettingKey::SoundPath,
                  "the sound folder " + Shown(Resolved(folder), 200) +
                      (exists ? " is no folder: it names a file, where the recordings "
                                "should be a folder of files"
                              : " does not exist") +
                      (!exists && text && text->front() != '/'
                           ? " (a relative folder is taken in the configuration folder)"
                           : ""));
        return;
    }
    std::vector<std::string> missing, present;
    for (int number : kRecordings) {
        std::string name = RecordingName(number, view_.extension);
        (IsRegularFile(folder + "/" + name) ? present : missing).push_back(name);
    }
    if (missing.empty()) {
        Note("all 32 recordings are there, " + RecordingName(0, view_.extension) +
             " to " + RecordingName(92, view_.extension));
    }
    Recordings(folder, present);
    if (missing.empty()) return;
    std::string list;
    for (size_t i = 0; i < missing.size() && i < 8; ++i) list += " " + missing[i];
    if (missing.size() > 8) list += " ...";
    WarnAbout(SettingKey::SoundPath,
              Shown(Resolved(folder), 200) + " lacks " + std::to_string(missing.size()) +
                  " of the 32 recordings:" + list +
                  (missing.size() == 32 ? "; silence where the time should be" : ""));
}

// Decodes each recording as the handset plays it and names any that is
// empty or cannot be decoded, and every fault its samples show alone or
// beside the others (JudgeRecordings).
void Checker::Recordings(const std::string &folder, const std::vector<std::string> &names) {
    std::vector<PackRecording> recordings;
    for (const std::string &name : names) {
        const std::string path = folder + "/" + name;
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            WarnAbout(SettingKey::SoundPath,
                      name + " cannot be opened: " + std::strerror(errno) +
                          "; the handset plays nothing in its place");
            continue;
        }
        close(fd);
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && st.st_size == 0) {
            WarnAbout(SettingKey::SoundPath, name + " is empty");
            continue;
        }
        DecodedSound sound;
        std::string error;  // what the file is or holds: "holds no audio", ...
        if (!DecodeSoundFile(path, sound, error)) {
            WarnAbout(SettingKey::SoundPath, name + " " + error);
            continue;
        }
        recordings.push_back({name, std::atoi(name.c_str()), RecordingWord(folder, name).value_or(""),
                              AnalyseRecording(sound.samples, kOutputRate)});
    }
    const PackJudgment judgment = JudgeRecordings(recordings);
    for (const std::string &fault : judgment.faults) WarnAbout(SettingKey::SoundPath, fault);
    if (judgment.faults.empty() && !recordings.empty() && recordings.size() == names.size()) {
        Note("each decodes, " + judgment.all_well);
    }
}

void Checker::Extension() {
    const std::optional<std::string> &text = Text(SettingKey::SoundsExtention);
    if (!text) {
        Setting(SettingKey::SoundsExtention,
                "empty: the file names end with the point (00.)");
        return;
    }
    if (text->size() > kMaxExtensionBytes) {
        Setting(SettingKey::SoundsExtention, "not taken");
        WarnAbout(SettingKey::SoundsExtention,
                  Quote(*text) + " is longer than the " +
                      std::to_string(kMaxExtensionBytes) +
                      " characters the module takes: it keeps the extension "
                      "empty, and the file names end with the point (00.)");
        return;
    }
    Setting(SettingKey::SoundsExtention, "file names like " + RecordingName(7, *text));
    if (text->front() == '.') {
        WarnAbout(SettingKey::SoundsExtention,
                  "write the extension without the point: the module adds one");
    }
}

void Checker::AutoPlay() {
    const std::optional<std::string> &text = Text(SettingKey::AutoPlayTime);
    int32_t value = view_.auto_play_time;
    int step = ScheduleStep(value);
    std::string meaning = value == 0 ? "no automatic announcements"
                          : step == 60 ? "every full hour"
                          : step == 1  ? "every minute"
                          : step > 0   ? "every " + std::to_string(step) + " minutes"
                                       : "never";
    Setting(SettingKey::AutoPlayTime, meaning);
    if (text && !IsDecimal(*text)) {
        WarnAbout(SettingKey::AutoPlayTime,
                  Quote(*text) + " is no decimal number: the module reads it as " +
                      std::to_string(value));
    }
    if (value != 0 && step == 0) {
        WarnAbout(SettingKey::AutoPlayTime,
                  std::to_string(value) +
                      " has no schedule row, so nothing is ever announced by "
                      "itself; the rows are 1 2 3 4 5 6 10 12 15 20 30 60, and 0 "
                      "for none");
    }
}

void Checker::Delay() {
    const std::optional<std::string> &text = Text(SettingKey::DelayTime);
    int32_t value = view_.delay_time;
    Setting(SettingKey::DelayTime,
            std::to_string(value) + " ms pause after each piece");
    if (text && !IsDecimal(*text) && !(text->front() == '-' && value < 0)) {
        WarnAbout(SettingKey::DelayTime,
                  Quote(*text) + " is no decimal number: the module reads it as " +
                      std::to_string(value));
    }
    if (text && IsDecimal(*text) && ReadsOtherwise(*text, value)) {
        WarnAbout(SettingKey::DelayTime,
                  Quote(*text) + " is larger than the module's numbers go: it reads it as " +
                      std::to_string(value));
    }
    if (value > kMaxPieceMs) {
        WarnAbout(SettingKey::DelayTime,
                  "a pause of " + Seconds(value) + " after each piece, longer than the " +
                      Seconds(kMaxPieceMs) + " the handset pauses at most: each pause is cut to " +
                      Seconds(kMaxPieceMs));
    } else if (value > kLongPauseMs) {
        WarnAbout(SettingKey::DelayTime,
                  "a pause of " + Seconds(value) + " after each piece: an announcement of six "
                  "pieces lasts over " + Seconds(6 * int64_t{value}) + "; the pause is in milliseconds");
    }
    if (value < 0) {
        WarnAbout(SettingKey::DelayTime,
                  "a negative pause" +
                      (text->front() == '-' ? " (the module reads " + Quote(*text) +
                                                  " as " + std::to_string(value) + ")"
                                            : std::string()) +
                      ": the handset pauses 0 ms, the pieces run into each other");
    }
}

void Checker::Switch(SettingKey key, const char *on_meaning,
                     const char *off_meaning) {
    const std::optional<std::string> &text = Text(key);
    bool on = text && SwitchValue(*text) == 1;
    Setting(key, std::string(on ? "on: " : "off: ") + (on ? on_meaning : off_meaning));
    if (text && *text != "on" && *text != "off") {
        WarnAbout(key, Quote(*text) +
                           " is neither \"on\" nor \"off\": the module keeps the "
                           "switch off" +
                           (strcasecmp(text->c_str(), "on") == 0
                                ? " (only \"on\" in small letters switches it on)"
                                : ""));
    }
}

// How the combination is keyed here, e.g. "press Space or p".
std::string Keyed(int32_t code, int32_t mode) {
    std::string keyed = DescribeCombinationCodes(code, mode);
    return keyed.empty() ? "no key of the keypad gives it" : "on the keyboard: " + keyed;
}

std::string CombinationText(int32_t code, int32_t mode) {
    std::optional<std::string> key = KeyNameOf(code);
    std::optional<std::string> name = ModeNameOf(mode);
    return (key ? *key : HexCode(code)) + " " + (name ? *name : HexCode(mode));
}

void Checker::CombinationMode(const char *what, SettingKey mode_key,
                              int32_t mode, const char *consequence) {
    if (IsMode(mode) || warned_[static_cast<int>(mode_key)]) return;
    Warn(std::string("the ") + what + " combination has the mode " + HexCode(mode) +
         ", and no key event comes with it: " + consequence);
}

void Checker::Combinations() {
    out_ << "\n";
    bool any_key = Text(SettingKey::PlayKey) || Text(SettingKey::PlayKeyMode) ||
                   Text(SettingKey::ExitKey) || Text(SettingKey::ExitKeyMode);
    int32_t pk = view_.play_key, pm = view_.play_mode;
    int32_t ek = view_.exit_key, em = view_.exit_mode;
    out_ << "  Play combination " << CombinationText(pk, pm) << ", " << Keyed(pk, pm)
         << "\n";
    out_ << "  Exit combination " << CombinationText(ek, em) << ", " << Keyed(ek, em)
         << "\n";
    if (!any_key) {
        Warn("none of the four key settings is given: both combinations are key "
             "code 0 with mode 0, and any key event with code 0 and mode 0 "
             "unloads the module; no key speaks the time");
        return;
    }
    if (pk == ek && pm == em) {
        Warn("the play and the exit combination are the same: the exit "
             "combination is tested first, so that key unloads the module and "
             "never speaks the time");
    } else if (ek == 0 && em == 0) {
        Warn("the exit combination is key code 0 with mode 0: any key event "
             "with code 0 and mode 0 unloads the module");
    }
    CombinationMode("exit", SettingKey::ExitKeyMode, em,
                    "nothing on the keypad unloads the module (Ctrl-C still quits)");
    CombinationMode("play", SettingKey::PlayKeyMode, pm,
                    "no key speaks the time");
}

// A NUL byte ends the text the module reads: the keys after it are not read.
void Checker::TextTheModuleReads() {
    size_t nul = text_.find('\0');
    if (nul == std::string::npos) return;
    std::vector<KeyLine> after, bare;
    ScanKeys(text_.substr(nul + 1), after, bare);
    std::string keys;
    for (size_t i = 0; i < after.size() && i < 3; ++i) keys += (i ? ", " : " ") + Shown(after[i].key, 40);
    if (after.size() > 3) keys += " and " + Plural(after.size() - 3, "more", "more");
    int line = 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + nul, '\n'));
    Warn("line " + std::to_string(line) + ": a NUL byte (byte " + std::to_string(nul + 1) +
         " of the file) ends the text the module reads; the " +
         Plural(text_.size() - nul - 1, "byte", "bytes") + " after it are not read" +
         (keys.empty() ? std::string() : ", nor the keys" + keys + " in them"));
}

void Checker::KeysOfTheFile() {
    std::vector<KeyLine> keys, bare;
    ScanKeys(text_.substr(0, text_.find('\0')), keys, bare);
    std::vector<std::string> known;
    for (int i = 0; i < kSettingCount; ++i) {
        known.push_back(SettingKeyText(static_cast<SettingKey>(i)));
    }
    std::map<std::string, int> first_line;
    for (const KeyLine &k : keys) {
        bool is_known = false;
        for (const std::string &name : known) is_known = is_known || name == k.key;
        if (!is_known) {
            std::optional<std::string> close = ClosestName(k.key, known);
            Warn("line " + std::to_string(k.line) + ": " + Shown(k.key, 60) +
                 " is no key the module reads" +
                 (close ? "; did you mean " + *close + "?" : ""));
            continue;
        }
        auto [it, first] = first_line.emplace(k.key, k.line);
        if (!first) {
            Warn("line " + std::to_string(k.line) + ": " + k.key +
                 " is given again; only the first, on line " +
                 std::to_string(it->second) + ", counts");
        }
    }
    for (const KeyLine &k : bare) {
        Warn("line " + std::to_string(k.line) + ": the key " +
             k.key.substr(1, k.key.size() - 2) +
             " without its brackets is not found; write " + k.key);
    }
    for (int i = 0; i < kSettingCount; ++i) {
        SettingKey key = static_cast<SettingKey>(i);
        auto it = first_line.find(SettingKeyText(key));
        if (it != first_line.end() && !Text(key)) {
            Warn("line " + std::to_string(it->second) + ": " + SettingKeyText(key) +
                 " has no value, so the module takes it as missing");
        }
    }
}

void Checker::Schedule() {
    std::vector<int> minutes = AnnouncedMinutes(view_.auto_play_time);
    out_ << "  Announced by the schedule in one hour: ";
    if (minutes.empty()) {
        out_ << "nothing\n";
        return;
    }
    std::string list;
    for (size_t i = 0; i < minutes.size(); ++i) {
        std::string item = "hh:" + TwoDigits(minutes[i]);
        if (i > 0 && i % 10 == 0) list += "\n   ";
        list += " " + item;
    }
    out_ << "at second 0 of\n   " << list << "\n";
    std::string held;
    if (view_.check_no_sound_auto_play == 1) held += " in silent mode";
    if (view_.check_camera_book == 1) {
        held += held.empty() ? " while the camera is in front"
                             : " and while the camera is in front";
    }
    if (!held.empty()) out_ << "  (held back" << held << ")\n";
}

CheckResult Checker::Run() {
    out_ << kConfigFileName << " in " << Shown(Resolved(dir_), 200) << "\n\n";
    if (too_large_) {
        Warn(std::string(kConfigFileName) + " is " + std::to_string(*too_large_) +
             " bytes, more than the " + std::to_string(kMaxConfigBytes) +
             " the module can be given (it reads the file into one block of at most 256 MiB "
             "with its terminator): natively and on the ARM CPU it keeps every setting at its "
             "default, as below");
    } else if (text_.size() + 1 > kArmSureBlockBytes) {
        Warn(std::string(kConfigFileName) + " is " + std::to_string(text_.size()) +
             " bytes: on the handset's ARM CPU the module reads it into one block of a 15 MiB "
             "heap that holds its image too, which leaves room for " +
             std::to_string(kArmSureBlockBytes - 1) +
             " bytes at least; when it does not fit, the module keeps every setting at its "
             "default (natively it takes up to " + std::to_string(kMaxConfigBytes) + ")");
    }
    TextTheModuleReads();
    if (warnings_ > 0) out_ << "\n";
    KeySetting(SettingKey::PlayKey, false);
    KeySetting(SettingKey::PlayKeyMode, true);
    KeySetting(SettingKey::ExitKey, false);
    KeySetting(SettingKey::ExitKeyMode, true);
    SoundFolder();
    Extension();
    AutoPlay();
    Delay();
    Switch(SettingKey::CheckNoSoundAutoPlay,
           "silent mode holds scheduled announcements back",
           "scheduled announcements are made in silent mode too");
    Switch(SettingKey::CheckNoSound,
           "silent mode holds the play combination back",
           "the play combination speaks in silent mode too");
    Switch(SettingKey::CheckCameraBook,
           "the camera in front holds announcements back",
           "the camera never holds an announcement back");
    KeysOfTheFile();
    Combinations();
    Schedule();
    out_ << "\n";
    if (warnings_ == 0) {
        out_ << "All well.\n";
        return {kCheckAllWell, out_.str()};
    }
    out_ << Plural(static_cast<size_t>(warnings_), "warning", "warnings")
         << ". The module starts all the same and reports nothing.\n";
    return {kCheckWarnings, out_.str()};
}

}  // namespace

CheckResult CheckConfiguration(const std::string &config_dir) {
    std::string path = config_dir + "/" + kConfigFileName;
    std::string text, error;
    uint64_t size = 0;
    switch (ReadRegularFile(path, kMaxConfigBytes, text, error, &size)) {
        case FileReading::Read:
            return Checker(config_dir, text).Run();
        case FileReading::TooLarge:
            return Checker(config_dir, "", size).Run();
        case FileReading::Unreadable:
            break;
    }
    std::optional<std::string> other = OtherCaseFile(config_dir, kConfigFileName);
    return {kCheckUnreadable,
            "cannot read " + Shown(path, 200) + ": " + error +
                (other ? "; there is " + Shown(*other, 60) + " beside it, but the module reads "
                         "only " + kConfigFileName + ", written so"
                       : "") +
                "\nWithout it the module starts with every setting 0: no key "
                "speaks the time, and any key event with code 0 and mode 0 "
                "unloads it.\n"};
}

int RunCheckCommand(int argc, char **argv, const std::string &default_config_dir) {
    std::string dir = default_config_dir;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf(
                "Usage: handset check [--config-dir DIR]\n"
                "Reads DIR/Zandelorix.ini as the module will and says, setting by\n"
                "setting, what the module makes of it. DIR defaults to %s.\n"
                "Exit status: 0 all well, 1 warnings, 2 the file cannot be read,\n"
                "3 the report could not be written.\n",
                default_config_dir.c_str());
            return kCheckAllWell;
        }
        if (arg == "--config-dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg.rfind("--config-dir=", 0) == 0) {
            dir = arg.substr(std::strlen("--config-dir="));
        } else if (arg == "--config-dir") {
            std::fprintf(stderr, "handset check: --config-dir needs a folder\n");
            return kCheckUnreadable;
        } else {
            std::optional<std::string> meant =
                arg.rfind("--", 0) == 0 ? ClosestName(arg.substr(0, arg.find('=')),
                                                      {"--config-dir", "--help"})
                                        : std::nullopt;
            std::fprintf(stderr,
                         "handset check: unexpected argument '%s'%s\n"
                         "Usage: handset check [--config-dir DIR]\n",
                         arg.c_str(), meant ? ("; did you mean " + *meant + "?").c_str() : "");
            return kCheckUnreadable;
        }
    }
    if (dir.empty()) {
        std::fprintf(stderr, "handset check: no configuration folder: give --config-dir, "
                             "or set HOME\n");
        return kCheckUnreadable;
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    CheckResult result = CheckConfiguration(dir);
    if (result.exit_code == kCheckUnreadable) {
        std::fprintf(stderr, "handset check: %s", result.report.c_str());
    } else {
        std::fputs(result.report.c_str(), stdout);
    }
    return result.exit_code;
}

}  // namespace handset
