#include "handset/resident/resident_clock.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handset/loop/ending_signals.h"
#include "handset/loop/script.h"
#include "handset/resident/gnome_banners.h"
#include "handset/resident/notifications_watch.h"
#include "handset/services/handset.h"
#include "handset/services/key_names.h"
#include "handset/services/text_services.h"

namespace handset {

namespace {

// What each fault signal did before, given back at the end and handed on
// by the handler.
struct sigaction g_before[NSIG];
bool g_caught[NSIG];

// A fault cannot wait for the loop: the socket goes now, then the fault
// takes its course (a crash report).
void OnFaultSignal(int number) {
    ControlServer::RemoveFilesNow();
    sigaction(number, &g_before[number], nullptr);
    raise(number);
}

void Catch(int number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, &g_before[number]);
    g_caught[number] = true;
}

// SIGHUP means the terminal hung up where there is one; a service has
// none, and for it SIGHUP means: read the settings again.
bool HasControllingTerminal() {
    int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return false;
    close(tty);
    return true;
}

std::string Field(const std::string &label, const std::string &value) {
    std::string line = label;
    line.resize(9, ' ');
    return line + value + "\n";
}

// What silent mode holds back with this configuration, for a handset that
// holds the clock in it.
std::string SilentModeHoldsBack(const ModuleView &view) {
    bool schedule = view.check_no_sound_auto_play == 1, key = view.check_no_sound == 1;
    if (schedule && key) return "so it says nothing meanwhile";
    if (schedule) {
        return "so its schedule is held back, not its play combination ([CheckNoSound] is off)";
    }
    if (key) {
        return "so its play combination is held back, not its schedule ([CheckNoSoundAutoPlay] is "
               "off)";
    }
    return "yet it holds nothing back in silent mode ([CheckNoSoundAutoPlay] and [CheckNoSound] "
           "are off): both may speak";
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
    if (first == "status" || first == "quit" || first == "hold") {
        command.kind = first == "status" ? ControlCommand::Status
                       : first == "quit" ? ControlCommand::Quit
                                         : ControlCommand::Hold;
        if (words.size() == 1) return true;
        error = first + " takes nothing after it";
        return false;
    }
    if (first != "key" && first != "silent" && first != "camera" && first != "reload") {
        // What came is quoted as outside input is: escaped.
        error = "unknown command " + Quote(first) +
                " (expected status, key KEY MODE, silent on|off, camera on|off, reload or quit)";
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

// The quit signals and every other signal sent to end the process end the
// run through the loop (quit_signals.h), so that the socket is removed and
// the reason said, and the latter then take their course
// (RaiseEndingSignal). A fault cannot wait for the loop: its handler
// removes the socket.
class ResidentClock::Signals {
public:
    Signals() {
        for (int s : kFaultSignals) Catch(s, OnFaultSignal);
        // A client that leaves before its answer must not end us.
        signal(SIGPIPE, SIG_IGN);
    }
    ~Signals() {
        for (int s = 1; s < NSIG; ++s) {
            if (g_caught[s]) sigaction(s, &g_before[s], nullptr);
            g_caught[s] = false;
        }
    }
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
    server_ = ControlServer::Open(
        paths, [this](const std::string &text) { Log(text); }, error);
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
    server_->Attach(loop, clock, *this);
    signals_ = std::make_unique<Signals>();
    quit.CatchSentEndingSignals();
    // A second signal before the loop got round to the first ends the
    // clock at once: the socket goes first.
    QuitSignals::SetLastWords(ControlServer::RemoveFilesNow);
    quit.SetTaker([this, reloads = !HasControllingTerminal()](int number) {
        return reloads && number == SIGHUP && TakesSignal(number);
    });
    StartDesktopSources();
}

// SIGHUP means the terminal hung up where there is one; a service has
// none, and for it SIGHUP means: read the settings again.
bool ResidentClock::TakesSignal(int) {
    Log("SIGHUP: reading the settings again");
    HandsetEvent reload;
    reload.kind = HandsetEvent::Reload;
    loop_->Post(reload);
    return true;
}

void ResidentClock::StartDesktopSources() {
    FollowBusDnd(options_.follow_bus_dnd);
    FollowGnomeDnd(options_.follow_gnome_dnd);
    WatchCaptureDevices(options_.watch_capture_devices);
}

// Each source started, or stopped with what it held on let go.
void ResidentClock::FollowBusDnd(bool on) {
    if (bus_dnd_) loop_->RemoveInput(bus_dnd_.get());
    bus_dnd_.reset();
    modes_.SetSilentSource(kBusDnd, false);
    if (!on) return;
    std::string error;
    bus_dnd_ = NotificationsWatch::Connect(
        *clock_, [this](bool inhibited) { modes_.SetSilentSource(kBusDnd, inhibited); },
        [this](const std::string &text) { Log(text); }, error);
    if (bus_dnd_) {
        loop_->AddInput(bus_dnd_.get());
    } else {
        Log(NotificationsWatch::kNotFollowed + error);
    }
}

void ResidentClock::FollowGnomeDnd(bool on) {
    if (gnome_dnd_) loop_->RemoveObserver(gnome_dnd_.get());
    gnome_dnd_.reset();
    modes_.SetSilentSource(kGnomeDnd, false);
    if (!on || !DesktopKeepsGnomeSettings()) return;
    std::string error;
    gnome_dnd_ =
        GnomeBannersWatch::Open([this](bool off) { modes_.SetSilentSource(kGnomeDnd, off); },
                                error);
    if (gnome_dnd_) {
        loop_->AddObserver(gnome_dnd_.get());
    } else {
        Log("GNOME's do-not-disturb is not followed: " + error);
    }
}

void ResidentClock::WatchCaptureDevices(bool on) {
    if (capture_) loop_->RemoveInput(capture_.get());
    capture_.reset();
    modes_.SetCameraSource(kCaptureDevice, false);
    if (!on) return;
    capture_ =
        std::make_unique<CaptureDeviceWatch>(options_.capture_devices, *clock_,
                                             [this](bool held, const std::string &holder) {
                                                 if (held)
                                                     Log("capture device held open by " + holder);
                                                 modes_.SetCameraSource(kCaptureDevice, held);
                                             });
    loop_->AddInput(capture_.get());
}

void ResidentClock::Reconfigure(const ResidentOptions &options, int64_t now_ms) {
    ResidentOptions before = options_;
    options_ = options;
    options_.forced = before.forced;
    modes_.SetQuietHours(options_.quiet_hours, now_ms);
    if (!Resident()) return;
    if (options_.follow_bus_dnd != before.follow_bus_dnd) FollowBusDnd(options_.follow_bus_dnd);
    if (options_.follow_gnome_dnd != before.follow_gnome_dnd) {
        FollowGnomeDnd(options_.follow_gnome_dnd);
    }
    if (options_.watch_capture_devices != before.watch_capture_devices ||
        options_.capture_devices != before.capture_devices) {
        WatchCaptureDevices(options_.watch_capture_devices);
    }
}

void ResidentClock::ReloadDone(bool ok, const std::string &report) {
    for (const std::weak_ptr<ControlConnection> &waiting : waiting_reloads_) {
        if (std::shared_ptr<ControlConnection> client = waiting.lock()) client->Answer(ok, report);
    }
    waiting_reloads_.clear();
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
    signals_.reset();
    QuitSignals::SetLastWords(nullptr);
    server_.reset();  // the socket and the lock file go
    Log("ended: " + why);
}

void ResidentClock::RaiseEndingSignal() {
    if (quit_ == nullptr || quit_->EndingSignal() == 0) return;
    std::fflush(nullptr);
    TakeDefaultAction(quit_->EndingSignal());
}

void ResidentClock::HoldTheResidentOne() {
    ControlPaths paths;
    std::string error;
    if (!ControlPathsFromEnvironment(paths, error)) return;  // then there is none to meet
    bool none_listens = false;
    std::unique_ptr<ControlClient> client = ControlClient::Connect(paths, error, &none_listens);
    if (none_listens) return;
    std::string clock = "the resident clock";
    if (client) clock += " (pid " + std::to_string(client->ClockPid()) + ")";
    std::string held_back;
    if (!client || !client->Hold(held_back, error)) {
        Log("warning: " + clock + " may run too and was not held back (" + error +
            "): the time may be said twice; `" + program_invocation_short_name +
            " silent on` holds it back");
        return;
    }
    Log(clock + " runs too: it is held in silent mode while this handset runs, " + held_back +
        " (`" + program_invocation_short_name + " silent off` lets it speak)");
    hold_ = std::move(client);
}

std::string StatusText(const HandsetView &view) {
    std::string text = Field("clock", ClockSeconds(view.now_ms));
    text += Field("silent", ModeText(view.silent, "on", "off"));
    text += Field("camera", ModeText(view.camera, "open", "closed"));
    if (view.quiet_hours) text += Field("quiet", *view.quiet_hours);
    text += Field("module", ModuleWord(view.module));
    text += Field("audio", DescribeAudio(view.audio));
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
    if (command.kind == ControlCommand::Hold) {
        // Another handset of this user speaks meanwhile: silent mode is held
        // on by it until its connection closes, however it ends.
        std::string source = "handset pid " + std::to_string(client->PeerPid());
        modes_.SetSilentSource(source, true);
        return client->AnswerAndHold(SilentModeHoldsBack(view_->Configuration()),
                                     [this, source] { modes_.SetSilentSource(source, false); });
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
    } else if (event.kind == HandsetEvent::Reload) {
        waiting_reloads_.push_back(client);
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
