// Fixtures for the audio tests: a scratch folder and sound files written
// with libsndfile.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "handset/audio/sound_queue.h"

namespace handset::testing {

// Gives a test its own folder under the temp directory, removed with its contents at scope end,
// and helpers that write a synthetic sound there and read files back as raw bytes or as samples.
// WriteSound turns a SoundSpec into a file, taking each value from Tone, and records a test
// failure itself, so a caller needs its result only to stop early. ScopedEnv changes the
// environment of the whole process and puts it back at scope end.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zx-audio-XXXXXX").string();
        // mkdtemp replaces the X's in place, hence the writable buffer. If it fails, path_ stays
        // empty and the destructor removes nothing.
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the program.
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A tone of `hz` at amplitude `level`, or a constant `level` when hz is 0.
inline float Tone(double hz, double level, sf_count_t frame, int rate) {
    // The sine of a 0 Hz tone would be silence, so a constant level needs its own case.
    if (hz == 0) return static_cast<float>(level);
    return static_cast<float>(level * std::sin(2 * M_PI * hz * frame / rate));
}

// The defaults give one second of mono at the output rate and half of full scale.
struct SoundSpec {
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    int rate = kOutputRate;
    sf_count_t frames = kOutputRate;
    // One level per channel; the tone's frequency is the same for all.
    std::vector<double> levels = {0.5};
    double hz = 440;
};

// Writes the sound; false (with a test failure) when libsndfile cannot.
inline bool WriteSound(const std::string &path, const SoundSpec &wanted) {
    SF_INFO info{};
    info.samplerate = wanted.rate;
    info.channels = static_cast<int>(wanted.levels.size());
    info.format = wanted.format;
    // Checked before opening, so that the failure names the rejected format.
    if (!sf_format_check(&info)) {
        ADD_FAILURE() << "libsndfile cannot write format 0x" << std::hex << wanted.format;
        return false;
    }
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        // With no handle to ask, a null one yields the error of the last failed open.
        ADD_FAILURE() << "cannot write " << path << ": " << sf_strerror(nullptr);
        return false;
    }
    const size_t channels = wanted.levels.size();
    // Frames are interleaved: with two channels, frame 3 fills elements 6 and 7.
    std::vector<float> frames(static_cast<size_t>(wanted.frames) * channels);
    for (sf_count_t f = 0; f < wanted.frames; ++f)
        for (size_t c = 0; c < channels; ++c)
            frames[static_cast<size_t>(f) * channels + c] =
                Tone(wanted.hz, wanted.levels[c], f, wanted.rate);
    const bool written = sf_writef_float(file, frames.data(), wanted.frames) == wanted.frames;
    sf_close(file);
    EXPECT_TRUE(written) << path;
    return written;
}

inline std::vector<unsigned char> ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string &path, const void *data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
}

// A wav file as libsndfile reads it back.
struct ReadBack {
    bool ok = false;
    SF_INFO info{};
    std::vector<int16_t> samples;
};

// `ok` needs every frame that the header promises; a short read leaves it false, with `samples`
// still at full size.
inline ReadBack ReadSound(const std::string &path) {
    ReadBack back;
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &back.info);
    if (!file) return back;
    back.samples.resize(static_cast<size_t>(back.info.frames * back.info.channels));
    back.ok = sf_readf_short(file, back.samples.data(), back.info.frames) == back.info.frames;
    sf_close(file);
    return back;
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        // The old value is copied before setenv can invalidate the pointer. had_ tells a variable
        // that was empty from one that was unset.
        if (const char *old = getenv(name)) old_ = old, had_ = true;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

}  // namespace handset::testing
