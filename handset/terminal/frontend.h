// The handset at a terminal: the keyboard as its keypad and the status
// display, layered on the event loop as an input source and an observer.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "handset/loop/announcement_progress.h"
#include "handset/loop/event_loop.h"
#include "handset/check/module_view.h"
#include "handset/terminal/status_display.h"
#include "handset/terminal/keypad.h"
#include "handset/terminal/session.h"

namespace handset {

class TerminalFrontEnd : public InputSource, public HandsetObserver {
public:
    // Puts the terminal on standard input into raw mode and adds the keypad
    // and the display to `loop`. nullptr, with `error` set, when standard
    // input is no terminal. `config_text` is Zandelorix.ini's text, for the
    // schedule and the key help.
    static std::unique_ptr<TerminalFrontEnd> Start(Handset &handset, HandsetClock &clock,
                                                   EventLoop &loop,
                                                   const std::string &config_text,
                                                   std::string &error);
    // The status alone, as plain lines on standard output, for a run whose
    // standard input is no terminal: no keypad, the terminal left as it is.
    static std::unique_ptr<TerminalFrontEnd> StartWithoutKeypad(Handset &handset,
                                                                HandsetClock &clock,
                                                                EventLoop &loop,
                                                                const std::string &config_text);
    ~TerminalFrontEnd() override;

    // Leaves the status on the screen and the terminal as it was.
    void Finish();
    // Why the loop was told to stop, e.g. "Ctrl-C"; empty if it was not.
    const std::string &QuitReason() const { return quit_reason_; }

    // InputSource: the keyboard (-1 without one).
    int Fd() const override;
    bool OnReadable(int64_t now_ms, EventLoop &loop) override;
    std::optional<int64_t> Deadline() const override;
    void OnDeadline(int64_t now_ms, EventLoop &loop) override;
    bool Background() const override { return session_ == nullptr; }

    // HandsetObserver.
    void OnModuleStarted(int64_t now_ms, int32_t result) override;
    void OnKeyDelivered(int64_t now_ms, int32_t key, int32_t mode,
                        KeyOutcome outcome) override;
    void OnAnnouncement(int64_t now_ms, const std::vector<std::string> &pieces) override;
    void OnHandsetEvent(int64_t now_ms, const HandsetEvent &event) override;
    void OnClockTick(int64_t now_ms) override;
    void OnUnloaded(int64_t now_ms, const Leftovers &left) override;
    void OnVolumeChanged(int64_t now_ms, int level) override;

private:
    // The signal pipe, so that a signal wakes the loop.
    class Signals : public InputSource {
    public:
        explicit Signals(TerminalFrontEnd &owner) : owner_(owner) {}
        int Fd() const override;
        bool OnReadable(int64_t now_ms, EventLoop &loop) override;

    private:
        TerminalFrontEnd &owner_;
    };

    // Without a session there is no keypad and the status is plain lines.
    TerminalFrontEnd(Handset &handset, HandsetClock &clock, EventLoop &loop,
                     std::unique_ptr<TerminalSession> session, ModuleView view);
    void Post(const std::vector<KeypadEvent> &events, int64_t now_ms);
    void Quit(const std::string &reason);
    void Refresh(int64_t now_ms);
    void DrainHeldKey();
    int64_t RealNowMs() const;

    static constexpr int64_t kMaxDrainMs = 2000;

    Handset &handset_;
    HandsetClock &clock_;
    EventLoop &loop_;
    std::unique_ptr<TerminalSession> session_;  // null without a keypad
    Signals signals_;
    ModuleView view_;
    Keypad keypad_;
    StatusDisplay display_;
    StatusState state_;
    bool silent_ = false;  // as the toggles asked, ahead of delivery
    bool camera_ = false;
    AnnouncementProgress progress_;
    std::string quit_reason_;
    bool finished_ = false;
};

// The key help for a configuration, hint by hint: its play and exit
// combinations in keyboard terms, the handset's own keys, Ctrl-C last.
std::vector<std::string> KeyHints(const ModuleView &view);
// The hints on one line, as the plain status gives them.
std::string KeyHelpLine(const ModuleView &view);
// What stands in its place when standard input is no terminal.
extern const char kNoKeypadHelp[];

}  // namespace handset
