#include "handset/services/clock.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace handset {

namespace {

int64_t MonotonicUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Reads up to `max_digits` digits (at least one); false when none.
bool ReadNumber(std::string_view &text, int max_digits, int64_t &value) {
    int digits = 0;
    value = 0;
    while (!text.empty() && digits < max_digits && text.front() >= '0' &&
           text.front() <= '9') {
        value = value * 10 + (text.front() - '0');
        text.remove_prefix(1);
        ++digits;
    }
    return digits > 0;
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
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d",
                  static_cast<int>(of_day / 3600000),
                  static_cast<int>(of_day / 60000 % 60),
                  static_cast<int>(of_day / 1000 % 60),
                  static_cast<int>(of_day % 1000));
    return text;
}

std::optional<int64_t> ParseClockTime(std::string_view text, bool allow_ms) {
    int64_t hour, minute, second = 0, milli = 0;
    if (!ReadNumber(text, 2, hour) || !Expect(text, ':') ||
        !ReadNumber(text, 2, minute)) {
        return std::nullopt;
    }
    if (Expect(text, ':') && !ReadNumber(text, 2, second)) return std::nullopt;
    if (allow_ms && Expect(text, '.')) {
        std::string_view digits = text;
        if (!ReadNumber(text, 3, milli)) return std::nullopt;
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

int64_t HandsetClock::LocalTimeOfDayMs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    localtime_r(&ts.tv_sec, &local);
    return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) *
               kMsPerSecond +
           ts.tv_nsec / 1000000;
}

int64_t HandsetClock::Now() const {
    if (virtual_) return virtual_now_;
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
    return {date.tm_year + 1900, date.tm_mon + 1, date.tm_mday,
            static_cast<int>(of_day / 3600000),
            static_cast<int>(of_day / 60000 % 60),
            static_cast<int>(of_day / 1000 % 60)};
}

}  // namespace handset
