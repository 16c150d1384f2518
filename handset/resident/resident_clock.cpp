#include "handset/resident/resident_clock.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handset/check/module_view.h"
#include "handset/loop/script.h"
#include "handset/resident/gnome_banners.h"
#include "handset/resident/notifications_watch.h"
#include "handset/services/key_names.h"

namespace handset {

namespace {

int g_signal_pipe = -1;

void OnEndingSignal(int number) {
    unsigned char byte = static_cast<unsigned char>(number);
    ssize_t ignored = write(g_signal_pipe, &byte, 1);
    (void)ignored;
}

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::string Field(const std::string &label, const std::string &value) {
    std::string line = label;
    line.resize(9, ' ');
    return line + value + "\n";
}

std::string ModeText(const ModeSwitch &mode, const char *on, const char *off) {
    std::string why = mode.Why();
    return std::string(mode.On() ? on : off) + (why.empty() ? "" : " (" + why + ")");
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

// SIGTERM, SIGINT and SIGHUP end the run through the loop, so that the
// socket is removed and the reason said.
class ResidentClock::Signals : public InputSource {
public:
    explicit Signals(ResidentClock &owner) : owner_(owner) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        read_fd_ = fds[0];
        write_fd_ = g_signal_pipe = fds[1];
        struct sigaction action {};
        action.sa_handler = OnEndingSignal;
        sigemptyset(&action.sa_mask);
        for (int s : kEndingSignals) sigaction(s, &action, nullptr);
        // A client that leaves before its answer must not end us.
        signal(SIGPIPE, SIG_IGN);
    }
    ~Signals() override {
        for (int s : kEndingSignals) signal(s, SIG_DFL);
        g_signal_pipe = -1;
        if (read_fd_ >= 0) close(read_fd_);
        if (write_fd_ >= 0) close(write_fd_);
    }
    int Fd() const override { return read_fd_; }
    bool OnReadable(int64_t, EventLoop &loop) override {
        unsigned char number = 0;
        if (read(read_fd_, &number, 1) != 1) return true;
        const char *name = sigabbrev_np(number);
        std::string signal = name ? std::string("SIG") + name : "signal " + std::to_string(number);
        if (owner_.end_reason_.empty()) owner_.end_reason_ = signal;
        loop.StopNow("quit: " + signal);
        return true;
    }

private:
    ResidentClock &owner_;
    int read_fd_ = -1;
    int write_fd_ = -1;
};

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

void ResidentClock::Attach(EventLoop &loop, HandsetClock &clock, const std::string &config_text) {
    loop_ = &loop;
    clock_ = &clock;
    view_ = ReadModuleView(config_text);
    modes_.Attach(loop);
    loop.AddObserver(this);
    if (!Resident()) return;
    server_->Attach(loop, clock, *this);
    signals_ = std::make_unique<Signals>(*this);
    loop.AddInput(signals_.get());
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
    std::string why = end_reason_;
    if (why.empty()) {
        why = outcome == LoopOutcome::Unloaded ? "the module unloaded itself"
              : outcome == LoopOutcome::Quit   ? "quit"
                                               : "the run's time is up";
    }
    capture_.reset();
    gnome_dnd_.reset();
    bus_dnd_.reset();
    signals_.reset();
    server_.reset();  // the socket and the lock file go
    Log("ended: " + why);
}

std::string ResidentClock::StatusText(int64_t now_ms) const {
    std::string text = Field("clock", FormatClock(now_ms).substr(0, 8));
    text += Field("silent", ModeText(modes_.SilentSwitch(), "on", "off"));
    text += Field("camera", ModeText(modes_.CameraSwitch(), "open", "closed"));
    if (modes_.Quiet()) text += Field("quiet", modes_.Quiet()->Text());
    const char *module = module_ == Module::Starting ? "starting"
                         : module_ == Module::Resident ? "resident"
                                                       : "unloaded";
    text += Field("module", module);
    if (sounds_) text += Field("audio", DescribeAudio(sounds_->Audio()));
    std::string last = "none";
    if (last_at_) {
        last = FormatClock(*last_at_);
        for (const std::string &piece : last_pieces_) last += " " + piece;
    }
    text += Field("last", last);
    std::optional<int64_t> next;
    if (module_ == Module::Resident) next = NextAnnouncement(view_.auto_play_time, now_ms);
    std::string held = HeldBackReason(view_, modes_.Silent(), modes_.Camera());
    std::string schedule = ScheduleText(view_.auto_play_time);
    text += Field("next", (next ? FormatClock(*next).substr(0, 8) + " (" + schedule + ")"
                                : "none (" + schedule + ")") +
                              (next && !held.empty() ? ", " + held : ""));
    return text;
}

void ResidentClock::OnCommand(const std::string &line,
                              const std::shared_ptr<ControlConnection> &client) {
    ControlCommand command;
    std::string error;
    if (!ParseControlCommand(line, command, error)) return client->Answer(false, error);
    if (command.kind == ControlCommand::Status) {
        return client->Answer(true, StatusText(clock_->Now()));
    }
    if (command.kind == ControlCommand::Quit) {
        Log("control: quit");
        if (end_reason_.empty()) end_reason_ = "quit asked by a control command";
        loop_->RequestQuit();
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

void ResidentClock::OnModuleStarted(int64_t, int32_t) { module_ = Module::Resident; }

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

void ResidentClock::OnAnnouncement(int64_t now_ms, const std::vector<std::string> &pieces) {
    last_at_ = now_ms;
    last_pieces_ = pieces;
}

void ResidentClock::OnHandsetEvent(int64_t, const HandsetEvent &event) {
    if (Resident() && !event.reason.empty()) Log(event.Describe());
}

void ResidentClock::OnUnloaded(int64_t, const Leftovers &) { module_ = Module::Unloaded; }

}  // namespace handset
