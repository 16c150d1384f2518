// Value parsers. None reports an error: a text that is not well formed
// still yields a number, by the same steps as a well-formed one.
#include "../platform/constants.h"
#include "../platform/services.h"
#include "config.h"

namespace zandelorix {

struct KeyName {
    const char *name;
    PlatformConstantSlot slot;
};

// Compared in this order; the first equal name wins.
static const KeyName kKeyNames[kPlatformConstantCount] = {
    {"CUP", KEY_UP},
    {"DOWN", KEY_DOWN},
    {"LEFT", KEY_LEFT},
    {"RIGHT", KEY_RIGHT},
    {"ENTER", KEY_ENTER},
    {"ESC", KEY_ESC},
    {"DEL", KEY_DEL},
    {"LEFT_SOFT", KEY_LEFT_SOFT},
    {"RIGHT_SOFT", KEY_RIGHT_SOFT},
    {"TASK", KEY_TASK},
    {"PLAY", KEY_PLAY},
    {"CAMERA_FOCUS", KEY_CAMERA_FOCUS},
    {"CAMERA_SHOT", KEY_CAMERA_SHOT},
    {"VOL_UP", KEY_VOL_UP},
    {"VOL_DOWN", KEY_VOL_DOWN},
    {"LENS_COVER_OPEN", KEY_LENS_COVER_OPEN},
    {"LENS_COVER_CLOSE", KEY_LENS_COVER_CLOSE},
    {"STAR", KEY_STAR},
    {"DIEZ", KEY_DIEZ},
    {"POWER", KEY_POWER},
    {"MEDIAPLAYER", KEY_MEDIAPLAYER},
    {"SHORT_PRESS", KBD_SHORT_PRESS},
    {"SHORT_RELEASE", KBD_SHORT_RELEASE},
    {"LONG_PRESS", KBD_LONG_PRESS},
    {"LONG_RELEASE", KBD_LONG_RELEASE},
    {"REPEAT", KBD_REPEAT},
};

int32_t Char2Key(const char *text) {
    for (const KeyName &entry : kKeyNames) {
        if (TextCompare(text, entry.name) == 0) {
            return PlatformConstantValue(entry.slot);
        }
    }
    return h2i(text);
}

// Characters other than hexadecimal digits count as 0.
static uint32_t HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
    return 0;
}

// The digits after the first lower-case x, up to the first semicolon that
// follows a digit; only the last eight count.
int32_t h2i(const char *text) {
    const char *p = text;
    while (*p != '\0' && *p != 'x') ++p;
    if (*p == '\0') return 0;
    ++p;
    uint32_t value = 0;
    while (*p != '\0') {
        value = (value << 4) | HexDigitValue(*p);
        ++p;
        if (*p == ';') break;
    }
    return static_cast<int32_t>(value);
}

// Every character counts as a digit worth its code less that of "0".
int32_t char2int(const char *text) {
    uint32_t value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        uint32_t code = static_cast<unsigned char>(*p);
        value = value * 10u + (code - '0');
    }
    return static_cast<int32_t>(value);
}

// Neither "on" nor "off" gives 0: the switch stays off.
int32_t onoff2int(const char *text) {
    int32_t result = 0;
    if (TextCompare(text, "on") == 0) result = 1;
    if (TextCompare(text, "off") == 0) result = 0;
    return result;
}

}  // namespace zandelorix
