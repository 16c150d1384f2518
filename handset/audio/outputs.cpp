// The audio outputs: null, a wav file, and an SDL2 device.
#include "handset/audio/sound_queue.h"

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace handset {

namespace {
// SDL's error texts may end with a line break (ALSA's do); a warning is one line.
std::string SdlError() {
    std::string text = SDL_GetError();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char &c : text) if (c == '\n') c = ' ';
    return text;
}
}  // namespace

namespace {

class NullOutput final : public AudioOutput {
public:
    std::string Describe() const override { return "null"; }
    void Write(const int16_t *, size_t) override {}
    void Idle() override {}
};

// --- wav file ---------------------------------------------------------------

void PutLE(unsigned char *at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Writes all of `size` bytes at `offset`, or at the end when offset < 0.
bool WriteAll(int fd, const unsigned char *data, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = offset < 0 ? write(fd, data, size) : pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        if (offset >= 0) offset += n;
    }
    return true;
}

// A 16-bit mono PCM wav file whose header is rewritten after every write,
// so that the file is a valid sound at any moment, not only after exit.
class WavFileOutput final : public AudioOutput {
public:
    static constexpr uint32_t kHeaderBytes = 44;
    // RIFF sizes are 32-bit: the data stops short of 4 GiB (27 hours).
    static constexpr uint32_t kMaxDataBytes = 0xFFFFFFFFu - kHeaderBytes;

    WavFileOutput(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~WavFileOutput() override {
        if (fd_ >= 0) close(fd_);
    }

    static std::unique_ptr<AudioOutput> Create(const std::string &path, std::string &error) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            error = "cannot write the wav file " + path + ": " + strerror(errno);
            return nullptr;
        }
        auto output = std::make_unique<WavFileOutput>(path, fd);
        if (!output->WriteHeader()) {
            error = "cannot write the wav file " + path + ": " + strerror(errno);
            return nullptr;
        }
        return output;
    }

    std::string Describe() const override {
        return "wav:" + path_ + (problem_.empty() ? "" : " (" + problem_ + ")");
    }

    void Write(const int16_t *samples, size_t count) override {
        if (!problem_.empty() || count == 0) return;
        if (count > (kMaxDataBytes - data_bytes_) / 2) {
            problem_ = "full: a wav file holds at most 4 GiB";
            return;
        }
        bytes_.resize(count * 2);
        for (size_t i = 0; i < count; ++i)
            PutLE(&bytes_[2 * i], static_cast<uint16_t>(samples[i]), 2);
        if (!WriteAll(fd_, bytes_.data(), bytes_.size(), -1)) {
            problem_ = std::string("write failed: ") + strerror(errno);
            return;
        }
        data_bytes_ += static_cast<uint32_t>(bytes_.size());
        if (!WriteSizes()) problem_ = std::string("write failed: ") + strerror(errno);
    }

