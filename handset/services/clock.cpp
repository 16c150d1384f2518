#include "handset/services/clock.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

namespace handset {

namespace {

constexpr int64_t kUsPerMs = 1000;
constexpr int64_t kUsPerSecond = 1000000;

int64_t MicrosecondsOf(clockid_t which) {
    timespec ts;
    clock_gettime(which, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kUsPerSecond + ts.tv_nsec / 1000;
}

int64_t MonotonicUs() { return MicrosecondsOf(CLOCK_MONOTONIC); }

// Rounded towards minus infinity, for times before the epoch or midnight.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
// Rounded to the nearest, halves up; `b` positive.
int64_t NearestDiv(int64_t a, int64_t b) { return FloorDiv(a + b / 2, b); }

// Days from 1970-01-01 to a date, free of time zones.
int64_t DayNumber(int year, int month, int day) {
    tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = 12;
    return FloorDiv(timegm(&date), 86400);
}

// The local calendar time of a wall-clock second.
tm LocalCalendar(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    tm local{};
    localtime_r(&t, &local);
    return local;
}

// The machine's clocks. A timer on the wall clock that is cancelled when
// the clock is set (or the machine resumes) tells of the setting as it
// happens, so that a second shown only briefly after it is still read;
// where the kernel has no such timer the loop's next wake sees the step.
class SystemClocks : public TimeSource {
public:
    SystemClocks() : wall_set_fd_(timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC)) {
        if (wall_set_fd_ >= 0 && !Arm()) {
            close(wall_set_fd_);
            wall_set_fd_ = -1;
        }
    }
    ~SystemClocks() override {
        if (wall_set_fd_ >= 0) close(wall_set_fd_);
    }
    SystemClocks(const SystemClocks &) = delete;
    SystemClocks &operator=(const SystemClocks &) = delete;

    int64_t ElapsedUs() override { return MonotonicUs(); }
    int64_t WallUs() override { return MicrosecondsOf(CLOCK_REALTIME); }
    int WallSetFd() const override { return wall_set_fd_; }
    // A read tells ECANCELED once per setting; the timer is armed again in
    // case a setting took the clock past its far expiry.
    void ClearWallSet() override {
        if (wall_set_fd_ < 0) return;
        uint64_t expiries;
        while (read(wall_set_fd_, &expiries, sizeof expiries) > 0) {
        }
        Arm();
    }

private:
    // Far ahead, so that it never expires in earnest: only a setting ends it.
    bool Arm() {
        constexpr time_t kFarAheadS = 10 * 365 * 86400;
        itimerspec spec{};
        spec.it_value.tv_sec = time(nullptr) + kFarAheadS;
        return timerfd_settime(wall_set_fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec,
                               nullptr) == 0;
    }

    int wall_set_fd_;
};

class SimulatedClocks : public TimeSource {
public:
    SimulatedClocks(int64_t wall_start_s, std::vector<ClockEvent> events, int64_t drift_ppm)
        : wall_us_(wall_start_s * kUsPerSecond), events_(std::move(events)), drift_ppm_(drift_ppm) {
        std::stable_sort(events_.begin(), events_.end(),
                         [](const ClockEvent &a, const ClockEvent &b) {
                             return a.after_ms < b.after_ms;
                         });
    }
    int64_t ElapsedUs() override { return elapsed_us_; }
    int64_t WallUs() override { return wall_us_; }
    bool Simulated() const override { return true; }

    // A wait of `ms`, with whatever of the test's events falls into it: a
    // setting of the wall clock and a resume end it there.
    void Pass(int64_t ms) override {
        int64_t until = elapsed_us_ + std::max<int64_t>(ms, 0) * kUsPerMs;
        while (next_ < events_.size() && events_[next_].after_ms * kUsPerMs <= until) {
            const ClockEvent &event = events_[next_++];
            MoveBoth(event.after_ms * kUsPerMs - elapsed_us_);
            int64_t by_us = event.by_ms * kUsPerMs;
            switch (event.kind) {
                case ClockEvent::Step:
                case ClockEvent::Suspend: wall_us_ += by_us; return;
                case ClockEvent::Stall:  // the wait ends late, if at all
                    MoveBoth(by_us);
                    until = std::max(until, elapsed_us_);
                    break;
            }
        }
        MoveBoth(until - elapsed_us_);
    }

private:
    void MoveBoth(int64_t us) {
        if (us <= 0) return;
        elapsed_us_ += us;
        drift_us_e6_ += us * drift_ppm_;
        wall_us_ += us + drift_us_e6_ / kUsPerSecond;
        drift_us_e6_ %= kUsPerSecond;
    }

