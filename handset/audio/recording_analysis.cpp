#include "handset/audio/recording_analysis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <tuple>
#include <utility>

#include "handset/audio/sound_queue.h"

namespace handset {

namespace {

constexpr double kFullScale = 32768;

// Loudness: the voiced frames (see RecordingLoudness).
constexpr double kFrameSeconds = 0.030;
constexpr double kHopSeconds = 0.005;
constexpr double kVoicedRangeDb = 30;
// A voiced frame holds more than this share of its energy in the voice band.
constexpr double kVoicedShare = 0.5;
// The voice band's low-pass: a windowed sinc cutting at 1350 Hz over about
// 900 Hz, as the voices package's cut falls from 900 to 1800 Hz.
constexpr double kVoiceBandHz = 1350;
constexpr int kLowPassTaps = 77;

// Silence at an edge: below 0.5 % of full scale (where the packs made in
// voices/ are trimmed), or 40 dB below the peak in a quieter recording.
constexpr double kSilenceShare = 0.005;
constexpr double kSilenceBelowPeakDb = 40;
constexpr double kMaxEdgeSilenceSeconds = 0.05;

// A word lasts between these.
constexpr double kMinSeconds = 0.1;
constexpr double kMaxSeconds = 3.0;

// A recording whose loudest sample stays below this holds nothing to hear.
constexpr double kSilentPeakDb = -60;
// A recording whose voice lies further than this from the pack's median is
// heard as a jump in loudness between two words of one sentence.
constexpr double kLevelToleranceDb = 6;

// Clipping: runs of this many equal samples at the recording's extreme,
// loud enough to be a cut-off wave and not a quiet one's crest.
constexpr size_t kClippedRun = 3;
constexpr size_t kClippedRunsMax = 2;
constexpr int kClipFloor = 8192;  // -12 dBFS

// An offset from zero of this share of full scale clicks at the start and
// end of the recording and shifts its silence off zero.
constexpr double kOffsetShareMax = 0.02;

// A click: a sample that leaves the line through its two neighbours by
// more than kClickFloor of full scale and kClickRatio times the usual such
// step around it (the median over the blocks nearby).
constexpr size_t kClickBlock = 64;
constexpr int kClickBlocksAround = 3;
constexpr double kClickRatio = 12;
constexpr double kClickFloor = 0.25;
constexpr double kClickApartSeconds = 0.005;
constexpr size_t kClicksKept = 8;

// The course: 20 ms windows every 10 ms, the low share below about 500 Hz.
constexpr double kCourseWindowSeconds = 0.020;
constexpr double kCourseHopSeconds = 0.010;
constexpr double kCourseLowHz = 500;
constexpr double kCourseRangeDb = 40;
// Courses this near are one recording (a copy, or a copy re-encoded: an Ogg
// Vorbis copy lies 0.2 dB off); two takes of one word lie 0.5 dB apart or more.
constexpr double kSameRecordingDb = 0.35;
constexpr double kCourseLengthSlack = 0.05;

double Decibels(double power) { return 10 * std::log10(std::max(power, 1e-20)); }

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

std::vector<double> ToUnit(const std::vector<int16_t> &samples) {
    std::vector<double> x(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) x[i] = samples[i] / kFullScale;
    return x;
}

// The voice band of `x`, centred on each sample (zero beyond the ends).
std::vector<double> VoiceBand(const std::vector<double> &x, int rate) {
    const std::vector<double> taps = LowPassTaps(rate);
    const long n = static_cast<long>(x.size()), half = kLowPassTaps / 2;
    std::vector<double> low(x.size(), 0.0);
    for (long i = 0; i < n; ++i) {
        const long first = std::max(0L, half - i),
                   last = std::min<long>(kLowPassTaps, n - i + half);
        double sum = 0;
        for (long k = first; k < last; ++k) sum += taps[k] * x[i + k - half];
        low[i] = sum;
    }
    return low;
}

// Seconds of silence before the first sound and after the last.
std::pair<double, double> EdgeSilence(const std::vector<int16_t> &samples, int peak, int rate) {
    const double threshold =
        std::min(kSilenceShare * kFullScale, peak * std::pow(10, -kSilenceBelowPeakDb / 20));
    size_t first = 0, last = samples.size();
    while (first < samples.size() && std::abs(samples[first]) <= threshold) ++first;
    while (last > first && std::abs(samples[last - 1]) <= threshold) --last;
    return {static_cast<double>(first) / rate, static_cast<double>(samples.size() - last) / rate};
}

size_t ClippedRuns(const std::vector<int16_t> &samples) {
    if (samples.empty()) return 0;
    const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
    size_t runs = 0;
    for (int16_t extreme : {*low, *high}) {
        if (std::abs(static_cast<int>(extreme)) < kClipFloor) continue;
        size_t run = 0;
        for (int16_t s : samples) {
            run = s == extreme ? run + 1 : 0;
            if (run == kClippedRun) ++runs;
        }
    }
    return runs;
}

double OffsetShare(const std::vector<int16_t> &samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (int16_t s : samples) sum += s;
    return sum / static_cast<double>(samples.size()) / kFullScale;
}

// How far each sample leaves the line through its neighbours (zero beyond
// the ends, so that a recording starting at full level clicks too).
std::vector<double> Leaps(const std::vector<double> &x) {
    std::vector<double> leaps(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double before = i > 0 ? x[i - 1] : 0, after = i + 1 < x.size() ? x[i + 1] : 0;
        leaps[i] = std::fabs(x[i] - (before + after) / 2);
    }
    return leaps;
}

std::vector<double> ClickSeconds(const std::vector<double> &x, int rate) {
    const std::vector<double> leaps = Leaps(x);
    const size_t blocks = (leaps.size() + kClickBlock - 1) / kClickBlock;
    std::vector<double> usual(blocks, 0.0);
    for (size_t b = 0; b < blocks; ++b) {
        const size_t end = std::min(leaps.size(), (b + 1) * kClickBlock);
        for (size_t i = b * kClickBlock; i < end; ++i) usual[b] += leaps[i];
        usual[b] /= static_cast<double>(end - b * kClickBlock);
    }
    std::vector<double> found;
    for (size_t i = 0; i < leaps.size() && found.size() < kClicksKept; ++i) {
        if (leaps[i] < kClickFloor) continue;
        const size_t b = i / kClickBlock;
        const size_t from = b >= kClickBlocksAround ? b - kClickBlocksAround : 0;
        const size_t to = std::min(blocks, b + kClickBlocksAround + 1);
        std::vector<double> around(usual.begin() + static_cast<long>(from),
                                   usual.begin() + static_cast<long>(to));
        std::nth_element(around.begin(), around.begin() + static_cast<long>(around.size() / 2),
                         around.end());
        if (leaps[i] < kClickRatio * around[around.size() / 2]) continue;
        const double at = static_cast<double>(i) / rate;
        if (found.empty() || at - found.back() > kClickApartSeconds) found.push_back(at);
    }
    return found;
}

SoundCourse CourseOf(const std::vector<double> &x, int rate) {
    SoundCourse course;
    const size_t window = static_cast<size_t>(std::lround(kCourseWindowSeconds * rate));
    const size_t hop = static_cast<size_t>(std::lround(kCourseHopSeconds * rate));
    if (x.size() < window || hop == 0) return course;
    std::vector<double> steps(x.size(), 0.0), low(x.size(), 0.0);
    const double pole = std::exp(-2 * M_PI * kCourseLowHz / rate);
    double state = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        steps[i] = i > 0 ? x[i] - x[i - 1] : x[i];
        state = pole * state + (1 - pole) * x[i];
        low[i] = state;
    }
    const std::vector<double> all = SquareSums(x), high = SquareSums(steps), lows = SquareSums(low);
    std::vector<double> level, high_db, low_db;
    for (size_t start = 0; start + window <= x.size(); start += hop) {
        const double power = all[start + window] - all[start];
        level.push_back(Decibels(power / static_cast<double>(window)));
        high_db.push_back(Decibels((high[start + window] - high[start]) / std::max(power, 1e-20)));
        low_db.push_back(Decibels((lows[start + window] - lows[start]) / std::max(power, 1e-20)));
    }
    const double loudest = *std::max_element(level.begin(), level.end());
    size_t first = 0, last = level.size();
    while (first < last && level[first] < loudest - kCourseRangeDb) ++first;
    while (last > first && level[last - 1] < loudest - kCourseRangeDb) --last;
    for (size_t i = first; i < last; ++i) {
        course.level.push_back(level[i] - loudest);
        course.high.push_back(high_db[i]);
        course.low.push_back(low_db[i]);
    }
    return course;
}

// `values` stretched (linearly) to `count` values.
double StretchedAt(const std::vector<double> &values, size_t i, size_t count) {
    if (values.size() == 1 || count == 1) return values.front();
    const double at = static_cast<double>(i) * static_cast<double>(values.size() - 1) /
                      static_cast<double>(count - 1);
    const size_t below = static_cast<size_t>(at);
    if (below + 1 >= values.size()) return values.back();
    const double part = at - static_cast<double>(below);
    return values[below] * (1 - part) + values[below + 1] * part;
}

double MeanDifference(const std::vector<double> &a, const std::vector<double> &b) {
    const size_t count = std::max(a.size(), b.size());
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += std::fabs(StretchedAt(a, i, count) - StretchedAt(b, i, count));
    return sum / static_cast<double>(count);
}

std::string Format(const char *format, double a, double b = 0, double c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// What is wrong with one recording alone, each a sentence after its name.
std::vector<std::string> LoneFaults(const RecordingAnalysis &a) {
    std::vector<std::string> faults;
    if (a.seconds < kMinSeconds || a.seconds > kMaxSeconds) {
        faults.push_back(Format("lasts %.2f s: a word lasts between %.1f and %.0f s", a.seconds,
                                kMinSeconds, kMaxSeconds));
    }
    if (a.leading_silence_s > kMaxEdgeSilenceSeconds) {
        faults.push_back(
            Format("starts with %.2f s of silence (at most %.2f s): heard as a pause "
                   "before the word",
                   a.leading_silence_s, kMaxEdgeSilenceSeconds));
    }
    if (a.trailing_silence_s > kMaxEdgeSilenceSeconds) {
        faults.push_back(
            Format("ends with %.2f s of silence (at most %.2f s): heard as a pause "
                   "after the word",
                   a.trailing_silence_s, kMaxEdgeSilenceSeconds));
    }
    if (a.clipped_runs > kClippedRunsMax) {
        faults.push_back(
            Format("is clipped: its waves are cut flat at their peak in %.0f places; "
                   "record it again, quieter",
                   static_cast<double>(a.clipped_runs)));
    }
    if (std::fabs(a.offset_share) > kOffsetShareMax) {
        faults.push_back(
            Format("is off zero by %.1f %% of full scale (a DC offset): it clicks "
                   "where it starts and stops",
                   100 * std::fabs(a.offset_share)));
    }
    if (!a.click_seconds.empty()) {
        std::string at;
        for (double s : a.click_seconds) at += Format(at.empty() ? "%.3f" : ", %.3f", s);
        faults.push_back("clicks at " + at + " s: a sample leaps far beyond its neighbours");
    }
    return faults;
}

// Whether two recordings may say the same word where the pack does not say
// what they say: 1 and 2 with the hour and with the minute word, and the
// forms of one word (English has "hours" twice).
bool MaySayTheSame(int a, int b) {
    static const std::set<std::pair<int, int>> kPairs = {{1, 31},  {2, 32},  {80, 81}, {80, 82},
                                                         {81, 82}, {90, 91}, {90, 92}, {91, 92}};
    return kPairs.count({std::min(a, b), std::max(a, b)}) > 0;
}

std::string Saying(const PackRecording &r) {
    return r.word.empty() ? r.name : r.name + " (" + r.word + ")";
}

// The names of `group`: "05.wav, 06.wav, 07.wav and 12 more".
std::string Names(const std::vector<const PackRecording *> &group) {
    constexpr size_t kNamed = 3;
    std::string names;
    for (size_t i = 0; i < group.size() && i < kNamed; ++i) {
        names += (i == 0 ? "" : i + 1 == group.size() ? " and " : ", ") + group[i]->name;
    }
    if (group.size() > kNamed) names += " and " + std::to_string(group.size() - kNamed) + " more";
    return names;
}

// Recordings that are another recording of the pack over again, one fault
// per set of recordings that are one (a pack of one recording copied 32
// times is one fault, not 496).
void SameRecordings(const std::vector<PackRecording> &recordings,
                    std::vector<RecordingFault> &faults) {
    std::vector<size_t> set_of(recordings.size());
    for (size_t i = 0; i < set_of.size(); ++i) set_of[i] = i;
    auto root = [&](size_t i) {
        while (set_of[i] != i) i = set_of[i];
        return i;
    };
    for (size_t i = 0; i < recordings.size(); ++i) {
        for (size_t k = i + 1; k < recordings.size(); ++k) {
            const PackRecording &a = recordings[i], &b = recordings[k];
            const bool words_known = !a.word.empty() && !b.word.empty();
            if (words_known ? a.word == b.word : MaySayTheSame(a.number, b.number)) continue;
            std::optional<double> apart = CourseDistance(a.analysis.course, b.analysis.course);
            if (apart && *apart <= kSameRecordingDb) set_of[root(k)] = root(i);
        }
    }
    for (size_t first = 0; first < recordings.size(); ++first) {
        if (root(first) != first) continue;
        std::vector<const PackRecording *> group;
        for (size_t i = 0; i < recordings.size(); ++i) {
            if (root(i) == first) group.push_back(&recordings[i]);
        }
        if (group.size() < 2) continue;
        const PackRecording &a = *group[0], &b = *group[1];
        if (group.size() == 2) {
            faults.push_back(
                {a.name,
                 a.name + " and " + Saying(b) +
                     " hold the same recording: one "
                     "of them says the other's word" +
                     (a.word.empty() ? std::string() : "; " + a.name + " should say " + a.word)});
        } else {
            faults.push_back({a.name, Names(group) + " hold the same recording: each should say a "
                                                     "word of its own"});
        }
    }
}

}  // namespace

RecordingLoudness MeasureLoudness(const std::vector<int16_t> &samples, int rate) {
    RecordingLoudness loudness;
    int peak = 0;
    for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    if (peak > 0) loudness.peak_db = 20 * std::log10(peak / kFullScale);

    const std::vector<double> x = ToUnit(samples);
    const size_t frame = static_cast<size_t>(std::lround(kFrameSeconds * rate));
    const size_t hop = static_cast<size_t>(std::lround(kHopSeconds * rate));
    if (x.size() < frame || hop == 0) return loudness;

    const std::vector<double> all = SquareSums(x), band = SquareSums(VoiceBand(x, rate));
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

RecordingAnalysis AnalyseRecording(const std::vector<int16_t> &samples, int rate) {
    RecordingAnalysis a;
    if (rate <= 0) return a;
    a.seconds = static_cast<double>(samples.size()) / rate;
    a.loudness = MeasureLoudness(samples, rate);
    int peak = 0;
    for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    std::tie(a.leading_silence_s, a.trailing_silence_s) = EdgeSilence(samples, peak, rate);
    a.clipped_runs = ClippedRuns(samples);
    a.offset_share = OffsetShare(samples);
    const std::vector<double> x = ToUnit(samples);
    a.click_seconds = ClickSeconds(x, rate);
    a.course = CourseOf(x, rate);
    return a;
}

std::optional<RecordingAnalysis> AnalyseRecordingFile(const std::string &path, std::string &fault) {
    // Opened before the decoder opens it, to say what a file that cannot be
    // opened means to the handset; without waiting, so a FIFO is refused.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fault = std::string("cannot be opened: ") + std::strerror(errno) +
                "; the handset plays nothing in its place";
        return std::nullopt;
    }
    close(fd);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size == 0) {
        fault = "is empty";
        return std::nullopt;
    }
    DecodedSound sound;
    if (!DecodeSoundFile(path, sound, fault)) return std::nullopt;
    return AnalyseRecording(sound.samples, kOutputRate);
}

