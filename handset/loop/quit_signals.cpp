#include "handset/loop/quit_signals.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace handset {

namespace {

// What the handler needs lives here, where it can reach it.
constexpr size_t kSignalCount = std::size(kQuitSignals);
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signal = 0;
void (*volatile g_last_words)() = nullptr;
struct sigaction g_old_actions[kSignalCount];
bool g_caught[kSignalCount];

void OnQuitSignal(int signal_number) {
    if (g_signal != 0) {
        // The second one: the loop did not get round to the first.
        if (g_last_words != nullptr) g_last_words();
        signal(signal_number, SIG_DFL);
        raise(signal_number);
        return;
    }
    int saved = errno;
    g_signal = signal_number;
    unsigned char byte = static_cast<unsigned char>(signal_number);
    ssize_t ignored = write(g_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace

std::string SignalName(int signal_number) {
    if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) {
        return "SIGRTMIN+" + std::to_string(signal_number - SIGRTMIN);
    }
    const char *name = sigabbrev_np(signal_number);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal_number);
}

std::unique_ptr<QuitSignals> QuitSignals::Catch(EventLoop &loop, std::string &error) {
    if (g_pipe[0] >= 0) {
        error = "the quit signals are caught already";
        return nullptr;
    }
    if (pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return nullptr;
    }
    g_signal = 0;
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kSignalCount; ++i) {
        sigaction(kQuitSignals[i], nullptr, &g_old_actions[i]);
        g_caught[i] = g_old_actions[i].sa_handler != SIG_IGN;
        if (g_caught[i]) sigaction(kQuitSignals[i], &action, nullptr);
    }
    std::unique_ptr<QuitSignals> signals(new QuitSignals(loop));
    loop.AddInput(signals.get());
    return signals;
}

QuitSignals::~QuitSignals() {
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (g_caught[i]) sigaction(kQuitSignals[i], &g_old_actions[i], nullptr);
        g_caught[i] = false;
    }
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_last_words = nullptr;
}

void QuitSignals::SetLastWords(void (*last_words)()) { g_last_words = last_words; }

void QuitSignals::Ask(const std::string &reason, bool at_once) {
    if (!reason_.empty()) return;
    reason_ = reason;
    if (at_once) {
        loop_.StopNow("quit: " + reason);
    } else {
        loop_.RequestQuit();
    }
}

int QuitSignals::Fd() const { return g_pipe[0]; }

bool QuitSignals::Pending() const { return g_signal != 0 && reason_.empty(); }

bool QuitSignals::OnReadable(int64_t, EventLoop &) {
    unsigned char buffer[16];
    while (read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
    int number = g_signal;
    if (number == 0) return true;
    if (taker_ && taker_(number)) {
        g_signal = 0;  // dealt with: the next one is a first again
        return true;
    }
    Ask(SignalName(number));
    return true;
}

}  // namespace handset
