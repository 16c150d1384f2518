// The handset's volume: what the platform itself does with VOL_UP and
// VOL_DOWN once no hook has consumed them. Levels 0 to kMaxVolume,
// kVolumeStepDb apart: the top level, where the handset starts, plays the
// recordings as they are; 0 is silence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace handset {

constexpr int kMaxVolume = 10;
constexpr double kVolumeStepDb = 3.0;

// The gain of a level, for the sound queue.
double VolumeGain(int level);
// The level after a key event no hook consumed: one step for each press
// (SHORT_PRESS) and each REPEAT of VOL_UP or VOL_DOWN, within 0 to
// kMaxVolume. Every other event leaves the level as it is.
int VolumeAfterKey(int level, int32_t key, int32_t mode);
// A level written in decimal digits, "0" to "10"; nullopt for anything else.
std::optional<int> ParseVolumeLevel(std::string_view text);
// "7 of 10 (-9 dB)", "10 of 10 (0 dB)", "0 of 10 (silence)".
std::string DescribeVolume(int level);

}  // namespace handset
