// The module's value rules as one table of cases, run by the module's tests
// on its parsers (tests/settings_test.cpp) and by the handset's tests on
// the module view, which reads values with the same parsers over the
// handset's key codes (handset/check/tests/check_test.cpp). A key name's
// value belongs to the platform, so the table gives its slot; each side
// looks up what its platform puts there.
#pragma once

#include <climits>
#include <cstdint>

namespace harness {

struct ValueCase {
    const char *text;
    int32_t value;
};

// The 26 names of the key-name table, in slot order: 21 keys, then the
// five event modes.
constexpr int kKeyNameCount = 26;
inline constexpr const char *kKeyNames[kKeyNameCount] = {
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
    "SHORT_PRESS",
    "SHORT_RELEASE",
    "LONG_PRESS",
    "LONG_RELEASE",
    "REPEAT",
};

// h2i, and a key or mode text that is no name (none of these is one).
inline constexpr ValueCase kHexCases[] = {
    {"0x1F;", 31},
    {"0x1f;", 31},
    {"x1F;", 31},
    {"0x001F;", 31},
    {"0x1F;0x2", 31},
    {"0x1F", 31},
    {"1F;", 0},
    {"0X1F;", 0},
    {"0x", 0},
    {"", 0},
    {"39", 0},                     // a decimal number has no x
    {"0x123456789;", 0x23456789},  // only the last eight digits count
    {"0xFFFFFFFF;", -1},
    {"0x80000000;", INT32_MIN},
    {"junk x2A; tail", 42},
    {"0x;", 0},    // the semicolon is read as a digit worth 0
    {"0x;5;", 5},  // ... and reading goes on to the next one
    {"0x;1;", 1},
    {"0xG1;", 1},  // another character counts as the digit 0
};

// Texts close to a name that are none: the name table gives nothing and
// the text is read as a code.
inline constexpr ValueCase kNotNameCases[] = {
    {"UP", 0},   {"repeat", 0}, {"Play", 0},    {"CUP ", 0},
    {" CUP", 0}, {"SHORT", 0},  {"REPEATS", 0}, {"PLAYx5;", 5},
};

// char2int: every character is a digit worth its code less that of "0".
inline constexpr ValueCase kDecimalCases[] = {
    {"", 0},
    {"0", 0},
    {"60", 60},
    {"007", 7},
    {"1a", 59},
    {"-5", -25},
    {"4294967297", 1},   // 2^32 + 1: the low 32 bits
    {"4294967311", 15},  // 2^32 + 15
    {"2147483648", INT32_MIN},
};

// onoff2int: exactly "on" is on.
inline constexpr ValueCase kSwitchCases[] = {
    {"on", 1},  {"off", 0}, {"On", 0},  {"OFF", 0}, {"1", 0},
    {"yes", 0}, {"", 0},    {"on ", 0}, {"onn", 0},
};

}  // namespace harness
