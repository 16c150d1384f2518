#include "handset/terminal/session.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "handset/loop/ending_signals.h"
#include "handset/loop/quit_signals.h"

namespace handset {

namespace {

// What the signal handlers need lives here, where they can reach it.
int g_input_fd = -1;
int g_output_fd = -1;
termios g_saved;
termios g_raw_mode;
volatile sig_atomic_t g_active = 0;  // a session exists
volatile sig_atomic_t g_raw = 0;     // the terminal is in raw mode now
char g_restore_text[512];
volatile sig_atomic_t g_restore_length = 0;
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_resized = 0;
bool g_at_exit_registered = false;

const int kJobSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};
struct sigaction g_old_actions[NSIG];
bool g_caught[NSIG];  // the session installed a handler for it

void WriteAll(int fd, const char *data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

// Whether another process group has the terminal: once a shell has taken
// it back (a job stopped under a parent such as make, whose stop the shell
// saw first), its mode is the shell's to set. A terminal that is no
// process's controlling one has no foreground to ask about.
bool InForeground() {
    pid_t foreground = tcgetpgrp(g_input_fd);
    return foreground < 0 || foreground == getpgrp();
}

// Async-signal-safe: only write, tcgetpgrp and tcsetattr. The handlers
// that call it block SIGTTOU, so that setting the mode just as the shell
// takes the terminal does not stop the handset inside the handler.
void RestoreTerminalNow() {
    if (!g_raw) return;
    g_raw = 0;
    if (g_restore_length > 0) {
        WriteAll(g_output_fd, g_restore_text, static_cast<size_t>(g_restore_length));
    }
    // What the keypad has not read (a held key's last repeats) is dropped,
    // not left for the shell.
    if (InForeground()) tcsetattr(g_input_fd, TCSAFLUSH, &g_saved);
}

// Raw mode again, when the terminal is ours: after a stop, `fg` gives it
// back before it continues us; `bg` does not, and the mode stays the
// shell's until the handset is in the foreground again.
void TakeTerminalNow() {
    if (!g_active || g_raw || !InForeground()) return;
    tcsetattr(g_input_fd, TCSADRAIN, &g_raw_mode);
    g_raw = 1;
}

void Wake() {
    if (g_pipe[1] >= 0) {
        int saved = errno;
        char byte = 1;
        ssize_t ignored = write(g_pipe[1], &byte, 1);
        (void)ignored;
        errno = saved;
    }
}

void OnEndingSignal(int signal_number) {
    RestoreTerminalNow();
    // Whatever was there before (the default, or a sanitizer's report) runs
    // once this handler returns.
    sigaction(signal_number, &g_old_actions[signal_number], nullptr);
    raise(signal_number);
}

void InstallJobHandlers();

// The stop runs inside the handler: SIGCONT's handler, blocked meanwhile,
// runs once this one has returned, so that the terminal is taken again
// only after it was given back.
void OnJobSignal(int signal_number) {
    int saved = errno;
    if (signal_number == SIGTSTP) {
        RestoreTerminalNow();
        TakeDefaultAction(SIGTSTP);
        InstallJobHandlers();
    } else if (signal_number == SIGCONT) {
        TakeTerminalNow();
        g_resized = 1;
        Wake();
    } else {
        g_resized = 1;
        Wake();
    }
    errno = saved;
}

// Every handler of the session runs with the job signals and SIGTTOU
// blocked: one handler at a time, none of them stopped by the terminal.
void Install(int signal_number, void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGTSTP, SIGCONT, SIGWINCH, SIGTTOU}) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

void InstallJobHandlers() {
    for (int s : kJobSignals) Install(s, OnJobSignal);
}

void SaveAndInstall(int signal_number, void (*handler)(int)) {
    sigaction(signal_number, nullptr, &g_old_actions[signal_number]);
    Install(signal_number, handler);
    g_caught[signal_number] = true;
}

// A signal the caller ignores stays ignored: it ends nothing.
void CatchIfNotIgnored(int signal_number, void (*handler)(int)) {
    sigaction(signal_number, nullptr, &g_old_actions[signal_number]);
    if (g_old_actions[signal_number].sa_handler != SIG_IGN) {
        SaveAndInstall(signal_number, handler);
    }
}

// Every signal but the quit signals (quit_signals.h) whose default action
// ends the process, crashes and the real-time signals included: the
// terminal is given back, then the signal takes its course.
void CatchEndingSignals() {
    for (int s : kFaultSignals) CatchIfNotIgnored(s, OnEndingSignal);
    ForEachSentEndingSignal([](int s) { CatchIfNotIgnored(s, OnEndingSignal); });
}

void PutBackHandlers() {
    for (int s = 1; s < NSIG; ++s) {
        if (g_caught[s]) sigaction(s, &g_old_actions[s], nullptr);
        g_caught[s] = false;
    }
}

void RestoreAtExit() { RestoreTerminalNow(); }

// Signals from keys stay on for the suspend key alone: Ctrl-C and the quit
// key (Ctrl-backslash) come as bytes, Ctrl-Z stops the handset's job as a
// shell expects.
termios RawMode(termios mode) {
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    mode.c_lflag |= ISIG;
    mode.c_cc[VINTR] = _POSIX_VDISABLE;
    mode.c_cc[VQUIT] = _POSIX_VDISABLE;
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

}  // namespace

std::unique_ptr<TerminalSession> TerminalSession::Begin(int input_fd, int output_fd,
                                                        std::string &error) {
    if (g_active) {
        error = "the terminal is in use already";
        return nullptr;
    }
    if (!isatty(input_fd)) {
        error = "standard input is no terminal";
        return nullptr;
    }
    if (tcgetattr(input_fd, &g_saved) != 0) {
        error = std::string("cannot read the terminal's mode: ") + std::strerror(errno);
        return nullptr;
    }
    if (pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return nullptr;
    }
    g_input_fd = input_fd;
    g_output_fd = output_fd;
    g_restore_length = 0;
    g_resized = 0;
    g_raw_mode = RawMode(g_saved);
    CatchEndingSignals();
    for (int s : kJobSignals) SaveAndInstall(s, OnJobSignal);
    if (!g_at_exit_registered) {
        // Also on quick_exit, by which a fault of the emulated module ends
        // the handset without running its destructors.
        std::atexit(RestoreAtExit);
        std::at_quick_exit(RestoreAtExit);
        g_at_exit_registered = true;
    }
    if (tcsetattr(input_fd, TCSANOW, &g_raw_mode) != 0) {
        error = std::string("cannot set the terminal's mode: ") + std::strerror(errno);
        PutBackHandlers();
        close(g_pipe[0]);
        close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        return nullptr;
    }
    g_raw = 1;
    g_active = 1;
    // A second quit signal ends the handset before the loop could.
    QuitSignals::SetLastWords(RestoreTerminalNow);
    return std::unique_ptr<TerminalSession>(new TerminalSession());
}

TerminalSession::~TerminalSession() { Restore(); }

void TerminalSession::SetRestoreText(const std::string &text) {
    g_restore_length = 0;  // a signal meanwhile writes nothing half-made
    size_t length = std::min(text.size(), sizeof g_restore_text);
    std::memcpy(g_restore_text, text.data(), length);
    g_restore_length = static_cast<sig_atomic_t>(length);
}

int TerminalSession::SignalFd() const { return g_pipe[0]; }

bool TerminalSession::ReadSignals() {
    char buffer[64];
    while (read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
    bool resized = g_resized != 0;
    g_resized = 0;
    return resized;
}

void TerminalSession::Restore() {
    if (!g_active) return;
    RestoreTerminalNow();
    PutBackHandlers();
    QuitSignals::SetLastWords(nullptr);
    g_active = 0;
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace handset
