/*
 * Keeps one-shot timers in a map by identity and works only from times its caller passes in.
 * Control runs in a circle: NextDue gives the time to wait for, TakeDue hands out one expired
 * timer, and Restart sets its next expiry from the due_ms and taken_ms that TakeDue left in the
 * table. FollowClockStep moves those stored times when the clock jumps, so that they stay
 * comparable with the next now_ms.
 */
#include "handset/services/timers.h"

#include <algorithm>

namespace handset {

namespace {

constexpr int32_t kTickPeriodMs = 1000;
constexpr int64_t kMiddleOfSecondMs = 500;

int32_t AtLeastOneMs(int32_t period_ms) { return period_ms < 1 ? 1 : period_ms; }

// The second (in ms, rounded towards minus infinity) that `ms` falls in.
int64_t SecondOf(int64_t ms) {
    // The remainder takes the sign of `ms`, so times below zero need the correction: -1 gives 999
    // and the second -1000.
    int64_t within = ms % kTickPeriodMs;
    return ms - (within < 0 ? within + kTickPeriodMs : within);
}

// Where a waiting tick due at `due_ms` goes when the clock stepped to `now_ms`.
int64_t ReaimedTick(int64_t due_ms, int64_t now_ms, int64_t step_ms) {
    int64_t shown = SecondOf(now_ms);
    int64_t last_read = SecondOf(due_ms) - kTickPeriodMs;
    bool set_back_a_second_or_more = step_ms <= -kTickPeriodMs;
    // For a tick due at 5500 the last second read is 4000. A step of -300 to 4800 keeps 5500, a
    // step forward to 9200 gives 9500, and a step of -1000 to 4800 gives 4500, already past.
    if (!set_back_a_second_or_more && shown <= last_read) return due_ms;
    return shown + kMiddleOfSecondMs;
}

}  // namespace

uint16_t TimerTable::NewId() {
    do {
        ++last_id_;
    } while (last_id_ == 0 || timers_.count(last_id_) != 0);
    return last_id_;
}

uint16_t TimerTable::Start(int64_t now_ms, int32_t period_ms, ModuleAddress routine,
                           ModuleAddress user) {
    Timer timer;
    timer.id = NewId();
    timer.period_ms = AtLeastOneMs(period_ms);
    timer.routine = routine;
    timer.user = user;
    timer.pending = true;
    timer.due_ms = now_ms + timer.period_ms;
    timers_[timer.id] = timer;
    return timer.id;
}

bool TimerTable::Restart(uint16_t id, int64_t now_ms, int32_t period_ms, ModuleAddress routine,
                         ModuleAddress user) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    Timer &timer = it->second;
    timer.period_ms = AtLeastOneMs(period_ms);
    timer.routine = routine;
    timer.user = user;
    // An expiry taken at 7300 that was due at 5500, restarted at 7301 with period 1000: half a
    // period asks for 7800, the tick rule for 8000. 6500 is too early, so two whole periods are
    // added, giving 8500.
    if (timer.expired && !timer.pending) {
        int64_t earliest = std::max(now_ms + 1, timer.taken_ms + timer.period_ms / 2);
        // A tick reads the clock after its restart: one restarted in a later
        // second than it was delivered in reads that second, so the next
        // comes in the second after.
        if (timer.period_ms == kTickPeriodMs) {
            earliest = std::max(earliest, SecondOf(now_ms) + kTickPeriodMs);
        }
        int64_t due = timer.due_ms + timer.period_ms;
        if (due < earliest) {
            due += (earliest - due + timer.period_ms - 1) / timer.period_ms * timer.period_ms;
        }
        timer.due_ms = due;
    } else {
        timer.due_ms = now_ms + timer.period_ms;
    }
    timer.pending = true;
    timer.expired = false;
    return true;
}

bool TimerTable::Stop(uint16_t id) { return timers_.erase(id) != 0; }

void TimerTable::FollowClockStep(int64_t now_ms, int64_t step_ms) {
    for (auto &[id, timer] : timers_) {
        if (timer.pending && timer.period_ms == kTickPeriodMs) {
            timer.due_ms = ReaimedTick(timer.due_ms, now_ms, step_ms);
        } else {
            timer.due_ms += step_ms;
        }
        // Restart measures half a period from taken_ms, so it must move with the clock too.
        timer.taken_ms += step_ms;
    }
}

std::optional<int64_t> TimerTable::NextDue() const {
    std::optional<int64_t> next;
    for (const auto &[id, timer] : timers_) {
        if (timer.pending && (!next || timer.due_ms < *next)) next = timer.due_ms;
    }
    return next;
}

std::optional<Timer> TimerTable::TakeDue(int64_t now_ms) {
    Timer *earliest = nullptr;
    for (auto &[id, timer] : timers_) {
        // On equal due times the lower identity wins, as the map runs in ascending order.
        if (timer.pending && timer.due_ms <= now_ms &&
            (earliest == nullptr || timer.due_ms < earliest->due_ms)) {
            earliest = &timer;
        }
    }
    if (earliest == nullptr) return std::nullopt;
    earliest->pending = false;
    earliest->expired = true;
    earliest->taken_ms = now_ms;
    return *earliest;
}

std::vector<uint16_t> TimerTable::Pending() const {
    std::vector<uint16_t> ids;
    for (const auto &[id, timer] : timers_) {
        if (timer.pending) ids.push_back(id);
    }
    return ids;
}

}  // namespace handset
