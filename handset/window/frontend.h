// The handset as a window: its screen and its keypad, layered on the event
// loop as an input source and an observer, as the terminal's is.
//
// Keys go down and up with the mouse (the left button on a drawn key) and
// the keyboard (the keyboard map of keys.h); KeyHolds gives their modes at
// the times they happen, in real time whatever the clock's speed. The
// switches toggle silent mode and the camera application, as s and c do.
// SDL has no descriptor to wait on, so the loop looks at the window's
// events every kPollMs; signals (SIGINT, SIGTERM, SIGHUP) come through a
// pipe and quit as closing the window does.
#pragma once

#include <SDL.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handset/check/module_view.h"
#include "handset/loop/announcement_progress.h"
#include "handset/loop/event_loop.h"
#include "handset/window/key_holds.h"
#include "handset/window/renderer.h"
#include "handset/window/screen.h"

namespace handset {

struct WindowSettings {
    KeyTiming timing;
    std::string module_name;      // shown on the screen
    std::string screenshot_path;  // where F12 writes the window; "" for none
};

class WindowFrontEnd : public InputSource, public HandsetObserver {
public:
    static constexpr int64_t kPollMs = 10;  // real time

    // Opens the window and adds it to `loop`. nullptr, with `error` set,
    // when there is no display to open it on or a font is missing.
    // `config_text` is Zandelorix.ini's text, for the schedule and the keys.
    static std::unique_ptr<WindowFrontEnd> Start(Handset &handset, HandsetClock &clock,
                                                 EventLoop &loop, const std::string &config_text,
                                                 const WindowSettings &settings,
                                                 std::string &error);
    ~WindowFrontEnd() override;

    // Once the loop has ended. After the module unloaded, the window stays
    // and shows what it left behind until it is closed.
    void Finish(LoopOutcome outcome);
    // Why the loop was told to stop, e.g. "the window closed"; empty if not.
    const std::string &QuitReason() const { return quit_reason_; }

    // InputSource: the signal pipe, and the window's events by deadline.
    int Fd() const override;
    bool OnReadable(int64_t now_ms, EventLoop &loop) override;
    std::optional<int64_t> Deadline() const override;
    void OnDeadline(int64_t now_ms, EventLoop &loop) override;
    void OnClockStep(int64_t, int64_t step_ms) override { next_look_ms_ += step_ms; }

    // HandsetObserver.
    void OnModuleStarted(int64_t now_ms, int32_t result) override;
    void OnKeyDelivered(int64_t now_ms, int32_t key, int32_t mode,
                        KeyOutcome outcome) override;
    void OnAnnouncement(int64_t now_ms, const std::vector<std::string> &pieces) override;
    void OnHandsetEvent(int64_t now_ms, const HandsetEvent &event) override;
    void OnClockTick(int64_t now_ms) override;
    void OnUnloaded(int64_t now_ms, const Leftovers &left) override;
    void OnModuleReloaded(int64_t now_ms, const std::string &config_text) override;
    void OnVolumeChanged(int64_t now_ms, int level) override;

private:
    WindowFrontEnd(Handset &handset, HandsetClock &clock, EventLoop &loop,
                   const ModuleView &view, const WindowSettings &settings);
    void ShowView();
    // The window's events since the last look; key events to the loop.
    void Pump();
    void Click(int x, int y, int64_t real_ms, std::vector<TimedKey> &keys);
    void KeyDown(const SDL_KeyboardEvent &event, int64_t real_ms, std::vector<TimedKey> &keys);
    void TextTyped(const char *text, int64_t real_ms, std::vector<TimedKey> &keys);
    void Act(SDL_Scancode scancode, const KeyboardAction &action, int64_t real_ms,
             std::vector<TimedKey> &keys);
    void Post(const std::vector<TimedKey> &keys);
    void Toggle(HandsetEvent::Kind kind);
    void ReadSignals();
    void Quit(const std::string &reason);
    void Refresh(int64_t now_ms);
    void Draw();
    void Screenshot();
    int64_t HandsetMsFor(int64_t real_ms) const;

    Handset &handset_;
    HandsetClock &clock_;
    EventLoop &loop_;
    ModuleView view_;
    WindowSettings settings_;
    bool video_started_ = false;
    SDL_Window *window_ = nullptr;
    std::unique_ptr<WindowRenderer> renderer_;
    KeyHolds holds_;
    AnnouncementProgress progress_;
    WindowState state_;
    bool drawn_ = false;  // state_ is on the window as it is
    bool loop_running_ = true;
    bool silent_ = false;  // as the switches asked, ahead of delivery
    bool camera_ = false;
    int64_t next_look_ms_ = 0;  // handset time of the next look at events
    std::optional<Key> mouse_key_;              // held by the mouse
    std::map<SDL_Scancode, Key> keyboard_keys_;  // held by the keyboard
    std::optional<SDL_Scancode> typing_;  // down, its text still to come
    std::string quit_reason_;
    bool finished_ = false;
};

}  // namespace handset
