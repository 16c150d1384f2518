// What the event loop delivers: key events and the handset's own changes,
// from a script, a keyboard or any other source.
#pragma once

#include <cstdint>
#include <string>

namespace handset {

struct HandsetEvent {
    enum Kind : uint8_t { Key, Silent, Camera, Quit, Reload };
    Kind kind = Key;
    int64_t at_ms = 0;  // handset time
    int32_t key = 0;    // Key: code and mode
    int32_t mode = 0;
    bool on = false;  // Silent, Camera
    int line = 0;     // where a script gave it; 0 for other sources
    // Silent, Camera: what changed it by itself ("quiet hours"); empty when
    // it was asked for by hand (a key, a script line, a control command).
    std::string reason;

    std::string Describe() const;  // "key STAR SHORT_PRESS", "silent on (quiet hours)"
};

// What became of a key event: consumed by a hook (-1), passed on by every
// hook, or no hook was registered.
enum class KeyOutcome { Consumed, PassedOn, NoHook };
// "consumed (-1)", "passed on (0)", "no hook".
std::string DescribeOutcome(KeyOutcome outcome);

}  // namespace handset
