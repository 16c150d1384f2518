// A script read as it arrives, from standard input or any other stream that
// may stay open: each line is delivered once it is read, so that --for and
// a quit line end the run whatever the writer does next.
//
// On a clock that keeps time a line comes at its time, or at once if that
// has passed while it was on its way. A virtual clock, which would otherwise
// run ahead of the writer, goes no further than the last line read until
// the next one comes or the stream ends; lines are in time order (an
// earlier time is the next day), so nothing read later can be due before.
// A quit line is the last one read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "handset/loop/event_loop.h"
#include "handset/loop/script.h"

namespace handset {

class ScriptStream : public InputSource {
public:
    // The longest line taken; a longer one is an error, so that a stream
    // without newlines cannot fill memory.
    static constexpr size_t kMaxLineBytes = 64 * 1024;

    // Reads `fd` (not closed here), naming it `source` in errors; times
    // are anchored after `start_ms` as AnchorScript does.
    ScriptStream(int fd, std::string source, int64_t start_ms);

    // The first malformed line, or "" while there is none; the loop is told
    // to stop when one comes.
    const std::string &Error() const { return error_; }

    int Fd() const override { return fd_; }
    bool OnReadable(int64_t now_ms, EventLoop &loop) override;
    std::optional<int64_t> HoldsVirtualClock() const override { return horizon_; }

private:
    // Posts the line's event; false once nothing more is to be read: the
    // line was malformed, or it was quit.
    bool TakeLine(std::string_view line, EventLoop &loop);
    bool Fail(const std::string &error, EventLoop &loop);

    int fd_;
    ScriptParser parser_;
    int64_t start_ms_;
    std::optional<int64_t> shift_;  // AnchorShift, once the first event came
    int64_t horizon_;               // no event still to come is earlier
    std::string pending_;           // the line read in part
    std::string error_;
};

}  // namespace handset
