// The handset as a window: its screen, which shows the handset's view as
// it changes, and its keypad, an input source of the event loop as the
// terminal's is.
//
// Keys go down and up with the mouse (the left button on a drawn key) and
// the keyboard (the keyboard map of keys.h); KeyHolds gives their modes at
// the times they happen, in real time whatever the clock's speed. The
// switches toggle silent mode and the camera application, as s and c do.
//
// The loop waits on the window system's connection beside its other
// sources, so the window costs nothing while nothing happens: it wakes for
// an event, for the next step of a key held (its LONG_PRESS, a REPEAT) and
// for what the loop wakes for anyway (a tick, a piece's end). Before the
// loop waits, the events the window system has already read are handed
// over, so that none waits unseen.
#pragma once

#include <SDL.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handset/loop/event_loop.h"
#include "handset/loop/quit_signals.h"
#include "handset/view/view_feed.h"
#include "handset/window/key_holds.h"
#include "handset/window/renderer.h"

namespace handset {

struct WindowSettings {
    KeyTiming timing;
    std::string screenshot_path;  // where F12 writes the window; "" for none
};

class WindowFrontEnd : public InputSource, public ViewListener {
public:
    // How often the window looks at its events where the window system's
    // connection cannot be waited on (real time).
    static constexpr int64_t kFallbackLookMs = 10;

    // Opens the window, adds it to `loop` and shows `view`. nullptr, with
    // `error` set, when there is no display to open it on or a font is
    // missing. Closing it and Ctrl-C in it ask `quit`.
    static std::unique_ptr<WindowFrontEnd> Start(ViewFeed &view, HandsetClock &clock,
                                                 EventLoop &loop, QuitSignals &quit,
                                                 const WindowSettings &settings,
                                                 std::string &error);
    ~WindowFrontEnd() override;

    // Once the loop has ended. After the module unloaded, the window stays
    // and shows what it left behind until it is closed or a quit signal
    // comes.
    void Finish(LoopOutcome outcome);

    // InputSource: the window system's connection.
    int Fd() const override { return connection_fd_; }
    bool Pending() const override;
    bool OnReadable(int64_t now_ms, EventLoop &loop) override;
    std::optional<int64_t> Deadline() const override;
    void OnDeadline(int64_t now_ms, EventLoop &loop) override;
    void OnClockStep(int64_t, int64_t step_ms) override;

    // ViewListener.
    void OnViewChanged(const HandsetView &view, unsigned parts) override;

private:
    WindowFrontEnd(ViewFeed &view, HandsetClock &clock, EventLoop &loop, QuitSignals &quit,
                   const WindowSettings &settings);
    bool Open(std::string &error);
    // The window's events since the last look; key events to the loop.
    void Pump();
    void Click(int x, int y, int64_t real_ms, std::vector<TimedKey> &keys);
    void KeyDown(const SDL_KeyboardEvent &event, int64_t real_ms, std::vector<TimedKey> &keys);
    void TextTyped(const char *text, int64_t real_ms, std::vector<TimedKey> &keys);
    void Act(SDL_Scancode scancode, const KeyboardAction &action, int64_t real_ms,
             std::vector<TimedKey> &keys);
    void Post(const std::vector<TimedKey> &keys);
    void Toggle(HandsetEvent::Kind kind);
    void Draw(unsigned parts);
    void Screenshot();
    void WaitAfterTheLoop();
    int64_t HandsetMsFor(int64_t real_ms) const;

    ViewFeed &view_;
    HandsetClock &clock_;
    EventLoop &loop_;
    QuitSignals &quit_;
    WindowSettings settings_;
    bool video_started_ = false;
    SDL_Window *window_ = nullptr;
    int connection_fd_ = -1;  // -1: looked at every kFallbackLookMs
    std::unique_ptr<WindowRenderer> renderer_;
    KeyHolds holds_;
    PressedKeys pressed_{};
    bool loop_running_ = true;
    int64_t next_look_ms_ = 0;                   // handset time, without a connection to wait on
    std::optional<Key> mouse_key_;               // held by the mouse
    std::map<SDL_Scancode, Key> keyboard_keys_;  // held by the keyboard
    std::optional<SDL_Scancode> typing_;         // down, its text still to come
    bool finished_ = false;
};

}  // namespace handset
