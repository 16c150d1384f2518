// announce_timing: the handset as build/handset assembles it (clock, sound
// queue, audio output, native module, event loop), with clocks on the two
// seams an announcement crosses: the module's key hook and the audio
// output. It presses the play combination at a given time of day and tells,
// for each press, how long the way from the key event to the first sample
// handed to the device and to the drained queue took, against the speech
// content (every sample the announcement handed over: sounds and pauses).
//
//   announce_timing MODULE CONFIG_DIR HH:MM [PRESSES] [AUDIO]
//
// The configuration must name the play combination PLAY SHORT_PRESS and
// no schedule. AUDIO is an output of --audio (default sdl). Drained means
// the queue's timeline is over and the output no longer holds samples
// (SDL's own queue handed its last one to the device); the device's own
// latency after that is read from the PulseAudio server when PULSE_SERVER
// names one.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "handset/services/clock.h"
#include "handset/loop/event_loop.h"
#include "handset/services/handset.h"
#include "handset/services/key_names.h"
#include "handset/backends/native/native_loader.h"
#include "handset/audio/sound_queue.h"
#include "handset/services/trace.h"

namespace {

using namespace handset;

int64_t MonotonicUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// What one press cost, in monotonic microseconds.
struct Press {
    int64_t key_us = 0;
    int64_t first_write_start_us = 0;  // the first sample reaches the output
    int64_t first_write_end_us = 0;    // ... and the device holds it
    int64_t drained_us = 0;
    int64_t samples = 0;
    size_t pieces = 0;
    std::optional<long> buffer_latency_us, sink_latency_us;
};

// The output under the sound queue, with a clock on every hand-over.
class TimedOutput final : public AudioOutput {
public:
    explicit TimedOutput(std::unique_ptr<AudioOutput> inner) : inner_(std::move(inner)) {}

    void Begin(Press *press) {
        press_ = press;
        written_ = false;
    }
    bool Awaiting() const { return press_ != nullptr && written_; }
    void OnDrained(std::function<void()> callback) { on_drained_ = std::move(callback); }

