#include "handset/terminal/frontend.h"

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "handset/check/voice_pack.h"
#include "handset/services/clock.h"
#include "handset/services/standard_output.h"

namespace handset {

std::vector<std::string> KeyHints(const ModuleView &view) {
    std::string play = DescribeCombinationCodes(view.play_key, view.play_mode);
    std::string exit = DescribeCombinationCodes(view.exit_key, view.exit_mode);
    return {play.empty() ? "no key speaks the time (see handset check)" : play + ": speak",
            exit.empty() ? "no key unloads" : exit + ": unload", "s: silent", "c: camera",
            "Ctrl-C: quit"};
}

std::string KeyHelpLine(const ModuleView &view) {
    std::string line;
    for (const std::string &hint : KeyHints(view)) line += (line.empty() ? "" : "   ") + hint;
    return line;
}

const char kNoKeypadHelp[] = "none: standard input is no terminal";

std::unique_ptr<TerminalFrontEnd> TerminalFrontEnd::StartWithoutKeypad(
    Handset &handset, HandsetClock &clock, EventLoop &loop, const std::string &config_text) {
    std::unique_ptr<TerminalFrontEnd> front(
        new TerminalFrontEnd(handset, clock, loop, nullptr, ReadModuleView(config_text)));
    loop.AddInput(front.get());  // for its deadlines: the next piece that plays
    loop.AddObserver(front.get());
    front->Refresh(clock.Now());
    return front;
}

std::unique_ptr<TerminalFrontEnd> TerminalFrontEnd::Start(Handset &handset, HandsetClock &clock,
                                                          EventLoop &loop,
                                                          const std::string &config_text,
                                                          std::string &error) {
    std::unique_ptr<TerminalSession> session =
        TerminalSession::Begin(STDIN_FILENO, STDOUT_FILENO, error);
    if (!session) return nullptr;
    std::unique_ptr<TerminalFrontEnd> front(new TerminalFrontEnd(
        handset, clock, loop, std::move(session), ReadModuleView(config_text)));
    loop.AddInput(front.get());
    loop.AddInput(&front->signals_);
    loop.AddObserver(front.get());
    front->Refresh(clock.Now());
    return front;
}

TerminalFrontEnd::TerminalFrontEnd(Handset &handset, HandsetClock &clock, EventLoop &loop,
                                   std::unique_ptr<TerminalSession> session, ModuleView view)
    : handset_(handset), clock_(clock), loop_(loop), session_(std::move(session)),
      signals_(*this), view_(std::move(view)), display_(STDOUT_FILENO, session_ != nullptr) {
    silent_ = handset_.Silent();
    camera_ = handset_.CameraOpen();
    state_.silent = silent_;
    state_.camera = camera_;
    state_.volume = loop_.Volume();
    state_.schedule = ScheduleText(view_.auto_play_time);
    state_.key_hints = session_ ? KeyHints(view_) : std::vector<std::string>{kNoKeypadHelp};
}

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
    if (finished_) return;
    finished_ = true;
    DrainHeldKey();
    state_.playing = -1;  // nothing sounds once the handset has gone
    display_.Show(state_);
    display_.Finish();
    if (session_) session_->Restore();
    if (!quit_reason_.empty()) {
        std::printf("%s quit: %s\n", FormatClock(clock_.Now()).c_str(), quit_reason_.c_str());
        FlushStandardOutput();
    }
}

int64_t TerminalFrontEnd::RealNowMs() const {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int TerminalFrontEnd::Fd() const { return session_ ? STDIN_FILENO : -1; }

bool TerminalFrontEnd::OnReadable(int64_t now_ms, EventLoop &) {
    unsigned char buffer[256];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
        Quit("the terminal closed");
        return false;
    }
    int64_t real = RealNowMs();
    std::vector<KeypadEvent> events;
    for (ssize_t i = 0; i < n; ++i) keypad_.Feed(buffer[i], real, events);
    Post(events, now_ms);
    return true;
}

// The keypad keeps real time (key repeat does not speed up with the
// clock); the loop waits in handset time.
std::optional<int64_t> TerminalFrontEnd::Deadline() const {
    std::optional<int64_t> deadline;
    int64_t now = clock_.Now();
    if (std::optional<int64_t> keys = keypad_.Deadline()) {
        int64_t real_left = std::max<int64_t>(0, *keys - RealNowMs());
        deadline = now + static_cast<int64_t>(static_cast<double>(real_left) * clock_.Speed());
    }
    // Wake when the piece sounding now ends, to show the next one.
    if (std::optional<int64_t> end = AnnouncementProgress::NextChange(handset_.sounds(), now)) {
        if (!deadline || *end < *deadline) deadline = end;
    }
    return deadline;
}

