// Keeps the handset's view (handset_view.h) up to date as the event loop
// delivers: the module started or unloaded, key events and what became of
// them, announcements and the piece sounding, silent mode and the camera,
// the volume; and at the end of every wake of the loop the clock, the next
// scheduled announcement and why it would be held back. Then it tells each
// front end once which parts changed, so that nothing is drawn that did
// not change. Zandelorix.ini read again (the module loaded anew) changes
// the combinations and the schedule.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "handset/check/module_view.h"
#include "handset/loop/announcement_progress.h"
#include "handset/loop/event_loop.h"
#include "handset/view/handset_view.h"

namespace handset {

// Where silent mode and the camera stand and why, as the handset's modes
// hold them by hand and by their sources, and the quiet hours.
class ModeReport {
public:
    virtual ~ModeReport() = default;
    virtual ModeView SilentView() const = 0;
    virtual ModeView CameraView() const = 0;
    virtual std::optional<std::string> QuietHoursText() const = 0;
};

class ViewFeed : public HandsetObserver, public InputSource {
public:
    // `config_text` is Zandelorix.ini's text, for the schedule, the checks
    // that hold announcements back and the combinations; `clock` the
    // handset's, whose local time's rules the schedule follows.
    ViewFeed(Handset &handset, const HandsetClock &clock, const std::string &config_text,
             std::string module_name);

    // The modes' own account of why they stand so; without one, a mode
    // changed without a source counts as set by hand.
    void SetModeReport(const ModeReport *report);
    // Joins the loop, as an observer and for the end of the piece sounding.
    void Attach(EventLoop &loop);
    void AddListener(ViewListener *listener) { listeners_.push_back(listener); }

    const HandsetView &View() const { return view_; }
    // What the module makes of the configuration it runs with.
    const ModuleView &Configuration() const { return config_; }
    // The event that turns silent mode (or the camera) the other way from
    // where it stands, or was last asked to stand by a toggle not yet
    // delivered.
    HandsetEvent Toggle(HandsetEvent::Kind kind, int64_t now_ms);
    // Looks at the clock, the sound queue and the schedule at `now_ms` and
    // tells the listeners what changed since they were last told. The loop
    // has it done at the end of every wake; after the loop has ended, the
    // front end that stays calls it.
    void Update(int64_t now_ms);

    // HandsetObserver.
    void OnModuleStarted(int64_t now_ms, int32_t result) override;
    void OnKeyDelivered(int64_t now_ms, int32_t key, int32_t mode, KeyOutcome outcome) override;
    void OnAnnouncement(int64_t now_ms, const std::vector<std::string> &pieces) override;
    void OnHandsetEvent(int64_t now_ms, const HandsetEvent &event) override;
    void OnClockTick(int64_t now_ms) override { Update(now_ms); }
    void OnUnloaded(int64_t now_ms, const Leftovers &left) override;
    void OnVolumeChanged(int64_t now_ms, int level) override;
    void OnModuleReloaded(int64_t now_ms, const std::string &config_text) override;

    // InputSource: no descriptor; wakes the loop when the piece sounding
    // ends, to mark the next.
    int Fd() const override { return -1; }
    bool OnReadable(int64_t, EventLoop &) override { return true; }
    std::optional<int64_t> Deadline() const override;
    bool Background() const override { return true; }

private:
    void ReadConfiguration(const std::string &config_text);
    void ReadModes();
    void FollowSchedule(int64_t now_ms);
    void FollowSounds(int64_t now_ms);

    Handset &handset_;
    const HandsetClock &clock_;
    ModuleView config_;
    const ModeReport *report_ = nullptr;
    std::vector<ViewListener *> listeners_;
    HandsetView view_;
    AnnouncementProgress progress_;
    unsigned changed_ = view_part::kAll;  // not told yet
    bool modes_changed_ = false;          // a report to read again
    bool asked_silent_ = false, asked_camera_ = false;
};

}  // namespace handset
