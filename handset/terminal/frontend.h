// The handset at a terminal: the keyboard as its keypad, an input source of
// the event loop, and the status display, which shows the handset's view
// as it changes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handset/loop/event_loop.h"
#include "handset/loop/quit_signals.h"
#include "handset/terminal/keypad.h"
#include "handset/terminal/session.h"
#include "handset/terminal/status_display.h"
#include "handset/view/view_feed.h"

namespace handset {

class TerminalFrontEnd : public InputSource, public ViewListener {
public:
    // Puts the terminal on standard input into raw mode, adds the keypad
    // to `loop` and shows `view`. nullptr, with `error` set, when standard
    // input is no terminal. Ctrl-C and a terminal that closes ask `quit`.
    static std::unique_ptr<TerminalFrontEnd> Start(ViewFeed &view, HandsetClock &clock,
                                                   EventLoop &loop, QuitSignals &quit,
                                                   std::string &error);
    // The view alone, as plain lines on standard output, for a run whose
    // standard input is no terminal: no keypad, the terminal left as it is.
    static std::unique_ptr<TerminalFrontEnd> StartWithoutKeypad(ViewFeed &view, HandsetClock &clock,
                                                                EventLoop &loop, QuitSignals &quit);
    ~TerminalFrontEnd() override;

    // Leaves the status on the screen and the terminal as it was.
    void Finish();

    // InputSource: the keyboard.
    int Fd() const override;
    bool OnReadable(int64_t now_ms, EventLoop &loop) override;
    std::optional<int64_t> Deadline() const override;
    void OnDeadline(int64_t now_ms, EventLoop &loop) override;

    // ViewListener.
    void OnViewChanged(const HandsetView &view, unsigned parts) override;

private:
    // The session's signal pipe: a resize, or back from a stop.
    class Signals : public InputSource {
    public:
        explicit Signals(TerminalFrontEnd &owner) : owner_(owner) {}
        int Fd() const override;
        bool OnReadable(int64_t now_ms, EventLoop &loop) override;
        bool Background() const override { return true; }

    private:
        TerminalFrontEnd &owner_;
    };

    // Without a session there is no keypad and the status is plain lines.
    TerminalFrontEnd(ViewFeed &view, HandsetClock &clock, EventLoop &loop, QuitSignals &quit,
                     std::unique_ptr<TerminalSession> session);
    void Post(const std::vector<KeypadEvent> &events, int64_t now_ms);
    void KeepRestoreText();
    void DrainHeldKey();

    static constexpr int64_t kMaxDrainMs = 2000;

    ViewFeed &view_;
    HandsetClock &clock_;
    EventLoop &loop_;
    QuitSignals &quit_;
    std::unique_ptr<TerminalSession> session_;  // null without a keypad
    Signals signals_;
    Keypad keypad_;
    StatusDisplay display_;
    std::string restore_text_;  // the display's, as the session holds it
    bool finished_ = false;
};

// The key help for the view's combinations, hint by hint: its play and
// exit combinations in keyboard terms, the handset's own keys, Ctrl-C last.
std::vector<std::string> KeyHints(const HandsetView &view);
// The hints on one line, as the plain status gives them.
std::string KeyHelpLine(const HandsetView &view);
// What stands in its place when standard input is no terminal.
extern const char kNoKeypadHelp[];

}  // namespace handset
