/*
 * Turns a caught signal into an orderly stop of the event loop. The handler records the number in
 * g_signal and writes a byte to a pipe, which wakes the loop; OnReadable then empties the pipe,
 * offers the number to the taker and otherwise asks the loop to stop. The pipe and the saved
 * actions belong to the whole process, so one object holds them at a time, and its destructor
 * gives them up for a later Catch.
 */
#include "handset/loop/quit_signals.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace handset {

namespace {

// What the handler needs lives here, where it can reach it.
int g_pipe[2] = {-1, -1};
// Stays set from the first signal until a taker deals with it or Catch runs again; while it is
// set, the next signal ends the program.
volatile sig_atomic_t g_signal = 0;
void (*volatile g_last_words)() = nullptr;
struct sigaction g_old_actions[NSIG];
bool g_caught[NSIG];

void OnQuitSignal(int signal_number) {
    if (g_signal != 0) {
        // The second one: the loop did not get round to the first.
        if (g_last_words != nullptr) g_last_words();
        // The signal is blocked while its own handler runs, so raise leaves it pending and the
        // default action strikes once the handler returns.
        signal(signal_number, SIG_DFL);
        raise(signal_number);
        return;
    }
    int saved = errno;
    g_signal = signal_number;
    unsigned char byte = static_cast<unsigned char>(signal_number);
    // The byte only wakes the loop, which reads the number from g_signal, so a write refused by a
    // full pipe loses nothing.
    ssize_t ignored = write(g_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

// A signal the caller ignores stays ignored.
void CatchUnlessIgnored(int signal_number) {
    sigaction(signal_number, nullptr, &g_old_actions[signal_number]);
    if (g_old_actions[signal_number].sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
    g_caught[signal_number] = true;
}

bool IsQuitSignal(int signal_number) {
    return std::find(std::begin(kQuitSignals), std::end(kQuitSignals), signal_number) !=
           std::end(kQuitSignals);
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
    // The pipe has to exist by now, since a signal may arrive as soon as its handler is in place.
    for (int s : kQuitSignals) CatchUnlessIgnored(s);
    std::unique_ptr<QuitSignals> signals(new QuitSignals(loop));
    loop.AddInput(signals.get());
    return signals;
}

QuitSignals::~QuitSignals() {
    // Handlers go before the pipe is closed, or a late signal would write to a closed descriptor.
    for (int s = 1; s < NSIG; ++s) {
        if (g_caught[s]) sigaction(s, &g_old_actions[s], nullptr);
        g_caught[s] = false;
    }
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_last_words = nullptr;
}

void QuitSignals::CatchSentEndingSignals() {
    ForEachSentEndingSignal([](int s) {
        // Catching a signal twice would save OnQuitSignal itself as the old action to restore.
        if (s != SIGPIPE && !g_caught[s]) CatchUnlessIgnored(s);
    });
}

void QuitSignals::SetLastWords(void (*last_words)()) { g_last_words = last_words; }

// A stop at once after a quit that waits for the sound queue (a signal
// after `zandelorix quit`) still stops at once; the first reason stands.
void QuitSignals::Ask(const std::string &reason, bool at_once) {
    if (reason_.empty()) reason_ = reason;
    if (!at_once) {
        loop_.RequestQuit();
    } else if (!stopped_now_) {
        stopped_now_ = true;
        loop_.StopNow("quit: " + reason);
    }
}

int QuitSignals::Fd() const { return g_pipe[0]; }

// False once a reason stands, so that a signal already answered does not keep the loop from
// waiting.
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
    // Has to run before Ask, which fills reason_: only a signal that is itself the first reason is
    // kept for raising later.
    if (reason_.empty() && !IsQuitSignal(number)) ending_signal_ = number;
    Ask(SignalName(number));
    return true;
}

}  // namespace handset
