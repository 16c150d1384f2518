#include "handset/services/trace.h"

#include "handset/services/clock.h"

namespace handset {

void Trace::Line(int64_t now_ms, const std::string &text) {
    if (out_ == nullptr) return;
    std::fprintf(out_, "%s %s\n", FormatClock(now_ms).c_str(), text.c_str());
}

void Trace::Flush() {
    if (out_ != nullptr) std::fflush(out_);
}

void Trace::Service(int64_t now_ms, uint32_t number, const std::string &call,
                    const std::string &result) {
    if (out_ == nullptr) return;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "0x%x ", number);
    Line(now_ms, prefix + call + (result.empty() ? "" : " -> " + result));
}

}  // namespace handset
