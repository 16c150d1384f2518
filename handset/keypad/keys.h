// The handset's keypad: its keys and event modes, their codes, and which
// keys of a PC keyboard stand for them. Every front end (the terminal, the
// configuration check's hints) speaks of keys in these terms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace handset {

// The handset's keys: the 21 keys of the key-name table, in its order, then
// the digit keys, which the table does not name.
enum class Key : uint8_t {
    Up,
    Down,
    Left,
    Right,
    Enter,
    Esc,
    Del,
    LeftSoft,
    RightSoft,
    Task,
    Play,
    CameraFocus,
    CameraShot,
    VolUp,
    VolDown,
    LensCoverOpen,
    LensCoverClose,
    Star,
    Diez,
    Power,
    MediaPlayer,
    Digit0,
    Digit1,
    Digit2,
    Digit3,
    Digit4,
    Digit5,
    Digit6,
    Digit7,
    Digit8,
    Digit9,
};
constexpr int kNamedKeyCount = 21;  // Up .. MediaPlayer
constexpr int kKeyCount = 31;

// Event modes, in the order of the key-name table.
enum class KeyMode : uint8_t {
    ShortPress,
    ShortRelease,
    LongPress,
    LongRelease,
    Repeat,
};
constexpr int kKeyModeCount = 5;

// The key-name table's name ("CUP", "STAR", ...); "0" to "9" for digits.
const char *KeyName(Key key);
// "SHORT_PRESS", ...
const char *KeyModeName(KeyMode mode);
// Index of the key's entry in the key-name table (0-based), or -1 for a
// digit; the modes follow the 21 keys at 21 to 25.
int KeyTableIndex(Key key);
inline int KeyModeTableIndex(KeyMode mode) { return kNamedKeyCount + static_cast<int>(mode); }
// The keyboard keys that give `key`, as shown to users ("Space or p").
const char *KeyboardKeysFor(Key key);

// What a key of the PC keyboard does on the handset.
struct KeyboardAction {
    enum Kind : uint8_t {
        HandsetKey,    // `key` is set
        ToggleSilent,  // the handset's silent mode
        ToggleCamera,  // open or close the camera application
        Quit,          // Ctrl-C
    };
    Kind kind;
    Key key = Key::Up;

    bool operator==(const KeyboardAction &other) const {
        return kind == other.kind && (kind != HandsetKey || key == other.key);
    }
};

// The keyboard map, one line per keyboard key, as doc/window-and-terminal.md
// shows it to users; every front end reads its keys through it. A keyboard key is
// named "Up", "Down", "Left", "Right", "Enter", "Esc", "Backspace",
// "Delete", "Tab", "Space", "PgUp", "PgDn", "End", "F1" to "F6" or
// "Ctrl-C", or else by the one character it types ("p", "+", "0"; letters
// in lower case).
struct KeyboardBinding {
    const char *keyboard;
    KeyboardAction action;
    bool in_hints;  // named where the key is shown ("Space or p")
};
constexpr int kKeyboardBindingCount = 46;
const KeyboardBinding (&KeyboardMap())[kKeyboardBindingCount];
// What the keyboard key does; letters count in either case. nullopt for a
// key that stands for nothing.
std::optional<KeyboardAction> KeyboardActionOf(std::string_view keyboard);

// The handset's codes: a named key's is its entry's value in the handset's
// key-name table; a digit key's is its character, '0' to '9'.
int32_t KeyCode(Key key);
int32_t KeyModeCode(KeyMode mode);
std::optional<Key> KeyOfCode(int32_t code);
std::optional<KeyMode> KeyModeOfCode(int32_t code);
// A key or mode code as the handset writes one: "0x3b", "0xffffffff".
std::string HexCode(int32_t code);

// How a combination is keyed on this keyboard, e.g. "hold Esc" for ESC with
// LONG_PRESS; empty when the combination is no key with one of the modes.
std::string DescribeCombination(std::optional<Key> key, std::optional<KeyMode> mode);
// The same for the codes of a combination.
std::string DescribeCombinationCodes(int32_t key, int32_t mode);

}  // namespace handset
