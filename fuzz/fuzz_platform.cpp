/*
 * Gives the module a table with one counted text comparison, and makes heap or string copies of
 * raw input bytes. Install has to run before each input that is checked, because the counters, the
 * resident state and the table are shared between runs. It wipes them first, then fills the table
 * and the platform constants.
 */
#include "fuzz/fuzz_platform.h"

#include <cstring>

using namespace zandelorix;

// The module image's first byte, as the link provides it on a handset.
extern "C" char ELF_BEGIN[16];
char ELF_BEGIN[16];

namespace fuzzplat {

// An extra name would not compile, but a missing one would leave a null pointer at the end.
const char *const kKeyNames[kPlatformConstantCount] = {
    "CUP",          "DOWN",           "LEFT",         "RIGHT",
    "ENTER",        "ESC",            "DEL",          "LEFT_SOFT",
    "RIGHT_SOFT",   "TASK",           "PLAY",         "CAMERA_FOCUS",
    "CAMERA_SHOT",  "VOL_UP",         "VOL_DOWN",     "LENS_COVER_OPEN",
    "LENS_COVER_CLOSE", "STAR",       "DIEZ",         "POWER",
    "MEDIAPLAYER",  "SHORT_PRESS",    "SHORT_RELEASE", "LONG_PRESS",
    "LONG_RELEASE", "REPEAT",
};

namespace {

Counters g_counters;
Service g_table[kServiceTableSize];

int32_t TextCompareFuzz(const char *a, const char *b) {
    ++g_counters.text_compares;
    return std::strcmp(a, b);
}

template <typename F>
void Put(ServiceNumber number, F routine) {
    // The table's type is only storage: a call has to cast back to the routine's own signature.
    g_table[number] = reinterpret_cast<Service>(routine);
}

}  // namespace

Counters &counters() { return g_counters; }

// Slot 2 gives 0x9E370000 + 0x202 = 0x9E370202, whose top bit makes it negative.
int32_t ConstantValue(PlatformConstantSlot slot) {
    // Distinct, far from the numbers, and negative, so that a slot number
    // or a sign mix-up shows.
    return static_cast<int32_t>(0x9E370000u + 0x101u * slot);
}

void Install() {
    g_counters = Counters{};
    std::memset(&resident, 0, sizeof resident);
    // Cleared before Put, whose entry would otherwise be lost; slots not filled stay null.
    std::memset(g_table, 0, sizeof g_table);
    Put(kTextCompare, TextCompareFuzz);
    zandelorix_module.services = g_table;
    for (uint32_t i = 0; i < kPlatformConstantCount; ++i) {
        platform_constants[i].value =
            ConstantValue(static_cast<PlatformConstantSlot>(i));
    }
}

char *NewText(const uint8_t *data, size_t size) {
    char *text = new char[size + 1];
    if (size != 0) std::memcpy(text, data, size);
    text[size] = '\0';
    return text;
}

char *NewText(const std::string &text) {
    return NewText(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

std::string TextOf(const uint8_t *data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size && data[i] != 0; ++i) {
        text += static_cast<char>(data[i]);
    }
    return text;
}

}  // namespace fuzzplat
