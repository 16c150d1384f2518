#include "handset/resident/resident_clock.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handset/loop/script.h"
#include "handset/resident/gnome_banners.h"
#include "handset/resident/notifications_watch.h"
#include "handset/services/key_names.h"

namespace handset {

namespace {

std::string Field(const std::string &label, const std::string &value) {
    std::string line = label;
    line.resize(9, ' ');
    return line + value + "\n";
}

bool DesktopKeepsGnomeSettings() {
    const char *backend = std::getenv("GSETTINGS_BACKEND");
    const char *desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return (backend != nullptr && backend[0] != '\0') ||
           (desktop != nullptr && std::strstr(desktop, "GNOME") != nullptr);
}

}  // namespace

bool ParseControlCommand(const std::string &line, ControlCommand &command, std::string &error) {
    std::vector<std::string_view> words = Words(line);
    std::string first = words.empty() ? "" : std::string(words[0]);
    if (first == "status" || first == "quit") {
        command.kind = first == "status" ? ControlCommand::Status : ControlCommand::Quit;
        if (words.size() == 1) return true;
        error = first + " takes nothing after it";
        return false;
    }
    if (first != "key" && first != "silent" && first != "camera") {
        error = "unknown command \"" + first +
                "\" (expected status, key KEY MODE, silent on|off, camera on|off or quit)";
        return false;
    }
    // The script's own rules for an event, without its time.
    Script script;
    if (!ParseScript("00:00:00 " + line, "control", script, error)) {
        error = error.substr(error.find(": ") + 2);  // no file and line to name
        return false;
    }
    command.kind = ControlCommand::Event;
    command.event = script.events.front();
    return true;
}

ResidentClock::ResidentClock(ResidentOptions options, bool silent, bool camera)
    : options_(std::move(options)), modes_(options_.quiet_hours, silent, camera) {}

ResidentClock::~ResidentClock() = default;

void ResidentClock::Log(const std::string &text) const {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
}

bool ResidentClock::Listen(std::string &error) {
    ControlPaths paths;
    if (!ControlPathsFromEnvironment(paths, error)) return false;
    server_ = ControlServer::Open(paths, [this](const std::string &text) { Log(text); }, error);
    if (!server_) return false;
    Log("resident, listening on " + paths.socket + " (pid " + std::to_string(getpid()) + ")");
    return true;
}

void ResidentClock::Attach(EventLoop &loop, HandsetClock &clock, ViewFeed &view,
                           QuitSignals &quit) {
    loop_ = &loop;
    clock_ = &clock;
    view_ = &view;
    quit_ = &quit;
    modes_.Attach(loop);
    view.SetModeReport(&modes_);
    loop.AddObserver(this);
    if (!Resident()) return;
    // A client that leaves before its answer must not end us.
    signal(SIGPIPE, SIG_IGN);
    server_->Attach(loop, clock, *this);
    StartDesktopSources();
}

void ResidentClock::StartDesktopSources() {
    std::string error;
    if (options_.follow_bus_dnd) {
        bus_dnd_ = NotificationsWatch::Connect(
            [this](bool inhibited) { modes_.SetSilentSource(kBusDnd, inhibited); },
            [this](const std::string &text) { Log(text); }, error);
        if (bus_dnd_) {
            loop_->AddInput(bus_dnd_.get());
        } else {
            Log("do-not-disturb on the session bus is not followed: " + error);
        }
    }
    if (options_.follow_gnome_dnd && DesktopKeepsGnomeSettings()) {
        gnome_dnd_ = GnomeBannersWatch::Open(
            [this](bool off) { modes_.SetSilentSource(kGnomeDnd, off); }, error);
        if (gnome_dnd_) {
            loop_->AddObserver(gnome_dnd_.get());
        } else {
            Log("GNOME's do-not-disturb is not followed: " + error);
        }
    }
    if (options_.watch_capture_devices) {
        capture_ = std::make_unique<CaptureDeviceWatch>(
            options_.capture_devices, *clock_, [this](bool held, const std::string &holder) {
                if (held) Log("capture device held open by " + holder);
                modes_.SetCameraSource(kCaptureDevice, held);
            });
        loop_->AddInput(capture_.get());
    }
}

void ResidentClock::Finish(LoopOutcome outcome) {
    if (!Resident()) return;
    std::string why = quit_->Reason();
    if (why.empty()) {
        why = outcome == LoopOutcome::Unloaded ? "the module unloaded itself"
              : outcome == LoopOutcome::Quit   ? "quit"
                                               : "the run's time is up";
    }
    capture_.reset();
    gnome_dnd_.reset();
    bus_dnd_.reset();
    server_.reset();  // the socket and the lock file go
    Log("ended: " + why);
}

std::string StatusText(const HandsetView &view) {
    std::string text = Field("clock", ClockSeconds(view.now_ms));
    text += Field("silent", ModeText(view.silent, "on", "off"));
    text += Field("camera", ModeText(view.camera, "open", "closed"));
    if (view.quiet_hours) text += Field("quiet", *view.quiet_hours);
    text += Field("module", ModuleWord(view.module));
    std::string last = "none";
    if (view.said_at_ms) {
        last = FormatClock(*view.said_at_ms);
        for (const std::string &piece : view.pieces) last += " " + piece;
    }
    text += Field("last", last);
    const std::string &held = view.held_back;
    text += Field("next", (view.next_ms ? ClockSeconds(*view.next_ms) + " (" + view.schedule + ")"
                                        : "none (" + view.schedule + ")") +
                              (view.next_ms && !held.empty() ? ", " + held : ""));
    return text;
}

void ResidentClock::OnCommand(const std::string &line,
                              const std::shared_ptr<ControlConnection> &client) {
    ControlCommand command;
    std::string error;
    if (!ParseControlCommand(line, command, error)) return client->Answer(false, error);
    if (command.kind == ControlCommand::Status) {
        // The clock as it reads now, between the loop's wakes.
        view_->Update(clock_->Now());
        return client->Answer(true, StatusText(view_->View()));
    }
    if (command.kind == ControlCommand::Quit) {
        Log("control: quit");
        quit_->Ask("quit asked by a control command", false);
        return client->Answer(true, "quitting once the sound queue has drained\n");
    }
    HandsetEvent event = command.event;
    event.at_ms = clock_->Now();
    Log("control: " + event.Describe());
    loop_->Post(event);
    if (event.kind == HandsetEvent::Key) {
        waiting_keys_.push_back({client, event.key, event.mode});
    } else {
        client->Answer(true, event.Describe() + "\n");
    }
}

void ResidentClock::OnKeyDelivered(int64_t, int32_t key, int32_t mode, KeyOutcome outcome) {
    // Keys are delivered in the order they were posted; one from a script
    // between them matches none.
    for (auto it = waiting_keys_.begin(); it != waiting_keys_.end(); ++it) {
        if (it->key != key || it->mode != mode) continue;
        std::shared_ptr<ControlConnection> client = it->client.lock();
        waiting_keys_.erase(it);
        if (client) {
            client->Answer(true, "key " + DescribeKey(key) + " " + DescribeMode(mode) + ": " +
                                     DescribeOutcome(outcome) + "\n");
        }
        return;
    }
}

void ResidentClock::OnHandsetEvent(int64_t, const HandsetEvent &event) {
    if (Resident() && !event.reason.empty()) Log(event.Describe());
}

}  // namespace handset
