/*
 * Turns the text a run wrote into values a test can compare. Lines does the splitting for
 * ParseTrace, LinesWith and LabelledValue; LinesStartingWith and LinesHolding then narrow down
 * trace lines already parsed. No state is kept between calls.
 */
#include "testing/trace.h"

#include <cstdio>
#include <sstream>

namespace harness {

std::optional<TraceLine> ParseTraceLine(const std::string &line) {
    int h, m, s, ms;
    char tail;
    // The %c must take the blank at index 12, so all five conversions are needed; "01:02:03.004 x"
    // gives 3723004 ms and the text "x".
    if (line.size() < 13 || line[12] != ' ' ||
        std::sscanf(line.c_str(), "%2d:%2d:%2d.%3d%c", &h, &m, &s, &ms, &tail) != 5) {
        return std::nullopt;
    }
    TraceLine parsed;
    parsed.time_of_day_ms = ((h * 60 + m) * 60 + s) * 1000LL + ms;
    parsed.text = line.substr(13);
    return parsed;
}

std::vector<TraceLine> ParseTrace(const std::string &trace) {
    std::vector<TraceLine> lines;
    for (const std::string &line : Lines(trace)) {
        if (auto parsed = ParseTraceLine(line)) lines.push_back(std::move(*parsed));
    }
    return lines;
}

// Hours wrap at 24, so 86400000 prints as "00:00:00.000".
std::string ClockText(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld",
                  static_cast<long long>(ms / 3600000 % 24),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return text;
}

std::vector<TraceLine> LinesStartingWith(const std::vector<TraceLine> &trace,
                                         const std::string &prefix) {
    std::vector<TraceLine> out;
    for (const TraceLine &line : trace) {
        if (line.text.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

std::vector<TraceLine> LinesHolding(const std::vector<TraceLine> &trace, const std::string &part) {
    std::vector<TraceLine> out;
    for (const TraceLine &line : trace) {
        if (line.text.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line, but one in the middle does: "a\n\nb\n" gives "a", "" and
    // "b".
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> LinesWith(const std::string &text, const std::string &part) {
    std::vector<std::string> found;
    for (const std::string &line : Lines(text)) {
        if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
}

size_t Count(const std::string &text, const std::string &part) {
    size_t n = 0;
    // Moving on by one character counts overlapping matches too: "aa" stands twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

std::optional<std::string> LabelledValue(const std::string &text, const std::string &label) {
    for (const std::string &line : Lines(text)) {
        // The added blank keeps "audio" from matching "audiox 1". The first line with the label
        // decides, and one with only blanks after it gives "" rather than nullopt.
        if (line.rfind(label + " ", 0) != 0) continue;
        size_t value = line.find_first_not_of(' ', label.size());
        return value == std::string::npos ? "" : line.substr(value);
    }
    return std::nullopt;
}

}  // namespace harness
