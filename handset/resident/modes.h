// Silent mode and the camera application, each set by hand or by the
// handset's own sources, and how the two combine:
//
// - Sources (quiet hours, the desktop's do-not-disturb, a capture device
//   held open) hold the mode on while any of them is on.
// - By hand (the s and c keys, a script's silent and camera lines,
//   --silent and --camera, `zandelorix silent|camera`) sets it at once,
//   whatever the sources say, until one of them next changes.
//
// So turning silent mode off by hand at 23:30 speaks through the quiet
// hours that began at 23:00, until they end (or do-not-disturb changes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "handset/loop/event_loop.h"
#include "handset/resident/quiet_hours.h"
#include "handset/view/view_feed.h"

namespace handset {

class ModeSwitch {
public:
    void SetByHand(bool on) { by_hand_ = on; }
    // What `source` says now; a source not heard yet counts as off. True
    // when it changed, which ends what was set by hand.
    bool SetSource(const std::string &source, bool on);
    // Where `source` stands when the handset starts: no change, so what
    // was set by hand (--silent) holds.
    void StartSource(const std::string &source, bool on);
    bool On() const;
    // "by hand", the sources that hold it on ("quiet hours"), or "".
    std::string Why() const;

private:
    std::optional<bool> by_hand_;
    std::vector<std::pair<std::string, bool>> sources_;
};

// The two switches on the event loop: quiet hours wake it at their start
// and end, and every change reaches the handset as a silent or camera
// event that names its source. The view reads why they stand so here.
class HandsetModes : public InputSource, public HandsetObserver, public ModeReport {
public:
    static constexpr const char *kQuietHours = "quiet hours";

    HandsetModes(std::optional<QuietHours> quiet, bool silent_by_hand, bool camera_by_hand);

    // Where the modes stand at the start of the run.
    void Start(int64_t start_ms);
    bool Silent() const { return silent_.On(); }
    bool Camera() const { return camera_.On(); }
    const ModeSwitch &SilentSwitch() const { return silent_; }
    const ModeSwitch &CameraSwitch() const { return camera_; }
    const std::optional<QuietHours> &Quiet() const { return quiet_; }

    void Attach(EventLoop &loop);
    // New quiet hours (or none) from now on, as a source's change.
    void SetQuietHours(std::optional<QuietHours> quiet, int64_t now_ms);
    // A source of the desktop says the mode should be on or off.
    void SetSilentSource(const std::string &source, bool on);
    void SetCameraSource(const std::string &source, bool on);

    // InputSource: no descriptor, only the next edge of the quiet hours.
    int Fd() const override { return -1; }
    bool OnReadable(int64_t, EventLoop &) override { return true; }
    std::optional<int64_t> Deadline() const override;
    void OnDeadline(int64_t now_ms, EventLoop &loop) override;
    bool Background() const override { return true; }
    // Quiet hours are times of day: after a step, inside them or not anew.
    void OnClockStep(int64_t now_ms, int64_t step_ms) override;

    // HandsetObserver: a silent or camera event without a source was set by hand.
    void OnHandsetEvent(int64_t now_ms, const HandsetEvent &event) override;

    // ModeReport.
    ModeView SilentView() const override { return {silent_.On(), silent_.Why()}; }
    ModeView CameraView() const override { return {camera_.On(), camera_.Why()}; }
    std::optional<std::string> QuietHoursText() const override;

private:
    struct Mode {
        HandsetEvent::Kind kind;
        ModeSwitch &state;
        bool &sent;  // what the handset holds once our events are delivered
    };
    void Change(Mode mode, const std::string &source, bool on);
    void Post(HandsetEvent::Kind kind, bool on, const std::string &source);

    std::optional<QuietHours> quiet_;
    ModeSwitch silent_, camera_;
    bool silent_sent_ = false, camera_sent_ = false;
    std::optional<int64_t> next_edge_;
    EventLoop *loop_ = nullptr;
};

}  // namespace handset
