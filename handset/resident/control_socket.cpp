/*
 * Runs both ends of a one-command-per-connection protocol over a Unix socket. The server makes the
 * folder, takes the lock and binds the socket, in that order; the loop then calls it for each
 * client, and a client's line goes to the command handler, which answers through the connection at
 * once or later. An answered connection is shut down, seen as ended by its own read, closed, and
 * taken off the server's list at a later accept. The calling side checks owners before it sends,
 * and one deadline covers its connect, send and read. A process-wide record of the bound socket
 * and lock lets a fault handler clean up without the server object.
 */
#include "handset/resident/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "handset/services/text_services.h"

namespace handset {

namespace {

// Reads errno, so it must come straight after the call that failed, before another call can change
// it.
std::string SystemError(const std::string &what) { return what + ": " + std::strerror(errno); }

bool SocketAddress(const std::string &path, sockaddr_un &address, std::string &error) {
    address = {};
    address.sun_family = AF_UNIX;
    // The path and its ending zero must both fit: with Linux's 108 bytes of sun_path, 107
    // characters pass and 108 are refused, rather than cut to the name of some other file.
    if (path.size() >= sizeof address.sun_path) {
        error = "the control socket's path is too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// An inode number is unique only within its file system, so the device is compared with it.
bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder must be ours and no one else's to enter.
bool MakePrivateFolder(const std::string &dir, std::string &error) {
    // A folder already there is accepted here and judged by the checks below. Only the last part
    // of the path is made, so its parent must exist.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = SystemError("cannot make " + dir);
        return false;
    }
    struct stat info;
    // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test below,
    // even when it leads to a folder of this user's.
    if (lstat(dir.c_str(), &info) != 0) {
        error = SystemError("cannot read " + dir);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        error = dir + " is not a folder of this user's: the control socket is not made there";
        return false;
    }
    // Mends a folder that was there with a wider mode, say 0755, and one that mkdir made narrower
    // under an odd umask. The mask 07777 takes in the setuid, setgid and sticky bits too.
    if ((info.st_mode & 07777) != 0700 && chmod(dir.c_str(), 0700) != 0) {
        error = SystemError("cannot make " + dir + " private");
        return false;
    }
    return true;
}

void WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a write to a client that has gone into an error instead of a SIGPIPE
        // that would end the process. The server's sockets do not block, so a full buffer also
        // ends the writing, with the rest of the text dropped, and the loop is not held up.
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the client went, or will not read: nothing to do
        done += static_cast<size_t>(n);
    }
}

// The peer of a connected socket, from its credentials.
bool PeerCredentials(int fd, ucred &peer) {
    socklen_t size = sizeof peer;
    // The kernel fills these in, not the peer. They date from the peer's connect or, seen from the
    // client, from the server's listen.
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
}

// Setting the system's time does not move this clock, so a deadline made from it stays true.
// Example: 1 s and 500000000 ns give 1500.
int64_t MonotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What a fault handler needs to remove the server's files, made when it
// listens: fixed storage, read without allocating.
struct FaultCleanup {
    char socket[sizeof(sockaddr_un::sun_path)];
    struct stat bound;
    int lock_fd = -1;
    // Set last, once the other fields are filled, and cleared first on cleanup, so that a signal
    // arriving in between finds either a whole record or none.
    volatile sig_atomic_t armed = 0;
} g_cleanup;

// The socket at `path` is removed only while it is the one we bound: a
// clock that took our place keeps its own.
void RemoveOwnSocket(const char *path, const struct stat &bound) {
    struct stat now;
    if (lstat(path, &now) == 0 && SameFile(now, bound)) unlink(path);
}

// Emptied, not removed: the next clock locks this same file, and it names
// no clock that has ended.
void EmptyLockFile(int fd) {
    // The result is taken only to quiet the unused-result warning: during cleanup nothing could be
    // done about a failure.
    int ignored = ftruncate(fd, 0);
    (void)ignored;
}

}  // namespace

bool ControlPathsFromEnvironment(ControlPaths &paths, std::string &error) {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
        error =
            "XDG_RUNTIME_DIR is not set (or not an absolute folder): it holds the "
            "resident clock's control socket";
        return false;
    }
    paths.dir = std::string(runtime) + "/zandelorix";
    paths.socket = paths.dir + "/socket";
    paths.lock = paths.dir + "/pid";
    return true;
}

// --- A client's connection ------------------------------------------------

