// Splitting small numbers without division: the handset's CPU has no
// divide instruction, and the library division costs more code than the
// module's own routines. The values split here are clock fields and
// schedule steps, below 256, so the loops are short.
#pragma once

#include <stdint.h>

namespace zandelorix {

struct DecimalDigits {
    int32_t tens;  // the value divided by 10 in whole numbers
    int32_t last;  // the value modulo 10
};

inline DecimalDigits SplitDecimal(int32_t value) {
    uint32_t rest = static_cast<uint32_t>(value);
    int32_t tens = 0;
    while (rest >= 10u) {
        rest -= 10u;
        ++tens;
    }
    return {tens, static_cast<int32_t>(rest)};
}

// Whether `value` is a multiple of `step` (step > 0).
inline bool IsMultipleOf(uint32_t value, uint32_t step) {
    while (value >= step) value -= step;
    return value == 0;
}

}  // namespace zandelorix
