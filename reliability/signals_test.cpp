// SIGINT, SIGTERM and SIGHUP at start-up, in the middle of an announcement
// and while idle, with the handset at a terminal (a pseudo-terminal here,
// its keypad in raw mode): it ends promptly, by that signal or by a clean
// quit, and leaves the terminal exactly in the mode it found it.
//
// The keypad needs a clock that keeps real time, so these runs take real
// time (under a second each, on a clock four times faster); nothing sleeps:
// every wait is for a trace line or the exit, and a deadline only bounds a
// failure.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "testing/handset_runner.h"

namespace reliability {
using namespace harness;
namespace {

constexpr int64_t kDeadlineMs = 20000;

int64_t MonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool SameMode(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The handset on a pseudo-terminal, its trace read from a FIFO; with
// `output_to_pipe` its standard output goes to a pipe of the test's instead.
class PtyHandset {
public:
    PtyHandset(const TempDir &dir, const std::vector<std::string> &args,
               bool output_to_pipe = false) {
        winsize size{24, 80, 0, 0};
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "openpty: " << strerror(errno);
            return;
        }
        tcgetattr(slave_, &before_);
        std::string fifo = dir / "trace.fifo";
        mkfifo(fifo.c_str(), 0600);
        std::vector<std::string> all = {HandsetPath()};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back("--trace=" + fifo);
        std::vector<char *> argv;
        for (std::string &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int output[2] = {-1, -1};
        if (output_to_pipe && pipe(output) != 0) ADD_FAILURE() << "pipe: " << strerror(errno);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd) dup2(slave_, fd);
            if (output[1] >= 0) dup2(output[1], STDOUT_FILENO);
            for (int fd : {master_, slave_, output[0], output[1]}) {
                if (fd > STDERR_FILENO) close(fd);
            }
            // Signals as a shell leaves them, and no core files of the
            // signals whose default dumps one.
            signal(SIGPIPE, SIG_DFL);
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (output[1] >= 0) close(output[1]);
        output_ = output[0];
        // Opening without waiting lets the handset's own open go through.
        trace_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        fcntl(master_, F_SETFL, O_NONBLOCK);
    }

    ~PtyHandset() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {master_, slave_, trace_, output_}) {
            if (fd >= 0) close(fd);
        }
    }

    // Reads the trace until a line satisfies `wanted`; false if the
    // handset ended or the deadline passed first.
    bool WaitForTrace(const std::function<bool(const TraceLine &)> &wanted) {
        int64_t deadline = MonotonicMs() + kDeadlineMs;
        while (MonotonicMs() < deadline) {
            size_t newline;
            while ((newline = trace_text_.find('\n', scanned_)) != std::string::npos) {
                auto line = ParseTraceLine(trace_text_.substr(scanned_, newline - scanned_));
                scanned_ = newline + 1;
                if (line && wanted(*line)) return true;
            }
            if (!Pump(100)) return false;
        }
        return false;
    }

    // Waits for the end, draining the terminal; false past the deadline.
    bool WaitForExit(int &status) {
        int64_t deadline = MonotonicMs() + kDeadlineMs;
        while (MonotonicMs() < deadline) {
            Pump(50);
            if (exited_) {
                status = exit_status_;
                return true;
            }
        }
        return false;
    }

    // Reads the first byte of standard output, then closes the pipe, as
    // `handset | head -c1` does; false if nothing came.
    bool CloseOutputAfterFirstByte() {
        pollfd ready{output_, POLLIN, 0};
        char byte;
        bool got = poll(&ready, 1, kDeadlineMs) == 1 && read(output_, &byte, 1) == 1;
        close(output_);
        output_ = -1;
        return got;
    }

    pid_t pid() const { return pid_; }
    const termios &before() const { return before_; }
    termios Now() const {
        termios now;
        tcgetattr(slave_, &now);
        return now;
    }
    const std::string &screen() const { return screen_; }

private:
    // Reads what the terminal and the trace have; false once both ended.
    bool Pump(int timeout_ms) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {trace_, POLLIN, 0}};
        poll(fds, 2, timeout_ms);
        bool open = false;
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) (i == 0 ? screen_ : trace_text_).append(buffer, static_cast<size_t>(n));
            open = open || n > 0 || (n < 0 && errno == EAGAIN);
        }
        int status;
        if (!exited_ && waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            exit_status_ = status;
        }
        return open && !exited_;
    }

    int master_ = -1, slave_ = -1, trace_ = -1, output_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int exit_status_ = 0;
    termios before_{};
    std::string screen_, trace_text_;
    size_t scanned_ = 0;
};

struct Moment {
    const char *name;
    std::function<bool(const TraceLine &)> reached;
};

const Moment kMoments[] = {
    {"start_up", [](const TraceLine &l) { return l.text.rfind("audio:", 0) == 0; }},
    {"mid_announcement", [](const TraceLine &l) { return l.text.rfind("announce ", 0) == 0; }},
    // Well after 10:45's announcement has drained.
    {"idle",
     [](const TraceLine &l) {
         return l.text.rfind("timer ", 0) == 0 && l.time_of_day_ms >= (10 * 60 + 45) * 60000 + 3500;
     }},
};

struct SignalCase {
    int signal;
    Moment moment;
};

std::vector<SignalCase> AllCases() {
    std::vector<SignalCase> cases;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        for (const Moment &m : kMoments) cases.push_back({s, m});
    }
    return cases;
}

// Shown by name in test lists.
void PrintTo(const SignalCase &c, std::ostream *out) {
    *out << sigabbrev_np(c.signal) << " at " << c.moment.name;
}

class SignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalTest, EndsPromptlyWithTheTerminalRestored) {
    const SignalCase &c = GetParam();
    TempDir dir;
    MakeUsualConfigFolder(dir.path());
    PtyHandset handset(dir, {"--terminal", "--clock", "10:44:58", "--speed", "4", "--config-dir",
                             dir.path(), "--audio", "null"});
    ASSERT_TRUE(handset.WaitForTrace(c.moment.reached)) << "never reached " << c.moment.name << "\n"
                                                        << handset.screen();
    if (std::string(c.moment.name) != "start_up") {
        // The keypad holds the terminal in raw mode, so the check below has
        // something to find.
        EXPECT_FALSE(SameMode(handset.Now(), handset.before()));
    }
    ASSERT_EQ(kill(handset.pid(), c.signal), 0);
    int status = 0;
    ASSERT_TRUE(handset.WaitForExit(status)) << "still running after " << strsignal(c.signal);

    bool by_that_signal = WIFSIGNALED(status) && WTERMSIG(status) == c.signal;
    bool clean_quit =
        WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 128 + c.signal);
    EXPECT_TRUE(by_that_signal || clean_quit)
        << "status " << status << (WIFSIGNALED(status) ? " signal " : " exit ")
        << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    EXPECT_TRUE(SameMode(handset.Now(), handset.before()))
        << "the terminal's mode differs from the one before";
    const std::string &screen = handset.screen();
    size_t hidden = screen.rfind("\x1b[?25l");
    if (hidden != std::string::npos) {
        EXPECT_NE(screen.find("\x1b[?25h", hidden), std::string::npos) << "cursor left hidden";
    }
    EXPECT_EQ(screen.find("crashed"), std::string::npos) << screen;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::ValuesIn(AllCases()),
                         [](const auto &info) {
                             return std::string(sigabbrev_np(info.param.signal)) + "_" +
                                    info.param.moment.name;
                         });

// The resident clock at a terminal (--resident) is ended by SIGHUP, which
// there means the terminal hung up; without one it would read its
// settings again.
TEST(ResidentAtATerminal, SighupIsTheTerminalHangingUp) {
    TempDir dir;
    MakeUsualConfigFolder(dir.path());
    MakeDir(dir / "run");
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string saved = runtime ? runtime : "";
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    PtyHandset handset(dir, {"--resident", "--clock", "10:44:58", "--config-dir", dir.path(),
                             "--audio", "null"});
    if (runtime) {
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
    ASSERT_TRUE(handset.WaitForTrace(kMoments[1].reached)) << handset.screen();
    ASSERT_EQ(kill(handset.pid(), SIGHUP), 0);
    int status = 0;
    ASSERT_TRUE(handset.WaitForExit(status)) << "still running after SIGHUP\n" << handset.screen();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_NE(handset.screen().find("ended: SIGHUP"), std::string::npos) << handset.screen();
}

// Every other signal whose default action ends the process, the
// real-time ones included: the handset dies of it as it would anywhere,
// having given the terminal back first.
std::vector<int> EndingSignals() {
    return {SIGPIPE, SIGUSR1, SIGUSR2,   SIGALRM, SIGXCPU, SIGXFSZ,  SIGVTALRM,    SIGPROF, SIGIO,
            SIGSYS,  SIGPWR,  SIGSTKFLT, SIGQUIT, SIGTRAP, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX};
}

std::string SignalName(int signal_number) {
    if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) {
        return "RTMIN_" + std::to_string(signal_number - SIGRTMIN);
    }
    return sigabbrev_np(signal_number);
}

const std::vector<std::string> kAtTheTerminal = {"--terminal", "--clock", "10:44:58", "--speed",
                                                 "4",          "--audio", "null"};

class EndingSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(EndingSignalTest, DiesOfItWithTheTerminalRestored) {
    int signal_number = GetParam();
    TempDir dir;
    MakeUsualConfigFolder(dir.path());
    std::vector<std::string> args = kAtTheTerminal;
    args.insert(args.end(), {"--config-dir", dir.path()});
    PtyHandset handset(dir, args);
    ASSERT_TRUE(handset.WaitForTrace(kMoments[1].reached)) << handset.screen();
    ASSERT_FALSE(SameMode(handset.Now(), handset.before())) << "raw mode, to be given back";
    ASSERT_EQ(kill(handset.pid(), signal_number), 0);
    int status = 0;
    ASSERT_TRUE(handset.WaitForExit(status)) << "still running after " << SignalName(signal_number);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "status " << status;
    EXPECT_TRUE(SameMode(handset.Now(), handset.before()))
        << "the terminal's mode differs from the one before";
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest, ::testing::ValuesIn(EndingSignals()),
                         [](const auto &info) { return SignalName(info.param); });

// `handset | head -c1` at a terminal: the reader goes, the next line out
// raises SIGPIPE, and the terminal is given back before the handset dies.
TEST(BrokenPipe, TheReaderOfStandardOutputGoesAway) {
    TempDir dir;
    MakeUsualConfigFolder(dir.path());
    std::vector<std::string> args = kAtTheTerminal;
    args.insert(args.end(), {"--config-dir", dir.path()});
    PtyHandset handset(dir, args, true);
    ASSERT_TRUE(handset.CloseOutputAfterFirstByte());
    int status = 0;
    ASSERT_TRUE(handset.WaitForExit(status)) << "still running with nobody reading";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
    EXPECT_TRUE(SameMode(handset.Now(), handset.before()))
        << "the terminal's mode differs from the one before";
}

}  // namespace
}  // namespace reliability
