// The signals that ask a run to end (kQuitSignals of ending_signals.h: a
// person at the terminal, a service manager, a terminal that went away),
// and the one source that catches them for every mode (a terminal, a
// window, the resident clock, plain lines): a handler that only writes the
// signal's number into a pipe, read by the loop, which then stops with the
// signal's name said ("quit: SIGTERM"). A second signal before the loop got round to the first
// ends the program at once, by that signal, after a last word that puts the
// terminal back (SetLastWords).
//
// The resident clock has it catch the other signals sent to end a process
// too (SIGUSR1, SIGALRM, the real-time signals, ...): each ends the run in
// the same way, and once the run has cleaned up, the signal takes its
// course (EndingSignal), for a service manager to see.
//
// The same object keeps why the run was asked to stop by anyone (a key,
// the window closed, a signal): the first reason stands.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "handset/loop/ending_signals.h"
#include "handset/loop/event_loop.h"

namespace handset {

// "SIGTERM", "SIGRTMIN+3"; "signal 99" for a number of no signal.
std::string SignalName(int signal_number);

class QuitSignals : public InputSource {
public:
    // Catches kQuitSignals (one object at a time); a signal the caller
    // ignores stays ignored. nullptr with `error` when no pipe can be made.
    static std::unique_ptr<QuitSignals> Catch(EventLoop &loop, std::string &error);
    // Puts the signals' handling back as it was.
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

    // Also every signal of ForEachSentEndingSignal but SIGPIPE (a peer that
    // went away ends nothing), each asking a quit by its name.
    void CatchSentEndingSignals();
    // The signal of CatchSentEndingSignals that ended the run, to be raised
    // once it has cleaned up; 0 for none.
    int EndingSignal() const { return ending_signal_; }

    // Said before the program ends on a second signal. Must be
    // async-signal-safe; nullptr for none.
    static void SetLastWords(void (*last_words)());

    // Stops the loop saying `reason` ("Ctrl-C"); with `at_once` false once
    // the sound queue has drained. Reason() keeps the first that came.
    void Ask(const std::string &reason, bool at_once = true);
    // Why the run was asked to stop; "" while it was not.
    const std::string &Reason() const { return reason_; }
    // Gives a signal first to `takes`, which returns true for one it acts
    // on otherwise (the resident clock's SIGHUP, a reload): that one asks
    // no quit.
    void SetTaker(std::function<bool(int signal_number)> takes) { taker_ = std::move(takes); }

    // InputSource: the pipe the handler writes.
    int Fd() const override;
    bool OnReadable(int64_t now_ms, EventLoop &loop) override;
    // A signal came: a virtual clock, which does not wait on the pipe,
    // looks at it too.
    bool Pending() const override;
    bool Background() const override { return true; }

private:
    explicit QuitSignals(EventLoop &loop) : loop_(loop) {}

    EventLoop &loop_;
    std::string reason_;
    int ending_signal_ = 0;
    bool stopped_now_ = false;
    std::function<bool(int)> taker_;
};

}  // namespace handset
