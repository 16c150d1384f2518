// The recordings of a voice pack, by the number in their file name
// ("07.wav"): every piece an announcement plays is one of them. The tools
// that make the packs read the same table from voices/numbers.txt, which a
// test holds to this one.
#pragma once

#include <stdint.h>

namespace zandelorix {

// The words, and the forms of one and two said with the minute word; the
// numbers 0 to 20 and the tens are their own recordings.
constexpr int32_t kHourWordMany = 80;  // after 0, 5..20 and so on
constexpr int32_t kHourWordOne = 81;   // after a last digit 1
constexpr int32_t kHourWordFew = 82;   // after a last digit 2, 3, 4
constexpr int32_t kMinuteWordMany = 90;
constexpr int32_t kMinuteWordOne = 91;
constexpr int32_t kMinuteWordFew = 92;
constexpr int32_t kMinuteOne = 31;
constexpr int32_t kMinuteTwo = 32;

constexpr int kRecordingCount = 32;
// In the order of voices/numbers.txt.
constexpr int32_t kRecordingNumbers[kRecordingCount] = {
    0,
    1,
    2,
    3,
    4,
    5,
    6,
    7,
    8,
    9,
    10,
    11,
    12,
    13,
    14,
    15,
    16,
    17,
    18,
    19,
    20,
    30,
    kMinuteOne,
    kMinuteTwo,
    40,
    50,
    kHourWordMany,
    kHourWordOne,
    kHourWordFew,
    kMinuteWordMany,
    kMinuteWordOne,
    kMinuteWordFew,
};

}  // namespace zandelorix
