// The PC keyboard as the handset's keypad.
//
// A terminal sends bytes, not key presses and releases. Two pure state
// machines turn the bytes into handset key events, fed with timestamps so
// that they can be driven without a clock:
//   KeyDecoder   bytes and escape sequences -> keyboard keys
//   HoldTracker  keyboard keys over time    -> press, long press, repeat,
//                                              release
// The terminal's own key repeat tells a held key from a tapped one: the same
// key arriving again soon after means it is still held, silence for a while
// means it was let go.
//
// The keyboard map is keys.h's KeyboardMap (doc/window-and-terminal.md shows it to users).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "handset/keypad/keys.h"

namespace handset {

// One keyboard key, decoded: what the keyboard map says it does.
using KeyboardInput = KeyboardAction;

// Turns terminal bytes into keyboard keys. A lone Esc is told from the start
// of an escape sequence by time: if nothing follows within kEscTimeoutMs it
// was the Esc key. Bytes and sequences that stand for no key are dropped.
class KeyDecoder {
public:
    static constexpr int64_t kEscTimeoutMs = 50;

    // Decodes one byte received at `now_ms`; appends what it completes.
    void Feed(uint8_t byte, int64_t now_ms, std::vector<KeyboardInput> &out);
    // Completes a pending lone Esc once its time is up.
    void Expire(int64_t now_ms, std::vector<KeyboardInput> &out);
    // When Expire has something to do; nullopt while nothing is pending.
    std::optional<int64_t> Deadline() const;

private:
    enum class State : uint8_t { Ground, Escape, Csi, Ss3, ConsoleFunction };
    void Ground(uint8_t byte, int64_t now_ms, std::vector<KeyboardInput> &out);
    void FinishCsi(uint8_t final_byte, std::vector<KeyboardInput> &out);

    State state_ = State::Ground;
    int64_t escape_at_ms_ = 0;
    std::string params_;  // CSI parameter bytes seen so far
};

// What a keyboard key does over time. Token identities are opaque.
struct HoldEvent {
    enum Kind : uint8_t { Press, LongPress, Repeat, Release, LongRelease };
    Kind kind;
    int token;

    bool operator==(const HoldEvent &other) const {
        return kind == other.kind && token == other.token;
    }
};

struct HoldTiming {
    // The same key again within this time after its first arrival means it
    // is held. It has to exceed the terminal's repeat delay (commonly 250 to
    // 660 ms), and is also how long a tap waits for its release.
    int64_t hold_after_ms = 700;
    // After the first repeat the repeat rate is not known yet: the key
    // counts as let go when nothing came for this long.
    int64_t first_repeat_gap_ms = 250;
    // Later, when no repeat came for three of its intervals, but not sooner
    // than this nor later than hold_after_ms.
    int64_t min_release_gap_ms = 100;
};

// Infers presses, holds and releases from the arrival times of keys.
//   tap:  Press ... Release (once hold_after_ms passed without a repeat)
//   hold: Press, LongPress (first repeat), Repeat (each further repeat),
//         LongRelease (once the repeats stop)
// Another key arriving releases the key before it at once: a terminal stops
// repeating a key when the next one goes down.
class HoldTracker {
public:
    explicit HoldTracker(HoldTiming timing = {}) : timing_(timing) {}

    void Feed(int token, int64_t now_ms, std::vector<HoldEvent> &out);
    void Expire(int64_t now_ms, std::vector<HoldEvent> &out);
    // When Expire will release the key down now; nullopt when none is.
    std::optional<int64_t> Deadline() const;
    // Releases the key down now, whatever the time.
    void ReleaseAll(std::vector<HoldEvent> &out);
    // A key is held: the terminal repeats it, and goes on doing so until
    // it comes up.
    bool Held() const { return state_ == State::Held; }

private:
    enum class State : uint8_t { Idle, Pressed, Held };
    int64_t ReleaseGap() const;

    HoldTiming timing_;
    State state_ = State::Idle;
    int token_ = 0;
    int64_t last_ms_ = 0;
    int64_t interval_ms_ = -1;  // between the last two repeats; -1: not yet
};

// One key event for the handset.
struct KeypadEvent {
    enum Kind : uint8_t { HandsetKey, ToggleSilent, ToggleCamera, Quit };
    Kind kind;
    Key key = Key::Up;
    KeyMode mode = KeyMode::ShortPress;

    bool operator==(const KeypadEvent &other) const {
        return kind == other.kind &&
               (kind != HandsetKey || (key == other.key && mode == other.mode));
    }
};

// The decoder and the hold tracker together. Handset keys give the five
// event modes; the handset's own keys (silent, camera) act once per press,
// whatever the hold; Ctrl-C quits at once.
class Keypad {
public:
    explicit Keypad(HoldTiming timing = {}) : hold_(timing) {}

    void Feed(uint8_t byte, int64_t now_ms, std::vector<KeypadEvent> &out);
    void Expire(int64_t now_ms, std::vector<KeypadEvent> &out);
    std::optional<int64_t> Deadline() const;
    // A key is held and its repeats still come (HoldTracker::Held).
    bool KeyHeld() const { return hold_.Held(); }

private:
    void Track(const std::vector<KeyboardInput> &inputs, int64_t now_ms,
               std::vector<KeypadEvent> &out);
    void Translate(const std::vector<HoldEvent> &holds, std::vector<KeypadEvent> &out);

    KeyDecoder decoder_;
    HoldTracker hold_;
};

}  // namespace handset
