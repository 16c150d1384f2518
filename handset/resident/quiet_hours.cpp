/*
 * Turns a daily span of text into two times of day, and from those alone tells whether a moment
 * falls inside the span and when it next starts or ends.
 */
#include "handset/resident/quiet_hours.h"

#include "handset/services/clock.h"
#include "handset/services/text_services.h"

namespace handset {

namespace {

// The second modulo brings a negative time into range: -1 gives the last millisecond of the day,
// not -1.
int64_t TimeOfDay(int64_t ms) { return (ms % kMsPerDay + kMsPerDay) % kMsPerDay; }

}  // namespace

bool QuietHours::Contains(int64_t now_ms) const {
    int64_t t = TimeOfDay(now_ms);
    if (start_ms < end_ms) return t >= start_ms && t < end_ms;
    return t >= start_ms || t < end_ms;  // across midnight
}

int64_t QuietHours::NextEdge(int64_t now_ms) const {
    int64_t day = now_ms - TimeOfDay(now_ms);
    int64_t next = -1;
    // Tomorrow's edges count too: at 23:30, a span of 23:00-07:00 has both of today's behind it,
    // and the next is tomorrow's 07:00.
    for (int64_t base : {day, day + kMsPerDay}) {
        for (int64_t edge : {base + start_ms, base + end_ms}) {
            if (edge > now_ms && (next < 0 || edge < next)) next = edge;
        }
    }
    return next;
}

std::string QuietHours::Text() const {
    return FormatClock(start_ms).substr(0, 5) + "-" + FormatClock(end_ms).substr(0, 5);
}

std::optional<QuietHours> ParseQuietHours(std::string_view text, std::string &error) {
    size_t dash = text.find('-');
    auto part = [&](std::string_view piece) -> std::optional<int64_t> {
        if (piece.size() != 5) return std::nullopt;  // HH:MM, no seconds
        return ParseClockTime(piece, false);
    };
    std::optional<int64_t> start, end;
    if (dash != std::string_view::npos) {
        start = part(text.substr(0, dash));
        end = part(text.substr(dash + 1));
    }
    if (!start || !end) {
        error = "--quiet-hours wants HH:MM-HH:MM, such as 23:00-07:00, not " + Quote(text);
        return std::nullopt;
    }
    // Equal ends would take the across-midnight branch of Contains, which then holds for every
    // time of day.
    if (*start == *end) {
        error = "--quiet-hours " + std::string(text) + " is an empty span: start and end are equal";
        return std::nullopt;
    }
    return QuietHours{*start, *end};
}

}  // namespace handset
