// Scripts of handset events, one a line:
//   HH:MM:SS[.mmm] key KEY MODE     KEY and MODE by name or as 0x code
//   HH:MM:SS[.mmm] silent on|off
//   HH:MM:SS[.mmm] camera on|off
//   HH:MM:SS[.mmm] quit             leave once the sound queue has drained
// Blank lines and # comments are skipped. A time earlier than the line
// before it is on the next day.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace handset {

struct HandsetEvent {
    enum Kind : uint8_t { Key, Silent, Camera, Quit };
    Kind kind = Key;
    int64_t at_ms = 0;   // handset time
    int32_t key = 0;     // Key: code and mode
    int32_t mode = 0;
    bool on = false;     // Silent, Camera
    int line = 0;        // where a script gave it; 0 for other sources

    std::string Describe() const;  // "key STAR SHORT_PRESS", "silent on"
};

struct Script {
    std::vector<HandsetEvent> events;  // in time order; times from day 0
};

// Parses `text`; on a malformed line returns false with `error` naming
// `source` and the line ("events.txt:3: unknown event \"jump\"").
bool ParseScript(std::string_view text, const std::string &source,
                 Script &script, std::string &error);

// Places the script's times after `start_ms`: the first event whose time of
// day lies before the start is on the next day, and every later one with it.
void AnchorScript(Script &script, int64_t start_ms);

}  // namespace handset
