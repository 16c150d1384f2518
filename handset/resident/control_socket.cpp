#include "handset/resident/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace handset {

namespace {

std::string SystemError(const std::string &what) { return what + ": " + std::strerror(errno); }

bool SocketAddress(const std::string &path, sockaddr_un &address, std::string &error) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        error = "the control socket's path is too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The folder must be ours and no one else's to enter.
bool MakePrivateFolder(const std::string &dir, std::string &error) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = SystemError("cannot make " + dir);
        return false;
    }
    struct stat info;
    if (lstat(dir.c_str(), &info) != 0) {
        error = SystemError("cannot read " + dir);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        error = dir + " is not a folder of this user's: the control socket is not made there";
        return false;
    }
    if ((info.st_mode & 07777) != 0700 && chmod(dir.c_str(), 0700) != 0) {
        error = SystemError("cannot make " + dir + " private");
        return false;
    }
    return true;
}

void WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the client went, or will not read: nothing to do
        done += static_cast<size_t>(n);
    }
}

}  // namespace

bool ControlPathsFromEnvironment(ControlPaths &paths, std::string &error) {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
        error = "XDG_RUNTIME_DIR is not set (or not an absolute folder): it holds the "
                "resident clock's control socket";
        return false;
    }
    paths.dir = std::string(runtime) + "/zandelorix";
    paths.socket = paths.dir + "/socket";
    paths.lock = paths.dir + "/pid";
    return true;
}

// --- A client's connection ------------------------------------------------

ControlConnection::ControlConnection(int fd, int64_t deadline_ms, ControlCommands &commands)
    : fd_(fd), deadline_ms_(deadline_ms), commands_(commands) {}

ControlConnection::~ControlConnection() {
    if (fd_ >= 0) close(fd_);
}

void ControlConnection::Answer(bool ok, const std::string &text) {
    if (answered_ || fd_ < 0) return;
    answered_ = true;
    WriteAll(fd_, ok ? "ok\n" + text : "error: " + text + "\n");
    // Both ways shut: the client reads the answer and its end, and the
    // loop sees the end on our side and drops the connection.
    shutdown(fd_, SHUT_RDWR);
}

bool ControlConnection::OnReadable(int64_t, EventLoop &) {
    char chunk[256];
    ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    bool ended = n <= 0;
    if (!asked_ && !ended) {
        buffer_.append(chunk, static_cast<size_t>(n));
        size_t newline = buffer_.find('\n');
        if (newline == std::string::npos && buffer_.size() > kMaxLine) {
            asked_ = true;
            Answer(false, "the command is longer than " + std::to_string(kMaxLine) + " bytes");
        } else if (newline != std::string::npos) {
            asked_ = true;
            std::string line = buffer_.substr(0, newline);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            commands_.OnCommand(line, self_.lock());
        }
        return true;
    }
    if (!ended) return true;  // more after the command: not read
    if (!asked_) {
        asked_ = true;
        Answer(false, "no command came");
    }
    close(fd_);
    fd_ = -1;
    return false;
}

std::optional<int64_t> ControlConnection::Deadline() const {
    if (asked_ || fd_ < 0) return std::nullopt;
    return deadline_ms_;
}

void ControlConnection::OnDeadline(int64_t, EventLoop &) {
    asked_ = true;
    Answer(false, "no command came in time");
}

// --- The server -----------------------------------------------------------

std::unique_ptr<ControlServer> ControlServer::Open(const ControlPaths &paths, Log log,
                                                   std::string &error) {
    std::unique_ptr<ControlServer> server(new ControlServer(paths, std::move(log)));
    if (!MakePrivateFolder(paths.dir, error) || !server->Lock(error) ||
        !server->Listen(error)) {
        return nullptr;
    }
    return server;
}

bool ControlServer::Lock(std::string &error) {
    lock_fd_ = open(paths_.lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) {
        error = SystemError("cannot open " + paths_.lock);
        return false;
    }
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        char text[32] = {};
        ssize_t n = pread(lock_fd_, text, sizeof text - 1, 0);
        long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
        error = pid > 0 ? "already running (pid " + std::to_string(pid) + ")"
                        : "already running";
        close(lock_fd_);
        lock_fd_ = -1;
        return false;
    }
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(lock_fd_, 0) != 0 ||
        pwrite(lock_fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        error = SystemError("cannot write " + paths_.lock);
        return false;
    }
    return true;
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
    mode_t before = umask(0177);
    int bound = bind(listen_fd_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    umask(before);
    if (bound != 0 || chmod(paths_.socket.c_str(), 0600) != 0 ||
        listen(listen_fd_, static_cast<int>(kMaxClients)) != 0) {
        error = SystemError("cannot listen on " + paths_.socket);
        return false;
    }
    return true;
}

ControlServer::~ControlServer() {
    clients_.clear();
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        unlink(paths_.socket.c_str());
    }
    if (lock_fd_ >= 0) {
        unlink(paths_.lock.c_str());
        close(lock_fd_);
    }
}

void ControlServer::Attach(EventLoop &loop, HandsetClock &clock, ControlCommands &commands) {
    loop_ = &loop;
    clock_ = &clock;
    commands_ = &commands;
    loop.AddInput(this);
}

bool ControlServer::PeerIsOwner(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    if (peer.uid == geteuid()) return true;
    log_("refused a control connection from user " + std::to_string(peer.uid) + " (pid " +
         std::to_string(peer.pid) + ")");
    return false;
}

bool ControlServer::OnReadable(int64_t now_ms, EventLoop &loop) {
    clients_.remove_if([](const auto &client) { return client->Dropped(); });
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return true;  // gone before we took it, or a signal
    if (!PeerIsOwner(fd)) {
        WriteAll(fd, "error: refused: this clock answers only its own user\n");
        close(fd);
        return true;
    }
    if (clients_.size() >= kMaxClients) {
        WriteAll(fd, "error: busy: too many control connections at once\n");
        close(fd);
        return true;
    }
    int64_t patience = static_cast<int64_t>(static_cast<double>(kPatienceMs) * clock_->Speed());
    auto client = std::make_shared<ControlConnection>(fd, now_ms + patience, *commands_);
    client->self_ = client;
    clients_.push_back(client);
    loop.AddInput(client.get());
    return true;
}

// --- The client -------------------------------------------------------------

bool SendControlCommand(const ControlPaths &paths, const std::string &line, std::string &text,
                        std::string &error) {
    constexpr int kAnswerWaitMs = 15000;
    sockaddr_un address;
    if (!SocketAddress(paths.socket, address, error)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = SystemError("cannot make a socket");
        return false;
    }
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        bool absent = errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR;
        error = absent ? "not running (nothing listens on " + paths.socket + ")"
                       : SystemError("cannot reach " + paths.socket);
        close(fd);
        return false;
    }
    WriteAll(fd, line + "\n");
    std::string answer;
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        int ready = poll(&wait, 1, kAnswerWaitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            error = "no answer from the resident clock in " +
                    std::to_string(kAnswerWaitMs / 1000) + " s";
            close(fd);
            return false;
        }
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    if (answer.rfind("ok\n", 0) == 0) {
        text = answer.substr(3);
        return true;
    }
    if (answer.rfind("error: ", 0) == 0) {
        error = answer.substr(7);
        while (!error.empty() && error.back() == '\n') error.pop_back();
    } else {
        error = "the resident clock ended before it answered";
    }
    return false;
}

}  // namespace handset
