// One view of the handset, for every front end: the terminal's status area
// and its plain lines, the window's screen and `zandelorix status` render
// it and keep no picture of their own. ViewFeed (view_feed.h) keeps it up
// to date from the event loop and says which parts changed, so that a
// front end draws only those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "handset/audio/sound_queue.h"
#include "handset/loop/events.h"
#include "handset/loop/volume.h"

namespace handset {

// Silent mode or the camera application, and why it stands so: "by hand",
// the sources that hold it on ("quiet hours", "do-not-disturb"), or "".
struct ModeView {
    bool on = false;
    std::string why;

    bool operator==(const ModeView &o) const { return on == o.on && why == o.why; }
    bool operator!=(const ModeView &o) const { return !(*this == o); }
};

enum class ModuleState : uint8_t { Starting, Resident, Unloaded };
// "starting", "resident", "unloaded".
const char *ModuleWord(ModuleState state);

// A key event and what became of it.
struct KeyEventView {
    int64_t at_ms = 0;
    int32_t key = 0;
    int32_t mode = 0;
    KeyOutcome outcome = KeyOutcome::NoHook;
};

// How many key events the view keeps, newest first.
constexpr size_t kKeyHistory = 6;

struct HandsetView {
    std::string module_name;  // "Zandelorix v0,6,1"
    int64_t now_ms = 0;       // the handset clock at the last change

    ModeView silent, camera;
    std::optional<std::string> quiet_hours;  // "23:00-07:00"
    int volume = kMaxVolume;
    AudioState audio;  // where sound goes, or since when and why nowhere

    ModuleState module = ModuleState::Starting;
    int64_t unloaded_ms = 0;
    std::string left_on;      // the key event it left on, "ESC LONG_PRESS"
    std::string left_behind;  // "nothing left behind", or the list

    // The last announcement: when, its sound files, what each says (""
    // where the pack does not say), the one sounding (-1: none).
    std::optional<int64_t> said_at_ms;
    std::vector<std::string> pieces;
    std::vector<std::string> words;
    int playing = -1;
    bool sounding = false;  // the sound queue plays now
    int announcements = 0;  // tells one announcement from the next

    // The next scheduled announcement, the schedule in words, and why the
    // module would hold it back ("held back: silent mode"), or "".
    std::optional<int64_t> next_ms;
    std::string schedule;
    std::string held_back;

    std::deque<KeyEventView> keys;  // newest first, at most kKeyHistory
    int key_events = 0;             // tells one key event from the next

    // The combinations of the configuration.
    int32_t play_key = 0, play_mode = 0, exit_key = 0, exit_mode = 0;

    // The piece sounding, if one does.
    bool Playing() const { return playing >= 0 && playing < static_cast<int>(pieces.size()); }
    // What piece `i` says: its word, else its file name.
    const std::string &Shown(size_t i) const;
};

// Parts of the view, as bits: what a change touched.
namespace view_part {
constexpr unsigned kClock = 1u << 0;  // the second the clock shows
constexpr unsigned kModes = 1u << 1;  // silent mode, camera, quiet hours
constexpr unsigned kVolume = 1u << 2;
constexpr unsigned kAudio = 1u << 3;
constexpr unsigned kModule = 1u << 4;         // started, unloaded, what it left
constexpr unsigned kSpeech = 1u << 5;         // the announcement, the piece sounding
constexpr unsigned kNext = 1u << 6;           // the next announcement, held back
constexpr unsigned kKeys = 1u << 7;           // the key events
constexpr unsigned kConfiguration = 1u << 8;  // the combinations, the schedule
constexpr unsigned kAll = (1u << 9) - 1;
}  // namespace view_part

// A front end: told once a wake of the loop, with the parts that changed.
class ViewListener {
public:
    virtual ~ViewListener() = default;
    virtual void OnViewChanged(const HandsetView &view, unsigned parts) = 0;
};

// What became of a key event, in a user's words: "the clock took it",
// "the clock let it pass", "no clock listens"; the hook's answer in the
// handset's own code beside it: "-1", "0", "".
const char *OutcomeWords(KeyOutcome outcome);
const char *OutcomeCode(KeyOutcome outcome);
// "PLAY SHORT_PRESS"; a code without a name in hexadecimal.
std::string KeyEventText(int32_t key, int32_t mode);
// "on", "on (quiet hours)"; with the words for on and off.
std::string ModeText(const ModeView &mode, const char *on, const char *off);
// "HH:MM:SS" of a handset time.
std::string ClockSeconds(int64_t ms);
// The characters of UTF-8 text (the words of a pack are Cyrillic): a
// column each on a terminal and in a font of fixed width.
size_t CharacterCount(const std::string &text);
// Whether `byte` begins a character of UTF-8 text.
inline bool StartsCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

}  // namespace handset
