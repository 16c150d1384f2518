// The resident clock's control socket, $XDG_RUNTIME_DIR/zandelorix/socket:
// the folder 0700, the socket 0600, a client of another user refused by
// its credentials. One command a connection, one line ("status", "key
// PLAY SHORT_PRESS"); the answer is "ok" and what it says, or
// "error: ..." alone, and then the connection ends.
//
// A lock file beside the socket, held while the clock runs, keeps a second
// one from starting and names the first.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "handset/loop/event_loop.h"

namespace handset {

struct ControlPaths {
    std::string dir;     // $XDG_RUNTIME_DIR/zandelorix
    std::string socket;  // dir/socket
    std::string lock;    // dir/pid: the running clock's process number
};

// False, with `error` saying so, when XDG_RUNTIME_DIR is not set.
bool ControlPathsFromEnvironment(ControlPaths &paths, std::string &error);

class ControlConnection;

// What the clock does with a command; it answers through the connection,
// now or later (a key, once delivered).
class ControlCommands {
public:
    virtual ~ControlCommands() = default;
    virtual void OnCommand(const std::string &line,
                           const std::shared_ptr<ControlConnection> &client) = 0;
};

using Log = std::function<void(const std::string &)>;

class ControlConnection : public InputSource {
public:
    ControlConnection(int fd, int64_t deadline_ms, ControlCommands &commands);
    ~ControlConnection() override;

    // "ok" and `text` (lines), or "error: text"; then the connection ends.
    void Answer(bool ok, const std::string &text);
    bool Answered() const { return answered_; }
    bool Dropped() const { return fd_ < 0; }

    int Fd() const override { return fd_; }
    bool OnReadable(int64_t now_ms, EventLoop &loop) override;
    std::optional<int64_t> Deadline() const override;
    void OnDeadline(int64_t now_ms, EventLoop &loop) override;
    void OnClockStep(int64_t, int64_t step_ms) override { deadline_ms_ += step_ms; }

    // The longest command line.
    static constexpr size_t kMaxLine = 512;

private:
    int fd_;
    int64_t deadline_ms_;
    ControlCommands &commands_;
    std::string buffer_;
    bool asked_ = false;
    bool answered_ = false;
    std::weak_ptr<ControlConnection> self_;
    friend class ControlServer;
};

class ControlServer : public InputSource {
public:
    // Takes the lock, makes the folder and listens. nullptr with `error`:
    // "already running (pid N)", a folder that is not ours, no socket.
    static std::unique_ptr<ControlServer> Open(const ControlPaths &paths, Log log,
                                               std::string &error);
    // The socket and the lock file are removed.
    ~ControlServer() override;

    const ControlPaths &Paths() const { return paths_; }
    // Connections are answered by `commands`; each has kPatienceMs to send
    // its line.
    void Attach(EventLoop &loop, HandsetClock &clock, ControlCommands &commands);

    int Fd() const override { return listen_fd_; }
    bool OnReadable(int64_t now_ms, EventLoop &loop) override;

    static constexpr size_t kMaxClients = 16;
    static constexpr int64_t kPatienceMs = 5000;  // real time for a client's line

private:
    ControlServer(ControlPaths paths, Log log) : paths_(std::move(paths)), log_(std::move(log)) {}
    bool Lock(std::string &error);
    bool Listen(std::string &error);
    bool PeerIsOwner(int fd);

    ControlPaths paths_;
    Log log_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    EventLoop *loop_ = nullptr;
    HandsetClock *clock_ = nullptr;
    ControlCommands *commands_ = nullptr;
    std::list<std::shared_ptr<ControlConnection>> clients_;
};

// The client's side: sends `line` and waits for the answer. True with what
// the answer says in `text`; false with the error ("not running ...").
bool SendControlCommand(const ControlPaths &paths, const std::string &line,
                        std::string &text, std::string &error);

}  // namespace handset
