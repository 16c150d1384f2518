/*
 * Finds the value a key has in configuration text, working on views into the caller's buffer so
 * that positions can be given back as offsets. ConfigValueSpan splits the text into lines, skips
 * comments, takes the first line that gives the key, and looks below it when that line holds no
 * value. ConfigLookup goes through the same search and then copies the bytes out without their
 * quotes, so the two cannot disagree about which line counts.
 */
#include "handset/services/config_lookup.h"

#include <vector>

namespace handset {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view Trim(std::string_view s) {
    s = TrimLeft(s);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.remove_prefix(kByteOrderMark.size());
    }
    std::vector<std::string_view> lines;
    // A line end at the very end of the text adds no empty line: "a\nb\n" gives two lines, while
    // "a\n\nb" gives three.
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool IsComment(std::string_view line) {
    line = TrimLeft(line);
    return !line.empty() && (line.front() == '#' || line.front() == ';');
}

// The rest of the line after the key, or nullopt when the line does not
// give the key.
std::optional<std::string_view> AfterKey(std::string_view line, std::string_view key) {
    line = TrimLeft(line);
    if (line.substr(0, key.size()) != key) return std::nullopt;
    std::string_view rest = line.substr(key.size());
    // For the key "Delay", the line "DelayTime=3" leaves "Time=3", whose T rules it out. A key
    // ending in another character, such as "[Delay]", takes whatever follows. key.back() needs a
    // key that is not empty, which ConfigValueSpan sees to.
    if (IsWordChar(key.back()) && !rest.empty() && !IsBlank(rest.front()) && rest.front() != '=') {
        return std::nullopt;
    }
    return rest;
}

std::string_view ValueOnKeyLine(std::string_view rest) {
    rest = TrimLeft(rest);
    if (!rest.empty() && rest.front() == '=') rest.remove_prefix(1);
    return Trim(rest);
}

// The value on a line of its own below the key: the next line that is
// neither blank nor a comment, unless it opens another key.
std::string_view ValueBelow(const std::vector<std::string_view> &lines, size_t after) {
    for (size_t i = after + 1; i < lines.size(); ++i) {
        std::string_view line = Trim(lines[i]);
        if (line.empty() || IsComment(line)) continue;
        if (line.front() == '[') return {};
        return line;
    }
    return {};
}

std::string_view Unquoted(std::string_view value) {
    // The size test keeps a lone quote, which is both front and back, from counting as a pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

std::optional<ValueSpan> ConfigValueSpan(std::string_view text, std::string_view key) {
    if (key.empty()) return std::nullopt;
    std::vector<std::string_view> lines = SplitLines(text);
    // Works because every line is a view into the buffer of text; a skipped byte-order mark still
    // counts, so the value of "Delay=5" behind one starts at 9.
    auto offset = [&](std::string_view part) {
        return static_cast<size_t>(part.data() - text.data());
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        if (IsComment(lines[i])) continue;
        std::optional<std::string_view> rest = AfterKey(lines[i], key);
        if (!rest) continue;
        std::string_view value = ValueOnKeyLine(*rest);
        if (value.empty()) value = ValueBelow(lines, i);
        // Tested before offset(value), since ValueBelow may return a view that points nowhere. For
        // "Delay=" at the start of the text the span is {6, 0}.
        if (value.empty()) return ValueSpan{offset(lines[i]) + lines[i].size(), 0};
        return ValueSpan{offset(value), value.size()};
    }
    return std::nullopt;
}

std::optional<std::string> ConfigLookup(std::string_view text, std::string_view key) {
    std::optional<ValueSpan> span = ConfigValueSpan(text, key);
    if (!span) return std::nullopt;
    std::string_view value = Unquoted(text.substr(span->start, span->size));
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

}  // namespace handset
