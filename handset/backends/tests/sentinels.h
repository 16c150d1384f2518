// What the sentinel module passes to each service, shared by the module
// (built for the host and for the handset's ARM CPU) and the test that
// reads the handset's trace. Every number and text says which service and
// which argument it belongs to, so a value read from the wrong register or
// stack slot shows as the wrong value in the wrong place.
#pragma once

#include <stdint.h>

namespace sentinel {

// Argument `position` (from 1) of service `number`: 0x5NNNNNPP, a positive
// 32-bit value no other argument has.
constexpr int32_t Value(uint32_t number, uint32_t position) {
    return int32_t(0x50000000u | number << 8 | position);
}

// A 16-bit timer identity, for the timer services.
constexpr uint16_t TimerId(uint32_t number) { return uint16_t(number << 4 | 1u); }

// Values whose size the handset must honour: they stay small.
constexpr int32_t kFormatCapacity = 43;  // units of the FormatWide target
constexpr uint32_t kReadCount = 61;      // bytes FileRead may write
constexpr int32_t kTextBound = 9;        // bytes TextFromWide may write
constexpr uint32_t kBlockBytes = 64;     // the module's one block

}  // namespace sentinel

// Texts, as 8-bit literals; the module makes wide ones with u"" before them.
#define SENTINEL_FORMAT "%d|%ls"
#define SENTINEL_FORMAT_TEXT "ls 0x115"
#define SENTINEL_OPEN_FOLDER "folder 0x116"
#define SENTINEL_OPEN_NAME "name 0x116"
#define SENTINEL_CONFIG_NAME "Zandelorix.ini"
#define SENTINEL_WIDE_SOURCE "text 0x158"
#define SENTINEL_COMPARE_A "a 0x159"
#define SENTINEL_COMPARE_B "b 0x159"
#define SENTINEL_NARROW_SOURCE "wide 0x15e"
#define SENTINEL_NARROWED "wide 0x1"  // the first kTextBound - 1 bytes
#define SENTINEL_KEY "[Probe]"
#define SENTINEL_VALUE "seen"  // [Probe]'s value in the file
#define SENTINEL_SOUND_FOLDER "folder 0x1b2"
