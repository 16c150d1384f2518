// The handset's one event loop: it delivers main, key events, timer
// expiries and deferred routines to the module one at a time, each to its
// end, on the handset clock.
//
// Events come from a script (all known in advance) and from input sources
// (file descriptors polled while the loop waits). On a real clock the loop
// sleeps in poll() until the next thing is due, and at most a second; on a
// virtual clock it jumps there and never waits, unless a source holds it
// back (HoldsVirtualClock).
//
// A clock that follows the local time is read again at every wake, and a
// setting of the wall clock or a resume wakes the loop as it happens. When
// the clock stepped (the wall clock set, the time zone or summer time
// changed, a suspend), the sound queue, the --for time and the sources'
// deadlines move with it, and the tick is aimed at the middle of the second
// the clock shows (TimerTable::FollowClockStep): no tick is made up for the
// seconds stepped over, a second reached by the step is read, and after a
// step back the ticks read again the seconds the clock shows again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>

#include "handset/services/handset.h"
#include "handset/backends/module_backend.h"
#include "handset/loop/events.h"
#include "handset/loop/volume.h"

namespace handset {

class EventLoop;

// What a display or a test can watch. Every callback runs between module
// calls, never during one.
class HandsetObserver {
public:
    virtual ~HandsetObserver() = default;
    virtual void OnModuleStarted(int64_t /*now_ms*/, int32_t /*result*/) {}
    // A key event went to the hook: consumed (-1), passed on, or no hook.
    virtual void OnKeyDelivered(int64_t /*now_ms*/, int32_t /*key*/, int32_t /*mode*/,
                                KeyOutcome /*outcome*/) {}
    // The sound files one module call queued, in order.
    virtual void OnAnnouncement(int64_t /*now_ms*/, const std::vector<std::string> & /*pieces*/) {}
    // Silent mode or the camera changed, or quit was asked for.
    virtual void OnHandsetEvent(int64_t /*now_ms*/, const HandsetEvent & /*event*/) {}
    // The loop woke and delivered what was due; the clock reads now_ms.
    virtual void OnClockTick(int64_t /*now_ms*/) {}
    virtual void OnUnloaded(int64_t /*now_ms*/, const Leftovers & /*left*/) {}
    // A VOL_UP or VOL_DOWN that no hook consumed changed the volume.
    virtual void OnVolumeChanged(int64_t /*now_ms*/, int /*level*/) {}
    // The module went through its exit path and was loaded again, to read
    // `config_text` (Zandelorix.ini) at its main, which is still to come.
    virtual void OnModuleReloaded(int64_t /*now_ms*/, const std::string & /*config_text*/) {}
};

// A source of events the loop polls, such as a keyboard.
class InputSource {
public:
    virtual ~InputSource() = default;
    virtual int Fd() const = 0;
    // Fd() is readable, or writable while WantsToWrite: read (and write)
    // and Post what came. False when the source has ended; the loop then
    // drops it.
    virtual bool OnReadable(int64_t now_ms, EventLoop &loop) = 0;
    // Output waits to be written to Fd() without blocking (a bus connection).
    virtual bool WantsToWrite() const { return false; }
    // A time at which the source wants OnDeadline, e.g. to finish a key
    // press that no release will announce.
    virtual std::optional<int64_t> Deadline() const { return std::nullopt; }
    virtual void OnDeadline(int64_t /*now_ms*/, EventLoop & /*loop*/) {}
    // A source that only keeps time (Fd() -1, a Deadline), such as quiet
    // hours: it does not keep a run going that ends when its events are done.
    virtual bool Background() const { return false; }
    // The handset clock stepped by `step_ms` and now reads `now_ms`: a
    // deadline that is a span from when it was set moves with it, one at a
    // time of day is worked out again.
    virtual void OnClockStep(int64_t /*now_ms*/, int64_t /*step_ms*/) {}
    // While the source is open, a virtual clock goes no further than this
    // time: the source may yet give events from it on (a script read as it
    // arrives). Waiting for it takes real time.
    virtual std::optional<int64_t> HoldsVirtualClock() const { return std::nullopt; }
    // Something is there to read that waiting on Fd() would not show (a
    // window system's events already taken from its connection, a signal
    // caught): the loop does not wait, and calls OnReadable.
    virtual bool Pending() const { return false; }
};

// Loads the module again for EventLoop::RestartModule; nullptr with `error`.
using ModuleLoader = std::function<std::unique_ptr<ModuleBackend>(std::string &error)>;

enum class LoopOutcome {
    Stopped,   // the --for time ran out
    Quit,      // quit asked for, and the sound queue drained
    Unloaded,  // the module released itself and was unloaded
};

class EventLoop {
public:
    // Longest real sleep while nothing is due.
    static constexpr int64_t kMaxSleepMs = 1000;

