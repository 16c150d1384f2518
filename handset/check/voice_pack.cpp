#include "handset/check/voice_pack.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace handset {

namespace {

constexpr double kFrameSeconds = 0.030;
constexpr double kHopSeconds = 0.005;
constexpr double kVoicedRangeDb = 30;
// A voiced frame holds more than this share of its energy in the voice band.
constexpr double kVoicedShare = 0.5;
// The voice band's low-pass: a windowed sinc cutting at 1350 Hz over about
// 900 Hz, as measure.py's cut falls from 900 to 1800 Hz.
constexpr double kVoiceBandHz = 1350;
constexpr int kLowPassTaps = 77;

std::vector<double> LowPassTaps(int rate) {
    std::vector<double> taps(kLowPassTaps);
    const double cut = kVoiceBandHz / rate;  // in cycles per sample
    double sum = 0;
    for (int i = 0; i < kLowPassTaps; ++i) {
        double n = i - (kLowPassTaps - 1) / 2.0;
        double sinc = n == 0 ? 2 * cut : std::sin(2 * M_PI * cut * n) / (M_PI * n);
        double hann = 0.5 - 0.5 * std::cos(2 * M_PI * i / (kLowPassTaps - 1));
        taps[i] = sinc * hann;
        sum += taps[i];
    }
    for (double &tap : taps) tap /= sum;
    return taps;
}

// Running sums of the squares, so that a frame's energy is one difference.
std::vector<double> SquareSums(const std::vector<double> &x) {
    std::vector<double> sums(x.size() + 1, 0.0);
    for (size_t i = 0; i < x.size(); ++i) sums[i + 1] = sums[i] + x[i] * x[i];
    return sums;
}

double Decibels(double power) { return 10 * std::log10(std::max(power, 1e-20)); }

}  // namespace

std::optional<std::string> RecordingWord(const std::string &folder, const std::string &file_name) {
    const std::string number = file_name.substr(0, file_name.find('.'));
    if (number.empty()) return std::nullopt;
    const bool slash = !folder.empty() && folder.back() != '/';
    std::ifstream in(folder + (slash ? "/" : "") + kPackWordsName);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t tab = line.find('\t');
        if (tab == std::string::npos || line.compare(0, tab, number) != 0) continue;
        if (tab + 1 < line.size()) return line.substr(tab + 1);
    }
    return std::nullopt;
}

std::vector<std::string> PieceWords(const std::string &folder,
                                    const std::vector<std::string> &pieces) {
    std::vector<std::string> words;
    for (const std::string &piece : pieces) {
        words.push_back(RecordingWord(folder, piece).value_or(""));
    }
    return words;
}

RecordingLoudness MeasureLoudness(const std::vector<int16_t> &samples, int rate) {
    RecordingLoudness loudness;
    std::vector<double> x(samples.size());
    int peak = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        x[i] = samples[i] / 32768.0;
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    }
    if (peak > 0) loudness.peak_db = 20 * std::log10(peak / 32768.0);

    const size_t frame = static_cast<size_t>(std::lround(kFrameSeconds * rate));
    const size_t hop = static_cast<size_t>(std::lround(kHopSeconds * rate));
    if (x.size() < frame || hop == 0) return loudness;

    // The voice band, centred on each sample (zero beyond the ends).
    const std::vector<double> taps = LowPassTaps(rate);
    const long n = static_cast<long>(x.size()), half = kLowPassTaps / 2;
    std::vector<double> low(x.size(), 0.0);
    for (long i = 0; i < n; ++i) {
        const long first = std::max(0L, half - i), last = std::min<long>(kLowPassTaps, n - i + half);
        double sum = 0;
        for (long k = first; k < last; ++k) sum += taps[k] * x[i + k - half];
        low[i] = sum;
    }

    const std::vector<double> all = SquareSums(x), band = SquareSums(low);
    const size_t count = 1 + (x.size() - frame) / hop;
    std::vector<double> power(count), band_power(count);
    double loudest = 0;
    for (size_t f = 0; f < count; ++f) {
        size_t start = f * hop;
        power[f] = (all[start + frame] - all[start]) / static_cast<double>(frame);
        band_power[f] = (band[start + frame] - band[start]) / static_cast<double>(frame);
        loudest = std::max(loudest, power[f]);
    }
    double voiced_sum = 0;
    size_t voiced = 0;
    for (size_t f = 0; f < count; ++f) {
        if (Decibels(power[f]) < Decibels(loudest) - kVoicedRangeDb) continue;
        if (band_power[f] <= kVoicedShare * power[f]) continue;
        voiced_sum += power[f];
        ++voiced;
    }
    if (voiced > 0) loudness.voiced_db = Decibels(voiced_sum / static_cast<double>(voiced));
    return loudness;
}

}  // namespace handset
