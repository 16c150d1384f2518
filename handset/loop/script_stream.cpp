/*
 * Turns the bytes of a descriptor into events posted to the loop. Each read is added to the
 * unfinished line kept from the last one, and whole lines are parsed in order. A failed read or a
 * bad line stops the loop.
 */
#include "handset/loop/script_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace handset {

// The horizon begins at the start, holding a virtual clock there until an event is read.
ScriptStream::ScriptStream(int fd, std::string source, int64_t start_ms)
    : fd_(fd), parser_(std::move(source)), start_ms_(start_ms), horizon_(start_ms) {}

bool ScriptStream::OnReadable(int64_t, EventLoop &loop) {
    char buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n < 0) return Fail(std::string("cannot read the script: ") + std::strerror(errno), loop);
    if (n == 0) {  // the end: a last line without its newline counts
        // The result is not needed: the source ends here either way.
        if (!pending_.empty()) TakeLine(pending_, loop);
        pending_.clear();
        return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
        if (!TakeLine(std::string_view(pending_).substr(start, end - start), loop)) return false;
    }
    // With "a\nb" pending, start is 2 and "b" waits for the next read.
    pending_.erase(0, start);
    if (pending_.size() > kMaxLineBytes) {
        return Fail(parser_.NextLineError("a line longer than " + std::to_string(kMaxLineBytes) +
                                          " bytes"),
                    loop);
    }
    return true;
}

bool ScriptStream::TakeLine(std::string_view line, EventLoop &loop) {
    std::optional<HandsetEvent> event;
    std::string error;
    if (!parser_.ParseLine(line, event, error)) return Fail(error, loop);
    if (!event) return true;
    // Set once: if 10:00 comes first after a 12:00 start, it moves a day on, and a following 13:00
    // must move with it.
    if (!shift_) shift_ = AnchorShift(event->at_ms, start_ms_);
    event->at_ms += *shift_;
    horizon_ = event->at_ms;
    loop.Post(*event);
    // Nothing after a quit line is read: the run ends once it is due and
    // the sound queue has drained, whatever the writer does.
    return event->kind != HandsetEvent::Quit;
}

bool ScriptStream::Fail(const std::string &error, EventLoop &loop) {
    error_ = error;
    loop.StopNow("stop: " + error);
    return false;
}

}  // namespace handset
