/*
 * Gathers what the event loop reports into one HandsetView and tells the listeners which parts
 * differ. The callbacks write their fields and set bits in changed_ without calling a listener.
 * Update then reads the state that has to be polled, such as audio, sounds and schedule, and hands
 * the collected bits to the listeners in one call each. Silent mode and camera come from the
 * events themselves, or from a ModeReport once one is set.
 */
#include "handset/view/view_feed.h"

#include <utility>

#include "handset/check/voice_pack.h"
#include "handset/services/clock.h"

namespace handset {

namespace {

// A mode changed by `event`, as it is told without the modes' account.
ModeView ModeOfEvent(const HandsetEvent &event) {
    return {event.on, event.reason.empty() ? "by hand" : event.reason};
}

// Marks the part only on a difference, so a value read again at each update tells nothing when it
// stays the same.
template <typename T>
void Set(T &field, T value, unsigned part, unsigned &changed) {
    if (field == value) return;
    field = std::move(value);
    changed |= part;
}

}  // namespace

ViewFeed::ViewFeed(Handset &handset, const HandsetClock &clock, const std::string &config_text,
                   std::string module_name)
    : handset_(handset), clock_(clock) {
    view_.module_name = std::move(module_name);
    // The asked values start from the handset's own state, so the first Toggle turns a mode the
    // other way.
    view_.silent.on = asked_silent_ = handset_.Silent();
    view_.camera.on = asked_camera_ = handset_.CameraOpen();
    ReadConfiguration(config_text);
    // Needs both config_ and the modes, so it comes after they are filled in.
    view_.held_back = HeldBackReason(config_, view_.silent.on, view_.camera.on);
}

void ViewFeed::ReadConfiguration(const std::string &config_text) {
    config_ = ReadModuleView(config_text);
    view_.schedule = ScheduleText(config_.auto_play_time);
    view_.play_key = config_.play_key;
    view_.play_mode = config_.play_mode;
    view_.exit_key = config_.exit_key;
    view_.exit_mode = config_.exit_mode;
    // The next time itself is worked out by the following Update, which has the current time.
    changed_ |= view_part::kConfiguration | view_part::kNext;
}

void ViewFeed::SetModeReport(const ModeReport *report) {
    report_ = report;
    // Makes the next Update read the report without waiting for a mode event.
    modes_changed_ = true;
}

void ViewFeed::Attach(EventLoop &loop) {
    view_.volume = loop.Volume();
    loop.AddObserver(this);
    loop.AddInput(this);
}

HandsetEvent ViewFeed::Toggle(HandsetEvent::Kind kind, int64_t now_ms) {
    bool &asked = kind == HandsetEvent::Silent ? asked_silent_ : asked_camera_;
    HandsetEvent event;
    event.kind = kind;
    event.at_ms = now_ms;
    // The asked value flips here, before the event is delivered; view_ keeps the old mode until
    // OnHandsetEvent.
    event.on = asked = !asked;
    return event;
}

void ViewFeed::ReadModes() {
    if (!modes_changed_ || report_ == nullptr) return;
    modes_changed_ = false;
    Set(view_.silent, report_->SilentView(), view_part::kModes, changed_);
    Set(view_.camera, report_->CameraView(), view_part::kModes, changed_);
    Set(view_.quiet_hours, report_->QuietHoursText(), view_part::kModes, changed_);
}

// The schedule is the module's: nothing is next once it has gone.
void ViewFeed::FollowSchedule(int64_t now_ms) {
    std::optional<int64_t> next;
    if (view_.module == ModuleState::Resident) {
        next = NextAnnouncement(config_.auto_play_time, clock_, now_ms);
    }
    Set(view_.next_ms, next, view_part::kNext, changed_);
    Set(view_.held_back, HeldBackReason(config_, view_.silent.on, view_.camera.on),
        view_part::kNext, changed_);
}

void ViewFeed::FollowSounds(int64_t now_ms) {
    progress_.Update(handset_.sounds(), now_ms);
    Set(view_.playing, progress_.Playing(), view_part::kSpeech, changed_);
    Set(view_.sounding, !handset_.sounds().IsDrained(now_ms), view_part::kSpeech, changed_);
}

void ViewFeed::Update(int64_t now_ms) {
    // Compares whole seconds, so 1999 to 2000 sets the bit and 2000 to 2999 does not. It must run
    // before now_ms is overwritten.
    if (now_ms / kMsPerSecond != view_.now_ms / kMsPerSecond) changed_ |= view_part::kClock;
    view_.now_ms = now_ms;
    // Comes before FollowSchedule, which derives held_back from the modes read here.
    ReadModes();
    Set(view_.audio, handset_.sounds().Audio(), view_part::kAudio, changed_);
    FollowSounds(now_ms);
    FollowSchedule(now_ms);
    if (changed_ == 0) return;
    // The bits are copied and cleared before the listeners run, so a change marked during a call
    // waits for the next update and is not lost.
    unsigned parts = changed_;
    changed_ = 0;
    for (ViewListener *listener : listeners_) listener->OnViewChanged(view_, parts);
}

std::optional<int64_t> ViewFeed::Deadline() const {
    return AnnouncementProgress::NextChange(handset_.sounds(), view_.now_ms);
}

void ViewFeed::OnModuleStarted(int64_t, int32_t) {
    view_.module = ModuleState::Resident;
    changed_ |= view_part::kModule;
}

void ViewFeed::OnKeyDelivered(int64_t now_ms, int32_t key, int32_t mode, KeyOutcome outcome) {
    view_.keys.push_front({now_ms, key, mode, outcome});
    // The newest event is at the front, so a seventh pushes out the oldest.
    if (view_.keys.size() > kKeyHistory) view_.keys.pop_back();
    ++view_.key_events;
    changed_ |= view_part::kKeys;
    // The exit combination is delivered, the module leaves, and then the
    // loop says what became of the key.
    if (view_.module == ModuleState::Unloaded && view_.left_on.empty()) {
        // Written only while empty, so a later key cannot replace the one the module left on.
        view_.left_on = KeyEventText(key, mode);
        changed_ |= view_part::kModule;
    }
}

void ViewFeed::OnAnnouncement(int64_t now_ms, const std::vector<std::string> &pieces) {
    progress_.Start(pieces);
    view_.said_at_ms = now_ms;
    view_.pieces = pieces;
    view_.words = PieceWords(handset_.SoundFilePath(config_.sound_path, ""), pieces);
    // No piece is marked until FollowSounds reads the progress at the next update.
    view_.playing = -1;
    ++view_.announcements;
    changed_ |= view_part::kSpeech;
}

void ViewFeed::OnHandsetEvent(int64_t, const HandsetEvent &event) {
    if (event.kind == HandsetEvent::Reload) modes_changed_ = true;  // quiet hours, maybe
    if (event.kind != HandsetEvent::Silent && event.kind != HandsetEvent::Camera) return;
    // The asked value follows delivered events too, so a mode changed by another source is where
    // the next Toggle starts.
    bool silent = event.kind == HandsetEvent::Silent;
    (silent ? asked_silent_ : asked_camera_) = event.on;
    if (report_ != nullptr) {
        // Read once the wake is over, when the modes have taken the event.
        modes_changed_ = true;
        return;
    }
    // ModeView compares the reason as well, so the same state with a new reason is still told.
    Set(silent ? view_.silent : view_.camera, ModeOfEvent(event), view_part::kModes, changed_);
}

void ViewFeed::OnUnloaded(int64_t now_ms, const Leftovers &left) {
    // The next FollowSchedule finds the module not resident and clears next_ms.
    view_.module = ModuleState::Unloaded;
    view_.unloaded_ms = now_ms;
    view_.left_behind = left.Describe();
    changed_ |= view_part::kModule;
}

// The module is loaded anew for the new configuration: it starts again.
void ViewFeed::OnModuleReloaded(int64_t, const std::string &config_text) {
    ReadConfiguration(config_text);
    view_.module = ModuleState::Starting;
    // Emptied so that OnKeyDelivered can record the key of the next unload.
    view_.left_on.clear();
    view_.left_behind.clear();
    changed_ |= view_part::kModule;
}

void ViewFeed::OnVolumeChanged(int64_t, int level) {
    view_.volume = level;
    changed_ |= view_part::kVolume;
}

}  // namespace handset