    int64_t elapsed_us_ = 0;
    int64_t wall_us_;
    std::vector<ClockEvent> events_;
    size_t next_ = 0;
    int64_t drift_ppm_;
    int64_t drift_us_e6_ = 0;  // drift not yet a whole microsecond, in millionths
};

// Reads `min_digits` to `max_digits` digits; false when fewer come.
bool ReadNumber(std::string_view &text, int min_digits, int max_digits, int64_t &value) {
    int digits = 0;
    value = 0;
    while (!text.empty() && digits < max_digits && text.front() >= '0' && text.front() <= '9') {
        value = value * 10 + (text.front() - '0');
        text.remove_prefix(1);
        ++digits;
    }
    return digits >= min_digits;
}

bool Expect(std::string_view &text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

std::string FormatClock(int64_t ms) {
    int64_t of_day = ms % kMsPerDay;
    if (of_day < 0) of_day += kMsPerDay;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", static_cast<int>(of_day / 3600000),
                  static_cast<int>(of_day / 60000 % 60), static_cast<int>(of_day / 1000 % 60),
                  static_cast<int>(of_day % 1000));
    return text;
}

std::optional<int64_t> ParseClockTime(std::string_view text, bool allow_ms) {
    int64_t hour, minute, second = 0, milli = 0;
    // The hour may have one digit (7:05); minutes and seconds have two, so
    // that 1:2:3 is no time.
    if (!ReadNumber(text, 1, 2, hour) || !Expect(text, ':') || !ReadNumber(text, 2, 2, minute)) {
        return std::nullopt;
    }
    if (Expect(text, ':') && !ReadNumber(text, 2, 2, second)) return std::nullopt;
    if (allow_ms && Expect(text, '.')) {
        std::string_view digits = text;
        if (!ReadNumber(text, 1, 3, milli)) return std::nullopt;
        for (size_t n = digits.size() - text.size(); n < 3; ++n) milli *= 10;
    }
    if (!text.empty() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    return ((hour * 60 + minute) * 60 + second) * kMsPerSecond + milli;
}

std::optional<int64_t> ParseDuration(std::string_view text) {
    // Any number of digits; a value past what can be held saturates, so
    // that the caller's limit judges every unit alike.
    constexpr int64_t kSaturated = INT64_MAX / 100;
    int64_t value = 0;
    size_t digits = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        value = std::min(kSaturated, value * 10 + (text[digits] - '0'));
    }
    if (digits == 0) return std::nullopt;
    text.remove_prefix(digits);
    int64_t unit;
    if (text.empty() || text == "s") {
        unit = kMsPerSecond;
    } else if (text == "ms") {
        unit = 1;
    } else if (text == "m") {
        unit = 60 * kMsPerSecond;
    } else if (text == "h") {
        unit = 3600 * kMsPerSecond;
    } else if (text == "d") {
        unit = kMsPerDay;
    } else {
        return std::nullopt;
    }
    return value > INT64_MAX / unit ? INT64_MAX : value * unit;
}

std::unique_ptr<TimeSource> SystemTimeSource() { return std::make_unique<SystemClocks>(); }

std::unique_ptr<TimeSource> SimulatedTimeSource(int64_t wall_start_s,
                                                std::vector<ClockEvent> events, int64_t drift_ppm) {
    return std::make_unique<SimulatedClocks>(wall_start_s, std::move(events), drift_ppm);
}

HandsetClock::HandsetClock(int64_t start_ms, bool is_virtual, double speed)
    : start_ms_(start_ms),
      virtual_(is_virtual),
      speed_(speed > 0 ? speed : 1.0),
      virtual_now_(start_ms),
      real_origin_us_(MonotonicUs()) {
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    start_year_ = local.tm_year + 1900;
    start_month_ = local.tm_mon + 1;
    start_day_ = local.tm_mday;
}

HandsetClock HandsetClock::FollowingLocalTime(std::unique_ptr<TimeSource> source) {
    HandsetClock clock(0, false);
    clock.source_ = source ? std::move(source) : SystemTimeSource();
    tzset();
    clock.zone_read_us_ = clock.source_->ElapsedUs();
    int64_t wall_us = clock.source_->WallUs();
    tm local = LocalCalendar(FloorDiv(wall_us, kUsPerSecond));
    clock.start_year_ = local.tm_year + 1900;
    clock.start_month_ = local.tm_mon + 1;
    clock.start_day_ = local.tm_mday;
    int64_t elapsed_us = clock.source_->ElapsedUs();
    clock.offset_us_ = clock.LocalHandsetUs(wall_us) - elapsed_us;
    clock.wall_ahead_us_ = wall_us - elapsed_us;
    clock.start_ms_ = clock.Now();
    return clock;
}

// Handset time at a wall-clock reading: the local time of day, and whole
// days since the start date.
int64_t HandsetClock::LocalHandsetUs(int64_t wall_us) const {
    int64_t seconds = FloorDiv(wall_us, kUsPerSecond);
    tm local = LocalCalendar(seconds);
    int64_t days = DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) -
                   DayNumber(start_year_, start_month_, start_day_);
    int64_t of_day = (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec;
    return (days * 86400 + of_day) * kUsPerSecond + (wall_us - seconds * kUsPerSecond);
}

int64_t HandsetClock::Resync() {
    if (!source_) return 0;
    // tzset looks at TZ again and, without it, at /etc/localtime, so that a
    // change of the machine's time zone is seen; once a second is enough,
    // however often the loop wakes.
    int64_t since_zone = source_->ElapsedUs() - zone_read_us_;
    if (since_zone < 0 || since_zone >= kUsPerSecond) {
        tzset();
        zone_read_us_ = source_->ElapsedUs();
    }
    // The wall clock read between two readings of the elapsed time, so
    // that a pause between them is not taken for a step.
    int64_t elapsed = 0, wall = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int64_t before = source_->ElapsedUs();
        wall = source_->WallUs();
        int64_t after = source_->ElapsedUs();
        elapsed = before + (after - before) / 2;
        if (after - before < kUsPerMs) break;
    }
    int64_t step_us = LocalHandsetUs(wall) - (elapsed + offset_us_);
    offset_us_ += step_us;
    wall_ahead_us_ = wall - elapsed;
    if (std::llabs(step_us) < kStepToleranceMs * kUsPerMs) return 0;
    return NearestDiv(step_us, kUsPerMs);
}

void HandsetClock::Pass(int64_t real_ms) {
    if (source_) source_->Pass(real_ms);
}

int64_t HandsetClock::LocalTimeOfDayMs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    localtime_r(&ts.tv_sec, &local);
    return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * kMsPerSecond +
           ts.tv_nsec / 1000000;
}

