#include "handset/services/key_names.h"

#include "handset/services/hex.h"

namespace handset {

namespace {

// Keys take the codes of a keypad's scan table: soft keys low, the cursor
// keys together, '*' and '#' their characters. Modes are one base plus
// 0..4. No value equals its platform constant number, so a module that
// mixed the two would be caught.
constexpr int32_t kModeBase = 0x193;

const KeyNameEntry kTable[kKeyNameCount] = {
    {"CUP", 22, 0x3B, false},
    {"DOWN", 23, 0x3C, false},
    {"LEFT", 24, 0x3D, false},
    {"RIGHT", 25, 0x3E, false},
    {"ENTER", 26, 0x0D, false},
    {"ESC", 27, 0x0C, false},
    {"DEL", 28, 0x08, false},
    {"LEFT_SOFT", 29, 0x01, false},
    {"RIGHT_SOFT", 30, 0x04, false},
    {"TASK", 31, 0x0F, false},
    {"PLAY", 32, 0x14, false},
    {"CAMERA_FOCUS", 33, 0x12, false},
    {"CAMERA_SHOT", 34, 0x13, false},
    {"VOL_UP", 35, 0x10, false},
    {"VOL_DOWN", 36, 0x11, false},
    {"LENS_COVER_OPEN", 37, 0x50, false},
    {"LENS_COVER_CLOSE", 38, 0x51, false},
    {"STAR", 39, '*', false},
    {"DIEZ", 40, '#', false},
    {"POWER", 41, 0x0E, false},
    {"MEDIAPLAYER", 280, 0x15, false},
    {"SHORT_PRESS", 42, kModeBase + 0, true},
    {"SHORT_RELEASE", 43, kModeBase + 1, true},
    {"LONG_PRESS", 44, kModeBase + 2, true},
    {"LONG_RELEASE", 45, kModeBase + 3, true},
    {"REPEAT", 46, kModeBase + 4, true},
};

std::string Describe(int32_t code, bool is_mode) {
    for (const KeyNameEntry &entry : kTable) {
        if (entry.value == code && entry.is_mode == is_mode) return entry.name;
    }
    return Hex(static_cast<uint32_t>(code));
}

}  // namespace

const KeyNameEntry (&KeyNameTable())[kKeyNameCount] { return kTable; }

std::optional<int32_t> PlatformConstantValue(int32_t number) {
    for (const KeyNameEntry &entry : kTable) {
        if (entry.number == number) return entry.value;
    }
    return std::nullopt;
}

std::optional<int32_t> KeyValueByName(std::string_view name) {
    for (const KeyNameEntry &entry : kTable) {
        if (name == entry.name) return entry.value;
    }
    return std::nullopt;
}

std::string DescribeKey(int32_t code) { return Describe(code, false); }
std::string DescribeMode(int32_t code) { return Describe(code, true); }

}  // namespace handset
