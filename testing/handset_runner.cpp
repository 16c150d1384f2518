/*
 * Runs the program as a child process with its standard streams on pipes, either to completion or
 * as a live process a test talks to. Both ways start in Spawn, which forks, wires the streams and
 * executes, and end in Reap, which turns the wait status into a RunResult. RunHandset collects
 * both outputs in one poll loop, while HandsetProcess hands out standard output line by line. Each
 * descriptor is set to -1 once closed if later code still tests it.
 */
#include "testing/handset_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char **environ;

namespace harness {

std::string HandsetPath() { return ZX_HANDSET_PATH; }

// --- Processes -------------------------------------------------------------

namespace {

// Has no destructor: whoever gets it from Spawn must close the open ends and reap pid.
struct Child {
    pid_t pid = -1;
    int in_fd = -1;   // our end of its standard input
    int out_fd = -1;  // our end of its standard output
    int err_fd = -1;  // our end of its standard error, or -1: inherited
};

// Runs in the forked child, so it leaves by _exit: exit would run the test's own exit handlers and
// flush its copied buffers a second time.
[[noreturn]] void ChildFails(const char *what) {
    std::fprintf(stderr, "cannot start the handset: %s: %s\n", what, std::strerror(errno));
    _exit(127);
}

// The argument and environment arrays are built before the fork. They point into argv_text and
// env_text, so those vectors must not change once the pointers are taken.
Child Spawn(const std::vector<std::string> &args, const SpawnOptions &options, bool capture_err) {
    int in[2], out[2], err[2] = {-1, -1};
    if (pipe(in) != 0 || pipe(out) != 0 || (capture_err && pipe(err) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv_text = {options.program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = options.env;
    for (char **e = environ; *e; ++e) {
        std::string name(*e, std::strcspn(*e, "="));
        bool replaced = false;
        for (const std::string &mine : options.env) {
            // Comparing the name together with its "=" matches whole names only: for HOME the
            // first five characters must be "HOME=", so an entry HOMEDIR=x replaces nothing.
            replaced = replaced || mine.compare(0, name.size() + 1, name + "=") == 0;
        }
        if (!replaced) env_text.push_back(*e);
    }
    std::vector<char *> envp;
    for (std::string &e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Taken before the fork so the child can tell whether its parent has already died: the death
    // signal covers only a death after prctl, and an orphan sees another getppid.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in_file = options.stdin_path.empty() ? -1 : open(options.stdin_path.c_str(), O_RDONLY);
        int err_file = options.stderr_path.empty()
                           ? -1
                           : open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in_file >= 0 ? in_file : in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        if (capture_err) dup2(err[1], STDERR_FILENO);
        // Comes after the pipe, so a stderr file wins over capturing.
        if (err_file >= 0) dup2(err_file, STDERR_FILENO);
        for (int fd : {in_file, err_file}) {
            if (fd > STDERR_FILENO) close(fd);
        }
        // The child must drop its copy of in[1], or it would hold its own input open and never
        // read end of file. The test spares descriptors 0 to 2 and skips the -1 of an unused pipe.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            if (fd > STDERR_FILENO) close(fd);
        }
        if (options.dies_with_test &&
            (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) {
            _exit(127);  // the test has gone already
        }
        if (options.run_as) {
            // Groups go first and the user last, since a process that has given up root may no
            // longer change its groups.
            if (setgroups(0, nullptr) != 0 || setgid(*options.run_as) != 0 ||
                setuid(*options.run_as) != 0) {
                ChildFails("setuid");
            }
        }
        execve(argv[0], argv.data(), envp.data());
        ChildFails(argv[0]);
    }
    // A pipe reports end of file only when every write end is closed, so the parent's copies of
    // out[1] and err[1] must go or its reads would never finish.
    close(in[0]);
    close(out[1]);
    if (capture_err) close(err[1]);
    Child child;
    child.pid = pid;
    child.in_fd = in[1];
    child.out_fd = out[0];
    child.err_fd = capture_err ? err[0] : -1;
    return child;
}

// Waits until the child has ended, starting again when a signal interrupts. Only one of exit_code
// and signal is set; the other keeps its default.
RunResult Reap(pid_t pid) {
    RunResult result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace

RunResult RunHandset(const std::vector<std::string> &args, const SpawnOptions &options) {
    // A child that stops reading its input must not kill the test.
    signal(SIGPIPE, SIG_IGN);
    Child child = Spawn(args, options, true);
    std::string out, err;
    size_t fed = 0;
    if (options.stdin_text.empty()) {
        close(child.in_fd);
        child.in_fd = -1;
    }
    // Feeds standard input and drains both outputs together, so that no
    // pipe fills up and stalls the child.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
    bool timed_out = false;
    // Ends when both outputs have reached end of file, not when the child exits.
    while (child.out_fd >= 0 || child.err_fd >= 0) {
        int wait_ms = -1;
        // A timeout_ms of 0 means no limit, and poll then waits with -1. With 5000 and 1200 ms
        // gone, poll waits at most 3800.
        if (options.timeout_ms > 0 && !timed_out) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                kill(child.pid, SIGKILL);  // the pipes close as it dies
                timed_out = true;
            } else {
                wait_ms = static_cast<int>(left.count());
            }
        }
        pollfd fds[3];
        int n = 0;
        if (child.out_fd >= 0) fds[n++] = {child.out_fd, POLLIN, 0};
        if (child.err_fd >= 0) fds[n++] = {child.err_fd, POLLIN, 0};
        if (child.in_fd >= 0) fds[n++] = {child.in_fd, POLLOUT, 0};
        if (poll(fds, static_cast<nfds_t>(n), wait_ms) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // Hang-ups and errors set revents too, though not asked for; the read or write below
            // then finds out and closes the descriptor.
            if (fds[i].revents == 0) continue;
            int fd = fds[i].fd;
            if (fd == child.in_fd) {
                ssize_t w =
                    write(fd, options.stdin_text.data() + fed, options.stdin_text.size() - fed);
                if (w > 0) fed += static_cast<size_t>(w);
                // Closing after the last byte gives the child its end of input. A failed write, as
                // when the child has closed its input, stops the feeding but not the collecting of
                // output.
                if (w < 0 || fed == options.stdin_text.size()) {
                    close(child.in_fd);
                    child.in_fd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t r = read(fd, buffer, sizeof buffer);
            std::string &sink = fd == child.out_fd ? out : err;
            if (r > 0) {
                sink.append(buffer, static_cast<size_t>(r));
            } else {
                close(fd);
                (fd == child.out_fd ? child.out_fd : child.err_fd) = -1;
            }
        }
    }
    // Still open if the child closed its outputs before taking all the input; closed before Reap
    // so a child waiting for more sees the end.
    if (child.in_fd >= 0) close(child.in_fd);
    RunResult result = Reap(child.pid);
    result.out = std::move(out);
    result.err = std::move(err);
    result.timed_out = timed_out;
    return result;
}

RunResult RunHandsetTraced(const std::string &trace_file, const std::vector<std::string> &args,
                           const SpawnOptions &options) {
    // An old trace must not pass for this run's: if the child writes none, ReadFile then gives an
    // empty string.
    std::remove(trace_file.c_str());
    std::vector<std::string> traced = {"--trace=" + trace_file};
    traced.insert(traced.end(), args.begin(), args.end());
    RunResult result = RunHandset(traced, options);
    result.trace = ReadFile(trace_file);
    return result;
}

HandsetProcess::HandsetProcess(const std::vector<std::string> &args, const SpawnOptions &options) {
    // Standard error is not captured here: it goes where the test's own goes, unless stderr_path
    // names a file.
    Child child = Spawn(args, options, false);
    if (options.keep_stdin) {
        in_fd_ = child.in_fd;
    } else {
        close(child.in_fd);
    }
    pid_ = child.pid;
    out_fd_ = child.out_fd;
}

// Repeats after short writes until all the text is out, and gives up silently on an error. Does
// nothing once Wait has closed the input.
void HandsetProcess::Write(const std::string &text) {
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (in_fd_ >= 0 && done < text.size()) {
        ssize_t n = write(in_fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

HandsetProcess::~HandsetProcess() {
    if (in_fd_ >= 0) close(in_fd_);
    if (out_fd_ >= 0) close(out_fd_);
    // Wait sets pid_ to -1, so a child already reaped is not signalled; its number may belong to
    // another process by then.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Reap(pid_);
    }
}

// The unread text starts at start_. After a read of "a\nbc" this returns "a" and sets start_ to 2;
// the next call finds no newline, cuts the buffer to "bc" and reads on.
bool HandsetProcess::ReadLine(std::string &line) {
    for (;;) {
        size_t newline = buffer_.find('\n', start_);
        if (newline != std::string::npos) {
            line.assign(buffer_, start_, newline - start_);
            start_ = newline + 1;
            return true;
        }
        if (eof_) return false;
        buffer_.erase(0, start_);
        start_ = 0;
        char chunk[1 << 16];
        ssize_t n = read(out_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            eof_ = true;
            if (buffer_.empty()) return false;
            // A last line without a newline gets one, so the search above returns it like the
            // others; the call after that returns false.
            buffer_ += '\n';
            continue;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

// Closing the input lets a child that reads to the end finish, and draining keeps it from blocking
// on a full pipe before Reap. The lines read here are dropped.
RunResult HandsetProcess::Wait() {
    if (in_fd_ >= 0) close(in_fd_);
    in_fd_ = -1;
    std::string ignored;
    while (ReadLine(ignored)) {
    }
    RunResult result = Reap(pid_);
    pid_ = -1;
    return result;
}

int64_t ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // For "VmRSS:     1234 kB", substr(6) skips the label, and stoll skips the blanks and
        // stops before the unit, giving 1234. Without such a line, as for a process that is gone,
        // the result is -1.
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    }
    return -1;
}

}  // namespace harness
