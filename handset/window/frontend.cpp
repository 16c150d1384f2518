/*
 * Runs the handset as an SDL window, driven by the event loop and the view. Start opens the window
 * and joins both. OnReadable, OnDeadline and the wait after the loop all lead to Pump, which
 * empties SDL's queue, turns input into timed keys through holds_, redraws what changed and posts
 * the keys to the loop. Changes of the view come in through OnViewChanged and are drawn at once.
 * Two clocks meet here: holds_ works in real milliseconds, the loop's deadlines and events in
 * handset time. Finish belongs after the loop's end and stops all posting.
 */
#include "handset/window/frontend.h"

#include <SDL_syswm.h>
#include <dlfcn.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "handset/services/clock.h"
#include "handset/services/standard_output.h"
#include "handset/window/keyboard.h"
#include "handset/window/layout.h"

namespace handset {

namespace {

// A part of the window's own beyond the view's: the keys held down.
constexpr unsigned kPressedPart = 1u << 16;
// The most of the screen's height the window takes when it opens.
constexpr double kScreenShare = 0.9;

// CLOCK_MONOTONIC does not jump when the wall clock is set, so a key's hold is measured correctly.
// 5 s and 250,000,000 ns give 5250. The value must not be compared directly with clock_.Now().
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
    if (wayland != nullptr && wayland[0] != '\0')
        drivers += drivers.empty() ? "wayland" : ",wayland";
    return drivers;
}

// The descriptor of the window system's connection, to wait on; -1 where
// there is none to be had. Wayland's comes from the client library SDL has
// loaded already.
int ConnectionFd(SDL_Window *window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info)) return -1;
    if (info.subsystem == SDL_SYSWM_X11) return ConnectionNumber(info.info.x11.display);
    if (info.subsystem != SDL_SYSWM_WAYLAND) return -1;
    // RTLD_NOLOAD gives a handle only if the library is in the process already. The dlclose below
    // gives back just this reference, so the connection SDL uses lives on.
    void *library = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return -1;
    auto get_fd = reinterpret_cast<int (*)(wl_display *)>(dlsym(library, "wl_display_get_fd"));
    int fd = get_fd != nullptr ? get_fd(info.info.wl.display) : -1;
    dlclose(library);
    return fd;
}

// Window events after which all of the window is drawn again.
bool ShowsAnew(Uint8 window_event) {
    switch (window_event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED: return true;
        default: return false;
    }
}

// As large as kScreenShare of the screen allows, in the design's shape.
void OpeningSize(int &w, int &h) {
    w = kWindowWidth;
    h = kWindowHeight;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.h < 200 || usable.w < 130) return;
    h = static_cast<int>(usable.h * kScreenShare);
    // The height decides first: 1000 usable pixels give 900, and the width follows from the
    // design's shape. If that is too wide, the width decides instead, which only makes the height
    // smaller, so both limits hold.
    w = h * kWindowWidth / kWindowHeight;
    if (w > usable.w * kScreenShare) {
        w = static_cast<int>(usable.w * kScreenShare);
        h = w * kWindowHeight / kWindowWidth;
    }
}

}  // namespace

std::unique_ptr<WindowFrontEnd> WindowFrontEnd::Start(ViewFeed &view, HandsetClock &clock,
                                                      EventLoop &loop, QuitSignals &quit,
                                                      const WindowSettings &settings,
                                                      std::string &error) {
    std::unique_ptr<WindowFrontEnd> front(new WindowFrontEnd(view, clock, loop, quit, settings));
    if (!front->Open(error)) return nullptr;
    // Joined only once the window is open, so a failed start leaves no pointer behind in the loop
    // or the view. The view keeps a plain pointer, so the caller must keep the object alive while
    // the view may still tell its listeners.
    loop.AddInput(front.get());
    view.AddListener(front.get());
    front->next_look_ms_ = clock.Now();
    return front;
}

WindowFrontEnd::WindowFrontEnd(ViewFeed &view, HandsetClock &clock, EventLoop &loop,
                               QuitSignals &quit, const WindowSettings &settings)
    : view_(view),
      clock_(clock),
      loop_(loop),
      quit_(quit),
      settings_(settings),
      holds_(settings.timing) {}

