// Scripts of handset events, one a line:
//   HH:MM:SS[.mmm] key KEY MODE     KEY and MODE by name or as 0x code
//   HH:MM:SS[.mmm] silent on|off
//   HH:MM:SS[.mmm] camera on|off
//   HH:MM:SS[.mmm] reload           read the configuration folder's files again
//   HH:MM:SS[.mmm] quit             leave once the sound queue has drained
// Blank lines and # comments are skipped. A time earlier than the line
// before it is on the next day.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handset/loop/events.h"

namespace handset {

struct Script {
    std::vector<HandsetEvent> events;  // in time order; times from day 0
};

// Script lines one at a time, in order, as a file or a stream gives them.
class ScriptParser {
public:
    // `source` names the script in errors: a file, "standard input".
    explicit ScriptParser(std::string source);
    // One line without its newline: `event` holds what it gives (nothing
    // for a blank or comment line), its time from day 0. False on a
    // malformed line, with `error` naming the source and the line.
    bool ParseLine(std::string_view line, std::optional<HandsetEvent> &event, std::string &error);
    // An error about the line after the last one parsed, worded as
    // ParseLine words its own.
    std::string NextLineError(const std::string &what) const;

private:
    std::string source_;
    int line_number_ = 0;
    int64_t day_offset_ = 0;
    int64_t previous_ = -1;
};

// Parses `text`; on a malformed line returns false with `error` naming
// `source` and the line ("events.txt:3: unknown event \"jump\"").
bool ParseScript(std::string_view text, const std::string &source, Script &script,
                 std::string &error);

// The words of a line, between blanks and tabs.
std::vector<std::string_view> Words(std::string_view line);

// Places the script's times after `start_ms`: the first event whose time of
// day lies before the start is on the next day, and every later one with it.
void AnchorScript(Script &script, int64_t start_ms);
// What AnchorScript adds to every time of a script whose first event is at
// `first_at_ms` (from day 0).
int64_t AnchorShift(int64_t first_at_ms, int64_t start_ms);

}  // namespace handset
