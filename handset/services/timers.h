// The handset's timers. A timer is one-shot: it expires once, and its
// routine restarts it for the next period. A restart right after an expiry
// counts the period from that expiry, not from the restart, so a routine's
// own running time never makes its ticks drift; and an expiry delivered
// late (the handset was stopped, or busy) is followed by the next one no
// sooner than half a period later, so a once-a-second tick never reads the
// same second twice.
//
// A once-a-second timer is a tick: it is due in the middle of a second, and
// when the handset clock steps it is aimed again at the second the clock
// shows (FollowClockStep), so that a tick reads every second the clock
// shows, whatever the size of the step and however exactly it was measured.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "handset/services/module_image.h"

namespace handset {

struct Timer {
    uint16_t id = 0;
    int32_t period_ms = 0;
    ModuleAddress routine = 0;
    ModuleAddress user = 0;
    bool pending = false;  // waiting for `due_ms`
    int64_t due_ms = 0;    // next expiry while pending, else the last one
    bool expired = false;  // has expired since its last (re)start
    int64_t taken_ms = 0;  // when the last expiry was delivered
};

class TimerTable {
public:
    // A new timer due `period_ms` from now; returns its identity (never 0).
    // A period below 1 ms counts as 1 ms.
    uint16_t Start(int64_t now_ms, int32_t period_ms, ModuleAddress routine, ModuleAddress user);
    // Starts timer `id` again. After an expiry the next one is a whole
    // number of periods after it, the first that lies ahead of now and at
    // least half a period after the expiry was delivered (one period,
    // unless it was delivered late), a tick's also in a later second than
    // now; while still pending it counts from now. False for an identity
    // not in the table.
    bool Restart(uint16_t id, int64_t now_ms, int32_t period_ms, ModuleAddress routine,
                 ModuleAddress user);
    // Removes the timer; false for an identity not in the table.
    bool Stop(uint16_t id);
    // The handset clock stepped by `step_ms` and now reads `now_ms`. A tick
    // that is waiting is due next in the middle of the second the clock
    // shows, at once if that is past; unless the clock, not set back a
    // second or more, shows the second the tick read last or one before it:
    // then it comes in its turn, and no second is read twice. Every other
    // timer keeps its distance from now.
    void FollowClockStep(int64_t now_ms, int64_t step_ms);

    // The earliest pending expiry.
    std::optional<int64_t> NextDue() const;
    // The earliest timer due at or before now, marked expired; its `due_ms`
    // is the expiry time.
    std::optional<Timer> TakeDue(int64_t now_ms);

    // Removes every timer, for the next module.
    void Clear() { timers_.clear(); }
    // Timers still pending (left behind at unload).
    std::vector<uint16_t> Pending() const;

private:
    uint16_t NewId();

    std::map<uint16_t, Timer> timers_;
    uint16_t last_id_ = 0;
};

}  // namespace handset
