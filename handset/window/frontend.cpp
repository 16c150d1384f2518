#include "handset/window/frontend.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "handset/check/voice_pack.h"
#include "handset/services/clock.h"
#include "handset/window/keyboard.h"
#include "handset/window/layout.h"

namespace handset {

namespace {

// What the signal handler needs lives here, where it can reach it. One
// window at a time.
int g_signal_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signal = 0;
const int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_old_actions[3];

void OnQuitSignal(int signal_number) {
    g_signal = signal_number;
    char byte = 1;
    ssize_t ignored = write(g_signal_pipe[1], &byte, 1);
    (void)ignored;
}

bool CatchQuitSignals(std::string &error) {
    if (pipe2(g_signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + strerror(errno);
        return false;
    }
    g_signal = 0;
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kQuitSignals[i], &action, &g_old_actions[i]);
    return true;
}

void ReleaseQuitSignals() {
    if (g_signal_pipe[0] < 0) return;
    for (int i = 0; i < 3; ++i) sigaction(kQuitSignals[i], &g_old_actions[i], nullptr);
    close(g_signal_pipe[0]);
    close(g_signal_pipe[1]);
    g_signal_pipe[0] = g_signal_pipe[1] = -1;
}

int64_t RealNowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The video drivers for the display the environment names, unless
// SDL_VIDEODRIVER chooses; "" when it names none. SDL would otherwise fall
// back to drivers that show nothing.
std::string VideoDrivers() {
    if (std::getenv("SDL_VIDEODRIVER") != nullptr) return std::getenv("SDL_VIDEODRIVER");
    std::string drivers;
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if (x11 != nullptr && x11[0] != '\0') drivers = "x11";
    if (wayland != nullptr && wayland[0] != '\0') drivers += drivers.empty() ? "wayland" : ",wayland";
    return drivers;
}

// What speaks and what unloads, in the handset's and the keyboard's terms.
std::string HelpText(const ModuleView &view) {
    auto combination = [](int32_t key, int32_t mode, const char *does) {
        std::string keys = DescribeCombinationCodes(key, mode);
        if (keys.empty()) return std::string("no key ") + does;
        return std::string(does) + ": " + KeyEventText(key, mode) + ", " + keys;
    };
    return combination(view.play_key, view.play_mode, "speaks") + "; " +
           combination(view.exit_key, view.exit_mode, "unloads") +
           "; s: silent, c: camera";
}

}  // namespace

std::unique_ptr<WindowFrontEnd> WindowFrontEnd::Start(Handset &handset, HandsetClock &clock,
                                                      EventLoop &loop,
                                                      const std::string &config_text,
                                                      const WindowSettings &settings,
                                                      std::string &error) {
    std::unique_ptr<WindowFrontEnd> front(
        new WindowFrontEnd(handset, clock, loop, ReadModuleView(config_text), settings));
    // The handset's own signal handling, the desktop's screensaver and
    // compositor stay as they are.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    std::string drivers = VideoDrivers();
    if (drivers.empty()) {
        error = "no display for a window: neither DISPLAY nor WAYLAND_DISPLAY is set";
        return nullptr;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("no display for a window: ") + SDL_GetError();
        return nullptr;
    }
    front->video_started_ = true;
    // Smaller on a screen too low for it; it scales.
    int w = kWindowWidth, h = kWindowHeight;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.h > 200 &&
        usable.h < kWindowHeight + 60) {
        h = usable.h - 60;
        w = kWindowWidth * h / kWindowHeight;
    }
    front->window_ = SDL_CreateWindow("Zandelorix handset", SDL_WINDOWPOS_UNDEFINED,
                                      SDL_WINDOWPOS_UNDEFINED, w, h, SDL_WINDOW_RESIZABLE);
    if (front->window_ == nullptr) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        return nullptr;
    }
    front->renderer_ = WindowRenderer::Create(front->window_, error);
    if (!front->renderer_ || !CatchQuitSignals(error)) return nullptr;
    SDL_StartTextInput();
    loop.AddInput(front.get());
    loop.AddObserver(front.get());
    front->next_look_ms_ = clock.Now();
    front->Refresh(clock.Now());
    front->Draw();
    return front;
}

