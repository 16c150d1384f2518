// The handset's one sound queue: PlaySound and Pause append to it and
// return at once; it plays back to back through one audio output.
//
// Times are handset milliseconds (the handset clock, real or simulated).
// Every piece gets a place on one timeline: it starts when the piece before
// it ends, or now if the queue is idle, so an announcement lasts as long as
// its sounds and pauses and no longer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace handset {

constexpr int kOutputRate = 22050;  // Hz, mono, 16-bit

// The longest sound or pause played: a longer one is cut to this, with a
// warning, so that a stray long file or delay cannot hold the queue for hours.
constexpr int32_t kMaxPieceMs = 30 * 1000;
// The queue takes nothing new while more than this is still to play.
constexpr int64_t kMaxBacklogMs = 10 * 60 * 1000;

// Samples of a pause of `ms` milliseconds (negative counts as 0; not capped).
constexpr int64_t SilenceSamples(int32_t ms) {
    return ms <= 0 ? 0 : (int64_t{ms} * kOutputRate + 500) / 1000;
}

struct DecodedSound {
    std::vector<int16_t> samples;  // mono at kOutputRate
    // Not empty when the sound decoded with a reservation (cut at
    // kMaxPieceMs, file ends before its header says): the queue warns with it.
    std::string warning;
};

// Decodes a sound file (wav, flac, ogg, opus, mp3) to the output format.
// On failure returns false and says why in `error`.
bool DecodeSoundFile(const std::string &path, DecodedSound &out, std::string &error);
// The same for a file's bytes already in memory.
bool DecodeSoundBytes(const void *data, size_t size, DecodedSound &out, std::string &error);

// Where samples go: a device, a wav file, or nowhere.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    virtual std::string Describe() const = 0;  // "sdl (pulse)", "null", ...
    // Hands samples over; a device plays them in real time after what it
    // already holds, a file appends them.
    virtual void Write(const int16_t *samples, size_t count) = 0;
    // Called when the queue has drained, so a device can pause or close
    // and cost nothing while idle.
    virtual void Idle() = 0;
    // Whether the output failed for good while in use (a wav file that
    // cannot be written); the queue then replaces it with the null output
    // after one warning.
    virtual bool Failed() const { return false; }
    // Whether the output still holds samples it has not played (a device's
    // buffer behind the queue's timeline); the queue repeats Idle() on
    // Advance until it is not.
    virtual bool Busy() const { return false; }
    // What the status calls it: "PulseAudio (Null Output)", "null".
    virtual std::string Name() const { return Describe(); }

    // A device that comes and goes (sdl). Missing(): why it has none now
    // (none opened, or the one open was lost), "" while it has one or can
    // open one when sounds come; what is written meanwhile goes nowhere.
    // It looks at the device first, so that a loss shows while it plays.
    virtual std::string Missing() { return ""; }
    // Starts an attempt to open one, off the caller's thread, so that a
    // sound server that stalls holds nothing up. What is written while it
    // runs waits for it and plays if it finds a device. Its outcome shows
    // in Missing() once Trying() is false.
    virtual void TryAgain() {}
    virtual bool Trying() const { return false; }
};

// How often the queue tries again while its device is missing: a second
// after it went, then twice as long each time up to this, and at the
// start of every announcement.
constexpr int64_t kFirstRetryMs = 1000;
constexpr int64_t kLongestRetryMs = 30 * 1000;

// `choice` is auto, sdl, null or wav:FILE. `auto` without a device is the
// device output all the same, Missing() and tried again, with one warning
// (passed to `warn`); a `sdl` that cannot open and a wav file that cannot
// be written fail: nullptr with `error` set. With `sound_follows` a device
// is left open for sounds written at once, instead of closed until the
// first one; they must come.
std::unique_ptr<AudioOutput> OpenAudioOutput(const std::string &choice,
                                             const std::function<void(const std::string &)> &warn,
                                             std::string &error, bool sound_follows = false);

struct QueuedPiece {
    std::string label;  // file name for a sound, "pause" for a pause
    int64_t start_ms;
    int64_t end_ms;
};

// The queue's output as the status shows it, in every front end.
struct AudioState {
    std::string output;  // AudioOutput::Name()
    // Set while there is no device (none opened, or the one open was
    // lost): since when, and why it went; it is tried again.
    std::optional<int64_t> none_since_ms;
    std::string why;

    bool operator==(const AudioState &other) const {
        return output == other.output && none_since_ms == other.none_since_ms && why == other.why;
    }
    bool operator!=(const AudioState &other) const { return !(*this == other); }
};

class SoundQueue {
public:
    // What the queue says of its device besides the warning that it went:
    // that it is back and that an announcement went unheard (`logged`: for
    // the log), and each attempt that found none (for the trace only).
    using Note = std::function<void(const std::string &text, bool logged)>;

    SoundQueue(std::unique_ptr<AudioOutput> output, std::function<void(const std::string &)> warn,
               Note note = nullptr);
    ~SoundQueue();

    // Decodes and appends the file. A missing or undecodable file is warned
    // about once per path and appends nothing.
    void EnqueueFile(const std::string &path, int64_t now_ms);
    // Files of `folder` that cannot be played are not warned about: the
    // handset said already that the folder is missing. "" for none.
    void SayNothingAbout(const std::string &folder);
    // Appends `ms` of silence; a negative duration counts as 0.
    void EnqueueSilence(int32_t ms, int64_t now_ms);
    // Sounds queued from now on are scaled by `gain` (1: as decoded, 0:
    // silence; clipped at full scale). What is queued already keeps its own.
    void SetGain(double gain);
    double Gain() const;

    // When the last queued piece ends; at or before now_ms means drained.
    // Before anything was queued: the lowest int64_t.
    int64_t DrainedAt() const;
    bool IsDrained(int64_t now_ms) const { return DrainedAt() <= now_ms; }
    // The piece playing at now_ms, if any (for the status display).
    const QueuedPiece *PlayingAt(int64_t now_ms) const;
    // Lets the queue forget pieces that ended, idle the output once drained
    // and try a missing device again when its time has come; the event
    // loop calls it as handset time moves, at least once a second.
    void Advance(int64_t now_ms);
    // Moves the timeline by `ms` when the handset clock stepped, so that
    // what is queued still ends as long after now as it did.
    void Shift(int64_t ms);

    const AudioOutput &output() const;
    AudioState Audio() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace handset
