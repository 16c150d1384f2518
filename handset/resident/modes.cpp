/*
 * Silent mode and the camera each combine a setting by hand with named sources, and a change of
 * the combined state is posted to the event loop as an event that names its source. Start settles
 * the initial states without posting and must run before Attach, which posts those a source holds
 * on. Later changes go through Change, which compares the new state with the one last sent. Events
 * set by hand arrive in OnHandsetEvent, told from those posted here by their empty reason.
 */
#include "handset/resident/modes.h"

#include <algorithm>

namespace handset {

bool ModeSwitch::SetSource(const std::string &source, bool on) {
    auto it = std::find_if(sources_.begin(), sources_.end(),
                           [&](const auto &entry) { return entry.first == source; });
    // Read before StartSource, which may append to the vector and so invalidate the iterator. A
    // first false from a source not heard before is recorded, but returns false here and leaves
    // the setting by hand alone.
    bool before = it != sources_.end() && it->second;
    StartSource(source, on);
    if (before == on) return false;
    by_hand_.reset();
    return true;
}

void ModeSwitch::StartSource(const std::string &source, bool on) {
    auto it = std::find_if(sources_.begin(), sources_.end(),
                           [&](const auto &entry) { return entry.first == source; });
    if (it == sources_.end()) {
        sources_.emplace_back(source, on);
    } else {
        it->second = on;
    }
}

bool ModeSwitch::On() const {
    if (by_hand_) return *by_hand_;
    return std::any_of(sources_.begin(), sources_.end(),
                       [](const auto &entry) { return entry.second; });
}

std::string ModeSwitch::Why() const {
    if (by_hand_) return "by hand";
    std::string why;
    for (const auto &[source, on] : sources_) {
        if (on) why += (why.empty() ? "" : ", ") + source;
    }
    return why;
}

HandsetModes::HandsetModes(std::optional<QuietHours> quiet, bool silent_by_hand,
                           bool camera_by_hand)
    : quiet_(quiet) {
    if (silent_by_hand) silent_.SetByHand(true);
    if (camera_by_hand) camera_.SetByHand(true);
}

void HandsetModes::Start(int64_t start_ms) {
    if (quiet_) {
        silent_.StartSource(kQuietHours, quiet_->Contains(start_ms));
        next_edge_ = quiet_->NextEdge(start_ms);
    }
    // Recorded as sent, so that the first Change does not post a state that already held at the
    // start.
    silent_sent_ = silent_.On();
    camera_sent_ = camera_.On();
}

void HandsetModes::Attach(EventLoop &loop) {
    loop_ = &loop;
    loop.AddInput(this);
    loop.AddObserver(this);
    // A mode a source holds from the start is said as that source's change,
    // so that the trace and the status name it.
    for (Mode mode : {Mode{HandsetEvent::Silent, silent_, silent_sent_},
                      Mode{HandsetEvent::Camera, camera_, camera_sent_}}) {
        std::string why = mode.state.Why();
        if (mode.state.On() && why != "by hand") Post(mode.kind, true, why);
    }
}

void HandsetModes::Post(HandsetEvent::Kind kind, bool on, const std::string &source) {
    HandsetEvent event;
    event.kind = kind;
    event.on = on;
    event.reason = source;
    loop_->Post(event);
}

void HandsetModes::SetQuietHours(std::optional<QuietHours> quiet, int64_t now_ms) {
    quiet_ = quiet;
    // Without quiet hours there is no edge, so Deadline asks for no wake-up, and the call below
    // turns the source off.
    next_edge_ = quiet_ ? std::optional<int64_t>(quiet_->NextEdge(now_ms)) : std::nullopt;
    Change({HandsetEvent::Silent, silent_, silent_sent_}, kQuietHours,
           quiet_ && quiet_->Contains(now_ms));
}

std::optional<int64_t> HandsetModes::Deadline() const { return next_edge_; }

std::optional<std::string> HandsetModes::QuietHoursText() const {
    if (!quiet_) return std::nullopt;
    return quiet_->Text();
}

void HandsetModes::OnDeadline(int64_t now_ms, EventLoop &) {
    if (!quiet_) return;
    next_edge_ = quiet_->NextEdge(now_ms);
    Change({HandsetEvent::Silent, silent_, silent_sent_}, kQuietHours, quiet_->Contains(now_ms));
}

void HandsetModes::OnClockStep(int64_t now_ms, int64_t) {
    if (loop_ != nullptr) OnDeadline(now_ms, *loop_);
}

void HandsetModes::SetSilentSource(const std::string &source, bool on) {
    Change({HandsetEvent::Silent, silent_, silent_sent_}, source, on);
}

void HandsetModes::SetCameraSource(const std::string &source, bool on) {
    Change({HandsetEvent::Camera, camera_, camera_sent_}, source, on);
}

void HandsetModes::Change(Mode mode, const std::string &source, bool on) {
    // SetSource runs first, since it must record the source and drop the setting by hand even when
    // nothing is posted. With silent turned off by hand at 23:30, sent is false; when the quiet
    // hours end the source goes off, On() is false as well, and no event follows.
    if (!mode.state.SetSource(source, on) || mode.state.On() == mode.sent) return;
    mode.sent = mode.state.On();
    if (loop_ != nullptr) Post(mode.kind, mode.sent, source);
}

void HandsetModes::OnHandsetEvent(int64_t, const HandsetEvent &event) {
    if (!event.reason.empty()) return;  // one of ours
    if (event.kind == HandsetEvent::Silent) {
        silent_.SetByHand(event.on);
        silent_sent_ = event.on;
    } else if (event.kind == HandsetEvent::Camera) {
        camera_.SetByHand(event.on);
        camera_sent_ = event.on;
    }
}

}  // namespace handset
