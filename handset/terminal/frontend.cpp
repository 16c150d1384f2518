/*
 * Connects a terminal to the handset both ways: bytes from standard input pass through the keypad
 * and are posted to the event loop, and view changes are drawn on the status display. Key timing
 * runs on the monotonic clock while the loop runs in handset time, so Deadline converts between
 * them and posted events carry the loop's time. With a session, the text that would restore the
 * screen is kept in step with the display. Finish takes it all down in a fixed order, and the
 * destructor calls it as well.
 */
#include "handset/terminal/frontend.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "handset/keypad/keys.h"

namespace handset {

namespace {

// The keypad keeps real time: key repeat does not speed up with the clock.
int64_t RealNowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

std::vector<std::string> KeyHints(const HandsetView &view) {
    std::string play = DescribeCombinationCodes(view.play_key, view.play_mode);
    std::string exit = DescribeCombinationCodes(view.exit_key, view.exit_mode);
    // An empty description means the combination has no keyboard equivalent, so the hint says that
    // instead of naming a key.
    return {play.empty() ? "no key speaks the time (see handset check)" : play + ": speak",
            exit.empty() ? "no key unloads" : exit + ": unload", "s: silent", "c: camera",
            "Ctrl-C: quit"};
}

std::string KeyHelpLine(const HandsetView &view) {
    std::string line;
    for (const std::string &hint : KeyHints(view)) line += (line.empty() ? "" : "   ") + hint;
    return line;
}

const char kNoKeypadHelp[] = "none: standard input is no terminal";

std::unique_ptr<TerminalFrontEnd> TerminalFrontEnd::StartWithoutKeypad(ViewFeed &view,
                                                                       HandsetClock &clock,
                                                                       EventLoop &loop,
                                                                       QuitSignals &quit) {
    std::unique_ptr<TerminalFrontEnd> front(new TerminalFrontEnd(view, clock, loop, quit, nullptr));
    view.AddListener(front.get());
    return front;
}

std::unique_ptr<TerminalFrontEnd> TerminalFrontEnd::Start(ViewFeed &view, HandsetClock &clock,
                                                          EventLoop &loop, QuitSignals &quit,
                                                          std::string &error) {
    std::unique_ptr<TerminalSession> session =
        TerminalSession::Begin(STDIN_FILENO, STDOUT_FILENO, error);
    if (!session) return nullptr;
    std::unique_ptr<TerminalFrontEnd> front(
        new TerminalFrontEnd(view, clock, loop, quit, std::move(session)));
    // Registration waits until the session has begun, so a failed start leaves nothing behind in
    // the loop or the feed. Only this path adds signals_, whose methods use session_ without a
    // null check.
    loop.AddInput(front.get());
    loop.AddInput(&front->signals_);
    view.AddListener(front.get());
    return front;
}

// The initialisers of display_ must test session_, not the parameter, which is null after the
// move. This relies on session_ being declared before display_ in the class, since members are
// initialised in declaration order.
TerminalFrontEnd::TerminalFrontEnd(ViewFeed &view, HandsetClock &clock, EventLoop &loop,
                                   QuitSignals &quit, std::unique_ptr<TerminalSession> session)
    : view_(view),
      clock_(clock),
      loop_(loop),
      quit_(quit),
      session_(std::move(session)),
      signals_(*this),
      display_(STDOUT_FILENO,
               session_ ? KeyHints(view.View()) : std::vector<std::string>{kNoKeypadHelp},
               session_ != nullptr) {}

TerminalFrontEnd::~TerminalFrontEnd() { Finish(); }

// A key still held when the handset ends (Esc, the exit combination) goes
// on repeating: its repeats are read and dropped until it comes up, or for
// kMaxDrainMs at most, so that they do not reach the shell.
void TerminalFrontEnd::DrainHeldKey() {
    int64_t give_up = RealNowMs() + kMaxDrainMs;
    std::vector<KeypadEvent> dropped;
    while (session_ && keypad_.KeyHeld()) {
        int64_t now = RealNowMs();
        if (now >= give_up) return;
        // Waits no longer than the keypad's own deadline, because a key counts as up only once
        // Expire finds that its repeats have stopped. A poll that fails, for instance interrupted
        // by a signal, leaves n at 0 and the loop goes round again.
        int64_t until = std::min(give_up, keypad_.Deadline().value_or(give_up));
        pollfd input{STDIN_FILENO, POLLIN, 0};
        int ready = poll(&input, 1, static_cast<int>(std::max<int64_t>(0, until - now)));
        unsigned char buffer[256];
        ssize_t n = ready > 0 ? read(STDIN_FILENO, buffer, sizeof buffer) : 0;
        if (ready > 0 && n <= 0) return;  // the terminal has gone
        for (ssize_t i = 0; i < n; ++i) keypad_.Feed(buffer[i], RealNowMs(), dropped);
        keypad_.Expire(RealNowMs(), dropped);
    }
}

void TerminalFrontEnd::Finish() {
    // Makes a second call harmless, such as the destructor's after an explicit Finish.
    if (finished_) return;
    finished_ = true;
    // The held key is drained first, while the session still has the terminal; restoring earlier
    // would let the repeats through to the shell. The display finishes before the terminal
    // settings go back.
    DrainHeldKey();
    display_.Finish();
    if (session_) session_->Restore();
}

int TerminalFrontEnd::Fd() const { return session_ ? STDIN_FILENO : -1; }

bool TerminalFrontEnd::OnReadable(int64_t now_ms, EventLoop &) {
    unsigned char buffer[256];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    // An interrupted or empty read is no end of input, so the source stays in the loop.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
        quit_.Ask("the terminal closed");
        return false;
    }
    // One real time serves the whole buffer, so bytes read together are decoded as having arrived
    // together.
    int64_t real = RealNowMs();
    std::vector<KeypadEvent> events;
    for (ssize_t i = 0; i < n; ++i) keypad_.Feed(buffer[i], real, events);
    Post(events, now_ms);
    return true;
}

// The loop waits in handset time.
std::optional<int64_t> TerminalFrontEnd::Deadline() const {
    std::optional<int64_t> keys = keypad_.Deadline();
    if (!keys) return std::nullopt;
    // The keypad's deadline is in real time; what is left of it is scaled by the clock's speed.
    // With 50 ms left at speed 2, the loop is told 100 ms of handset time from now. An overdue
    // deadline counts as 0 left.
    int64_t real_left = std::max<int64_t>(0, *keys - RealNowMs());
    return clock_.Now() + static_cast<int64_t>(static_cast<double>(real_left) * clock_.Speed());
}

void TerminalFrontEnd::OnDeadline(int64_t now_ms, EventLoop &) {
    std::vector<KeypadEvent> events;
    // The keypad is asked with real time, not now_ms, since its deadlines were set from RealNowMs.
    keypad_.Expire(RealNowMs(), events);
    Post(events, now_ms);
}

void TerminalFrontEnd::Post(const std::vector<KeypadEvent> &events, int64_t now_ms) {
    for (const KeypadEvent &e : events) {
        switch (e.kind) {
            case KeypadEvent::HandsetKey: {
                HandsetEvent event;
                event.at_ms = now_ms;
                event.key = KeyCode(e.key);
                event.mode = KeyModeCode(e.mode);
                loop_.Post(event);
                break;
            }
            case KeypadEvent::ToggleSilent:
                loop_.Post(view_.Toggle(HandsetEvent::Silent, now_ms));
                break;
            case KeypadEvent::ToggleCamera:
                loop_.Post(view_.Toggle(HandsetEvent::Camera, now_ms));
                break;
            // Quitting leaves the rest of the batch unposted.
            case KeypadEvent::Quit: quit_.Ask("Ctrl-C"); return;
        }
    }
}

// What the session writes if the handset ends without Finish; it changes
// only when the area is set up or given up.
void TerminalFrontEnd::KeepRestoreText() {
    if (!session_ || display_.RestoreText() == restore_text_) return;
    restore_text_ = display_.RestoreText();
    session_->SetRestoreText(restore_text_);
}

void TerminalFrontEnd::OnViewChanged(const HandsetView &view, unsigned parts) {
    if (session_ && (parts & view_part::kConfiguration) != 0) display_.SetKeyHints(KeyHints(view));
    display_.Show(view, parts);
    // A change of the clock alone, the frequent case, skips the check; a change that includes
    // other parts makes it.
    if (parts != view_part::kClock) KeepRestoreText();
}

int TerminalFrontEnd::Signals::Fd() const { return owner_.session_->SignalFd(); }

bool TerminalFrontEnd::Signals::OnReadable(int64_t, EventLoop &) {
    if (owner_.session_->ReadSignals()) {
        // A resize may set up or give up the status area, so the session's restore text is brought
        // up to date straight after.
        owner_.display_.Resize(owner_.view_.View());
        owner_.KeepRestoreText();
    }
    return true;
}

}  // namespace handset