WindowFrontEnd::WindowFrontEnd(Handset &handset, HandsetClock &clock, EventLoop &loop,
                               const ModuleView &view, const WindowSettings &settings)
    : handset_(handset), clock_(clock), loop_(loop), view_(view), settings_(settings),
      holds_(settings.timing) {
    silent_ = state_.silent = handset_.Silent();
    camera_ = state_.camera = handset_.CameraOpen();
    state_.volume = loop_.Volume();
    state_.module_name = settings.module_name;
    ShowView();
}

// What the screen and the keypad show of the configuration.
void WindowFrontEnd::ShowView() {
    state_.schedule = ScheduleText(view_.auto_play_time);
    state_.help = HelpText(view_);
    state_.play_key = KeyOfCode(view_.play_key);
    state_.exit_key = KeyOfCode(view_.exit_key);
}

WindowFrontEnd::~WindowFrontEnd() {
    ReleaseQuitSignals();
    renderer_.reset();
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (video_started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void WindowFrontEnd::Finish(LoopOutcome outcome) {
    if (finished_) return;
    finished_ = true;
    loop_running_ = false;
    if (outcome == LoopOutcome::Unloaded && quit_reason_.empty()) {
        SDL_SetWindowTitle(window_, "Zandelorix handset: the module is unloaded");
        state_.help = "the module is unloaded: close the window to end";
        drawn_ = false;
        handset_.trace().Flush();  // what the unload left behind, while we wait
        std::fflush(stdout);
        while (quit_reason_.empty()) {
            pollfd signals = {g_signal_pipe[0], POLLIN, 0};
            poll(&signals, 1, static_cast<int>(kPollMs));
            ReadSignals();
            Pump();
            Refresh(clock_.Now());
            if (!drawn_) Draw();
        }
    }
    if (!quit_reason_.empty()) {
        std::printf("%s quit: %s\n", FormatClock(clock_.Now()).c_str(), quit_reason_.c_str());
        std::fflush(stdout);
    }
}

int WindowFrontEnd::Fd() const { return g_signal_pipe[0]; }

bool WindowFrontEnd::OnReadable(int64_t, EventLoop &) {
    ReadSignals();
    return true;
}

void WindowFrontEnd::ReadSignals() {
    char buffer[16];
    while (read(g_signal_pipe[0], buffer, sizeof buffer) > 0) {
    }
    if (g_signal == 0) return;
    const char *name = sigabbrev_np(g_signal);
    Quit(name ? std::string("SIG") + name : "signal " + std::to_string(g_signal));
}

// Key times are real; the loop waits in handset time.
int64_t WindowFrontEnd::HandsetMsFor(int64_t real_ms) const {
    return static_cast<int64_t>(std::ceil(static_cast<double>(real_ms) * clock_.Speed()));
}

std::optional<int64_t> WindowFrontEnd::Deadline() const {
    int64_t now = clock_.Now();
    int64_t deadline = next_look_ms_;
    if (std::optional<int64_t> keys = holds_.Deadline()) {
        deadline = std::min(deadline, now + HandsetMsFor(std::max<int64_t>(0, *keys - RealNowMs())));
    }
    // Wake when the piece sounding now ends, to mark the next one.
    if (std::optional<int64_t> end = AnnouncementProgress::NextChange(handset_.sounds(), now)) {
        deadline = std::min(deadline, *end);
    }
    return deadline;
}

void WindowFrontEnd::OnDeadline(int64_t now_ms, EventLoop &) {
    next_look_ms_ = now_ms + HandsetMsFor(kPollMs);
    Pump();
}

void WindowFrontEnd::Pump() {
    int64_t real = RealNowMs();
    std::vector<TimedKey> keys;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT:
                Quit("the window closed");
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) Quit("the window closed");
                drawn_ = false;  // shown, resized: draw again
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (event.button.button == SDL_BUTTON_LEFT) {
                    Click(event.button.x, event.button.y, real, keys);
                }
                break;
            case SDL_MOUSEBUTTONUP:
                if (event.button.button == SDL_BUTTON_LEFT && mouse_key_) {
                    holds_.Up(*mouse_key_, real, keys);
                    mouse_key_.reset();
                }
                break;
            case SDL_KEYDOWN:
                KeyDown(event.key, real, keys);
                break;
            case SDL_TEXTINPUT:
                TextTyped(event.text.text, real, keys);
                break;
            case SDL_KEYUP: {
                auto held = keyboard_keys_.find(event.key.keysym.scancode);
                if (held == keyboard_keys_.end()) break;
                holds_.Up(held->second, real, keys);
                keyboard_keys_.erase(held);
                break;
            }
            default:
                break;
        }
    }
    holds_.Expire(real, keys);
    Post(keys);
}

