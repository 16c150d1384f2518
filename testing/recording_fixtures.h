// Recordings made up for the tests of what the handset judges of a voice
// pack: tones that stand for a voice, hiss that stands for "ш", a pack of
// 32 distinct "words", and the damages a recording can have.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace harness {

constexpr int kFixtureRate = 22050;

// `seconds` of a tone of `hz` whose peak is at `peak_db` dBFS: a voice, as
// far as the loudness is concerned (its RMS is 3 dB below its peak). A
// whole number of periods of the default 150 Hz in the default 0.4 s, so
// that it ends where it starts, at zero.
inline std::vector<int16_t> Tone(double peak_db, double seconds = 0.4, double hz = 150) {
    std::vector<int16_t> samples(static_cast<size_t>(seconds * kFixtureRate));
    const double amplitude = 32767 * std::pow(10, peak_db / 20);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(std::lround(
            amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / kFixtureRate)));
    }
    return samples;
}

// `seconds` of hiss (noise with its energy high up, as in "ш") peaking
// near `peak_db` dBFS, the same every run.
inline std::vector<int16_t> Hiss(double peak_db, double seconds) {
    std::vector<int16_t> samples(static_cast<size_t>(seconds * kFixtureRate));
    const double amplitude = 32767 * std::pow(10, peak_db / 20) / 2;
    uint32_t state = 12345;
    double previous = 0;
    for (int16_t &sample : samples) {
        state = state * 1664525u + 1013904223u;
        double noise = static_cast<double>(state >> 8) / (1u << 24) * 2 - 1;
        sample = static_cast<int16_t>(std::lround(amplitude * (noise - previous)));
        previous = noise;
    }
    return samples;
}

// The "word" of recording `index` (0 to 31) of a fixture pack: 0.4 s of a
// tone of its own pitch, 6 % above the one before, faded in and out over
// 2 ms, with its peak at `peak_db`. No two sound the same.
inline std::vector<int16_t> Word(int index, double peak_db = -6) {
    std::vector<int16_t> samples = Tone(peak_db, 0.4, 150 * std::pow(1.06, index));
    const size_t fade = kFixtureRate / 500;
    for (size_t i = 0; i < fade; ++i) {
        const double gain = static_cast<double>(i) / fade;
        int16_t &first = samples[i], &last = samples[samples.size() - 1 - i];
        first = static_cast<int16_t>(std::lround(first * gain));
        last = static_cast<int16_t>(std::lround(last * gain));
    }
    return samples;
}

inline std::vector<int16_t> Joined(std::vector<int16_t> first, const std::vector<int16_t> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The damages a recording can have.
inline std::vector<int16_t> Louder(std::vector<int16_t> samples, double gain_db) {
    const double gain = std::pow(10, gain_db / 20);
    for (int16_t &s : samples) {
        s = static_cast<int16_t>(std::clamp(std::lround(s * gain), -32768L, 32767L));
    }
    return samples;
}
inline std::vector<int16_t> Offset(std::vector<int16_t> samples, double share) {
    const long offset = std::lround(share * 32768);
    for (int16_t &s : samples) s = static_cast<int16_t>(std::clamp(s + offset, -32768L, 32767L));
    return samples;
}
inline std::vector<int16_t> Clicked(std::vector<int16_t> samples, double at_seconds) {
    samples.at(static_cast<size_t>(at_seconds * kFixtureRate)) = 32767;
    return samples;
}
inline std::vector<int16_t> Silence(double seconds) {
    return std::vector<int16_t>(static_cast<size_t>(seconds * kFixtureRate), 0);
}

// A WAV file of 16-bit mono samples at the fixtures' rate.
inline void WriteWav(const std::string &path, const std::vector<int16_t> &samples) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.put(static_cast<char>(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        out.put(static_cast<char>(v & 0xff));
        out.put(static_cast<char>(v >> 8));
    };
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(kFixtureRate);
    u32(kFixtureRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (int16_t s : samples) u16(static_cast<uint16_t>(s));
}

}  // namespace harness