ControlConnection::ControlConnection(int fd, pid_t peer_pid, int64_t deadline_ms,
                                     ControlCommands &commands)
    : fd_(fd), peer_pid_(peer_pid), deadline_ms_(deadline_ms), commands_(commands) {}

ControlConnection::~ControlConnection() {
    if (fd_ >= 0) close(fd_);
}

void ControlConnection::Answer(bool ok, const std::string &text) {
    // The first answer wins and later ones are dropped. A handler may also answer long after the
    // client left, when fd_ is already -1.
    if (answered_ || fd_ < 0) return;
    answered_ = true;
    WriteAll(fd_, ok ? "ok\n" + text : "error: " + text + "\n");
    // Both ways shut: the client reads the answer and its end, and the
    // loop sees the end on our side and drops the connection.
    shutdown(fd_, SHUT_RDWR);
}

void ControlConnection::AnswerAndHold(const std::string &line, std::function<void()> released) {
    if (answered_ || fd_ < 0) return;
    answered_ = true;
    // Kept before anything is written. The socket is not shut down here, so the next end of input
    // comes from the client, and Ended then calls this.
    released_ = std::move(released);
    WriteAll(fd_, "ok\n" + line + "\n");
}

bool ControlConnection::OnReadable(int64_t, EventLoop &) {
    char chunk[256];
    ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    // Nothing to read after all: the connection stays as it is. Other errors are handled like the
    // client's end.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return Ended();
    // Reading must go on after the command, since the end of input is what closes the connection
    // and releases a hold.
    if (asked_) return true;  // more after the command: read and dropped
    buffer_.append(chunk, static_cast<size_t>(n));
    // A line may come in several pieces, so the whole buffer is searched, and nothing is handed on
    // before its newline is there.
    size_t newline = buffer_.find('\n');
    if (newline == std::string::npos && buffer_.size() > kMaxLine) {
        asked_ = true;
        Answer(false, "the command is longer than " + std::to_string(kMaxLine) + " bytes");
    } else if (newline != std::string::npos) {
        asked_ = true;
        std::string line = buffer_.substr(0, newline);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The handler gets shared ownership through self_, so it can keep the connection and
        // answer later, even once the server has taken it off its list.
        commands_.OnCommand(line, self_.lock());
    }
    return true;
}

// The client closed (or the connection failed): a hold ends with it.
bool ControlConnection::Ended() {
    // A client may have closed only its sending side and still be reading, so it is told why
    // before the socket is closed.
    if (!asked_) {
        asked_ = true;
        Answer(false, "no command came");
    }
    close(fd_);
    // Marks the connection as Dropped. The object itself stays in the server's list until the next
    // accept, so it is not destroyed by the server inside its own call.
    fd_ = -1;
    // The callback is moved out before it runs, so it cannot be called a second time, even if it
    // leads back to this connection.
    if (released_) std::exchange(released_, nullptr)();
    return false;
}

std::optional<int64_t> ControlConnection::Deadline() const {
    // The time limit is for the command's arrival only: a slow answer or a hold has none.
    if (asked_ || fd_ < 0) return std::nullopt;
    return deadline_ms_;
}

void ControlConnection::OnDeadline(int64_t, EventLoop &) {
    // Clears the deadline, which would otherwise be due again. The shutdown in Answer then brings
    // the connection to Ended through OnReadable.
    asked_ = true;
    Answer(false, "no command came in time");
}

// --- The server -----------------------------------------------------------

std::unique_ptr<ControlServer> ControlServer::Open(const ControlPaths &paths, Log log,
                                                   std::string &error) {
    std::unique_ptr<ControlServer> server(new ControlServer(paths, std::move(log)));
    // The order matters: the lock file lives in the folder, and Listen removes an old socket,
    // which only the lock's holder may do. When a step fails, the server's destructor gives back
    // what the earlier ones took.
    if (!MakePrivateFolder(paths.dir, error) || !server->Lock(error) || !server->Listen(error)) {
        return nullptr;
    }
    return server;
}