    EventLoop(Handset &handset, HandsetClock &clock, ModuleBackend &module, Trace &trace);

    void AddObserver(HandsetObserver *observer) { observers_.push_back(observer); }
    void AddInput(InputSource *source) { inputs_.push_back(source); }
    // Takes one out, when what it watches is no longer to be watched.
    void RemoveObserver(HandsetObserver *observer);
    void RemoveInput(InputSource *source);
    // Events at handset times (see AnchorScript).
    void AddEvents(const std::vector<HandsetEvent> &events);
    // An event due at its time, or at once if that is past.
    void Post(HandsetEvent event);
    // Leave once the sound queue has drained.
    void RequestQuit();
    // Stop at this handset time, whatever is going on.
    void StopAt(int64_t ms) { stop_at_ = ms; }
    // Stop now, whatever is going on, saying `why` in the trace (Ctrl-C).
    void StopNow(const std::string &why) {
        stop_at_ = clock_.Now();
        stop_reason_ = why;
    }
    // Quit once every event is delivered and no input but a background one
    // is left.
    void EndWhenEventsDone(bool on) { end_when_done_ = on; }
    // The handset's volume level (volume.h). A new level applies to what
    // is queued from now on, traced and told to the observers.
    int Volume() const { return volume_; }
    void SetVolume(int level);

    // What a reload event (a script's reload line, a control command,
    // SIGHUP) does: read the files again; without one it is only traced.
    void OnReload(std::function<void(int64_t now_ms)> handler) { reload_ = std::move(handler); }
    // A new configuration reaches the module as a restart would bring it:
    // the module unloads through its exit path, the exit combination `key`
    // `mode` given to its key hook, and once it has released itself with
    // nothing kept of it, `load` loads it again and its main is called at
    // the middle of the next second, to read `config_text`. False with
    // `error` when the module did not leave (it goes on as it was) or could
    // not be loaded again (the run then ends, the module unloaded). A module
    // loaded again whose main is still to come reads `config_text` then.
    bool RestartModule(int32_t key, int32_t mode, const ModuleLoader &load,
                       const std::string &config_text, std::string &error);
    // The loop keeps the module it was made with (`module`, the one it
    // delivers to), so that a restart frees it once it is gone, an ARM
    // module's emulation with it.
    void Own(std::unique_ptr<ModuleBackend> module) { owned_ = std::move(module); }
    bool ModuleResident() const { return !unloaded_ && !main_due_; }

    // Calls main at the middle of the next second, then runs until an
    // outcome.
    LoopOutcome Run();

private:
    std::optional<int64_t> NextWake() const;
    void WaitUntil(int64_t target_ms);
    void PollInputs(int timeout_ms);
    // Reads a clock that follows the local time again and moves what
    // counts time with its step.
    void FollowClockStep();
    bool OnlyBackgroundInputs() const;
    bool AnyPending() const;
    // Delivers everything due by now; false once the module is unloaded.
    bool DeliverDue();
    void CallMain();
    void Deliver(const HandsetEvent &event);
    void DeliverKey(const HandsetEvent &event);
    // Each registered hook in turn, until one consumes the event.
    KeyOutcome CallKeyHooks(const HandsetEvent &event, const std::string &shown);
    void ApplyVolumeKey(const HandsetEvent &event);
    void FireTimer();
    // After each module call: report its sounds, run deferred routines,
    // unload a released module.
    void AfterModuleCall();
    void ReportAnnouncement();
    void UnloadModule();
    void TraceLine(const std::string &text);
    // Tells every observer of one happening, each at the same time.
    template <typename Call>
    void Tell(Call call) {
        int64_t now = clock_.Now();
        for (HandsetObserver *o : observers_) call(*o, now);
    }

    Handset &handset_;
    HandsetClock &clock_;
    ModuleBackend *module_;
    std::unique_ptr<ModuleBackend> owned_;  // module_, if Own or a restart gave it
    Trace &trace_;
    std::vector<HandsetObserver *> observers_;
    std::vector<InputSource *> inputs_;
    std::vector<pollfd> poll_fds_;  // kept, so that a wait allocates nothing
    std::multimap<int64_t, HandsetEvent> events_;
    std::optional<int64_t> stop_at_;
    std::string stop_reason_ = "stop: the run's time is up";
    bool end_when_done_ = false;
    bool quit_requested_ = false;
    bool unloaded_ = false;
    std::optional<int64_t> main_due_;  // a module loaded again, main still to come
    int volume_ = kMaxVolume;
    std::function<void(int64_t)> reload_;
    uint64_t steps_followed_ = 0;  // steps of the local time, for main's wait
};

// The first middle of a second at or after `ms`: where main is called, so
// that 1000 ms ticks keep half a second clear of second boundaries.
int64_t MiddleOfSecondFrom(int64_t ms);

}  // namespace handset
