// The value of a key in configuration text, as the ConfigLookup service
// gives it (doc/configuration.md describes the syntax):
//   - lines end at LF; a CR before it is dropped; a UTF-8 byte-order mark at
//     the start is skipped;
//   - a line whose first non-blank character is # or ; is a comment;
//   - the key stands at the start of a line after optional blanks, matched
//     exactly; a key ending in a letter, digit or _ must be followed by a
//     blank, = or the line end, so "Delay" is not found in "DelayTime";
//   - the value is the rest of that line after blanks and at most one =,
//     trailing blanks removed; if that is empty, it is the next line that is
//     neither blank nor a comment, trimmed, unless that line starts with [;
//   - surrounding double quotes are removed; an empty value means the key
//     is absent;
//   - the first line that gives the key decides.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace handset {

std::optional<std::string> ConfigLookup(std::string_view text, std::string_view key);

// Where the value of `key` that ConfigLookup would give stands in `text`,
// as offsets into it: the value's bytes with its quotes and without its
// blanks; where the line that gives the key has no value and none below
// it, an empty span at the end of that line. nullopt when no line gives
// the key. So a value can be changed and every other byte kept.
struct ValueSpan {
    size_t start = 0;
    size_t size = 0;
};
std::optional<ValueSpan> ConfigValueSpan(std::string_view text, std::string_view key);

}  // namespace handset