bool ControlServer::Lock(std::string &error) {
    // The file is never removed; should someone else remove it meanwhile,
    // the lock is taken again on the one the path names.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Closing the file of the attempt before also gives up the lock taken on it.
        if (lock_fd_ >= 0) close(lock_fd_);
        // Opened without O_TRUNC, since the lock is not ours yet and the file may hold a running
        // clock's number. O_NOFOLLOW refuses a symbolic link in its place.
        lock_fd_ = open(paths_.lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock_fd_ < 0) {
            error = SystemError("cannot open " + paths_.lock);
            return false;
        }
        if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
            // One byte is kept back, so the text ends in a zero for strtol. An empty file gives 0,
            // and the message then leaves the number out.
            char text[32] = {};
            ssize_t n = pread(lock_fd_, text, sizeof text - 1, 0);
            long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
            error =
                pid > 0 ? "already running (pid " + std::to_string(pid) + ")" : "already running";
            close(lock_fd_);
            // The destructor empties the file behind lock_fd_. Left set, it would wipe the number
            // of the clock that is running.
            lock_fd_ = -1;
            return false;
        }
        // The path may have been given to a new file between open and flock. A lock on the old one
        // would not stop a clock that opens the new one, so both must be the same file.
        struct stat held, named;
        if (fstat(lock_fd_, &held) == 0 && lstat(paths_.lock.c_str(), &named) == 0 &&
            SameFile(held, named)) {
            std::string pid = std::to_string(getpid()) + "\n";
            // Emptied first, as a shorter number would leave the end of a longer one: "99\n" over
            // "12345\n" gives "99\n45\n".
            if (ftruncate(lock_fd_, 0) != 0 ||
                pwrite(lock_fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
                error = SystemError("cannot write " + paths_.lock);
                return false;
            }
            return true;
        }
    }
    error = paths_.lock + " keeps being replaced: no lock taken";
    return false;
}

