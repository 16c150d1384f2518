/*
 * Counts the holders of each key and keeps one due time per key held; the events follow from those
 * two. Down and Up run Expire first, so a step that fell due earlier is written before the new
 * event. The times passed in must not run backwards, or that order is lost.
 */
#include "handset/window/key_holds.h"

#include <algorithm>

namespace handset {

KeyHolds::KeyHolds(KeyTiming timing) : timing_(timing) {
    // A repeat of no time would never let Expire finish.
    timing_.repeat_ms = std::max<int64_t>(timing_.repeat_ms, 1);
    timing_.long_press_ms = std::max<int64_t>(timing_.long_press_ms, 0);
}

void KeyHolds::Down(Key key, int64_t at_ms, std::vector<TimedKey> &out) {
    Expire(at_ms, out);
    Hold &hold = holds_[static_cast<int>(key)];
    if (hold.holders++ > 0) return;
    hold.long_pressed = false;
    hold.next_ms = at_ms + timing_.long_press_ms;
    out.push_back({key, KeyMode::ShortPress, at_ms});
    Expire(at_ms, out);  // a long-press time of 0
}

void KeyHolds::Up(Key key, int64_t at_ms, std::vector<TimedKey> &out) {
    Expire(at_ms, out);
    Hold &hold = holds_[static_cast<int>(key)];
    if (hold.holders == 0) return;  // an up whose down we never saw
    if (--hold.holders == 0) Release(key, at_ms, out);
}

void KeyHolds::Release(Key key, int64_t at_ms, std::vector<TimedKey> &out) {
    Hold &hold = holds_[static_cast<int>(key)];
    hold.holders = 0;
    out.push_back({key, hold.long_pressed ? KeyMode::LongRelease : KeyMode::ShortRelease, at_ms});
}

void KeyHolds::Expire(int64_t now_ms, std::vector<TimedKey> &out) {
    for (;;) {
        // The earliest event due of all keys held.
        int due = -1;
        for (int i = 0; i < kKeyCount; ++i) {
            const Hold &hold = holds_[i];
            // A step due exactly at now_ms counts, so an up at the very moment of the LONG_PRESS
            // gives a LONG_RELEASE.
            if (hold.holders == 0 || hold.next_ms > now_ms) continue;
            if (due < 0 || hold.next_ms < holds_[due].next_ms) due = i;
        }
        if (due < 0) return;
        Hold &hold = holds_[due];
        out.push_back({static_cast<Key>(due),
                       hold.long_pressed ? KeyMode::Repeat : KeyMode::LongPress, hold.next_ms});
        hold.long_pressed = true;
        // Builds on the last due time, not on now_ms, so a late call loses nothing: after a down
        // at 1000 with times of 600 and 200, Expire(2050) gives LONG_PRESS at 1600, REPEAT at 1800
        // and 2000, and leaves 2200 as next.
        hold.next_ms += timing_.repeat_ms;
    }
}

std::optional<int64_t> KeyHolds::Deadline() const {
    std::optional<int64_t> deadline;
    for (const Hold &hold : holds_) {
        if (hold.holders > 0 && (!deadline || hold.next_ms < *deadline)) deadline = hold.next_ms;
    }
    return deadline;
}

void KeyHolds::ReleaseAll(int64_t at_ms, std::vector<TimedKey> &out) {
    Expire(at_ms, out);
    for (int i = 0; i < kKeyCount; ++i) {
        if (holds_[i].holders > 0) Release(static_cast<Key>(i), at_ms, out);
    }
}

}  // namespace handset