bool WindowFrontEnd::Open(std::string &error) {
    // The handset's own signal handling, the desktop's screensaver and
    // compositor stay as they are; the window's pixels are drawn by the
    // handset, with no GL driver and its threads for a few rectangles.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    std::string drivers = VideoDrivers();
    if (drivers.empty()) {
        error = "no display for a window: neither DISPLAY nor WAYLAND_DISPLAY is set";
        return false;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("no display for a window: ") + SDL_GetError();
        return false;
    }
    video_started_ = true;
    int w, h;
    OpeningSize(w, h);
    window_ =
        SDL_CreateWindow("Zandelorix handset", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w,
                         h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window_ == nullptr) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        return false;
    }
    SDL_SetWindowMinimumSize(window_, kWindowWidth / 4, kWindowHeight / 4);
    renderer_ = WindowRenderer::Create(window_, error);
    if (!renderer_) return false;
    connection_fd_ = ConnectionFd(window_);
    // Without text input SDL sends no SDL_TEXTINPUT, and the keys that KeyDown leaves to TextTyped
    // would do nothing.
    SDL_StartTextInput();
    return true;
}

WindowFrontEnd::~WindowFrontEnd() {
    // The renderer goes before the window it was created on, and the window before the video
    // subsystem. The checks cover an Open that failed halfway, as Start then destroys the object
    // too.
    renderer_.reset();
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (video_started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The loop has ended: the window alone waits, for its events, the quit
// signals, a key's next step and the clock's next second.
void WindowFrontEnd::WaitAfterTheLoop() {
    while (quit_.Reason().empty()) {
        int64_t now = clock_.Now();
        // The next whole second of handset time. The remainder is brought into 0 to 999 even for a
        // negative time: 12345 leaves 345 and gives 13000, -300 leaves 700 and gives 0.
        int64_t until = now + kMsPerSecond - (now % kMsPerSecond + kMsPerSecond) % kMsPerSecond;
        if (std::optional<int64_t> step = Deadline()) until = std::min(until, *step);
        int64_t wait = Pending() ? 0 : std::max<int64_t>(0, clock_.RealDelayUntil(until));
        pollfd fds[2] = {{connection_fd_, POLLIN, 0}, {quit_.Fd(), POLLIN, 0}};
        int ready = poll(fds, 2, static_cast<int>(std::min<int64_t>(wait, kMsPerSecond)));
        if (ready > 0 && fds[1].revents != 0) quit_.OnReadable(clock_.Now(), loop_);
        Pump();
        view_.Update(clock_.Now());
    }
}

void WindowFrontEnd::Finish(LoopOutcome outcome) {
    if (finished_) return;
    finished_ = true;
    // Cleared before the wait, since Pump still runs there: from now on Post and Toggle drop what
    // they are given, while keys held are still drawn as pressed.
    loop_running_ = false;
    if (outcome == LoopOutcome::Unloaded && quit_.Reason().empty()) {
        SDL_SetWindowTitle(window_, "Zandelorix handset: the module is unloaded");
        WaitAfterTheLoop();
    }
}

bool WindowFrontEnd::Pending() const {
    // Pumping moves what the window system sent into SDL's own queue. The descriptor then no
    // longer shows as readable, so the queue has to be asked, or those events would wait until
    // something else woke the loop.
    SDL_PumpEvents();
    return SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
}

bool WindowFrontEnd::OnReadable(int64_t, EventLoop &) {
    Pump();
    return true;
}

// Key times are real; the loop waits in handset time.
int64_t WindowFrontEnd::HandsetMsFor(int64_t real_ms) const {
    // Rounded up so that the loop does not wake before a step is due: at speed 0.5, 5 real ms are
    // 2.5 handset ms and become 3; after only 2, Expire would find nothing yet.
    return static_cast<int64_t>(std::ceil(static_cast<double>(real_ms) * clock_.Speed()));
}

std::optional<int64_t> WindowFrontEnd::Deadline() const {
    int64_t now = clock_.Now();
    std::optional<int64_t> deadline;
    if (connection_fd_ < 0) deadline = next_look_ms_;
    if (std::optional<int64_t> keys = holds_.Deadline()) {
        // The distance to the step is measured in real time, then laid onto handset time: 600 ms
        // away at speed 2 is now + 1200. A step already past gives now.
        int64_t step = now + HandsetMsFor(std::max<int64_t>(0, *keys - RealNowMs()));
        deadline = std::min(deadline.value_or(step), step);
    }
    return deadline;
}

void WindowFrontEnd::OnDeadline(int64_t now_ms, EventLoop &) {
    next_look_ms_ = now_ms + HandsetMsFor(kFallbackLookMs);
    Pump();
}

// next_look_ms_ is a point in handset time and must move with the clock, or a step back would put
// off the next look. The times in holds_ are real and stay.
void WindowFrontEnd::OnClockStep(int64_t, int64_t step_ms) { next_look_ms_ += step_ms; }

void WindowFrontEnd::Pump() {
    int64_t real = RealNowMs();
    std::vector<TimedKey> keys;
    unsigned redraw = 0;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT: quit_.Ask("the window closed"); break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) quit_.Ask("the window closed");
                if (ShowsAnew(event.window.event)) redraw |= view_part::kAll;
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
            case SDL_KEYDOWN: KeyDown(event.key, real, keys); break;
            case SDL_TEXTINPUT: TextTyped(event.text.text, real, keys); break;
            case SDL_KEYUP: {
                // Found by the physical key, not its character, so a modifier or layout changed
                // during the press cannot leave the key held. Keys that only toggled something
                // have no entry and are passed over.
                auto held = keyboard_keys_.find(event.key.keysym.scancode);
                if (held == keyboard_keys_.end()) break;
                holds_.Up(held->second, real, keys);
                keyboard_keys_.erase(held);
                break;
            }
            default: break;
        }
    }
    // A wake for a held key's next step brings no SDL event; this call is what yields its
    // LONG_PRESS or REPEAT.
    holds_.Expire(real, keys);
    PressedKeys pressed{};
    for (int i = 0; i < kKeyCount; ++i) pressed[i] = holds_.IsDown(static_cast<Key>(i));
    if (pressed != pressed_) redraw |= kPressedPart;
    pressed_ = pressed;
    if (redraw != 0) Draw(redraw);
    Post(keys);
}

