// Quiet hours: a span of the handset's day in which it is in silent mode,
// "HH:MM-HH:MM", read on the handset clock. A span may cross midnight
// (23:00-07:00); its start belongs to it, its end does not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace handset {

struct QuietHours {
    int64_t start_ms = 0;  // times of day
    int64_t end_ms = 0;

    bool Contains(int64_t now_ms) const;
    // The first handset time after `now_ms` at which the span starts or ends.
    int64_t NextEdge(int64_t now_ms) const;
    std::string Text() const;  // "23:00-07:00"
};

// nullopt, with `error` saying why, when `text` is no span of the day.
std::optional<QuietHours> ParseQuietHours(std::string_view text, std::string &error);

}  // namespace handset