void WindowFrontEnd::Click(int x, int y, int64_t real_ms, std::vector<TimedKey> &keys) {
    const Control *control = ControlAt(x, y);
    if (control == nullptr) return;
    switch (control->kind) {
        case Control::HandsetKey:
            if (mouse_key_) holds_.Up(*mouse_key_, real_ms, keys);  // a button up we missed
            mouse_key_ = control->key;
            holds_.Down(control->key, real_ms, keys);
            break;
        case Control::SilentSwitch: Toggle(HandsetEvent::Silent); break;
        case Control::CameraSwitch: Toggle(HandsetEvent::Camera); break;
    }
}

// A key that types a character waits for its text; the others act now.
void WindowFrontEnd::KeyDown(const SDL_KeyboardEvent &event, int64_t real_ms,
                             std::vector<TimedKey> &keys) {
    if (event.repeat != 0) return;  // the handset repeats by itself
    if (event.keysym.sym == SDLK_F12) {
        Screenshot();
        return;
    }
    typing_.reset();
    std::optional<std::string> named = NamedKeyboardKey(event.keysym.sym, event.keysym.mod);
    if (!named) {
        typing_ = event.keysym.scancode;
        return;
    }
    if (std::optional<KeyboardAction> action = KeyboardActionOf(*named)) {
        Act(event.keysym.scancode, *action, real_ms, keys);
    }
}

void WindowFrontEnd::TextTyped(const char *text, int64_t real_ms, std::vector<TimedKey> &keys) {
    if (!typing_) return;
    SDL_Scancode scancode = *typing_;
    typing_.reset();
    if (std::optional<KeyboardAction> action = KeyboardActionOf(text)) {
        Act(scancode, *action, real_ms, keys);
    }
}

void WindowFrontEnd::Act(SDL_Scancode scancode, const KeyboardAction &action, int64_t real_ms,
                         std::vector<TimedKey> &keys) {
    switch (action.kind) {
        case KeyboardAction::HandsetKey:
            if (keyboard_keys_.count(scancode) != 0) return;
            keyboard_keys_[scancode] = action.key;
            holds_.Down(action.key, real_ms, keys);
            return;
        case KeyboardAction::ToggleSilent: Toggle(HandsetEvent::Silent); return;
        case KeyboardAction::ToggleCamera: Toggle(HandsetEvent::Camera); return;
        case KeyboardAction::Quit: Quit("Ctrl-C"); return;
    }
}

void WindowFrontEnd::Post(const std::vector<TimedKey> &keys) {
    for (int i = 0; i < kKeyCount; ++i) {
        bool down = holds_.IsDown(static_cast<Key>(i));
        if (state_.pressed[i] != down) drawn_ = false;
        state_.pressed[i] = down;
    }
    if (!loop_running_) return;  // the module has gone
    for (const TimedKey &key : keys) {
        HandsetEvent event;
        event.kind = HandsetEvent::Key;
        event.at_ms = clock_.Now();
        event.key = KeyCode(key.key);
        event.mode = KeyModeCode(key.mode);
        loop_.Post(event);
    }
}

