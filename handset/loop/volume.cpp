/*
 * Turns volume levels into gains, steps them on key events, and reads and prints them. The gain
 * and the printed text both take their decibels from LevelDb, so they agree; each deals with level
 * 0 itself.
 */
#include "handset/loop/volume.h"

#include <algorithm>
#include <cmath>

#include "handset/services/key_names.h"

namespace handset {

namespace {

double LevelDb(int level) { return (level - kMaxVolume) * kVolumeStepDb; }

}  // namespace

double VolumeGain(int level) {
    // The formula would give level 0 -30 dB, a faint gain of about 0.03, not silence.
    if (level <= 0) return 0.0;
    return std::pow(10.0, LevelDb(std::min(level, kMaxVolume)) / 20.0);
}

int VolumeAfterKey(int level, int32_t key, int32_t mode) {
    static const int32_t up = *KeyValueByName("VOL_UP");
    static const int32_t down = *KeyValueByName("VOL_DOWN");
    static const int32_t press = *KeyValueByName("SHORT_PRESS");
    static const int32_t repeat = *KeyValueByName("REPEAT");
    if (mode != press && mode != repeat) return level;
    if (key == up) return std::min(level + 1, kMaxVolume);
    if (key == down) return std::max(level - 1, 0);
    return level;
}

std::optional<int> ParseVolumeLevel(std::string_view text) {
    // Two digits at most keep the sum below 100, so it cannot overflow; "07" still reads as 7.
    if (text.empty() || text.size() > 2) return std::nullopt;
    int level = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        level = level * 10 + (c - '0');
    }
    if (level > kMaxVolume) return std::nullopt;
    return level;
}

std::string DescribeVolume(int level) {
    std::string text = std::to_string(level) + " of " + std::to_string(kMaxVolume);
    if (level <= 0) return text + " (silence)";
    return text + " (" + std::to_string(static_cast<int>(LevelDb(level))) + " dB)";
}

}  // namespace handset
