// The window's keys over time. The mouse and the keyboard say when a key
// goes down and when it comes up; this pure state machine turns that into
// the handset's five event modes at the times they happen:
//   down                          SHORT_PRESS
//   held for long_press_ms        LONG_PRESS
//   then every repeat_ms          REPEAT
//   up                            LONG_RELEASE after a LONG_PRESS,
//                                 SHORT_RELEASE before one
// Each key is tracked on its own, so several can be held at once; a key
// held twice (the mouse and a keyboard key, Space and p) is one press from
// the first down to the last up. Times are injected, so tests need no
// clock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "handset/keypad/keys.h"

namespace handset {

struct KeyTiming {
    int64_t long_press_ms = 600;
    int64_t repeat_ms = 200;
};

// A key event and when it happened.
struct TimedKey {
    Key key;
    KeyMode mode;
    int64_t at_ms;

    bool operator==(const TimedKey &other) const {
        return key == other.key && mode == other.mode && at_ms == other.at_ms;
    }
};

class KeyHolds {
public:
    explicit KeyHolds(KeyTiming timing = {});

    // Each call first gives what fell due before its time, so that `out`
    // is always in time order.
    void Down(Key key, int64_t at_ms, std::vector<TimedKey> &out);
    void Up(Key key, int64_t at_ms, std::vector<TimedKey> &out);
    // The LONG_PRESS and REPEATs due by now_ms, each at its own time.
    void Expire(int64_t now_ms, std::vector<TimedKey> &out);
    // When Expire has something to give; nullopt while no key is held.
    std::optional<int64_t> Deadline() const;
    // Lets go of every key held (the window lost the keyboard, or closes).
    void ReleaseAll(int64_t at_ms, std::vector<TimedKey> &out);

    bool IsDown(Key key) const { return holds_[static_cast<int>(key)].holders > 0; }
    const KeyTiming &timing() const { return timing_; }

private:
    struct Hold {
        int holders = 0;
        int64_t next_ms = 0;  // the LONG_PRESS, then the next REPEAT
        bool long_pressed = false;
    };
    void Release(Key key, int64_t at_ms, std::vector<TimedKey> &out);

    KeyTiming timing_;
    std::array<Hold, kKeyCount> holds_{};
};

}  // namespace handset