void WindowFrontEnd::Toggle(HandsetEvent::Kind kind) {
    if (!loop_running_) return;
    HandsetEvent event;
    event.kind = kind;
    event.at_ms = clock_.Now();
    event.on = kind == HandsetEvent::Silent ? (silent_ = !silent_) : (camera_ = !camera_);
    loop_.Post(event);
}

void WindowFrontEnd::Quit(const std::string &reason) {
    if (!quit_reason_.empty()) return;
    quit_reason_ = reason;
    if (loop_running_) loop_.StopNow("quit: " + reason);
}

void WindowFrontEnd::Refresh(int64_t now_ms) {
    const SoundQueue &sounds = handset_.sounds();
    progress_.Update(sounds, now_ms);
    bool resident = state_.module == WindowState::Module::Resident;
    std::optional<int64_t> next =
        resident ? NextAnnouncement(view_.auto_play_time, now_ms) : std::nullopt;
    std::string held = HeldBackReason(view_, state_.silent, state_.camera);
    bool sounding = !sounds.IsDrained(now_ms);
    if (now_ms / kMsPerSecond != state_.now_ms / kMsPerSecond ||
        progress_.Playing() != state_.playing || sounding != state_.sounding ||
        next != state_.next_announcement || held != state_.held_back) {
        drawn_ = false;
    }
    state_.now_ms = now_ms;
    state_.playing = progress_.Playing();
    state_.sounding = sounding;
    state_.next_announcement = next;
    state_.held_back = held;
}

void WindowFrontEnd::Draw() {
    renderer_->Draw(state_);
    drawn_ = true;
}

void WindowFrontEnd::Screenshot() {
    if (settings_.screenshot_path.empty()) return;
    Draw();
    std::string error;
    if (renderer_->SaveBmp(settings_.screenshot_path, error)) {
        std::printf("%s screenshot: %s\n", FormatClock(clock_.Now()).c_str(),
                    settings_.screenshot_path.c_str());
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "handset: cannot write the screenshot %s: %s\n",
                     settings_.screenshot_path.c_str(), error.c_str());
    }
}

void WindowFrontEnd::OnModuleStarted(int64_t, int32_t) {
    state_.module = WindowState::Module::Resident;
    drawn_ = false;
}

void WindowFrontEnd::OnKeyDelivered(int64_t now_ms, int32_t key, int32_t mode,
                                    KeyOutcome outcome) {
    RecordKey(state_, {now_ms, key, mode, outcome});
    // The exit combination is delivered, then the module leaves, then the
    // loop says what became of the key.
    if (state_.module == WindowState::Module::Unloaded && state_.left_on.empty()) {
        state_.left_on = KeyEventText(key, mode);
    }
    drawn_ = false;
}

void WindowFrontEnd::OnAnnouncement(int64_t, const std::vector<std::string> &pieces) {
    progress_.Start(pieces);
    state_.pieces = pieces;
    state_.words = PieceWords(handset_.SoundFilePath(view_.sound_path, ""), pieces);
    state_.playing = -1;
    drawn_ = false;
}

void WindowFrontEnd::OnHandsetEvent(int64_t, const HandsetEvent &event) {
    if (event.kind == HandsetEvent::Silent) silent_ = state_.silent = event.on;
    if (event.kind == HandsetEvent::Camera) camera_ = state_.camera = event.on;
    drawn_ = false;
}

void WindowFrontEnd::OnClockTick(int64_t now_ms) {
    Refresh(now_ms);
    if (!drawn_) Draw();
}

void WindowFrontEnd::OnUnloaded(int64_t now_ms, const Leftovers &left) {
    state_.module = WindowState::Module::Unloaded;
    state_.unloaded_ms = now_ms;
    state_.left_behind = left.Describe();
    drawn_ = false;
}

void WindowFrontEnd::OnModuleReloaded(int64_t, const std::string &config_text) {
    view_ = ReadModuleView(config_text);
    ShowView();
    state_.module = WindowState::Module::Starting;
    state_.left_behind.clear();
    state_.left_on.clear();
    drawn_ = false;
}

void WindowFrontEnd::OnVolumeChanged(int64_t, int level) {
    state_.volume = level;
    drawn_ = false;
}

}  // namespace handset