    void Idle() override {}
    bool Failed() const override { return !problem_.empty(); }

private:
    bool WriteHeader() {
        unsigned char header[kHeaderBytes] = {'R', 'I', 'F', 'F', 0, 0, 0, 0,
                                              'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
        PutLE(header + 16, 16, 4);                   // fmt chunk size
        PutLE(header + 20, 1, 2);                    // PCM
        PutLE(header + 22, 1, 2);                    // mono
        PutLE(header + 24, kOutputRate, 4);          // frames per second
        PutLE(header + 28, kOutputRate * 2, 4);      // bytes per second
        PutLE(header + 32, 2, 2);                    // bytes per frame
        PutLE(header + 34, 16, 2);                   // bits per sample
        memcpy(header + 36, "data", 4);
        return WriteAll(fd_, header, sizeof header, -1) && WriteSizes();
    }
    bool WriteSizes() {
        unsigned char riff[4], data[4];
        PutLE(riff, data_bytes_ + kHeaderBytes - 8, 4);
        PutLE(data, data_bytes_, 4);
        return WriteAll(fd_, riff, 4, 4) && WriteAll(fd_, data, 4, 40);
    }

    std::string path_;
    int fd_;
    uint32_t data_bytes_ = 0;
    std::string problem_;
    std::vector<unsigned char> bytes_;
};

// --- SDL2 device ------------------------------------------------------------

// ALSA prints its own failures on standard error; SDL's error text says the
// same in one line, so ALSA's are dropped.
void QuietAlsaHandler(const char *, int, const char *, int, const char *, ...) {}

void QuietenAlsa() {
    void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (!alsa) return;
    using Handler = void (*)(const char *, int, const char *, int, const char *, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
        set(QuietAlsaHandler);
    dlclose(alsa);
}

// Plays through SDL's own queue (SDL_QueueAudio): Write hands the samples to
// the device at once. While the queue is idle the device is closed, because
// an open SDL2 device keeps its thread waking for every buffer even paused.
// SDL's close waits two buffers for the device to drain, and far longer
// when the sound server stalls, so it runs on a short-lived thread that
// nothing waits for: samples written meanwhile are kept, and that thread
// opens the device again and hands them over once the close is done.
//
// Only one thread makes SDL calls at a time. While a close is pending the
// closing thread owns the device (device_ and what is learned about it);
// the other thread only adds to pending_. mutex_ guards the hand-over,
// pending_ and problem_, and is never held during an SDL call.
class SdlOutput final : public AudioOutput {
public:
    // SDL's queue holds at most this much; more is dropped (a clock running
    // faster than real time would otherwise pile samples up without end).
    static constexpr uint32_t kMaxQueuedBytes = uint32_t{kMaxBacklogMs / 1000} * kOutputRate * 2;
    static constexpr uint16_t kBufferSamples = 512;  // 23 ms at 22050 Hz
    // Closing lets a short tail play out (the end of the last piece, behind
    // the queue's timeline by the device's start-up), but cuts a long one.
    static constexpr Uint32 kMaxTailMs = 300;

    // A device left open for a sound that follows at once spares it the
    // close and the open again before its first sample.
    static std::unique_ptr<SdlOutput> Open(bool sound_follows, std::string &error) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error = "SDL audio: " + SdlError();
            return nullptr;
        }
        QuietenAlsa();
        std::unique_ptr<SdlOutput> output(new SdlOutput());
        if (!output->OpenDevice()) {
            error = "SDL's " + output->driver_ + " driver: " + SdlError();
            return nullptr;
        }
        if (!sound_follows) output->StartClose();  // idle until the first sound
        return output;
    }

    ~SdlOutput() override {
        JoinCloser();
        if (device_) {
            const Uint64 give_up = SDL_GetTicks64() + kMaxTailMs;
            while (StoredProblem().empty() && !DeviceLost() &&
                   SDL_GetQueuedAudioSize(device_) > 0 && SDL_GetTicks64() < give_up)
                SDL_Delay(5);
            SDL_CloseAudioDevice(device_);
        }
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    std::string Describe() const override {
        std::string text = "sdl (" + driver_;
        if (const int samples = buffer_samples_.load())
            text += ", " + std::to_string(samples * 1000 / kOutputRate) + " ms buffer";
        const std::string problem = Problem();
        if (!problem.empty()) text += "; " + problem;
        return text + ")";
    }

    void Write(const int16_t *samples, size_t count) override {
        if (count == 0 || KeptWhileClosing(samples, count)) return;
        JoinCloser();  // it has finished: at once
        Queue(samples, count);
    }

    // Closes the device once SDL has handed all it holds to the device.
    void Idle() override {
        if (Closing()) return;
        JoinCloser();
        if (!device_ || !StoredProblem().empty() || NoteLoss()) return;
        if (SDL_GetQueuedAudioSize(device_) > 0) return;
        StartClose();
    }

    bool Busy() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return !pending_.empty();
        return device_ != 0 && problem_.empty();
    }

    bool Failed() const override { return !Problem().empty(); }

private:
    SdlOutput() {
        const char *driver = SDL_GetCurrentAudioDriver();
        driver_ = driver ? driver : "unknown";
    }

    SdlOutput(const SdlOutput &) = delete;
    SdlOutput &operator=(const SdlOutput &) = delete;

