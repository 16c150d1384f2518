/*
 * Judges the settings one by one and returns, for each, the value as written, its meaning and the
 * warnings or notes on it. The meaning comes from the values the module's parsers give, while the
 * warnings come from comparing these with the text. Each check starts from SettingAs and adds
 * findings to its result. An absent key is shown as missing and draws no warning, since the module
 * then has its default.
 */
#include "handset/check/setting_rules.h"

#include <strings.h>

#include <optional>
#include <vector>

#include "handset/audio/sound_queue.h"
#include "handset/check/check_text.h"
#include "handset/keypad/keys.h"
#include "handset/services/key_names.h"
#include "handset/services/text_services.h"

namespace handset {

namespace {

// A pause longer than this after each piece is heard as the clock stalling.
constexpr int32_t kLongPauseMs = 5000;

// Keys and modes are listed together, so a suggestion for a key setting may be a mode name.
std::vector<std::string> TableNames() {
    std::vector<std::string> names;
    for (const KeyNameEntry &entry : KeyNameTable()) names.push_back(entry.name);
    return names;
}

// The comparison is exact, capitals included; a name in other letters falls through to the
// suggestions of NoNameNorCode.
std::optional<KeyNameEntry> TableEntry(const std::string &name) {
    for (const KeyNameEntry &entry : KeyNameTable()) {
        if (name == entry.name) return entry;
    }
    return std::nullopt;
}

// Why a key or mode that is neither a name nor a well-formed code reads as
// it does, and the name it most likely meant.
std::string NoNameNorCode(const std::string &text, int32_t value) {
    std::string warning = Quote(text) + " is no name of the key-name table";
    // A small x suggests an attempted code, so the value read is shown. Without one the value is
    // given as 0, and a capital X gets its own hint.
    if (text.find('x') != std::string::npos) {
        warning += " and no well-formed 0x code: the module reads it as " + HexCode(value);
    } else {
        warning += " and no 0x code: the module takes 0";
        if (text.find('X') != std::string::npos) {
            warning += " (the x of 0x is written small)";
        }
    }
    // "UP" needs its own case: with two letters ClosestName allows no difference in length, so it
    // would never offer "CUP".
    std::optional<std::string> close =
        text == "UP" ? std::optional<std::string>("CUP") : ClosestName(text, TableNames());
    if (close) {
        warning += "; did you mean " + *close + "?";
        // An exact name cannot get here, because CheckKeySetting finds it in the table first.
        // Equality without regard to case therefore means that the capitals alone are wrong.
        if (strcasecmp(close->c_str(), text.c_str()) == 0) {
            warning += " Names are written in capitals.";
        } else if (text == "UP") {
            warning += " The up key is named CUP.";
        }
    }
    return warning;
}

std::string NoDecimal(const std::string &text, int32_t value) {
    return Quote(text) + " is no decimal number: the module reads it as " + std::to_string(value);
}

}  // namespace

SettingFindings SettingAs(const ModuleView &view, SettingKey key, std::string meaning) {
    const std::optional<std::string> &text = view.Text(key);
    // The braces fill SettingFindings in the order of its fields, with an empty list of findings
    // for the caller to add to. "(missing)" is for an absent key; an empty value goes through
    // Shown.
    return {key, text ? Shown(*text, 40) : "(missing)", std::move(meaning), {}};
}

// Tries the text as a table name, then as a well-formed code, and warns when it is neither. The
// value comes from the same parser in all three cases, so the code shown is the one the module
// holds.
SettingFindings CheckKeySetting(const ModuleView &view, SettingKey key, bool is_mode) {
    const std::optional<std::string> &text = view.Text(key);
    const std::string kind = is_mode ? "mode" : "key";
    if (!text) return SettingAs(view, key, kind + " code 0");
    int32_t value = KeyOrModeValue(*text);
    if (std::optional<KeyNameEntry> entry = TableEntry(*text)) {
        SettingFindings setting = SettingAs(view, key,
                                            std::string(entry->is_mode ? "mode " : "key ") +
                                                entry->name + ", code " + HexCode(value));
        // Names of keys and modes share one parser, so a name of the wrong kind still yields its
        // code. The setting therefore shows that code and the kind the name really has, and the
        // warning says why it matches nothing.
        if (entry->is_mode != is_mode) {
            setting.Warn(
                Quote(*text) + " is " +
                (entry->is_mode ? "an event mode, not a key" : "a key, not an event mode") +
                (is_mode ? ": no key event comes with it as its mode" : ": no key has its code"));
        }
        return setting;
    }
    if (IsWellFormedHex(*text)) {
        // The name is looked up among the kind this setting needs, so a mode's code given as a key
        // stays unnamed. An unnamed key code gets a note, not a warning, as a script can still
        // send it; an unnamed mode code gets neither.
        std::optional<std::string> name = is_mode ? ModeNameOf(value) : KeyNameOf(value);
        SettingFindings setting =
            SettingAs(view, key,
                      kind + " code " + HexCode(value) + (name ? " (" + *name + ")" : ""));
        if (!name && !is_mode)
            setting.Note("no key of the keypad has this code; only a script can send it");
        return setting;
    }
    SettingFindings setting = SettingAs(view, key, kind + " code " + HexCode(value));
    setting.Warn(NoNameNorCode(*text, value));
    return setting;
}

SettingFindings CheckExtension(const ModuleView &view) {
    const SettingKey key = SettingKey::SoundsExtention;
    const std::optional<std::string> &text = view.Text(key);
    if (!text) return SettingAs(view, key, "empty: the file names end with the point (00.)");
    // Measured on the full text, because view.extension is already empty for a value that is too
    // long and would look like an absent one.
    if (text->size() > kMaxExtensionBytes) {
        SettingFindings setting = SettingAs(view, key, "not taken");
        setting.Warn(Quote(*text) + " is longer than the " + std::to_string(kMaxExtensionBytes) +
                     " characters the module takes: it keeps the extension "
                     "empty, and the file names end with the point (00.)");
        return setting;
    }
    // Recording 7 serves as the sample, so the user sees the extension in a whole file name.
    SettingFindings setting = SettingAs(view, key, "file names like " + RecordingName(7, *text));
    if (text->front() == '.')
        setting.Warn("write the extension without the point: the module adds one");
    return setting;
}

SettingFindings CheckAutoPlay(const ModuleView &view) {
    const std::optional<std::string> &text = view.Text(SettingKey::AutoPlayTime);
    int32_t value = view.auto_play_time;
    int step = ScheduleStep(value);
    // Zero is tested first: like a value without a row it has step 0, but it is a deliberate
    // choice and gets no warning. A value of 7 becomes "never" and is warned about below.
    std::string meaning = value == 0   ? "no automatic announcements"
                          : step == 60 ? "every full hour"
                          : step == 1  ? "every minute"
                          : step > 0   ? "every " + std::to_string(step) + " minutes"
                                       : "never";
    SettingFindings setting = SettingAs(view, SettingKey::AutoPlayTime, meaning);
    // Independent of the row test below: a text that is no number and also reads as a value
    // without a row gets both warnings.
    if (text && !IsDecimal(*text)) setting.Warn(NoDecimal(*text, value));
    if (value != 0 && step == 0) {
        setting.Warn(std::to_string(value) +
                     " has no schedule row, so nothing is ever announced by "
                     "itself; the rows are 1 2 3 4 5 6 10 12 15 20 30 60, and 0 "
                     "for none");
    }
    return setting;
}

SettingFindings CheckDelay(const ModuleView &view) {
    const std::optional<std::string> &text = view.Text(SettingKey::DelayTime);
    int32_t value = view.delay_time;
    SettingFindings setting = SettingAs(view, SettingKey::DelayTime,
                                        std::to_string(value) + " ms pause after each piece");
    // A text with a minus that reads below zero is left to the warning on negative pauses, so it
    // is not reported twice. A minus in front of something that does not read below zero is still
    // reported here.
    if (text && !IsDecimal(*text) && !(text->front() == '-' && value < 0)) {
        setting.Warn(NoDecimal(*text, value));
    }
    // The digits are in order but the number read differs from them, so the text went beyond the
    // range. The tests below then judge the value as read.
    if (text && IsDecimal(*text) && ReadsOtherwise(*text, value)) {
        setting.Warn(Quote(*text) + " is larger than the module's numbers go: it reads it as " +
                     std::to_string(value));
    }
    // The cut is tested before the long pause, so a value gets at most one of the two warnings. A
    // pause of exactly kLongPauseMs gets neither.
    if (value > kMaxPieceMs) {
        setting.Warn("a pause of " + Seconds(value) + " after each piece, longer than the " +
                     Seconds(kMaxPieceMs) + " the handset pauses at most: each pause is cut to " +
                     Seconds(kMaxPieceMs));
    } else if (value > kLongPauseMs) {
        // For 6000 ms the six pauses alone make 36000 ms, and the recordings come on top, hence
        // "over". The product is taken in 64 bits so that it cannot overflow.
        setting.Warn("a pause of " + Seconds(value) +
                     " after each piece: an announcement of six "
                     "pieces lasts over " +
                     Seconds(6 * int64_t{value}) + "; the pause is in milliseconds");
    }
    if (value < 0) {
        // The text can be read without a test, because an absent key gives 0 and never a negative
        // value. The part in brackets needs a minus in the text; a negative value from a text
        // without one goes without it.
        setting.Warn("a negative pause" +
                     (text->front() == '-' ? " (the module reads " + Quote(*text) + " as " +
                                                 std::to_string(value) + ")"
                                           : std::string()) +
                     ": the handset pauses 0 ms, the pieces run into each other");
    }
    return setting;
}

SettingFindings CheckSwitch(const ModuleView &view, SettingKey key, const char *on_meaning,
                            const char *off_meaning) {
    const std::optional<std::string> &text = view.Text(key);
    // The parser decides what is on, not the comparison below, so the meaning follows the module.
    bool on = text && SwitchValue(*text) == 1;
    SettingFindings setting =
        SettingAs(view, key, std::string(on ? "on: " : "off: ") + (on ? on_meaning : off_meaning));
    // Anything but the two exact words is reported: "yes" gets the plain warning, and "On" also
    // the hint about small letters. An absent key is off without a warning.
    if (text && *text != "on" && *text != "off") {
        setting.Warn(
            Quote(*text) + " is neither \"on\" nor \"off\": the module keeps the switch off" +
            (strcasecmp(text->c_str(), "on") == 0 ? " (only \"on\" in small letters switches it on)"
                                                  : ""));
    }
    return setting;
}

}  // namespace handset
