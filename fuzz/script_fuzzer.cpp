// The handset's script parser on any text: it either gives events in time
// order, each from its own line, that read back the same when written out
// again, or one error that names the source and the line.
#include <string>

#include "handset/services/clock.h"
#include "handset/loop/script.h"
#include "fuzz/fuzz_support.h"

namespace {

const char kSource[] = "fuzz.script";

void CheckEvents(const handset::Script &script, size_t lines) {
    int64_t previous = 0;
    int previous_line = 0;
    for (const handset::HandsetEvent &event : script.events) {
        FUZZ_CHECK(event.at_ms >= previous, "event of line %d at %lld before %lld", event.line,
                   static_cast<long long>(event.at_ms), static_cast<long long>(previous));
        FUZZ_CHECK(event.line > previous_line && static_cast<size_t>(event.line) <= lines,
                   "event line %d after line %d of %zu", event.line, previous_line, lines);
        previous = event.at_ms;
        previous_line = event.line;
    }
}

// The events written out as a script: the time of day and the event as the
// handset describes it.
std::string WrittenOut(const handset::Script &script) {
    std::string text;
    for (const handset::HandsetEvent &event : script.events) {
        text += handset::FormatClock(event.at_ms) + " " + event.Describe() + "\n";
    }
    return text;
}

bool SameEvent(const handset::HandsetEvent &a, const handset::HandsetEvent &b) {
    return a.kind == b.kind && a.at_ms == b.at_ms && a.key == b.key && a.mode == b.mode &&
           a.on == b.on;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t lines = 1;
    for (char c : text) lines += c == '\n';

    handset::Script script;
    std::string error;
    if (!handset::ParseScript(text, kSource, script, error)) {
        std::string prefix = std::string(kSource) + ":";
        FUZZ_CHECK(error.compare(0, prefix.size(), prefix) == 0,
                   "error does not name the source: %s", error.c_str());
        size_t colon = error.find(':', prefix.size());
        FUZZ_CHECK(colon != std::string::npos && colon > prefix.size(),
                   "error does not name the line: %s", error.c_str());
        long line = std::strtol(error.c_str() + prefix.size(), nullptr, 10);
        FUZZ_CHECK(line >= 1 && static_cast<size_t>(line) <= lines,
                   "error names line %ld of %zu: %s", line, lines, error.c_str());
        return 0;
    }
    CheckEvents(script, lines);

    handset::Script again;
    std::string written = WrittenOut(script);
    FUZZ_CHECK(handset::ParseScript(written, kSource, again, error),
               "written-out script does not parse: %s\n%s", error.c_str(), written.c_str());
    FUZZ_CHECK(again.events.size() == script.events.size(), "%zu events read back as %zu",
               script.events.size(), again.events.size());
    for (size_t i = 0; i < script.events.size(); ++i) {
        FUZZ_CHECK(SameEvent(script.events[i], again.events[i]),
                   "event %zu (\"%s\") reads back as \"%s\"", i,
                   script.events[i].Describe().c_str(), again.events[i].Describe().c_str());
    }

    // Anchoring keeps the order and puts every event at or after the start.
    int64_t start = size > 0 ? (data[0] * 337 % 86400) * handset::kMsPerSecond : 0;
    handset::AnchorScript(script, start);
    CheckEvents(script, lines);
    if (!script.events.empty()) {
        FUZZ_CHECK(script.events.front().at_ms >= start, "first event before the start");
    }
    return 0;
}
