// A small service table for the fuzz targets: only the services the value
// parsers and the configuration path call, silent, with every block, file
// and comparison counted so a target can assert on what the module did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/resident.h"
#include "platform/constants.h"
#include "platform/services.h"

namespace fuzzplat {

struct Counters {
    int text_compares = 0;
    int allocations = 0;
    int live_blocks = 0;
    int bad_frees = 0;
    int opens = 0;
    int closes = 0;
};

// Zeroes the resident state as a load does, clears the counters, installs
// the table and puts a value in every platform constant slot.
void Install();
Counters &counters();

// The value a platform constant gets here: never its number.
int32_t ConstantValue(zandelorix::PlatformConstantSlot slot);

// The 26 names of the key-name table, in slot order.
extern const char *const kKeyNames[zandelorix::kPlatformConstantCount];

// Copies `size` bytes into a NUL-terminated heap block of exactly size + 1
// bytes, so a read past the terminator is caught.
char *NewText(const uint8_t *data, size_t size);
char *NewText(const std::string &text);

// The input as the module would read it: a zero-terminated text ends at
// the first NUL byte.
std::string TextOf(const uint8_t *data, size_t size);

}  // namespace fuzzplat

// Reports a broken property with the input that broke it, then aborts so
// libFuzzer (or the replay test) keeps the input.
#define FUZZ_CHECK(cond, ...)                                              \
    do {                                                                   \
        if (!(cond)) {                                                     \
            std::fprintf(stderr, "%s:%d: property failed: %s\n  ", __FILE__, \
                         __LINE__, #cond);                                 \
            std::fprintf(stderr, __VA_ARGS__);                             \
            std::fprintf(stderr, "\n");                                    \
            std::abort();                                                  \
        }                                                                  \
    } while (0)