// The window's points to the drawable's pixels, which differ on a screen
// of high density.
void WindowFrontEnd::Click(int x, int y, int64_t real_ms, std::vector<TimedKey> &keys) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    const Layout &layout = renderer_->CurrentLayout();
    // The layout is in pixels: with a window 500 points wide and a layout of 1000 pixels, x = 100
    // becomes 200.
    if (w > 0 && h > 0) {
        x = x * layout.window.w / w;
        y = y * layout.window.h / h;
    }
    const Control *control = ControlAt(layout, x, y);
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
    // A new down gives up a character key still waiting for its text, so that the text is not
    // taken for the wrong key. A named key leaves typing_ empty, so the text that Space also sends
    // is ignored.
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
    // Used up by the first text, so the texts that the keyboard's own repeat sends are ignored.
    // Act still gets the scancode, because the key up carries no text and is matched by it.
    typing_.reset();
    if (std::optional<KeyboardAction> action = KeyboardActionOf(text)) {
        Act(scancode, *action, real_ms, keys);
    }
}

void WindowFrontEnd::Act(SDL_Scancode scancode, const KeyboardAction &action, int64_t real_ms,
                         std::vector<TimedKey> &keys) {
    switch (action.kind) {
        case KeyboardAction::HandsetKey:
            // A second down of the same physical key would add a holder that its single up could
            // not take away.
            if (keyboard_keys_.count(scancode) != 0) return;
            keyboard_keys_[scancode] = action.key;
            holds_.Down(action.key, real_ms, keys);
            return;
        case KeyboardAction::ToggleSilent: Toggle(HandsetEvent::Silent); return;
        case KeyboardAction::ToggleCamera: Toggle(HandsetEvent::Camera); return;
        case KeyboardAction::Quit: quit_.Ask("Ctrl-C"); return;
    }
}

void WindowFrontEnd::Post(const std::vector<TimedKey> &keys) {
    if (!loop_running_) return;  // the module has gone
    for (const TimedKey &key : keys) {
        HandsetEvent event;
        event.kind = HandsetEvent::Key;
        // key.at_ms is in real time and does not fit here; the event takes the handset's time of
        // posting, and the order of `keys` keeps the sequence.
        event.at_ms = clock_.Now();
        event.key = KeyCode(key.key);
        event.mode = KeyModeCode(key.mode);
        loop_.Post(event);
    }
}

void WindowFrontEnd::Toggle(HandsetEvent::Kind kind) {
    if (loop_running_) loop_.Post(view_.Toggle(kind, clock_.Now()));
}

void WindowFrontEnd::Draw(unsigned parts) { renderer_->Draw(view_.View(), pressed_, parts); }

void WindowFrontEnd::OnViewChanged(const HandsetView &, unsigned parts) { Draw(parts); }

void WindowFrontEnd::Screenshot() {
    if (settings_.screenshot_path.empty()) return;
    Draw(view_part::kAll);
    std::string error;
    if (renderer_->SaveBmp(settings_.screenshot_path, error)) {
        std::printf("%s screenshot: %s\n", FormatClock(clock_.Now()).c_str(),
                    settings_.screenshot_path.c_str());
        FlushStandardOutput();
    } else {
        std::fprintf(stderr, "handset: cannot write the screenshot %s: %s\n",
                     settings_.screenshot_path.c_str(), error.c_str());
    }
}

}  // namespace handset
