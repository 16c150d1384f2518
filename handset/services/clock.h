// The handset clock. Handset time is milliseconds since midnight of the day
// the handset started, so a script's times and the trace read as clock
// times; days go on past 24 h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace handset {

constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kMsPerDay = 24 * 3600 * kMsPerSecond;

// "HH:MM:SS.mmm", the time of day of a handset time.
std::string FormatClock(int64_t ms);
// "HH:MM" or "HH:MM:SS", and with allow_ms also "HH:MM:SS.mmm"; a time of
// day in milliseconds, or nullopt when it is no such time.
std::optional<int64_t> ParseClockTime(std::string_view text, bool allow_ms);
// "90s", "15m", "24h", "500ms", "7d"; digits alone are seconds. A value
// too large to hold gives INT64_MAX, for the caller's limit to refuse.
std::optional<int64_t> ParseDuration(std::string_view text);

struct CalendarTime {
    int year, month, day, hour, minute, second;
};

class HandsetClock {
public:
    // A clock that starts at `start_ms` on the local date of today.
    // virtual: time moves only by AdvanceTo, nothing waits;
    // otherwise it follows the monotonic clock, `speed` times faster.
    HandsetClock(int64_t start_ms, bool is_virtual, double speed = 1.0);

    // The local time of day now, for a clock that follows local time.
    static int64_t LocalTimeOfDayMs();

    bool IsVirtual() const { return virtual_; }
    double Speed() const { return speed_; }
    int64_t Start() const { return start_ms_; }
    int64_t Now() const;
    // Moves a virtual clock forward to `ms`; never backwards.
    void AdvanceTo(int64_t ms);
    // Real milliseconds until handset time `ms`, rounded up; 0 when past,
    // at most a day.
    int64_t RealDelayUntil(int64_t ms) const;
    // The date and time of day at handset time `ms`.
    CalendarTime CalendarAt(int64_t ms) const;

private:
    int64_t start_ms_;
    bool virtual_;
    double speed_;
    int64_t virtual_now_;
    int64_t real_origin_us_;  // monotonic time of start_ms_
    int start_year_, start_month_, start_day_;
};

}  // namespace handset