void TerminalFrontEnd::OnDeadline(int64_t now_ms, EventLoop &) {
    std::vector<KeypadEvent> events;
    keypad_.Expire(RealNowMs(), events);
    Post(events, now_ms);
    Refresh(now_ms);
}

void TerminalFrontEnd::Post(const std::vector<KeypadEvent> &events, int64_t now_ms) {
    for (const KeypadEvent &e : events) {
        HandsetEvent event;
        event.at_ms = now_ms;
        switch (e.kind) {
            case KeypadEvent::HandsetKey:
                event.kind = HandsetEvent::Key;
                event.key = KeyCode(e.key);
                event.mode = KeyModeCode(e.mode);
                break;
            case KeypadEvent::ToggleSilent:
                event.kind = HandsetEvent::Silent;
                event.on = silent_ = !silent_;
                break;
            case KeypadEvent::ToggleCamera:
                event.kind = HandsetEvent::Camera;
                event.on = camera_ = !camera_;
                break;
            case KeypadEvent::Quit:
                Quit("Ctrl-C");
                return;
        }
        loop_.Post(event);
    }
}

void TerminalFrontEnd::Quit(const std::string &reason) {
    if (!quit_reason_.empty()) return;
    quit_reason_ = reason;
    loop_.StopNow("quit: " + reason);
}

void TerminalFrontEnd::Refresh(int64_t now_ms) {
    state_.now_ms = now_ms;
    progress_.Update(handset_.sounds(), now_ms);
    state_.playing = progress_.Playing();
    bool resident = state_.module == StatusState::Module::Resident;
    state_.next_announcement =
        resident ? NextAnnouncement(view_.auto_play_time, clock_, now_ms) : std::nullopt;
    state_.held_back = HeldBackReason(view_, state_.silent, state_.camera);
    state_.audio = handset_.sounds().Audio();
    display_.Show(state_);
    if (session_) session_->SetRestoreText(display_.RestoreText());
}

void TerminalFrontEnd::OnModuleStarted(int64_t now_ms, int32_t) {
    state_.module = StatusState::Module::Resident;
    Refresh(now_ms);
}

void TerminalFrontEnd::OnKeyDelivered(int64_t now_ms, int32_t key, int32_t mode,
                                      KeyOutcome outcome) {
    state_.previous_key = state_.last_key;
    state_.last_key = StatusState::KeyEvent{now_ms, key, mode, outcome};
    ++state_.key_count;
    Refresh(now_ms);
}

void TerminalFrontEnd::OnAnnouncement(int64_t, const std::vector<std::string> &pieces) {
    progress_.Start(pieces);
    state_.pieces = pieces;
    state_.words = PieceWords(handset_.SoundFilePath(view_.sound_path, ""), pieces);
    state_.playing = -1;
    ++state_.announcement_count;
    // Shown with the key event or the tick that asked for it, which the
    // loop reports next.
}

void TerminalFrontEnd::OnHandsetEvent(int64_t now_ms, const HandsetEvent &event) {
    // A change by quiet hours is where the next toggle starts from.
    if (event.kind == HandsetEvent::Silent) {
        state_.silent = event.on;
        state_.silent_source = event.reason;
        if (!event.reason.empty()) silent_ = event.on;
    }
    if (event.kind == HandsetEvent::Camera) {
        state_.camera = event.on;
        state_.camera_source = event.reason;
        if (!event.reason.empty()) camera_ = event.on;
    }
    Refresh(now_ms);
}

void TerminalFrontEnd::OnClockTick(int64_t now_ms) { Refresh(now_ms); }

void TerminalFrontEnd::OnUnloaded(int64_t now_ms, const Leftovers &) {
    state_.module = StatusState::Module::Unloaded;
    Refresh(now_ms);
}

void TerminalFrontEnd::OnVolumeChanged(int64_t now_ms, int level) {
    state_.volume = level;
    Refresh(now_ms);
}

int TerminalFrontEnd::Signals::Fd() const { return owner_.session_->SignalFd(); }

bool TerminalFrontEnd::Signals::OnReadable(int64_t now_ms, EventLoop &) {
    TerminalSession::Signals got = owner_.session_->ReadSignals();
    if (got.resized) {
        owner_.display_.Resize();
        owner_.session_->SetRestoreText(owner_.display_.RestoreText());
    }
    if (got.quit != 0) {
        const char *name = sigabbrev_np(got.quit);
        owner_.Quit(name ? std::string("SIG") + name : "signal " + std::to_string(got.quit));
    }
    owner_.Refresh(now_ms);
    return true;
}

}  // namespace handset
