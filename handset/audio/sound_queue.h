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
bool DecodeSoundFile(const std::string &path, DecodedSound &out,
                     std::string &error);
// The same for a file's bytes already in memory.
bool DecodeSoundBytes(const void *data, size_t size, DecodedSound &out,
                      std::string &error);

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
    // Whether the output failed while in use (device lost); the queue then
    // replaces it with the null output after one warning.
    virtual bool Failed() const { return false; }
    // Whether the output still holds samples it has not played (a device's
    // buffer behind the queue's timeline); the queue repeats Idle() on
    // Advance until it is not.
    virtual bool Busy() const { return false; }
};

// `choice` is auto, sdl, null or wav:FILE. `auto` falls back to null with a
// warning (passed to `warn`) when no device opens; a `sdl` that cannot open
// and a wav file that cannot be written fail: nullptr with `error` set.
// With `sound_follows` a device is left open for sounds written at once,
// instead of closed until the first one; they must come.
std::unique_ptr<AudioOutput> OpenAudioOutput(
    const std::string &choice, const std::function<void(const std::string &)> &warn,
    std::string &error, bool sound_follows = false);

struct QueuedPiece {
    std::string label;   // file name for a sound, "pause" for a pause
    int64_t start_ms;
    int64_t end_ms;
};

class SoundQueue {
public:
    SoundQueue(std::unique_ptr<AudioOutput> output,
               std::function<void(const std::string &)> warn);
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
    // Lets the queue forget pieces that ended and idle the output once
    // drained; the event loop calls it as handset time moves.
    void Advance(int64_t now_ms);
    // Moves the timeline by `ms` when the handset clock stepped, so that
    // what is queued still ends as long after now as it did.
    void Shift(int64_t ms);

    const AudioOutput &output() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace handset
