/*
 * Reads a script of timed events into HandsetEvents. ParseScript cuts the text at newlines and
 * gives each line to one ScriptParser, which strips the comment, splits the words, and checks the
 * time and then the event. The parser carries the line number, the previous time and a day offset
 * from line to line, so lines must be fed in order. The resulting times count from midnight of the
 * script's first day, until AnchorScript moves them all onto the handset clock.
 */
#include "handset/loop/script.h"

#include <cstdlib>
#include <optional>

#include "handset/services/clock.h"
#include "handset/services/key_names.h"
#include "handset/services/text_services.h"

namespace handset {

// The words are views into `line`, so they are good only as long as its text lives. A blank line
// gives an empty list.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

namespace {

// Takes 0x and one to eight digits, so no digit is shifted out of the 32 bits. 0x1F gives 1, then
// 1 * 16 + 15 = 31; 0xFFFFFFFF comes out as -1.
std::optional<int32_t> HexCode(std::string_view word) {
    if (word.size() < 3 || word.size() > 10 || word[0] != '0' ||
        (word[1] != 'x' && word[1] != 'X')) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (char c : word.substr(2)) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return static_cast<int32_t>(value);
}

std::optional<int32_t> KeyOrCode(std::string_view word) {
    if (auto value = KeyValueByName(word)) return value;
    return HexCode(word);
}

// Parses one line's words after the time; returns an error text or "".
std::string ParseEvent(const std::vector<std::string_view> &words, HandsetEvent &event) {
    // The caller has made sure that there are at least two words.
    std::string_view kind = words[1];
    if (kind == "key") {
        if (words.size() != 4) return "key needs KEY and MODE";
        auto key = KeyOrCode(words[2]);
        if (!key) return "unknown key " + Quote(words[2]);
        auto mode = KeyOrCode(words[3]);
        if (!mode) return "unknown mode " + Quote(words[3]);
        event.kind = HandsetEvent::Key;
        event.key = *key;
        event.mode = *mode;
        return "";
    }
    if (kind == "silent" || kind == "camera") {
        if (words.size() != 3 || (words[2] != "on" && words[2] != "off")) {
            return std::string(kind) + " needs on or off";
        }
        event.kind = kind == "silent" ? HandsetEvent::Silent : HandsetEvent::Camera;
        event.on = words[2] == "on";
        return "";
    }
    if (kind == "quit" || kind == "reload") {
        if (words.size() != 2) return std::string(kind) + " takes nothing after it";
        event.kind = kind == "quit" ? HandsetEvent::Quit : HandsetEvent::Reload;
        return "";
    }
    return "unknown event " + Quote(kind) + " (expected key, silent, camera, reload or quit)";
}

std::string_view WithoutComment(std::string_view line) {
    size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    // Words splits at spaces and tabs only, so a carriage return left from a CRLF line would stick
    // to the last word and make it unknown.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

ScriptParser::ScriptParser(std::string source) : source_(std::move(source)) {}

bool ScriptParser::ParseLine(std::string_view text, std::optional<HandsetEvent> &event,
                             std::string &error) {
    // Counted before anything can return, so blank and comment lines keep the numbers in error
    // texts right.
    ++line_number_;
    event.reset();
    std::vector<std::string_view> words = Words(WithoutComment(text));
    // Success with `event` left empty: the line holds nothing to deliver.
    if (words.empty()) return true;
    auto fail = [&](const std::string &what) {
        error = source_ + ":" + std::to_string(line_number_) + ": " + what;
        return false;
    };
    auto time = ParseClockTime(words[0], true);
    if (!time || words[0].size() < 8) {
        return fail("expected a time HH:MM:SS[.mmm] first, not " + Quote(words[0]));
    }
    if (words.size() < 2) return fail("expected an event after the time");
    HandsetEvent parsed;
    std::string problem = ParseEvent(words, parsed);
    if (!problem.empty()) return fail(problem);
    // A time earlier than the line before means the next day. After 23:59:50 (86390000), 00:00:10
    // (10000) is smaller, so the offset becomes 86400000 and the event lands at 86410000. An equal
    // time stays on the same day.
    if (*time + day_offset_ < previous_) day_offset_ += kMsPerDay;
    parsed.at_ms = *time + day_offset_;
    parsed.line = line_number_;
    previous_ = parsed.at_ms;
    event = parsed;
    return true;
}

// For a problem met before the next line is parsed, hence one more than the lines counted so far.
std::string ScriptParser::NextLineError(const std::string &what) const {
    return source_ + ":" + std::to_string(line_number_ + 1) + ": " + what;
}

bool ParseScript(std::string_view text, const std::string &source, Script &script,
                 std::string &error) {
    script.events.clear();
    ScriptParser parser(source);
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::optional<HandsetEvent> event;
        // The events of the lines before the bad one stay in `script`.
        if (!parser.ParseLine(line, event, error)) return false;
        if (event) script.events.push_back(*event);
    }
    return true;
}

// With a start at 10:00, a first event at 09:00 goes to the next day, while one at 10:00 exactly
// stays on this day.
int64_t AnchorShift(int64_t first_at_ms, int64_t start_ms) {
    int64_t start_of_day = start_ms - start_ms % kMsPerDay;
    return start_of_day + (start_of_day + first_at_ms < start_ms ? kMsPerDay : 0);
}

void AnchorScript(Script &script, int64_t start_ms) {
    if (script.events.empty()) return;
    // One shift for all keeps the gaps between events, and the midnights already counted in.
    int64_t shift = AnchorShift(script.events.front().at_ms, start_ms);
    for (HandsetEvent &event : script.events) event.at_ms += shift;
}

}  // namespace handset
