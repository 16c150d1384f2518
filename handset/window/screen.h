// What the window shows of the handset and of the module resident in it,
// and the text of its screen: the module's state and what it left behind,
// the announcement with the piece sounding marked, the next scheduled
// announcement or why it is held back, the audio device, the last key
// events with what the hook answered, and the keys that speak and unload.
// Pure, for tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "handset/audio/sound_queue.h"
#include "handset/keypad/keys.h"
#include "handset/loop/events.h"
#include "handset/loop/volume.h"

namespace handset {

struct WindowState {
    std::string module_name;  // "Zandelorix v0,6,1"
    int64_t now_ms = 0;
    bool silent = false;
    bool camera = false;
    int volume = kMaxVolume;

    enum class Module { Starting, Resident, Unloaded } module = Module::Starting;
    int64_t unloaded_ms = 0;
    std::string left_behind;  // once unloaded: "nothing left behind" or a list
    std::string left_on;      // the key event it left on, "ESC LONG_PRESS"

    std::vector<std::string> pieces;  // the last announcement's sound files
    std::vector<std::string> words;   // what each piece says; "" where unknown
    int playing = -1;                 // index into pieces sounding now, or -1
    bool sounding = false;            // the sound queue plays now

    std::optional<int64_t> next_announcement;  // handset time
    std::string schedule;   // "every 15 minutes"
    std::string held_back;  // why the next one would be held back, or ""
    AudioState audio;

    struct KeyRecord {
        int64_t at_ms;
        int32_t key;
        int32_t mode;
        KeyOutcome outcome;
    };
    std::deque<KeyRecord> keys;  // the last key events, newest first

    std::string help;  // the keys that speak and unload
    std::array<bool, kKeyCount> pressed{};
    std::optional<Key> play_key, exit_key;  // of the combinations
};

// "PLAY SHORT_PRESS"; a code without a name in hexadecimal.
std::string KeyEventText(int32_t key, int32_t mode);

constexpr size_t kKeyHistory = 6;
// Keeps the newest kKeyHistory.
void RecordKey(WindowState &state, const WindowState::KeyRecord &record);

// The screen's lines below its clock, for a screen `columns` characters of
// its fixed-width font wide. A line too long goes on below, indented.
enum class Ink : uint8_t { Plain, Label, Dim, Good, Warn, Marked };
struct ScreenSpan {
    std::string text;
    Ink ink = Ink::Plain;
};
using ScreenLine = std::vector<ScreenSpan>;
std::vector<ScreenLine> ScreenLines(const WindowState &state, size_t columns);
// A line's text without its inks.
std::string LineText(const ScreenLine &line);

}  // namespace handset
