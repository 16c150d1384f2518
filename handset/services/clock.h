// The handset clock. Handset time is milliseconds since midnight of the day
// the handset started, so a script's times and the trace read as clock
// times; days go on past 24 h.
//
// Without --clock, --speed and --virtual the clock is the local wall-clock
// time: the event loop has it read the wall clock again at every wake
// (Resync), so a time zone or summer time change, a clock set by hand or
// by NTP and a suspend are followed within a second, and their step is
// handed to whatever counts time on the handset clock. A setting of the
// wall clock and a resume also wake the loop as they happen (WallSetFd).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace handset {

constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kMsPerDay = 24 * 3600 * kMsPerSecond;

// "HH:MM:SS.mmm", the time of day of a handset time.
std::string FormatClock(int64_t ms);
// "HH:MM" or "HH:MM:SS", and with allow_ms also "HH:MM:SS.mmm" (the hour
// may have one digit, minutes and seconds have two); a time of day in
// milliseconds, or nullopt when it is no such time.
std::optional<int64_t> ParseClockTime(std::string_view text, bool allow_ms);
// "90s", "15m", "24h", "500ms", "7d"; digits alone are seconds. A value
// too large to hold gives INT64_MAX, for the caller's limit to refuse.
std::optional<int64_t> ParseDuration(std::string_view text);

struct CalendarTime {
    int year, month, day, hour, minute, second;
};

// Where a clock that follows the local time reads it.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    // Time that has passed, in microseconds: never steps, and stands still
    // while the machine is suspended (CLOCK_MONOTONIC).
    virtual int64_t ElapsedUs() = 0;
    // The wall clock, microseconds since the epoch (CLOCK_REALTIME).
    virtual int64_t WallUs() = 0;
    // A source of a test passes time when the handset would wait, instead
    // of waiting; that wait ends early when the wall clock is set or the
    // machine resumes, as a wait on WallSetFd does.
    virtual bool Simulated() const { return false; }
    virtual void Pass(int64_t /*ms*/) {}
    // A descriptor that becomes readable when the wall clock is set or the
    // machine resumes from a suspend, for the loop to poll; -1 for none.
    virtual int WallSetFd() const { return -1; }
    // The loop saw WallSetFd readable: it is made quiet again.
    virtual void ClearWallSet() {}
};

// The machine's own clocks.
std::unique_ptr<TimeSource> SystemTimeSource();

// A wall clock for tests (--fault wall-clock=...): it starts at
// `wall_start_s` (seconds since the epoch) and passes time as fast as the
// machine allows, with what happens to the clocks at given elapsed times,
// gaining `drift_ppm` microseconds a second on the elapsed time (losing
// them, negative), as a real wall clock does between two NTP corrections.
struct ClockEvent {
    enum Kind {
        Step,     // the wall clock is set `by_ms` forward (or back, negative)
        Suspend,  // the machine sleeps `by_ms`: the wall clock goes on, elapsed time does not
        Stall,    // the handset is stopped `by_ms` (SIGSTOP): both go on, nothing runs
    };
    Kind kind;
    int64_t after_ms;  // elapsed time since the start
    int64_t by_ms;
    bool operator==(const ClockEvent &other) const {
        return kind == other.kind && after_ms == other.after_ms && by_ms == other.by_ms;
    }
};
std::unique_ptr<TimeSource> SimulatedTimeSource(int64_t wall_start_s,
                                                std::vector<ClockEvent> events,
                                                int64_t drift_ppm = 0);

class HandsetClock {
public:
    // A simulated clock that starts at `start_ms` on the local date of today.
    // virtual: time moves only by AdvanceTo, nothing waits;
    // otherwise it follows the monotonic clock, `speed` times faster.
    HandsetClock(int64_t start_ms, bool is_virtual, double speed = 1.0);
    // The local wall-clock time, from `source` (default: the machine's).
    static HandsetClock FollowingLocalTime(std::unique_ptr<TimeSource> source = nullptr);

    // Steps of the wall clock smaller than this are followed without a word.
    static constexpr int64_t kStepToleranceMs = 100;

    // The local time of day now, for a clock that follows local time.
    static int64_t LocalTimeOfDayMs();

    bool IsVirtual() const { return virtual_; }
    bool FollowsLocalTime() const { return source_ != nullptr; }
    // Whether waiting passes time at once (a test's time source).
    bool PassesTimeItself() const { return source_ && source_->Simulated(); }
    double Speed() const { return speed_; }
    int64_t Start() const { return start_ms_; }
    int64_t Now() const;
    // A clock that follows the local time reads the wall clock again and
    // moves to it; returns how far it stepped, to the nearest millisecond,
    // when that was at least kStepToleranceMs (positive forward), else 0.
    // Other clocks: 0.
    int64_t Resync();
    // The descriptor the loop polls to see a setting of the wall clock as
    // it happens (TimeSource::WallSetFd), -1 for none; and its clearing.
    int WallSetFd() const { return source_ ? source_->WallSetFd() : -1; }
    void ClearWallSet() {
        if (source_) source_->ClearWallSet();
    }
    // Lets `real_ms` pass on a test's time source.
    void Pass(int64_t real_ms);
    // Moves a virtual clock forward to `ms`; never backwards.
    void AdvanceTo(int64_t ms);
    // Real milliseconds until handset time `ms`, rounded up; 0 when past,
    // at most a day.
    int64_t RealDelayUntil(int64_t ms) const;
    // The date and time of day at handset time `ms`.
    CalendarTime CalendarAt(int64_t ms) const;
    // The handset time of the first start of a minute at or after `from_ms`
    // whose minute of the hour is a multiple of `every_minutes` (1 to 60):
    // for a clock that follows the local time, by the zone's rules (a
    // minute the clock never shows is skipped, one it shows twice comes
    // twice, in their order), for other clocks by the handset time alone.
    // nullopt when none comes within two days.
    std::optional<int64_t> NextMinuteStart(int64_t from_ms, int every_minutes) const;

private:
    int64_t start_ms_;
    bool virtual_;
    double speed_;
    int64_t virtual_now_;
    int64_t real_origin_us_;  // monotonic time of start_ms_
    int start_year_, start_month_, start_day_;
    // Following the local time: handset time is the source's elapsed time
    // plus this offset, moved at each Resync.
    std::unique_ptr<TimeSource> source_;
    int64_t offset_us_ = 0;
    int64_t wall_ahead_us_ = 0;  // wall clock minus elapsed time, as last read
    int64_t zone_read_us_ = 0;   // elapsed time of the last look at the time zone

    int64_t LocalHandsetUs(int64_t wall_us) const;
    std::optional<int64_t> NextLocalMinuteStart(int64_t from_ms, int every_minutes) const;
};

}  // namespace handset
