/*
 * Runs the module against the clock: Run calls its main, then repeats delivering what is due,
 * advancing the sounds, telling observers and waiting for the next due moment or input. Calls of
 * main, key hooks and timers are followed by AfterModuleCall, which reports announcements, runs
 * deferred routines and unloads a module that has released itself. Scheduled and posted events
 * wait in events_ by time, while timers and sounds live in the handset. PollInputs serves the
 * input sources, and is also where a step of the local time is noticed and carried into timers,
 * sounds and the stop time.
 */
#include "handset/loop/event_loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "handset/services/key_names.h"
#include "handset/services/standard_output.h"
#include "handset/services/text_services.h"

namespace handset {

// With 1000 ms to the second, 12300 gives 12500, 12500 stays, and 12700 gives 13500. The double
// remainder keeps the offset in 0 to 999 for negative times too: -200 has offset 800, and the
// result is 500.
int64_t MiddleOfSecondFrom(int64_t ms) {
    int64_t middle = ms - ((ms % kMsPerSecond) + kMsPerSecond) % kMsPerSecond + 500;
    return middle < ms ? middle + kMsPerSecond : middle;
}

EventLoop::EventLoop(Handset &handset, HandsetClock &clock, ModuleBackend &module, Trace &trace)
    : handset_(handset), clock_(clock), module_(&module), trace_(trace) {}

void EventLoop::AddEvents(const std::vector<HandsetEvent> &events) {
    for (const HandsetEvent &event : events) events_.emplace(event.at_ms, event);
}

void EventLoop::Post(HandsetEvent event) {
    int64_t now = clock_.Now();
    // A time already past is raised to now, so a late post does not sort ahead of events that were
    // due before it was made.
    if (event.at_ms < now) event.at_ms = now;
    events_.emplace(event.at_ms, event);
}

void EventLoop::RequestQuit() { quit_requested_ = true; }

void EventLoop::RemoveObserver(HandsetObserver *observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void EventLoop::RemoveInput(InputSource *source) {
    inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), source), inputs_.end());
}

void EventLoop::TraceLine(const std::string &text) { trace_.Line(clock_.Now(), text); }

LoopOutcome EventLoop::Run() {
    int64_t start = MiddleOfSecondFrom(clock_.Now());
    // Inputs are polled during this wait, but events they post stay in events_ until main has been
    // called, as nothing is delivered here.
    while (clock_.Now() < start) {
        uint64_t steps = steps_followed_;
        WaitUntil(start);
        // Still the middle of a second as the clock reads after a step.
        if (steps_followed_ != steps) start = MiddleOfSecondFrom(clock_.Now());
    }
    CallMain();
    while (!unloaded_) {
        int64_t now = clock_.Now();
        if (stop_at_ && now >= *stop_at_) {
            TraceLine(stop_reason_);
            return LoopOutcome::Stopped;
        }
        if (!DeliverDue()) break;
        now = clock_.Now();
        handset_.sounds().Advance(now);
        for (HandsetObserver *o : observers_) o->OnClockTick(now);
        if (end_when_done_ && events_.empty() && OnlyBackgroundInputs()) quit_requested_ = true;
        // A quit lets queued sounds finish, and a main still due after a reload is called first.
        // Timers and events go on being delivered meanwhile.
        if (quit_requested_ && !main_due_ && handset_.sounds().IsDrained(now)) {
            TraceLine("quit: the sound queue has drained");
            return LoopOutcome::Quit;
        }
        std::optional<int64_t> next = NextWake();
        if (stop_at_ && (!next || *next > *stop_at_)) next = stop_at_;
        WaitUntil(next ? *next : now + kMaxSleepMs);
    }
    return LoopOutcome::Unloaded;
}

std::optional<int64_t> EventLoop::NextWake() const {
    std::optional<int64_t> next = handset_.timers().NextDue();
    auto earlier = [&next](int64_t at) {
        if (!next || at < *next) next = at;
    };
    if (!events_.empty()) earlier(events_.begin()->first);
    if (main_due_) earlier(*main_due_);
    for (const InputSource *source : inputs_) {
        if (auto deadline = source->Deadline()) earlier(*deadline);
    }
    int64_t drained = handset_.sounds().DrainedAt();
    // A drain time already past must not count, or the loop would wake at once, again and again,
    // with nothing to do.
    if (drained > clock_.Now()) earlier(drained);
    return next;
}

