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
    for (char &c : text)
        if (c == '\n') c = ' ';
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
        unsigned char header[kHeaderBytes] = {'R', 'I', 'F', 'F', 0,   0,   0,   0,
                                              'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
        PutLE(header + 16, 16, 4);               // fmt chunk size
        PutLE(header + 20, 1, 2);                // PCM
        PutLE(header + 22, 1, 2);                // mono
        PutLE(header + 24, kOutputRate, 4);      // frames per second
        PutLE(header + 28, kOutputRate * 2, 4);  // bytes per second
        PutLE(header + 32, 2, 2);                // bytes per frame
        PutLE(header + 34, 16, 2);               // bits per sample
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

// What people call SDL's drivers.
std::string DriverName(const std::string &driver) {
    static const std::pair<const char *, const char *> kNames[] = {
        {"pulseaudio", "PulseAudio"}, {"pipewire", "PipeWire"}, {"alsa", "ALSA"}, {"jack", "JACK"},
        {"sndio", "sndio"},           {"dsp", "OSS"},
    };
    for (const auto &[sdl, name] : kNames) {
        if (driver == sdl) return name;
    }
    return "SDL " + driver;
}

// Plays through SDL's own queue (SDL_QueueAudio): Write hands the samples to
// the device at once. While the queue is idle the device is closed, because
// an open SDL2 device keeps its thread waking for every buffer even paused.
//
// Opening and closing run on a short-lived worker thread that nothing
// waits for: SDL's close waits two buffers for the device to drain, and far
// longer when the sound server stalls, and an open waits for the server.
// Samples written meanwhile wait for the worker, which hands them to the
// device it opened; the device goes back with the last of them.
//
// A device that does not open, or that is lost (unplugged, its sound server
// gone), leaves the output Missing() with the reason until TryAgain opens
// one; SDL's audio is then started afresh (quit and initialised again), so
// that a server that came or came back is found and the driver chosen anew.
//
// Only one thread makes SDL calls at a time. While the worker runs it owns
// the device (device_, sdl_up_); the loop thread only adds to pending_.
// mutex_ guards the hand-over and what both threads read, and is never
// held during an SDL call.
class SdlOutput final : public AudioOutput {
public:
    // SDL's queue holds at most this much; more is dropped (a clock running
    // faster than real time would otherwise pile samples up without end).
    static constexpr uint32_t kMaxQueuedBytes = uint32_t{kMaxBacklogMs / 1000} * kOutputRate * 2;
    static constexpr uint16_t kBufferSamples = 512;  // 23 ms at 22050 Hz
    // Closing lets a short tail play out (the end of the last piece, behind
    // the queue's timeline by the device's start-up), but cuts a long one.
    static constexpr Uint32 kMaxTailMs = 300;

    // A device is opened to see that one opens, then closed until the
    // first sound, unless a sound follows at once: that spares it the close
    // and the open again before its first sample. Where none opens the
    // output is Missing().
    static std::unique_ptr<SdlOutput> Open(bool sound_follows) {
        std::unique_ptr<SdlOutput> output(new SdlOutput());
        std::string why;
        if (!output->OpenAfresh(why)) {
            output->missing_ = why;
            output->StopSdl();
            return output;
        }
        if (!sound_follows) output->StartWork(false);  // idle until the first sound
        return output;
    }

    ~SdlOutput() override {
        JoinWorker();
        if (device_) {
            const Uint64 give_up = SDL_GetTicks64() + kMaxTailMs;
            while (!DeviceLost() && SDL_GetQueuedAudioSize(device_) > 0 &&
                   SDL_GetTicks64() < give_up)
                SDL_Delay(5);
            SDL_CloseAudioDevice(device_);
        }
        StopSdl();
    }

    std::string Describe() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text = "sdl (" + (driver_.empty() ? "no driver" : driver_);
        if (const int samples = buffer_samples_.load())
            text += ", " + std::to_string(samples * 1000 / kOutputRate) + " ms buffer";
        if (!missing_.empty()) text += "; " + missing_;
        return text + ")";
    }

    std::string Name() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return name_.empty() ? "none" : name_;
    }

    void Write(const int16_t *samples, size_t count) override {
        if (count == 0 || WithoutTheDevice(samples, count)) return;
        JoinWorker();    // it has finished: at once
        if (!device_) {  // closed while idle: the worker opens it
            Keep(samples, count);
            StartWork(false);
            return;
        }
        if (NoteLoss()) return;
        if (!Queue(samples, count)) Lose("cannot queue samples: " + SdlError());
    }

    // Closes the device once SDL has handed all it holds to the device.
    void Idle() override {
        if (Working()) return;
        JoinWorker();
        if (!device_ || NoteLoss()) return;
        if (SDL_GetQueuedAudioSize(device_) > 0) return;
        StartWork(false);
    }

    bool Busy() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (working_) return !pending_.empty();
        return device_ != 0;
    }

    std::string Missing() override {
        if (!Working() && device_) NoteLoss();
        std::lock_guard<std::mutex> lock(mutex_);
        return missing_;
    }

    // An attempt asked for while one is under way is made after it, should
    // that one find nothing: what is written now waits for an attempt that
    // began after it was asked for.
    void TryAgain() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (missing_.empty()) return;
            trying_ = true;
            ++asked_;
            if (working_) return;
        }
        StartWork(false);
    }

    bool Trying() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return trying_;
    }