int64_t HandsetClock::Now() const {
    if (virtual_) return virtual_now_;
    if (source_) return FloorDiv(source_->ElapsedUs() + offset_us_, kUsPerMs);
    double elapsed_us = static_cast<double>(MonotonicUs() - real_origin_us_);
    return start_ms_ + static_cast<int64_t>(elapsed_us * speed_ / 1000.0);
}

void HandsetClock::AdvanceTo(int64_t ms) {
    if (virtual_ && ms > virtual_now_) virtual_now_ = ms;
}

int64_t HandsetClock::RealDelayUntil(int64_t ms) const {
    int64_t ahead = ms - Now();
    if (virtual_ || ahead <= 0) return 0;
    // Converted only within range: a slow clock and a far target would
    // overflow the cast.
    double real = std::ceil(static_cast<double>(ahead) / speed_);
    return real < static_cast<double>(kMsPerDay) ? static_cast<int64_t>(real) : kMsPerDay;
}

CalendarTime HandsetClock::CalendarAt(int64_t ms) const {
    int64_t days = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
    int64_t of_day = ms - days * kMsPerDay;
    // Whole days counted on the calendar alone, free of time zones.
    tm date{};
    date.tm_year = start_year_ - 1900;
    date.tm_mon = start_month_ - 1;
    date.tm_mday = start_day_ + static_cast<int>(days);
    date.tm_hour = 12;
    time_t noon = timegm(&date);
    gmtime_r(&noon, &date);
    return {date.tm_year + 1900,
            date.tm_mon + 1,
            date.tm_mday,
            static_cast<int>(of_day / 3600000),
            static_cast<int>(of_day / 60000 % 60),
            static_cast<int>(of_day / 1000 % 60)};
}

std::optional<int64_t> HandsetClock::NextMinuteStart(int64_t from_ms, int every_minutes) const {
    if (every_minutes < 1 || every_minutes > 60) return std::nullopt;
    if (source_) return NextLocalMinuteStart(from_ms, every_minutes);
    constexpr int64_t kMsPerMinute = 60 * kMsPerSecond;
    int64_t minute = FloorDiv(from_ms + kMsPerMinute - 1, kMsPerMinute);
    int64_t of_hour = minute - FloorDiv(minute, 60) * 60;
    minute += (every_minutes - of_hour % every_minutes) % every_minutes;
    return minute * kMsPerMinute;
}

namespace {

constexpr int64_t kSearchedSeconds = 2 * 86400;

// The first second after `from` and at most `to` whose UTC offset is not
// `offset`, given that `to`'s is not: a change of the zone's rules.
int64_t OffsetChangeAfter(int64_t from, int64_t to, long offset) {
    while (to - from > 1) {
        int64_t middle = from + (to - from) / 2;
        if (LocalCalendar(middle).tm_gmtoff == offset) {
            from = middle;
        } else {
            to = middle;
        }
    }
    return to;
}

}  // namespace

// Second by second of the wall clock would be exact but slow; a minute at
// a time is as exact while the UTC offset stays, and where it changes the
// search goes on from the change, at the local time the clock shows then.
std::optional<int64_t> HandsetClock::NextLocalMinuteStart(int64_t from_ms,
                                                          int every_minutes) const {
    int64_t wall_us = from_ms * kUsPerMs - offset_us_ + wall_ahead_us_;
    int64_t second = FloorDiv(wall_us + kUsPerSecond - 1, kUsPerSecond);
    for (int64_t end = second + kSearchedSeconds; second <= end;) {
        tm local = LocalCalendar(second);
        if (local.tm_sec == 0 && local.tm_min % every_minutes == 0) {
            return FloorDiv(LocalHandsetUs(second * kUsPerSecond), kUsPerMs);
        }
        int64_t next = second + std::max(1, 60 - local.tm_sec);  // 60: a leap second
        if (LocalCalendar(next).tm_gmtoff != local.tm_gmtoff) {
            next = OffsetChangeAfter(second, next, local.tm_gmtoff);
        }
        second = next;
    }
    return std::nullopt;
}

}  // namespace handset
