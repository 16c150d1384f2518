// The terminal in raw input mode for the keypad, and given back as it was
// on every way out: a normal return, Ctrl-C, the quit signals (which end
// the run through the loop, quit_signals.h; a second one before the loop
// got round to the first through this session's last words), and every
// other signal whose default action ends the process (a crash, SIGPIPE,
// SIGUSR1, SIGALRM, SIGXCPU, the real-time signals, ...), whose handler
// restores the terminal and then lets the signal take its course; a signal
// the caller ignores stays ignored. Ctrl-Z stops the handset with the
// terminal given back, and continuing in the foreground takes it again
// (SIGTSTP, SIGCONT); a mode is set only while the handset's process group
// has the terminal, since a shell that took it back (the handset under a
// parent such as make, whose stop it saw first) keeps its own.
// Input the keypad has not read is dropped when the terminal is given back,
// so none of it reaches the shell.
//
// Raw here means keys arrive one byte at a time, unechoed, with Ctrl-C as a
// byte rather than a signal; the suspend key (Ctrl-Z) still stops, as in
// any full-screen terminal program. Output processing stays on, so lines
// written by anyone still end where they should.
#pragma once

#include <memory>
#include <string>

namespace handset {

class TerminalSession {
public:
    // One session at a time. Fails (nullptr, `error` set) when `input_fd` is
    // no terminal or its mode cannot be set.
    static std::unique_ptr<TerminalSession> Begin(int input_fd, int output_fd, std::string &error);
    ~TerminalSession();  // restores
    TerminalSession(const TerminalSession &) = delete;
    TerminalSession &operator=(const TerminalSession &) = delete;

    // Written to the output on restoring, before the mode is put back, to
    // undo what the display changed (scrolling region, colours). Kept in a
    // fixed buffer so that a signal handler can write it.
    void SetRestoreText(const std::string &text);

    // Readable when a signal has come; ReadSignals empties it and says
    // whether the terminal was resized or given back after a stop.
    int SignalFd() const;
    bool ReadSignals();

    // Gives the terminal back now; later calls do nothing.
    void Restore();

private:
    TerminalSession() = default;
};

}  // namespace handset
