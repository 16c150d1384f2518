// The handset as a resident clock: what a run has beyond the terminal.
//
// Every run: silent mode and the camera as set by hand and by quiet hours
// (modes.h). In resident mode (started without a terminal, as a service,
// or with --resident) also: the control socket with its commands, silent
// mode following the desktop's do-not-disturb, the camera following the
// capture devices, the quit signals (quit_signals.h) and every other ending
// signal ending the run cleanly, SIGHUP reading the configuration folder's
// files again (ending it, as a hang-up, where the clock has a controlling
// terminal), and a log on standard error for the journal. What `status`
// says is the handset's view (handset/view).
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handset/loop/event_loop.h"
#include "handset/loop/quit_signals.h"
#include "handset/resident/capture_devices.h"
#include "handset/resident/control_socket.h"
#include "handset/resident/modes.h"
#include "handset/resident/quiet_hours.h"
#include "handset/resident/resident_options.h"
#include "handset/view/view_feed.h"

namespace handset {

class NotificationsWatch;
class GnomeBannersWatch;

// A control command: "status", "quit", "hold" (silent mode held on for
// as long as the connection stays, by another handset of the user's), or
// an event as a script gives it without its time ("key PLAY SHORT_PRESS",
// "silent on", "camera off", "reload").
struct ControlCommand {
    enum Kind { Status, Quit, Hold, Event } kind = Status;
    HandsetEvent event;
};
// False, with `error` saying what is wrong, for anything else.
bool ParseControlCommand(const std::string &line, ControlCommand &command, std::string &error);

// The answer to `status`: the view's clock, modes, quiet hours, module,
// audio and announcements, a field a line.
std::string StatusText(const HandsetView &view);

// The source names that silent and camera events carry.
constexpr char kBusDnd[] = "do-not-disturb";
constexpr char kGnomeDnd[] = "GNOME do-not-disturb";
constexpr char kCaptureDevice[] = "capture device";

class ResidentClock : public ControlCommands, public HandsetObserver {
public:
    ResidentClock(ResidentOptions options, bool silent, bool camera);
    ~ResidentClock() override;

    // The modes at the start of the run, for the handset's settings.
    void Start(int64_t start_ms) { modes_.Start(start_ms); }
    bool Silent() const { return modes_.Silent(); }
    bool Camera() const { return modes_.Camera(); }

    // Resident mode: takes the lock and listens on the control socket.
    // False with `error` ("already running (pid N)").
    bool Listen(std::string &error);
    bool Resident() const { return server_ != nullptr; }

    // Joins the loop and gives `view` the modes' account; in resident mode
    // also the desktop's sources and the ending signals. `status` answers
    // with what the view shows; the quit signals come through `quit`.
    void Attach(EventLoop &loop, HandsetClock &clock, ViewFeed &view, QuitSignals &quit);
    // In resident mode: the socket removed, one line saying why it ended.
    void Finish(LoopOutcome outcome);
    // When a signal sent to end the process (not SIGTERM, SIGINT or SIGHUP)
    // ended the run: that signal's own course, at the very end, once what
    // the run wrote is written.
    void RaiseEndingSignal();

    // A run a person listens to while the resident clock of this runtime
    // folder runs: that one is held in silent mode until this run ends (as
    // the connection that holds it closes, also on a crash), so the time is
    // not said twice; it says so in one line.
    void HoldTheResidentOne();

    // Settings read again: quiet hours and the desktop's sources as
    // `options` says from now on.
    void Reconfigure(const ResidentOptions &options, int64_t now_ms);
    // A reload event was done: the clients that asked for it are told how
    // it went, and the log says it.
    void ReloadDone(bool ok, const std::string &report);
    void Log(const std::string &text) const;

    // ControlCommands.
    void OnCommand(const std::string &line,
                   const std::shared_ptr<ControlConnection> &client) override;

    // HandsetObserver.
    void OnKeyDelivered(int64_t now_ms, int32_t key, int32_t mode, KeyOutcome outcome) override;
    void OnHandsetEvent(int64_t now_ms, const HandsetEvent &event) override;

private:
    class Signals;
    // A quit signal the resident clock takes otherwise: SIGHUP without a
    // controlling terminal reads the settings again.
    bool TakesSignal(int number);
    void StartDesktopSources();
    void FollowBusDnd(bool on);
    void FollowGnomeDnd(bool on);
    void WatchCaptureDevices(bool on);

    ResidentOptions options_;
    HandsetModes modes_;
    std::unique_ptr<ControlServer> server_;
    std::unique_ptr<Signals> signals_;
    std::unique_ptr<NotificationsWatch> bus_dnd_;
    std::unique_ptr<GnomeBannersWatch> gnome_dnd_;
    std::unique_ptr<CaptureDeviceWatch> capture_;
    EventLoop *loop_ = nullptr;
    HandsetClock *clock_ = nullptr;
    ViewFeed *view_ = nullptr;
    QuitSignals *quit_ = nullptr;

    struct WaitingKey {
        std::weak_ptr<ControlConnection> client;
        int32_t key, mode;
    };
    std::deque<WaitingKey> waiting_keys_;  // answered once delivered
    std::vector<std::weak_ptr<ControlConnection>> waiting_reloads_;
    std::unique_ptr<ControlClient> hold_;  // HoldTheResidentOne's
};

}  // namespace handset