bool ControlServer::Listen(std::string &error) {
    sockaddr_un address;
    if (!SocketAddress(paths_.socket, address, error)) return false;
    // We hold the lock: a socket left there is from a clock that died.
    unlink(paths_.socket.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) {
        error = SystemError("cannot make a socket");
        return false;
    }
    // bind makes the socket file with 0777 less the umask, and 0777 without 0177 is 0600, so it
    // has no wider mode even for a moment. The umask belongs to the whole process and is put back
    // at once.
    mode_t before = umask(0177);
    int bound = bind(listen_fd_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    umask(before);
    // Records the file's identity right after bind, for RemoveOwnSocket to compare with later.
    if (bound != 0 || lstat(paths_.socket.c_str(), &g_cleanup.bound) != 0 ||
        chmod(paths_.socket.c_str(), 0600) != 0 ||
        listen(listen_fd_, static_cast<int>(kMaxClients)) != 0) {
        error = SystemError("cannot listen on " + paths_.socket);
        return false;
    }
    std::memcpy(g_cleanup.socket, address.sun_path, sizeof g_cleanup.socket);
    g_cleanup.lock_fd = lock_fd_;
    g_cleanup.armed = 1;
    return true;
}

void ControlServer::RemoveFilesNow() {
    // Runs at most once for each Listen that succeeded: after a fault handler has been here, the
    // destructor's call does nothing.
    if (!g_cleanup.armed) return;
    g_cleanup.armed = 0;
    RemoveOwnSocket(g_cleanup.socket, g_cleanup.bound);
    EmptyLockFile(g_cleanup.lock_fd);
}

ControlServer::~ControlServer() {
    // Lets go of the connections without calling a hold's released callback, which only Ended
    // does. One that a handler still shares stays open until the handler drops it.
    clients_.clear();
    if (listen_fd_ >= 0) close(listen_fd_);
    RemoveFilesNow();
    if (lock_fd_ >= 0) {
        // Needed when Listen failed after Lock had written the number: the record was not armed
        // then, so RemoveFilesNow left the file alone.
        EmptyLockFile(lock_fd_);
        close(lock_fd_);  // the lock goes last, when nothing of ours is left
    }
}

// Must come before the loop runs, as OnReadable uses clock_ and commands_ unchecked. The
// connections keep a reference to `commands`, which has to outlive them.
void ControlServer::Attach(EventLoop &loop, HandsetClock &clock, ControlCommands &commands) {
    loop_ = &loop;
    clock_ = &clock;
    commands_ = &commands;
    loop.AddInput(this);
}

bool ControlServer::PeerIsOwner(int fd, pid_t &pid) {
    ucred peer{};
    if (!PeerCredentials(fd, peer)) return false;
    pid = peer.pid;
    // The user must be the very same: root is refused too when the clock runs as another user.
    if (peer.uid == geteuid()) return true;
    log_("refused a control connection from user " + std::to_string(peer.uid) + " (pid " +
         std::to_string(peer.pid) + ")");
    return false;
}

bool ControlServer::OnReadable(int64_t now_ms, EventLoop &loop) {
    // Done before the count below, so that ended connections do not use up places. Holds do count
    // among the kMaxClients.
    clients_.remove_if([](const auto &client) { return client->Dropped(); });
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return true;  // gone before we took it, or a signal
    pid_t pid = 0;
    if (!PeerIsOwner(fd, pid)) {
        WriteAll(fd, "error: refused: this clock answers only its own user\n");
        close(fd);
        return true;
    }
    if (clients_.size() >= kMaxClients) {
        WriteAll(fd, "error: busy: too many control connections at once\n");
        close(fd);
        return true;
    }
    // Deadlines are in the handset's time, so the real wait is scaled by its speed: at speed 2,
    // 5000 ms become 10000.
    int64_t patience = static_cast<int64_t>(static_cast<double>(kPatienceMs) * clock_->Speed());
    auto client = std::make_shared<ControlConnection>(fd, pid, now_ms + patience, *commands_);
    // Set before the loop knows the connection, because OnReadable hands self_ to the command
    // handler.
    client->self_ = client;
    clients_.push_back(client);
    loop.AddInput(client.get());
    return true;
}

// --- The client -------------------------------------------------------------

namespace {

std::string NotRunning(const ControlPaths &paths) {
    return "not running (nothing listens on " + paths.socket + ")";
}

// Whose `path` is, when it is not this user's; "" when it is.
std::string OtherOwner(const std::string &path, const struct stat &info) {
    if (info.st_uid == geteuid()) return "";
    return path + " belongs to user " + std::to_string(info.st_uid) + ", not to this one";
}

// The folder and the socket in it must be this user's, the folder written
// by no one else, or the clock there is not ours to believe.
bool OwnSocketThere(const ControlPaths &paths, std::string &error, bool &none_listens) {
    struct stat folder, socket;
    if (lstat(paths.dir.c_str(), &folder) != 0 || lstat(paths.socket.c_str(), &socket) != 0) {
        // Only a missing path means that no clock runs. Other failures, such as a lack of
        // permission, are reported as errors, and the checks below leave none_listens untouched.
        none_listens = errno == ENOENT || errno == ENOTDIR;
        error = none_listens ? NotRunning(paths) : SystemError("cannot reach " + paths.socket);
        return false;
    }
    const char *trust = ": its socket is not trusted";
    if (!S_ISDIR(folder.st_mode)) {
        error = paths.dir + " is no folder" + trust;
    } else if (!OtherOwner(paths.dir, folder).empty()) {
        // The owner must be right before the mode says anything, since an owner can change the
        // mode at will.
        error = OtherOwner(paths.dir, folder) + trust;
    } else if ((folder.st_mode & 022) != 0) {
        // Only writing by group or others counts: 0755 passes, as 0755 & 022 is 0, while 0775
        // leaves 020 and is refused.
        error = paths.dir + " can be written by others" + trust;
    } else if (!S_ISSOCK(socket.st_mode)) {
        error = paths.socket + " is no socket";
    } else if (!OtherOwner(paths.socket, socket).empty()) {
        error = OtherOwner(paths.socket, socket) + ": it is not trusted";
    } else {
        return true;
    }
    return false;
}

// A receive or send timeout for what is left of the wait.
void SetTimeout(int fd, int option, int64_t ms) {
    // A timeout of zero would mean to wait without end, so a deadline already past becomes 1 ms.
    // Example: 1500 ms give 1 s and 500000 µs.
    ms = std::max<int64_t>(ms, 1);
    timeval wait{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, option, &wait, sizeof wait);
}

std::string NoAnswer(pid_t pid) {
    return "the resident clock (pid " + std::to_string(pid) +
           ") does not answer: nothing came within " +
           std::to_string(ControlClient::kAnswerWaitMs / 1000) + " s (is it stopped?)";
}

// "ok\n" and the text, or "error: ..." alone: taken apart and escaped.
bool TakeAnswer(const std::string &answer, std::string &text, std::string &error) {
    // rfind from position 0 tests the start only. An answer cut short, or none at all, matches
    // neither form and falls to the last branch.
    if (answer.rfind("ok\n", 0) == 0) {
        text = Printable(answer.substr(3));
        return true;
    }
    if (answer.rfind("error: ", 0) == 0) {
        error = Printable(answer.substr(7));
        while (!error.empty() && error.back() == '\n') error.pop_back();
    } else {
        error = "the resident clock ended before it answered";
    }
    return false;
}

}  // namespace

std::unique_ptr<ControlClient> ControlClient::Connect(const ControlPaths &paths, std::string &error,
                                                      bool *none_listens) {
    // Taken before the first step and handed to the client object, so that connecting, sending and
    // reading share the one wait.
    int64_t deadline = MonotonicMs() + kAnswerWaitMs;
    bool none = false;
    if (none_listens != nullptr) *none_listens = false;
    sockaddr_un address;
    if (!SocketAddress(paths.socket, address, error)) return nullptr;
    if (!OwnSocketThere(paths, error, none)) {
        if (none_listens != nullptr) *none_listens = none;
        return nullptr;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = SystemError("cannot make a socket");
        return nullptr;
    }
    // A clock that takes no connections (stopped, its backlog full) makes
    // connect wait: no longer than the send timeout.
    SetTimeout(fd, SO_SNDTIMEO, kAnswerWaitMs);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        // ECONNREFUSED means that the socket file is there but no one listens, as after a clock
        // that died without cleaning up.
        none = errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR;
        if (none_listens != nullptr) *none_listens = none;
        error = none              ? NotRunning(paths)
                : errno == EAGAIN ? "the resident clock takes no connection within " +
                                        std::to_string(kAnswerWaitMs / 1000) + " s (is it stopped?)"
                                  : SystemError("cannot reach " + paths.socket);
        close(fd);
        return nullptr;
    }
    ucred peer{};
    // The file checks above tell who owns the path. This one tells who really listens, and it
    // comes before the first byte is sent.
    if (!PeerCredentials(fd, peer) || peer.uid != geteuid()) {
        error = "the listener on " + paths.socket + " is user " + std::to_string(peer.uid) +
                "'s (pid " + std::to_string(peer.pid) + "), not this user's: nothing was sent";
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<ControlClient>(new ControlClient(fd, peer.pid, deadline));
}

// Closing is also what ends a hold on the clock's side.
ControlClient::~ControlClient() { close(fd_); }

bool ControlClient::Send(const std::string &line, std::string &error) {
    std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        // Set anew on each pass, so that many small sends cannot stretch the wait beyond the
        // deadline.
        SetTimeout(fd_, SO_SNDTIMEO, deadline_ms_ - MonotonicMs());
        ssize_t n = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            error = NoAnswer(clock_pid_);
            return false;
        }
        // A clock that answered at once (busy, refused) and closed: what it
        // said is read all the same.
        if (n <= 0) return true;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ControlClient::Receive(size_t lines, std::string &answer, std::string &error) {
    for (;;) {
        // `answer` is added to, not replaced, so a second call counts the lines read before it and
        // may return without reading. With 0 lines it reads to the end.
        if (lines > 0 &&
            static_cast<size_t>(std::count(answer.begin(), answer.end(), '\n')) >= lines) {
            return true;
        }
        int64_t left = deadline_ms_ - MonotonicMs();
        pollfd wait{fd_, POLLIN, 0};
        int ready = left > 0 ? poll(&wait, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            error = NoAnswer(clock_pid_);
            return false;
        }
        char chunk[4096];
        ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // The end came, perhaps before the lines asked for. That is no failure here: TakeAnswer
        // judges what did arrive.
        if (n <= 0) return true;
        // Checked before the chunk is added, so `answer` does not grow past kMaxAnswer.
        if (answer.size() + static_cast<size_t>(n) > kMaxAnswer) {
            error = "the resident clock's answer is longer than " + std::to_string(kMaxAnswer) +
                    " bytes: it is not shown";
            return false;
        }
        answer.append(chunk, static_cast<size_t>(n));
    }
}

bool ControlClient::Ask(const std::string &line, std::string &text, std::string &error) {
    std::string answer;
    return Send(line, error) && Receive(0, answer, error) && TakeAnswer(answer, text, error);
}

bool ControlClient::Hold(std::string &said, std::string &error) {
    std::string answer;
    if (!Send("hold", error) || !Receive(1, answer, error)) return false;
    // A refusal is one line and a hold's answer two, so the second is waited for only after "ok".
    // For "ok\nquiet\n" the first call may already have read both. It cannot read to the end, as
    // Ask does, because a held connection stays open.
    if (answer.rfind("ok\n", 0) == 0 && !Receive(2, answer, error)) return false;
    if (!TakeAnswer(answer, said, error)) return false;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    return true;
}

bool SendControlCommand(const ControlPaths &paths, const std::string &line, std::string &text,
                        std::string &error) {
    // The client lives only for this call, so the connection is closed on return whatever came of
    // it.
    std::unique_ptr<ControlClient> client = ControlClient::Connect(paths, error);
    return client && client->Ask(line, text, error);
}

}  // namespace handset