// One sleep at most: it ends at the target, at the cap, or when an input
// is readable; the caller then looks again at what is due.
void EventLoop::WaitUntil(int64_t target_ms) {
    // A virtual clock jumps to the target instead of sleeping, but no further than the earliest
    // time at which a source holds it. With target 9000 and a source holding at 7000 it stops at
    // 7000 and polls in real time, so that the source can let go.
    if (clock_.IsVirtual()) {
        int64_t reach = target_ms;
        for (const InputSource *source : inputs_) {
            if (auto held = source->HoldsVirtualClock()) reach = std::min(reach, *held);
        }
        clock_.AdvanceTo(reach);
        if (reach < target_ms) {
            trace_.Flush();
            FlushStandardOutput();
            PollInputs(static_cast<int>(kMaxSleepMs));  // for the source that holds it
        } else if (!OnlyBackgroundInputs() || AnyPending()) {
            PollInputs(0);
        }
        return;
    }
    trace_.Flush();
    FlushStandardOutput();
    int64_t delay = clock_.RealDelayUntil(target_ms);
    if (clock_.PassesTimeItself()) {  // a test's clock: the wait is over at once
        clock_.Pass(std::min<int64_t>(delay, kMaxSleepMs));
        delay = 0;
    }
    PollInputs(static_cast<int>(std::min<int64_t>(delay, kMaxSleepMs)));
}

bool EventLoop::OnlyBackgroundInputs() const {
    return std::all_of(inputs_.begin(), inputs_.end(),
                       [](const InputSource *source) { return source->Background(); });
}

bool EventLoop::AnyPending() const {
    return std::any_of(inputs_.begin(), inputs_.end(),
                       [](const InputSource *source) { return source->Pending(); });
}

// Sources without a descriptor (-1) are skipped by poll; so is the clock's
// when it has none. It comes last.
void EventLoop::PollInputs(int timeout_ms) {
    poll_fds_.clear();
    for (const InputSource *source : inputs_) {
        short events = source->WantsToWrite() ? POLLIN | POLLOUT : POLLIN;
        poll_fds_.push_back({source->Fd(), events, 0});
    }
    poll_fds_.push_back({clock_.WallSetFd(), POLLIN, 0});
    bool pending = AnyPending();
    // A pending source is served whether or not its descriptor is ready, so waiting for one would
    // only delay it.
    int ready = poll(poll_fds_.data(), poll_fds_.size(), pending ? 0 : timeout_ms);
    if (ready > 0 && poll_fds_.back().revents != 0) clock_.ClearWallSet();
    FollowClockStep();                   // before anything takes the time the wait ended at
    if (ready <= 0 && !pending) return;  // time out, or a signal: look again
    // Sources that end are removed after the loop, since erasing one inside it would shift inputs_
    // against poll_fds_.
    std::vector<InputSource *> ended;
    for (size_t i = 0; i + 1 < poll_fds_.size(); ++i) {
        bool ready_now =
            ready > 0 && (poll_fds_[i].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)) != 0;
        if (!ready_now && !inputs_[i]->Pending()) continue;
        if (!inputs_[i]->OnReadable(clock_.Now(), *this)) ended.push_back(inputs_[i]);
    }
    for (InputSource *source : ended) {
        inputs_.erase(std::find(inputs_.begin(), inputs_.end(), source));
    }
}

namespace {

// "forward 3600.000 s"
std::string DescribeStep(int64_t step_ms) {
    // -1500 becomes "back 1.500 s": the sign goes into the word, so the remainder printed is not
    // negative.
    int64_t size = step_ms < 0 ? -step_ms : step_ms;
    char text[48];
    std::snprintf(text, sizeof text, "%s %lld.%03lld s", step_ms < 0 ? "back" : "forward",
                  static_cast<long long>(size / kMsPerSecond),
                  static_cast<long long>(size % kMsPerSecond));
    return text;
}

}  // namespace

void EventLoop::FollowClockStep() {
    int64_t step = clock_.Resync();
    if (step == 0) return;
    ++steps_followed_;
    int64_t now = clock_.Now();
    handset_.timers().FollowClockStep(now, step);
    handset_.sounds().Shift(step);
    // Moved by the step so that the run keeps its remaining length: a stop 60 s away is still 60 s
    // away after an hour's jump.
    if (stop_at_) *stop_at_ += step;
    TraceLine("clock: the local time stepped " + DescribeStep(step) + ", to " + FormatClock(now));
    for (InputSource *source : inputs_) source->OnClockStep(now, step);
}

