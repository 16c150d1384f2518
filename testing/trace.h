// Reading what the handset program wrote: its trace ("HH:MM:SS.mmm text"
// a line) and any output, line by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// One trace line: "HH:MM:SS.mmm text".
struct TraceLine {
    int64_t time_of_day_ms = 0;
    std::string text;
};
std::optional<TraceLine> ParseTraceLine(const std::string &line);
// The lines of a whole trace that parse, in order.
std::vector<TraceLine> ParseTrace(const std::string &trace);
// "HH:MM:SS.mmm" of a time of day.
std::string ClockText(int64_t time_of_day_ms);

// The trace lines whose text starts with `prefix`.
std::vector<TraceLine> LinesStartingWith(const std::vector<TraceLine> &trace,
                                         const std::string &prefix);
// The trace lines whose text holds `part`.
std::vector<TraceLine> LinesHolding(const std::vector<TraceLine> &trace, const std::string &part);

// The lines of a text as they stand, without their newlines.
std::vector<std::string> Lines(const std::string &text);
// The lines of a text that hold `part`.
std::vector<std::string> LinesWith(const std::string &text, const std::string &part);
// How often `part` stands in `text`.
size_t Count(const std::string &text, const std::string &part);
// The value of a labelled line, as `status` prints them ("audio    PulseAudio"
// -> "PulseAudio"); nullopt when no line has that label.
std::optional<std::string> LabelledValue(const std::string &text, const std::string &label);

}  // namespace harness