    std::string Describe() const override { return inner_->Describe(); }
    void Write(const int16_t *samples, size_t count) override {
        if (press_ == nullptr) {
            inner_->Write(samples, count);
            return;
        }
        int64_t start = MonotonicUs();
        inner_->Write(samples, count);
        if (!written_) {
            press_->first_write_start_us = start;
            press_->first_write_end_us = MonotonicUs();
            written_ = true;
        }
        press_->samples += static_cast<int64_t>(count);
    }
    void Idle() override {
        inner_->Idle();
        if (!Awaiting() || inner_->Busy()) return;
        press_->drained_us = MonotonicUs();
        press_ = nullptr;
        if (on_drained_) on_drained_();
    }
    bool Failed() const override { return inner_->Failed(); }
    bool Busy() const override { return inner_->Busy(); }

private:
    std::unique_ptr<AudioOutput> inner_;
    Press *press_ = nullptr;
    bool written_ = false;
    std::function<void()> on_drained_;
};

// The module, with a clock on the key hook.
class TimedModule final : public ModuleBackend {
public:
    TimedModule(ModuleBackend &inner, std::function<void()> on_key)
        : inner_(inner), on_key_(std::move(on_key)) {}
    std::string Name() const override { return inner_.Name(); }
    int32_t CallMain() override { return inner_.CallMain(); }
    int32_t CallKeyHook(ModuleAddress hook, int32_t key, int32_t second_value,
                        int32_t mode) override {
        on_key_();
        return inner_.CallKeyHook(hook, key, second_value, mode);
    }
    void CallTimer(ModuleAddress routine, uint16_t timer, ModuleAddress user) override {
        inner_.CallTimer(routine, timer, user);
    }
    void CallDeferred(ModuleAddress routine) override { inner_.CallDeferred(routine); }
    std::string RoutineName(ModuleAddress routine) const override {
        return inner_.RoutineName(routine);
    }
    bool IsInImage(ModuleAddress address) const override { return inner_.IsInImage(address); }
    void Unload() override { inner_.Unload(); }

private:
    ModuleBackend &inner_;
    std::function<void()> on_key_;
};

// Wakes the loop every millisecond from the end of the queue's timeline
// until the output has handed its last sample to the device, so the drain
// is seen when it happens and not at the next tick.
class DrainWatch final : public InputSource {
public:
    DrainWatch(const HandsetClock &clock, SoundQueue &queue, const TimedOutput &output)
        : clock_(clock), queue_(queue), output_(output) {
        if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    ~DrainWatch() override {
        for (int fd : fds_) {
            if (fd >= 0) close(fd);
        }
    }
    int Fd() const override { return fds_[0]; }  // never readable
    bool OnReadable(int64_t, EventLoop &) override { return true; }
    std::optional<int64_t> Deadline() const override {
        int64_t now = clock_.Now();
        if (!output_.Awaiting() || now < queue_.DrainedAt()) return std::nullopt;
        return now + 1;
    }

private:
    const HandsetClock &clock_;
    SoundQueue &queue_;
    const TimedOutput &output_;
    int fds_[2];
};

// The device's latency as the PulseAudio server reports it for this
// process's stream: "Buffer Latency" and "Sink Latency" of pactl.
void ReadPulseLatency(Press &press) {
    if (std::getenv("PULSE_SERVER") == nullptr) return;
    std::FILE *pactl = popen("pactl list sink-inputs 2>/dev/null", "r");
    if (pactl == nullptr) return;
    const std::string mine = "application.process.id = \"" + std::to_string(getpid()) + "\"";
    std::optional<long> buffer, sink;
    char line[512];
    while (std::fgets(line, sizeof line, pactl) != nullptr) {
        long value = 0;
        if (std::strncmp(line, "Sink Input #", 12) == 0) {
            buffer.reset();  // a new stream begins
            sink.reset();
        } else if (std::sscanf(line, " Buffer Latency: %ld usec", &value) == 1) {
            buffer = value;
        } else if (std::sscanf(line, " Sink Latency: %ld usec", &value) == 1) {
            sink = value;
        } else if (std::strstr(line, mine.c_str()) != nullptr) {
            press.buffer_latency_us = buffer;
            press.sink_latency_us = sink;
        }
    }
    pclose(pactl);
}

// Notes the pieces of each press, and reads the latency once per press,
// at the loop's first wake 300 ms or more into it: the loop wakes at least
// once a second, so that comes while the shortest announcement plays.
class PressProbe final : public HandsetObserver {
public:
    explicit PressProbe(const TimedOutput &output) : output_(output) {}
    void Watch(Press *press) {
        press_ = press;
        done_ = false;
    }
    void OnAnnouncement(int64_t, const std::vector<std::string> &pieces) override {
        if (press_ != nullptr) press_->pieces = pieces.size();
    }
    void OnClockTick(int64_t) override {
        if (done_ || press_ == nullptr || !output_.Awaiting()) return;
        if (MonotonicUs() - press_->key_us < 300000) return;
        ReadPulseLatency(*press_);
        done_ = true;
    }

private:
    const TimedOutput &output_;
    Press *press_ = nullptr;
    bool done_ = true;
};

double Ms(int64_t us) { return static_cast<double>(us) / 1000.0; }

void Report(const std::string &at, int number, const Press &p, const std::string &audio) {
    double content_ms = static_cast<double>(p.samples) * 1000.0 / kOutputRate;
    std::printf(
        "press at=%s number=%d pieces=%zu content_ms=%.1f key_to_first_write_ms=%.3f "
        "key_to_first_sample_ms=%.3f key_to_drained_ms=%.1f wall_over_content=%.4f "
        "buffer_latency_ms=%s sink_latency_ms=%s audio=\"%s\"\n",
        at.c_str(), number, p.pieces, content_ms, Ms(p.first_write_start_us - p.key_us),
        Ms(p.first_write_end_us - p.key_us), Ms(p.drained_us - p.key_us),
        content_ms > 0 ? Ms(p.drained_us - p.key_us) / content_ms : 0.0,
        p.buffer_latency_us ? std::to_string(Ms(*p.buffer_latency_us)).c_str() : "-",
        p.sink_latency_us ? std::to_string(Ms(*p.sink_latency_us)).c_str() : "-", audio.c_str());
}

int Usage() {
    std::fprintf(stderr, "usage: announce_timing MODULE CONFIG_DIR HH:MM [PRESSES] [AUDIO]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4 || argc > 6) return Usage();
    const std::string module_path = argv[1], config_dir = argv[2], at = argv[3];
    const int presses = argc > 4 ? std::atoi(argv[4]) : 2;
    const std::string audio = argc > 5 ? argv[5] : "sdl";
    std::optional<int64_t> spoken = ParseClockTime(at, false);
    std::optional<int32_t> play = KeyValueByName("PLAY");
    std::optional<int32_t> press_mode = KeyValueByName("SHORT_PRESS");
    if (!spoken || !play || !press_mode || presses < 1) return Usage();

    // main runs at the middle of the second before the minute, the first
    // tick reads the minute, and the first press comes half a second later.
    const int64_t start = (*spoken - 1500 + kMsPerDay) % kMsPerDay;
    HandsetClock clock(start, false);
    Trace trace;
    Warn warn = [](const std::string &text) {
        std::fprintf(stderr, "announce_timing: warning: %s\n", text.c_str());
    };
    std::string error;
    std::unique_ptr<AudioOutput> opened = OpenAudioOutput(audio, warn, error);
    if (!opened) {
        std::fprintf(stderr, "announce_timing: audio output %s: %s\n", audio.c_str(),
                     error.c_str());
        return 1;
    }
    auto timed = std::make_unique<TimedOutput>(std::move(opened));
    TimedOutput &output = *timed;
    SoundQueue sounds(std::move(timed), warn);
    Handset handset(clock, trace, sounds, {config_dir, false, false}, warn);
    std::unique_ptr<NativeModule> module = NativeModule::Load(module_path, handset, error);
    if (!module) {
        std::fprintf(stderr, "announce_timing: %s\n", error.c_str());
        return 1;
    }

    std::vector<Press> done(static_cast<size_t>(presses));
    size_t current = 0;
    PressProbe probe(output);
    TimedModule timed_module(*module, [&] {
        if (current >= done.size()) return;
        done[current].key_us = MonotonicUs();
        output.Begin(&done[current]);
        probe.Watch(&done[current]);
    });
    EventLoop loop(handset, clock, timed_module, trace);
    DrainWatch watch(clock, sounds, output);
    loop.AddInput(&watch);
    loop.AddObserver(&probe);

    HandsetEvent key;
    key.kind = HandsetEvent::Key;
    key.key = *play;
    key.mode = *press_mode;
    key.at_ms = start + 2500;
    loop.AddEvents({key});
    // The next press half a second after the queue drained; quit after the last.
    output.OnDrained([&] {
        if (++current < done.size()) {
            key.at_ms = clock.Now() + 500;
            loop.Post(key);
        } else {
            loop.RequestQuit();
        }
    });
    loop.StopAt(start + 60 * 1000);
    loop.Run();

    for (size_t i = 0; i < current && i < done.size(); ++i) {
        Report(at, static_cast<int>(i + 1), done[i], output.Describe());
    }
    if (current < done.size()) {
        std::fprintf(stderr, "announce_timing: only %zu of %d presses drained in a minute\n",
                     current, presses);
        return 1;
    }
    return 0;
}