private:
    SdlOutput() = default;
    SdlOutput(const SdlOutput &) = delete;
    SdlOutput &operator=(const SdlOutput &) = delete;

    // --- By the thread that owns the device -------------------------------

    // Opens the default device, starting SDL's audio afresh when it will not.
    bool OpenAfresh(std::string &why) {
        if (sdl_up_ && OpenDevice()) return true;
        StopSdl();
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            why = "SDL audio: " + SdlError();
            return false;
        }
        sdl_up_ = true;
        QuietenAlsa();
        const char *driver = SDL_GetCurrentAudioDriver();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            driver_ = driver ? driver : "unknown";
        }
        if (OpenDevice()) return true;
        why = "SDL's " + std::string(driver ? driver : "unknown") + " driver: " + SdlError();
        return false;
    }

    bool OpenDevice() {
        SDL_AudioSpec want{}, have{};
        want.freq = kOutputRate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = kBufferSamples;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!device_) return false;
        buffer_samples_ = have.samples;
        char *device_name = nullptr;
        SDL_AudioSpec spec{};
        std::string device;
        if (SDL_GetDefaultAudioInfo(&device_name, &spec, 0) == 0 && device_name) {
            device = device_name;
            SDL_free(device_name);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        name_ = DriverName(driver_) + (device.empty() ? "" : " (" + device + ")");
        return true;
    }

    void StopSdl() {
        if (sdl_up_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdl_up_ = false;
    }

    // Hands samples to the open device; false when SDL refuses them.
    bool Queue(const int16_t *samples, size_t count) {
        const Uint32 queued = SDL_GetQueuedAudioSize(device_);
        if (queued > kMaxQueuedBytes || count > (kMaxQueuedBytes - queued) / 2) return true;
        if (SDL_QueueAudio(device_, samples, static_cast<Uint32>(count * 2)) != 0) return false;
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    // A device that was unplugged or whose server went away stops.
    bool DeviceLost() const {
        return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
    }

    // --- By the loop thread ------------------------------------------------

    bool NoteLoss() {
        if (!DeviceLost()) return false;
        Lose("the device was lost");
        return true;
    }

    // No device from now on until TryAgain finds one: the worker closes
    // this one and quits SDL's audio, whose connection to a server that
    // went away is of no more use.
    void Lose(const std::string &why) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            missing_ = why;
            trying_ = false;
            pending_.clear();
        }
        StartWork(true);
    }

    // True when the samples do not go to the device from this thread:
    // kept for the worker, or dropped while there is no device.
    bool WithoutTheDevice(const int16_t *samples, size_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool waited_for = missing_.empty() || trying_;
        if (!waited_for) return true;
        if (!working_) return false;
        if (pending_.size() + count <= kMaxQueuedBytes / 2)
            pending_.insert(pending_.end(), samples, samples + count);
        return true;
    }

    void Keep(const int16_t *samples, size_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.assign(samples, samples + count);
        trying_ = true;
    }

    bool Working() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return working_;
    }

    // Hands the device over to a new worker; `restart` quits SDL's audio
    // once the device is closed. The one before has finished: joined at once.
    void StartWork(bool restart) {
        JoinWorker();
        const SDL_AudioDeviceID device = device_;
        device_ = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            working_ = true;
        }
        try {
            worker_ = std::thread([this, device, restart] {
                Work(device, restart);
                SDL_TLSCleanup();  // SDL keeps its error text per thread, for ever
            });
        } catch (const std::system_error &) {
            Work(device, restart);  // no thread to be had: do it here
        }
    }

    void JoinWorker() {
        if (worker_.joinable()) worker_.join();
    }

    // --- The worker ----------------------------------------------------------

    // Closes what it was handed, then does what came meanwhile: opens a
    // device for the samples waiting or for an attempt asked for, hands
    // the samples over, and closes a device opened only to see that one
    // opens. It ends owning the device it played to, if any.
    void Work(SDL_AudioDeviceID closing, bool restart) {
        if (closing) SDL_CloseAudioDevice(closing);
        if (restart) StopSdl();
        bool played = false;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (pending_.empty() && !trying_) {
                if (!device_ || played) break;
                const SDL_AudioDeviceID tried = device_;
                device_ = 0;
                lock.unlock();
                SDL_CloseAudioDevice(tried);
                lock.lock();
                continue;  // samples may have come meanwhile
            }
            if (!device_) {
                const unsigned asking = asked_;
                lock.unlock();
                std::string why;
                const bool opened = OpenAfresh(why);
                if (!opened) StopSdl();
                lock.lock();
                if (!opened && asked_ != asking) continue;  // asked again meanwhile
                trying_ = false;
                missing_ = opened ? "" : why;
                if (!opened) pending_.clear();
                continue;
            }
            trying_ = false;
            std::vector<int16_t> samples;
            samples.swap(pending_);
            lock.unlock();
            const bool queued = Queue(samples.data(), samples.size());
            lock.lock();
            played = true;
            if (queued) continue;
            missing_ = "cannot queue samples: " + SdlError();
            pending_.clear();
            const SDL_AudioDeviceID refused = device_;
            device_ = 0;
            lock.unlock();
            SDL_CloseAudioDevice(refused);
            StopSdl();
            lock.lock();
        }
        working_ = false;
    }

    SDL_AudioDeviceID device_ = 0;
    bool sdl_up_ = false;
    std::atomic<int> buffer_samples_{0};
    std::thread worker_;
    mutable std::mutex mutex_;
    bool working_ = false;  // the worker owns the device
    bool trying_ = false;   // an open is asked for or under way
    unsigned asked_ = 0;    // attempts asked for by TryAgain
    std::vector<int16_t> pending_;
    std::string missing_;  // why there is no device; "" while there is or can be
    std::string driver_;   // SDL's name of the driver in use
    std::string name_;     // of the last device opened, for the status
};

}  // namespace

std::unique_ptr<AudioOutput> OpenAudioOutput(const std::string &choice,
                                             const std::function<void(const std::string &)> &warn,
                                             std::string &error, bool sound_follows) {
    if (choice == "null") return std::make_unique<NullOutput>();
    if (choice == "sdl" || choice == "auto") {
        std::unique_ptr<SdlOutput> output = SdlOutput::Open(sound_follows);
        const std::string missing = output->Missing();
        if (missing.empty()) return output;
        if (choice == "sdl") {
            error = "cannot open an audio device: " + missing;
            return nullptr;
        }
        // One short line: the status says why, --audio sdl too.
        if (warn) warn("no audio device: trying again; --audio wav:FILE records it");
        return output;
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
