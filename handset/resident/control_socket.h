// The resident clock's control socket, $XDG_RUNTIME_DIR/zandelorix/socket:
// the folder 0700, the socket 0600, a client of another user refused by
// its credentials. One command a connection, one line ("status", "key
// PLAY SHORT_PRESS"); the answer is "ok" and what it says, or
// "error: ..." alone, and then the connection ends. "hold" is answered
// with "ok" and one line and the connection stays: the clock is held in
// silent mode until the client closes it, which the kernel does for a
// client that dies.
//
// One lock decides which clock runs: an flock on the file "pid" beside the
// socket, held for the clock's life, which names it while it runs. The
// file stays when the clock ends (emptied), so that every clock locks the
// same file: one that opened it while another ended cannot run beside a
// third. A clock removes the socket only while it is still the one it
// bound.
//
// The client trusts nothing it has not checked: the folder and the socket
// must be the user's own, and so must the listener (its credentials),
// before anything is sent; it waits kAnswerWaitMs at most, reads at most
// kMaxAnswer bytes, and what it hands on is escaped for a terminal.
#pragma once

#include <sys/types.h>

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
    ControlConnection(int fd, pid_t peer_pid, int64_t deadline_ms, ControlCommands &commands);
    ~ControlConnection() override;

    // "ok" and `text` (lines), or "error: text"; then the connection ends.
    void Answer(bool ok, const std::string &text);
    // "ok" and `line`, and the connection kept until the client closes
    // it; then `released` is called.
    void AnswerAndHold(const std::string &line, std::function<void()> released);
    bool Answered() const { return answered_; }
    bool Dropped() const { return fd_ < 0; }
    // The client's process, from its credentials.
    pid_t PeerPid() const { return peer_pid_; }

    int Fd() const override { return fd_; }
    bool OnReadable(int64_t now_ms, EventLoop &loop) override;
    std::optional<int64_t> Deadline() const override;
    void OnDeadline(int64_t now_ms, EventLoop &loop) override;
    void OnClockStep(int64_t, int64_t step_ms) override { deadline_ms_ += step_ms; }

    // The longest command line.
    static constexpr size_t kMaxLine = 512;

private:
    bool Ended();

    int fd_;
    pid_t peer_pid_;
    int64_t deadline_ms_;
    ControlCommands &commands_;
    std::string buffer_;
    bool asked_ = false;
    bool answered_ = false;
    std::function<void()> released_;  // a hold's
    std::weak_ptr<ControlConnection> self_;
    friend class ControlServer;
};

class ControlServer : public InputSource {
public:
    // Takes the lock, makes the folder and listens. nullptr with `error`:
    // "already running (pid N)", a folder that is not ours, no socket.
    static std::unique_ptr<ControlServer> Open(const ControlPaths &paths, Log log,
                                               std::string &error);
    // The socket removed if it is still ours, the lock file emptied.
    ~ControlServer() override;

    const ControlPaths &Paths() const { return paths_; }
    // Connections are answered by `commands`; each has kPatienceMs to send
    // its line.
    void Attach(EventLoop &loop, HandsetClock &clock, ControlCommands &commands);

    int Fd() const override { return listen_fd_; }
    bool OnReadable(int64_t now_ms, EventLoop &loop) override;

    // What the destructor does, for a handler of a fault signal, which may
    // call only what is safe there: nothing is allocated or locked.
    static void RemoveFilesNow();

    static constexpr size_t kMaxClients = 16;
    static constexpr int64_t kPatienceMs = 5000;  // real time for a client's line

private:
    ControlServer(ControlPaths paths, Log log) : paths_(std::move(paths)), log_(std::move(log)) {}
    bool Lock(std::string &error);
    bool Listen(std::string &error);
    bool PeerIsOwner(int fd, pid_t &pid);

    ControlPaths paths_;
    Log log_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    EventLoop *loop_ = nullptr;
    HandsetClock *clock_ = nullptr;
    ControlCommands *commands_ = nullptr;
    std::list<std::shared_ptr<ControlConnection>> clients_;
};

// The client's side: one connection to the clock.
class ControlClient {
public:
    // The longest wait for the clock, connecting, sending and reading
    // together; and the longest answer read.
    static constexpr int64_t kAnswerWaitMs = 5000;
    static constexpr size_t kMaxAnswer = 64 * 1024;

    // Reaches the clock at `paths` once the folder, the socket and the
    // listener have been found to be this user's. nullptr with `error`;
    // `none_listens`, if given, says whether that is because no clock runs.
    static std::unique_ptr<ControlClient> Connect(const ControlPaths &paths, std::string &error,
                                                  bool *none_listens = nullptr);
    ~ControlClient();
    ControlClient(const ControlClient &) = delete;
    ControlClient &operator=(const ControlClient &) = delete;

    // The clock's process, from its credentials.
    pid_t ClockPid() const { return clock_pid_; }
    // Sends `line` and reads the whole answer: true with what it says in
    // `text`, false with the error. Both escaped for a terminal.
    bool Ask(const std::string &line, std::string &text, std::string &error);
    // Sends "hold" and reads its "ok" and the line of what silent mode
    // holds back there (`said`); the clock stays silent while this client
    // lives.
    bool Hold(std::string &said, std::string &error);

private:
    ControlClient(int fd, pid_t clock_pid, int64_t deadline_ms)
        : fd_(fd), clock_pid_(clock_pid), deadline_ms_(deadline_ms) {}
    bool Send(const std::string &line, std::string &error);
    // Reads until the answer holds `lines` lines, or to its end for 0.
    bool Receive(size_t lines, std::string &answer, std::string &error);

    int fd_;
    pid_t clock_pid_;
    int64_t deadline_ms_;  // CLOCK_MONOTONIC
};

// One command to the clock: true with what the answer says in `text`;
// false with the error ("not running ...").
bool SendControlCommand(const ControlPaths &paths, const std::string &line, std::string &text,
                        std::string &error);

}  // namespace handset
