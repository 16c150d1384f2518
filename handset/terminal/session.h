// The terminal in raw input mode for the keypad, and given back as it was
// on every way out: a normal return, Ctrl-C, SIGINT, SIGTERM, SIGHUP, and
// every other signal whose default action ends the process (a crash,
// SIGPIPE, SIGUSR1, SIGALRM, SIGXCPU, the real-time signals, ...), whose
// handler restores the terminal and then lets the signal take its course;
// a signal the caller ignores stays ignored. Ctrl-Z stops the handset with
// the terminal given back, and continuing takes it again (SIGTSTP, SIGCONT).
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
    static std::unique_ptr<TerminalSession> Begin(int input_fd, int output_fd,
                                                  std::string &error);
    ~TerminalSession();  // restores
    TerminalSession(const TerminalSession &) = delete;
    TerminalSession &operator=(const TerminalSession &) = delete;

    // Written to the output on restoring, before the mode is put back, to
    // undo what the display changed (scrolling region, colours). Kept in a
    // fixed buffer so that a signal handler can write it.
    void SetRestoreText(const std::string &text);

    // Readable when a signal has come; ReadSignals empties it.
    int SignalFd() const;
    struct Signals {
        int quit = 0;       // SIGINT, SIGTERM or SIGHUP; its number
        bool resized = false;  // SIGWINCH, or back from a stop
    };
    Signals ReadSignals();

    // Gives the terminal back now; later calls do nothing.
    void Restore();

private:
    TerminalSession() = default;
};

}  // namespace handset
