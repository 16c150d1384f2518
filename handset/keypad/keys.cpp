#include "handset/keypad/keys.h"

#include <cstdio>

#include "handset/services/key_names.h"

namespace handset {

namespace {

struct KeyInfo {
    const char *name;
    const char *keyboard;
};

// Indexed by Key.
const KeyInfo kKeys[kKeyCount] = {
    {"CUP", "Up"},
    {"DOWN", "Down"},
    {"LEFT", "Left"},
    {"RIGHT", "Right"},
    {"ENTER", "Enter"},
    {"ESC", "Esc"},
    {"DEL", "Backspace"},
    {"LEFT_SOFT", "F1"},
    {"RIGHT_SOFT", "F2"},
    {"TASK", "Tab"},
    {"PLAY", "Space"},
    {"CAMERA_FOCUS", "f"},
    {"CAMERA_SHOT", "g"},
    {"VOL_UP", "+"},
    {"VOL_DOWN", "-"},
    {"LENS_COVER_OPEN", "o"},
    {"LENS_COVER_CLOSE", "l"},
    {"STAR", "*"},
    {"DIEZ", "#"},
    {"POWER", "e"},
    {"MEDIAPLAYER", "m"},
    {"0", "0"}, {"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"},
    {"5", "5"}, {"6", "6"}, {"7", "7"}, {"8", "8"}, {"9", "9"},
};

const char *const kModeNames[kKeyModeCount] = {
    "SHORT_PRESS", "SHORT_RELEASE", "LONG_PRESS", "LONG_RELEASE", "REPEAT",
};

}  // namespace

const char *KeyName(Key key) { return kKeys[static_cast<int>(key)].name; }

const char *KeyModeName(KeyMode mode) {
    return kModeNames[static_cast<int>(mode)];
}

int KeyTableIndex(Key key) {
    int index = static_cast<int>(key);
    return index < kNamedKeyCount ? index : -1;
}

const char *KeyboardKeysFor(Key key) {
    switch (key) {
        case Key::Del: return "Backspace or Delete";
        case Key::LeftSoft: return "F1 or [";
        case Key::RightSoft: return "F2 or ]";
        case Key::Play: return "Space or p";
        case Key::CameraFocus: return "F3 or f";
        case Key::CameraShot: return "F4 or g";
        case Key::VolUp: return "+ or PgUp";
        case Key::VolDown: return "- or PgDn";
        case Key::LensCoverOpen: return "F5 or o";
        case Key::LensCoverClose: return "F6 or l";
        case Key::Power: return "End or e";
        default: return kKeys[static_cast<int>(key)].keyboard;
    }
}

// --- Codes -------------------------------------------------------------------

int32_t KeyCode(Key key) {
    int index = KeyTableIndex(key);
    if (index < 0) return '0' + (static_cast<int>(key) - static_cast<int>(Key::Digit0));
    return KeyNameTable()[index].value;
}

int32_t KeyModeCode(KeyMode mode) {
    return KeyNameTable()[KeyModeTableIndex(mode)].value;
}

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
    std::snprintf(text, sizeof text, "0x%x", static_cast<uint32_t>(code));
    return text;
}

// --- Texts for users --------------------------------------------------------

std::string DescribeCombination(std::optional<Key> key,
                                std::optional<KeyMode> mode) {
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