std::optional<double> CourseDistance(const SoundCourse &a, const SoundCourse &b) {
    const size_t shorter = std::min(a.level.size(), b.level.size());
    const size_t longer = std::max(a.level.size(), b.level.size());
    if (shorter == 0 || static_cast<double>(longer - shorter) >
                            kCourseLengthSlack * static_cast<double>(longer) + 2) {
        return std::nullopt;
    }
    return std::max({MeanDifference(a.level, b.level), MeanDifference(a.high, b.high),
                     MeanDifference(a.low, b.low)});
}

PackJudgment JudgeRecordings(const std::vector<PackRecording> &recordings) {
    PackJudgment judgment;
    std::vector<const PackRecording *> voiced;
    for (const PackRecording &r : recordings) {
        const RecordingAnalysis &a = r.analysis;
        if (a.loudness.peak_db < kSilentPeakDb) {
            judgment.faults.push_back({r.name, r.name + " is silent"});
            continue;
        }
        for (const std::string &fault : LoneFaults(a)) {
            judgment.faults.push_back({r.name, r.name + " " + fault});
        }
        if (!a.loudness.voiced_db) {
            judgment.faults.push_back({r.name, r.name + " holds no voice, only hiss or noise"});
        } else {
            voiced.push_back(&r);
        }
    }
    SameRecordings(recordings, judgment.faults);
    if (voiced.empty()) return judgment;
    std::vector<double> levels;
    for (const PackRecording *r : voiced) levels.push_back(*r->analysis.loudness.voiced_db);
    const double median = Median(levels);
    const std::string median_text = Format("%.1f dBFS", median);
    double widest = 0;
    for (const PackRecording *r : voiced) {
        const double off = *r->analysis.loudness.voiced_db - median;
        widest = std::max(widest, std::fabs(off));
        if (std::fabs(off) <= kLevelToleranceDb) continue;
        judgment.faults.push_back(
            {r->name, r->name + Format(" is %.1f dB ", std::fabs(off)) +
                          (off > 0 ? "louder" : "quieter") + " than the pack's median voice (" +
                          median_text +
                          Format("): more than %.0f dB off, heard as a jump in the sentence",
                                 kLevelToleranceDb)});
    }
    if (judgment.faults.empty()) {
        judgment.all_well =
            Format("its voice within %.1f dB of the median, ", widest) + median_text;
    }
    return judgment;
}

}  // namespace handset
