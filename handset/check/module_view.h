// What the module makes of a configuration text, worked out on the handset's
// side: the module reads its settings silently and says nothing about them,
// so the configuration check and the status display redo its reading here.
// The values are read by the module's own parsers (settings/parsers.cpp,
// built into this library) over the handset's key codes, applied to the
// values the handset's ConfigLookup gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/resident.h"
#include "handset/services/clock.h"

namespace handset {

// The eleven keys the module looks up, in its order.
enum class SettingKey {
    PlayKey,
    PlayKeyMode,
    ExitKey,
    ExitKeyMode,
    SoundPath,
    SoundsExtention,
    AutoPlayTime,
    DelayTime,
    CheckNoSoundAutoPlay,
    CheckNoSound,
    CheckCameraBook,
};
constexpr int kSettingCount = 11;
const char *SettingKeyText(SettingKey key);  // "[PlayKey]", ...

// The longest values the module takes; a longer one it does not take at
// all, and the setting stays empty. The module's settings hold the
// terminator too.
constexpr size_t kMaxSoundPathBytes = zandelorix::kSoundPathUnits - 1;
constexpr size_t kMaxExtensionBytes = zandelorix::kSoundsExtentionUnits - 1;

// The module's value parsers, on the handset's key codes. A value text ends
// at its first zero byte, as the module sees it.
int32_t KeyOrModeValue(std::string_view text);  // Char2Key: a name's code, else hex
int32_t HexValue(std::string_view text);        // h2i
int32_t DecimalValue(std::string_view text);    // char2int
int32_t SwitchValue(std::string_view text);     // onoff2int: 1 for "on", else 0

// The settings as the module will hold them, and the texts they came from.
struct ModuleView {
    std::optional<std::string> text[kSettingCount];  // nullopt: key absent

    int32_t play_key = 0, play_mode = 0, exit_key = 0, exit_mode = 0;
    std::string sound_path, extension;  // empty when absent or too long
    int32_t auto_play_time = 0, delay_time = 0;
    int32_t check_no_sound_auto_play = 0, check_no_sound = 0, check_camera_book = 0;

    const std::optional<std::string> &Text(SettingKey key) const {
        return text[static_cast<int>(key)];
    }
};

ModuleView ReadModuleView(std::string_view config_text);

// The schedule: the minute step of AutoPlayTime's row (60 for the full
// hour), or 0 when the value has no row and never announces.
int ScheduleStep(int32_t auto_play_time);
// The minutes of an hour announced at second 0.
std::vector<int> AnnouncedMinutes(int32_t auto_play_time);
// Handset time (ms) of the start of the next announced minute whose
// announcement has not begun by `now_ms`, as `clock` will show it (by the
// local time's rules where it follows them: not a minute that summer time
// skips, and a minute of the hour shown twice when it ends): ticks come
// half a second into a second, so second 0 of a minute is still to come
// until its middle.
std::optional<int64_t> NextAnnouncement(int32_t auto_play_time, const HandsetClock &clock,
                                        int64_t now_ms);
// The schedule in words: "every 15 minutes", "every full hour", "no schedule".
std::string ScheduleText(int32_t auto_play_time);
// Why the module would let the next scheduled announcement pass in this
// state of the handset, e.g. "held back: silent mode"; "" when it would not.
std::string HeldBackReason(const ModuleView &view, bool silent, bool camera);

// The key-name table's name for a key code or a mode code, if it has one of
// that kind; digit keys are named "0" to "9".
std::optional<std::string> KeyNameOf(int32_t code);
std::optional<std::string> ModeNameOf(int32_t code);

// A name of the key-name table or a key setting text close to `text`
// (other capitals, a letter or two off), for "did you mean". `work`, if
// given, counts the characters compared (pairs of them), which grows with
// the text only as far as the names are near its length.
std::optional<std::string> ClosestName(std::string_view text, const std::vector<std::string> &names,
                                       size_t *work = nullptr);

}  // namespace handset
