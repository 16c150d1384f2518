// What the fuzz targets share: the one fake platform without its records
// (testing/fake_platform.h; the targets read its counts), the key names,
// texts made of the input, and the check that keeps a breaking input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/resident.h"
#include "platform/constants.h"
#include "platform/services.h"
#include "testing/fake_platform.h"

namespace fuzzsupport {

// Zeroes the resident state as a load does and installs the fake platform,
// counting its calls only.
void Install();

// Copies `size` bytes into a NUL-terminated heap block of exactly size + 1
// bytes, so a read past the terminator is caught.
char *NewText(const uint8_t *data, size_t size);
char *NewText(const std::string &text);

// The input as the module would read it: a zero-terminated text ends at
// the first NUL byte.
std::string TextOf(const uint8_t *data, size_t size);

}  // namespace fuzzsupport

// Reports a broken property with the input that broke it, then aborts so
// libFuzzer (or the replay test) keeps the input.
#define FUZZ_CHECK(cond, ...)                                                                  \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::fprintf(stderr, "%s:%d: property failed: %s\n  ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                                 \
            std::fprintf(stderr, "\n");                                                        \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)
