// The trace: one line per service call and per event the handset delivers,
// each starting with the handset time to the millisecond.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace handset {

// The name of service `number` in the service list, or nullptr.
const char *ServiceName(uint32_t number);

class Trace {
public:
    Trace() = default;
    // Traces to `out` (not owned); nullptr leaves the trace off.
    explicit Trace(std::FILE *out) : out_(out) {}

    bool On() const { return out_ != nullptr; }
    bool ToStderr() const { return out_ == stderr; }
    // "HH:MM:SS.mmm text"
    void Line(int64_t now_ms, const std::string &text);
    // "HH:MM:SS.mmm 0x1b2 PlaySound(arguments) -> result", the name from
    // the service list, without " -> " when the result is empty.
    void Service(int64_t now_ms, uint32_t number, const std::string &arguments,
                 const std::string &result = "");
    // "HH:MM:SS.mmm 0x1b3 (no such service)": a call of a number the list
    // does not have.
    void UnknownService(int64_t now_ms, uint32_t number);
    // Written out before the handset waits, so a reader sees it in time.
    void Flush();
    // The errno of the first line that could not be written (a full disk,
    // a closed pipe), or 0 while every one was.
    int WriteError() const { return write_error_; }

private:
    void NoteResult(int result);

    std::FILE *out_ = nullptr;
    int write_error_ = 0;
};

}  // namespace handset
