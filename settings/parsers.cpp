// Value parsers. None reports an error: a text that is not well formed
// still yields a number, by the same steps as a well-formed one.
#include "../platform/constants.h"
#include "../platform/services.h"
#include "config.h"

namespace zandelorix {

// The names a configuration can use, packed one after the other, each
// ending with its zero byte; the n-th name is the name of slot n
// (PlatformConstantSlot), and they are compared in this order.
static const char kKeyNames[] =
    "CUP\0DOWN\0LEFT\0RIGHT\0ENTER\0ESC\0DEL\0LEFT_SOFT\0RIGHT_SOFT\0TASK\0"
    "PLAY\0CAMERA_FOCUS\0CAMERA_SHOT\0VOL_UP\0VOL_DOWN\0LENS_COVER_OPEN\0"
    "LENS_COVER_CLOSE\0STAR\0DIEZ\0POWER\0MEDIAPLAYER\0SHORT_PRESS\0"
    "SHORT_RELEASE\0LONG_PRESS\0LONG_RELEASE\0REPEAT";

// The first equal name wins; a text that is no name is read as a code.
int32_t Char2Key(const char *text) {
    const char *name = kKeyNames;
    for (uint32_t slot = 0; slot < kPlatformConstantCount; ++slot) {
        if (TextCompare(text, name) == 0) {
            return PlatformConstantValue(
                static_cast<PlatformConstantSlot>(slot));
        }
        while (*name++ != '\0') {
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
