// The signals whose default action ends the process, for whoever holds
// something that must be given back on every way out (the terminal's mode,
// the control socket): those that ask a run to quit, which it then does
// as it would on its own; faults of the program itself, which end it at
// once, in the handler; and the others sent from outside, which may end it
// through the loop before they take their course.
#pragma once

#include <signal.h>

namespace handset {

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFaultSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
constexpr int kSentEndingSignals[] = {SIGQUIT, SIGPIPE,   SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                                      SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};

// Calls `each` with every signal sent from outside that ends the process:
// those above and the real-time signals, which are no constants.
template <typename Each>
void ForEachSentEndingSignal(Each each) {
    for (int s : kSentEndingSignals) each(s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) each(s);
}

// The default action of `number`, now: its handler reset, the signal
// unblocked and raised. Safe in a signal handler.
inline void TakeDefaultAction(int number) {
    signal(number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(number);
}

}  // namespace handset