    // By the thread that owns the device.
    bool OpenDevice() {
        SDL_AudioSpec want{}, have{};
        want.freq = kOutputRate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = kBufferSamples;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_) buffer_samples_ = have.samples;
        return device_ != 0;
    }

    // Hands samples to the device, opening it again when it is closed; by
    // the thread that owns the device.
    void Queue(const int16_t *samples, size_t count) {
        if (!StoredProblem().empty()) return;
        if (!device_ && !OpenDevice()) {
            SetProblem("cannot open the device again: " + SdlError());
            return;
        }
        if (NoteLoss()) return;
        const Uint32 queued = SDL_GetQueuedAudioSize(device_);
        if (queued > kMaxQueuedBytes || count > (kMaxQueuedBytes - queued) / 2) return;
        if (SDL_QueueAudio(device_, samples, static_cast<Uint32>(count * 2)) != 0) {
            SetProblem("cannot queue samples: " + SdlError());
            return;
        }
        SDL_PauseAudioDevice(device_, 0);
    }

    // A device that was unplugged or whose server went away stops; asked
    // by the thread that owns the device.
    bool DeviceLost() const {
        return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
    }

    // Stops using a lost device; true when the output has failed.
    bool NoteLoss() {
        if (StoredProblem().empty() && DeviceLost()) SetProblem("the device was lost");
        return !StoredProblem().empty();
    }

    std::string StoredProblem() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return problem_;
    }

    void SetProblem(const std::string &problem) {
        std::lock_guard<std::mutex> lock(mutex_);
        problem_ = problem;
    }

    // What went wrong, as the other threads may ask: a loss the owner has
    // not noted yet is seen only while no close is pending.
    std::string Problem() const {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!problem_.empty() || closing_) return problem_;
        }
        return DeviceLost() ? "the device was lost" : "";
    }

    bool Closing() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return closing_;
    }

    // While a close is pending the samples wait for it, as much as SDL's
    // own queue would hold; true when they were taken so.
    bool KeptWhileClosing(const int16_t *samples, size_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!closing_) return false;
        if (problem_.empty() && pending_.size() + count <= kMaxQueuedBytes / 2)
            pending_.insert(pending_.end(), samples, samples + count);
        return true;
    }

    void StartClose() {
        const SDL_AudioDeviceID device = device_;
        device_ = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        try {
            closer_ = std::thread([this, device] { CloseThenCatchUp(device); });
        } catch (const std::system_error &) {
            CloseThenCatchUp(device);  // no thread to be had: wait for it here
        }
    }

    // The closing thread: the close, then whatever came meanwhile, on the
    // device opened again; the device goes back with the last of it.
    void CloseThenCatchUp(SDL_AudioDeviceID device) {
        SDL_CloseAudioDevice(device);
        std::unique_lock<std::mutex> lock(mutex_);
        while (!pending_.empty()) {
            std::vector<int16_t> samples;
            samples.swap(pending_);
            lock.unlock();
            Queue(samples.data(), samples.size());
            lock.lock();
        }
        closing_ = false;
    }

    void JoinCloser() {
        if (closer_.joinable()) closer_.join();
    }

    std::string driver_;
    SDL_AudioDeviceID device_ = 0;
    std::atomic<int> buffer_samples_{0};
    std::thread closer_;
    mutable std::mutex mutex_;
    bool closing_ = false;
    std::vector<int16_t> pending_;
    std::string problem_;
};

}  // namespace

std::unique_ptr<AudioOutput> OpenAudioOutput(
    const std::string &choice, const std::function<void(const std::string &)> &warn,
    std::string &error, bool sound_follows) {
    if (choice == "null") return std::make_unique<NullOutput>();
    if (choice == "sdl" || choice == "auto") {
        std::string why;
        if (auto output = SdlOutput::Open(sound_follows, why)) return output;
        if (choice == "sdl") {
            error = "cannot open an audio device: " + why;
            return nullptr;
        }
        // One short line: --audio sdl says why no device opened.
        if (warn) warn("no audio device: nothing is heard; --audio wav:FILE records it");
        return std::make_unique<NullOutput>();
    }
    if (choice.rfind("wav:", 0) == 0) {
        const std::string path = choice.substr(4);
        if (path.empty()) {
            error = "--audio wav: needs a file name, e.g. wav:out.wav";
            return nullptr;
        }
        return WavFileOutput::Create(path, error);
    }
    error = "unknown audio output \"" + choice + "\"; use auto, sdl, null or wav:FILE";
    return nullptr;
}

}  // namespace handset
