/*
 * Writes timestamped trace lines to a stdio stream; Service and UnknownService build their text
 * and pass it to Line, and each write or flush result goes through NoteResult, which keeps the
 * first error.
 */
#include "handset/services/trace.h"

#include <cerrno>

#include "handset/services/clock.h"
#include "handset/services/hex.h"
#include "platform/service_list.h"

namespace handset {

const char *ServiceName(uint32_t number) {
    switch (number) {
// Expands to one case per entry of the service list, so a new entry there gets its name here
// without an edit.
#define ZX_SERVICE_NAME(number, Name, Result, Parameters) \
    case number: return #Name;
        ZANDELORIX_SERVICES(ZX_SERVICE_NAME)
#undef ZX_SERVICE_NAME
    }
    return nullptr;
}

void Trace::NoteResult(int result) {
    // EIO stands in when errno is 0, so a failure cannot be mistaken for "no error".
    if (result < 0 && write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
}

void Trace::Line(int64_t now_ms, const std::string &text) {
    if (out_ == nullptr) return;
    NoteResult(std::fprintf(out_, "%s %s\n", FormatClock(now_ms).c_str(), text.c_str()));
}

void Trace::Flush() {
    if (out_ != nullptr) NoteResult(std::fflush(out_) == 0 ? 0 : -1);
}

void Trace::Service(int64_t now_ms, uint32_t number, const std::string &arguments,
                    const std::string &result) {
    if (out_ == nullptr) return;
    const char *name = ServiceName(number);
    Line(now_ms, Hex(number) + " " + (name ? name : "?") + "(" + arguments + ")" +
                     (result.empty() ? "" : " -> " + result));
}

void Trace::UnknownService(int64_t now_ms, uint32_t number) {
    Line(now_ms, Hex(number) + " (no such service)");
}

}  // namespace handset