void EventLoop::SetVolume(int level) {
    // ApplyVolumeKey comes here with every key no hook consumed; one that leaves the level as it
    // is must be neither traced nor told to observers.
    if (level == volume_) return;
    volume_ = level;
    handset_.sounds().SetGain(VolumeGain(level));
    TraceLine("volume " + DescribeVolume(level));
    Tell([&](HandsetObserver &o, int64_t now) { o.OnVolumeChanged(now, level); });
}

void EventLoop::CallMain() {
    // Cleared before the call; otherwise DeliverDue would find main due again in its next round.
    main_due_.reset();
    TraceLine("call main");
    int32_t result = module_->CallMain();
    TraceLine("main -> " + std::to_string(result));
    Tell([&](HandsetObserver &o, int64_t now) { o.OnModuleStarted(now, result); });
    AfterModuleCall();
}

// Replaces the module by way of its own exit: the key hooks get the exit combination, the module
// has to release itself, and only then is a fresh one loaded. After a failed load unloaded_ stays
// true, so Run then returns Unloaded.
bool EventLoop::RestartModule(int32_t key, int32_t mode, const ModuleLoader &load,
                              const std::string &config_text, std::string &error) {
    if (main_due_) {  // loaded again a moment ago: its main, still to come, reads the new text
        Tell([&](HandsetObserver &o, int64_t now) { o.OnModuleReloaded(now, config_text); });
        return true;
    }
    if (unloaded_) {
        error = "the module is not resident";
        return false;
    }
    HandsetEvent exit;
    exit.key = key;
    exit.mode = mode;
    std::string shown = exit.Describe();
    TraceLine("reload: the module leaves on its exit combination, " + shown);
    CallKeyHooks(exit, shown);
    if (!unloaded_) {
        error = "the module did not leave on its exit combination " + shown.substr(4);
        return false;
    }
    handset_.StartOver();
    std::unique_ptr<ModuleBackend> again = load(error);
    if (again == nullptr) return false;
    owned_ = std::move(again);  // the one that went is freed
    module_ = owned_.get();
    unloaded_ = false;
    // main is put off rather than called here: DeliverDue calls it at the next middle of a second,
    // and the cleared unloaded_ lets the loop go on until then.
    main_due_ = MiddleOfSecondFrom(clock_.Now());
    TraceLine("reload: loaded " + Quote(module_->Name()) + " again");
    Tell([&](HandsetObserver &o, int64_t now) { o.OnModuleReloaded(now, config_text); });
    return true;
}

// Works off what is due, one item a round, and returns false once the module is unloaded. Each
// round reads the clock and the queues afresh, because a call may have posted events, changed
// timers, reloaded the module or taken time.
bool EventLoop::DeliverDue() {
    for (;;) {
        if (unloaded_) return false;
        int64_t now = clock_.Now();
        if (main_due_ && *main_due_ <= now && (!stop_at_ || *main_due_ < *stop_at_)) {
            CallMain();
            continue;
        }
        std::optional<int64_t> timer_due = handset_.timers().NextDue();
        bool event_due = !events_.empty() && events_.begin()->first <= now;
        bool timer_is_due = timer_due && *timer_due <= now;
        // What is due at or after the stop time is left undelivered, even if the clock passes it
        // during these calls.
        if (stop_at_) {
            event_due = event_due && events_.begin()->first < *stop_at_;
            timer_is_due = timer_is_due && *timer_due < *stop_at_;
        }
        for (InputSource *source : inputs_) {
            auto deadline = source->Deadline();
            if (deadline && *deadline <= now) source->OnDeadline(now, *this);
        }
        // The earlier of the two goes first, and a tie goes to the timer: event 4990 against timer
        // 5000 runs the event, 5000 against 5000 the timer.
        if (event_due && (!timer_is_due || events_.begin()->first < *timer_due)) {
            HandsetEvent event = events_.begin()->second;
            events_.erase(events_.begin());
            Deliver(event);
        } else if (timer_is_due) {
            FireTimer();
        } else {
            return true;
        }
    }
}

