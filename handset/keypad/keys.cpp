/*
 * Translates between enum values, printed names, platform codes and the keys of a PC keyboard.
 * Names and codes are reached by enum position, so the order of Key and KeyMode has to agree with
 * the tables here and with KeyNameTable(). The way back from a code tries the enum values in turn
 * through the forward function. Keyboard lookup and user hints both read kKeyboardMap, so a
 * binding is changed in one place.
 */
#include "handset/keypad/keys.h"

#include <array>
#include <cstdio>

#include "handset/services/key_names.h"

namespace handset {

namespace {

// Indexed by Key.
const char *const kKeyNames[kKeyCount] = {
    "CUP",
    "DOWN",
    "LEFT",
    "RIGHT",
    "ENTER",
    "ESC",
    "DEL",
    "LEFT_SOFT",
    "RIGHT_SOFT",
    "TASK",
    "PLAY",
    "CAMERA_FOCUS",
    "CAMERA_SHOT",
    "VOL_UP",
    "VOL_DOWN",
    "LENS_COVER_OPEN",
    "LENS_COVER_CLOSE",
    "STAR",
    "DIEZ",
    "POWER",
    "MEDIAPLAYER",
    "0",
    "1",
    "2",
    "3",
    "4",
    "5",
    "6",
    "7",
    "8",
    "9",
};

constexpr KeyboardAction Gives(Key key) { return {KeyboardAction::HandsetKey, key}; }

// Order counts here: hints join the names in table order, so a key's first line comes first in its
// hint. kKeyboardBindingCount must grow with a new line, since too many initializers do not
// compile and too few leave null names for the lookup to compare against.
const KeyboardBinding kKeyboardMap[kKeyboardBindingCount] = {
    {"Up", Gives(Key::Up), true},
    {"Down", Gives(Key::Down), true},
    {"Left", Gives(Key::Left), true},
    {"Right", Gives(Key::Right), true},
    {"Enter", Gives(Key::Enter), true},
    {"Esc", Gives(Key::Esc), true},
    {"Backspace", Gives(Key::Del), true},
    {"Delete", Gives(Key::Del), true},
    {"F1", Gives(Key::LeftSoft), true},
    {"[", Gives(Key::LeftSoft), true},
    {"F2", Gives(Key::RightSoft), true},
    {"]", Gives(Key::RightSoft), true},
    {"Tab", Gives(Key::Task), true},
    {"Space", Gives(Key::Play), true},
    {"p", Gives(Key::Play), true},
    {"F3", Gives(Key::CameraFocus), true},
    {"f", Gives(Key::CameraFocus), true},
    {"F4", Gives(Key::CameraShot), true},
    {"g", Gives(Key::CameraShot), true},
    {"+", Gives(Key::VolUp), true},
    {"=", Gives(Key::VolUp), false},  // + unshifted
    {"PgUp", Gives(Key::VolUp), true},
    {"-", Gives(Key::VolDown), true},
    {"PgDn", Gives(Key::VolDown), true},
    {"F5", Gives(Key::LensCoverOpen), true},
    {"o", Gives(Key::LensCoverOpen), true},
    {"F6", Gives(Key::LensCoverClose), true},
    {"l", Gives(Key::LensCoverClose), true},
    {"*", Gives(Key::Star), true},
    {"#", Gives(Key::Diez), true},
    {"End", Gives(Key::Power), true},
    {"e", Gives(Key::Power), true},
    {"m", Gives(Key::MediaPlayer), true},
    {"0", Gives(Key::Digit0), true},
    {"1", Gives(Key::Digit1), true},
    {"2", Gives(Key::Digit2), true},
    {"3", Gives(Key::Digit3), true},
    {"4", Gives(Key::Digit4), true},
    {"5", Gives(Key::Digit5), true},
    {"6", Gives(Key::Digit6), true},
    {"7", Gives(Key::Digit7), true},
    {"8", Gives(Key::Digit8), true},
    {"9", Gives(Key::Digit9), true},
    {"s", {KeyboardAction::ToggleSilent}, true},
    {"c", {KeyboardAction::ToggleCamera}, true},
    {"Ctrl-C", {KeyboardAction::Quit}, true},
};

const char *const kModeNames[kKeyModeCount] = {
    "SHORT_PRESS", "SHORT_RELEASE", "LONG_PRESS", "LONG_RELEASE", "REPEAT",
};

}  // namespace

const char *KeyName(Key key) { return kKeyNames[static_cast<int>(key)]; }

const char *KeyModeName(KeyMode mode) { return kModeNames[static_cast<int>(mode)]; }

// The table's keys come first in the enum, so one comparison parts them from the digits:
// MediaPlayer is 20 and stays 20, Digit0 is 21 and gives -1.
int KeyTableIndex(Key key) {
    int index = static_cast<int>(key);
    return index < kNamedKeyCount ? index : -1;
}

const char *KeyboardKeysFor(Key key) {
    // Built on the first call and kept until the program ends, so the pointers handed out stay
    // valid. Del becomes "Backspace or Delete"; VolUp becomes "+ or PgUp", as "=" is left out of
    // hints.
    static const auto hints = [] {
        std::array<std::string, kKeyCount> all;
        for (const KeyboardBinding &binding : kKeyboardMap) {
            if (!binding.in_hints || binding.action.kind != KeyboardAction::HandsetKey) continue;
            std::string &text = all[static_cast<int>(binding.action.key)];
            text += (text.empty() ? "" : " or ") + std::string(binding.keyboard);
        }
        return all;
    }();
    return hints[static_cast<int>(key)].c_str();
}

const KeyboardBinding (&KeyboardMap())[kKeyboardBindingCount] { return kKeyboardMap; }

std::optional<KeyboardAction> KeyboardActionOf(std::string_view keyboard) {
    std::string wanted(keyboard);
    // Only a single letter is folded, so "P" finds "p" while names such as "Up" must match
    // exactly.
    if (wanted.size() == 1 && wanted[0] >= 'A' && wanted[0] <= 'Z') wanted[0] += 'a' - 'A';
    for (const KeyboardBinding &binding : kKeyboardMap) {
        if (wanted == binding.keyboard) return binding.action;
    }
    return std::nullopt;
}

// --- Codes -------------------------------------------------------------------

int32_t KeyCode(Key key) {
    int index = KeyTableIndex(key);
    // Digit3 is 24 in the enum and Digit0 is 21, so this gives '0' + 3, the character '3'.
    if (index < 0) return '0' + (static_cast<int>(key) - static_cast<int>(Key::Digit0));
    return KeyNameTable()[index].value;
}

int32_t KeyModeCode(KeyMode mode) { return KeyNameTable()[KeyModeTableIndex(mode)].value; }

// The first match in enum order wins, so a named key would take precedence over a digit with the
// same code.
std::optional<Key> KeyOfCode(int32_t code) {
    for (int i = 0; i < kKeyCount; ++i) {
        Key key = static_cast<Key>(i);
        if (KeyCode(key) == code) return key;
    }
    return std::nullopt;
}

std::optional<KeyMode> KeyModeOfCode(int32_t code) {
    for (int i = 0; i < kKeyModeCount; ++i) {
        KeyMode mode = static_cast<KeyMode>(i);
        if (KeyModeCode(mode) == code) return mode;
    }
    return std::nullopt;
}

std::string HexCode(int32_t code) {
    char text[16];
    // The unsigned cast turns -1 into 0xffffffff; with eight hex digits the text needs 11 bytes at
    // most.
    std::snprintf(text, sizeof text, "0x%x", static_cast<uint32_t>(code));
    return text;
}

// --- Texts for users --------------------------------------------------------

std::string DescribeCombination(std::optional<Key> key, std::optional<KeyMode> mode) {
    // A code that stands for no key or mode arrives here as nullopt and yields the empty text.
    if (!key || !mode) return "";
    std::string keys = KeyboardKeysFor(*key);
    switch (*mode) {
        case KeyMode::ShortPress: return "press " + keys;
        case KeyMode::ShortRelease: return "tap " + keys;
        case KeyMode::LongPress: return "hold " + keys;
        case KeyMode::Repeat: return "hold " + keys + " a little longer";
        case KeyMode::LongRelease: return "hold " + keys + ", let go";
    }
    return "";
}

std::string DescribeCombinationCodes(int32_t key, int32_t mode) {
    return DescribeCombination(KeyOfCode(key), KeyModeOfCode(mode));
}

}  // namespace handset