void EventLoop::Deliver(const HandsetEvent &event) {
    switch (event.kind) {
        case HandsetEvent::Key: DeliverKey(event); return;
        case HandsetEvent::Silent: handset_.SetSilent(event.on); break;
        case HandsetEvent::Camera: handset_.SetCamera(event.on); break;
        case HandsetEvent::Quit: quit_requested_ = true; break;
        case HandsetEvent::Reload:
            TraceLine(event.Describe());
            Tell([&](HandsetObserver &o, int64_t now) { o.OnHandsetEvent(now, event); });
            if (reload_) reload_(clock_.Now());
            return;
    }
    TraceLine(event.Describe());
    Tell([&](HandsetObserver &o, int64_t now) { o.OnHandsetEvent(now, event); });
}

void EventLoop::DeliverKey(const HandsetEvent &event) {
    std::string shown = event.Describe();
    KeyOutcome outcome = CallKeyHooks(event, shown);
    if (outcome == KeyOutcome::NoHook) TraceLine(shown + " -> no hook");
    if (outcome != KeyOutcome::Consumed) ApplyVolumeKey(event);
    Tell([&](HandsetObserver &o, int64_t now) {
        o.OnKeyDelivered(now, event.key, event.mode, outcome);
    });
}

KeyOutcome EventLoop::CallKeyHooks(const HandsetEvent &event, const std::string &shown) {
    KeyOutcome outcome = KeyOutcome::NoHook;
    // Works on a copy of the list, since a hook may add or remove hooks while it runs; the checks
    // below drop those gone since, and hooks added meanwhile wait for the next key.
    std::vector<ModuleAddress> hooks = handset_.KeyHooks();
    for (ModuleAddress hook : hooks) {
        if (unloaded_ || handset_.Released()) break;
        if (!handset_.HookRegistered(hook)) continue;  // removed meanwhile
        std::string name = handset_.RoutineName(hook);
        TraceLine(shown + " -> " + name);
        int32_t result = module_->CallKeyHook(hook, event.key, 0, event.mode);
        bool consumed = result == -1;
        TraceLine(name + " -> " + std::to_string(result) + (consumed ? " consumed" : " passed on"));
        outcome = consumed ? KeyOutcome::Consumed : KeyOutcome::PassedOn;
        AfterModuleCall();
        if (consumed) break;
    }
    return outcome;
}

// What no hook consumed reaches the platform: the volume keys step the
// volume of everything queued from then on.
void EventLoop::ApplyVolumeKey(const HandsetEvent &event) {
    SetVolume(VolumeAfterKey(volume_, event.key, event.mode));
}

void EventLoop::FireTimer() {
    std::optional<Timer> timer = handset_.timers().TakeDue(clock_.Now());
    if (!timer) return;
    if (trace_.On()) {  // once a second for the module's whole life
        TraceLine("timer " + std::to_string(timer->id) + " -> " +
                  handset_.RoutineName(timer->routine));
    }
    module_->CallTimer(timer->routine, timer->id, timer->user);
    AfterModuleCall();
}

void EventLoop::ReportAnnouncement() {
    // Taken after each return from main, a hook, a timer or a deferred routine, so the pieces of
    // one call make up one announcement.
    std::vector<std::string> pieces = handset_.TakeAnnouncement();
    if (pieces.empty()) return;
    std::string shown = "announce";
    for (const std::string &piece : pieces) shown += " " + piece;
    TraceLine(shown);
    Tell([&](HandsetObserver &o, int64_t now) { o.OnAnnouncement(now, pieces); });
}

void EventLoop::AfterModuleCall() {
    ReportAnnouncement();
    // Deferred routines run once each, after the call that handed them
    // over has returned; none runs once the module has released itself.
    for (;;) {
        // Asked again after each batch, since a deferred routine may hand over further ones; the
        // loop ends when a batch comes back empty. After a release the remaining ones are taken
        // but not run.
        std::vector<ModuleAddress> routines = handset_.TakeDeferred();
        if (routines.empty()) break;
        for (ModuleAddress routine : routines) {
            if (handset_.Released()) break;
            TraceLine("deferred -> " + handset_.RoutineName(routine));
            module_->CallDeferred(routine);
            ReportAnnouncement();
        }
    }
    if (handset_.Released()) UnloadModule();
}

void EventLoop::UnloadModule() {
    if (unloaded_) return;
    module_->Unload();
    unloaded_ = true;
    // Counted after Unload has returned, so anything given back during it is not reported as left.
    Leftovers left = handset_.LeftBehind();
    TraceLine("unloaded: " + left.Describe());
    Tell([&](HandsetObserver &o, int64_t now) { o.OnUnloaded(now, left); });
}

}  // namespace handset
