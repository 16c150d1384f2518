// What the samples of a voice pack's recordings show of how they were
// recorded and cut, alone and beside each other: loudness, silence at the
// edges, clipping, an offset from zero, clicks, and a recording that is
// another one of the pack over again. One judgment for every checker of a
// pack: `handset check`, and the voice tools that make the packs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace handset {

// How loud a recording is: its peak and the RMS level of its voiced part,
// both in dBFS. The voiced part is the 30 ms frames (one every 5 ms) no
// more than 30 dB below the loudest that hold most of their energy below
// about 1 kHz: vowels and voiced consonants, not hiss or breath, so that a
// word with a long "ш" is judged by its voice. The same measure as the
// voices package's analysis, which levels the packs made in voices/.
struct RecordingLoudness {
    double peak_db = -200;
    std::optional<double> voiced_db;  // nothing: no frame is voiced
};
RecordingLoudness MeasureLoudness(const std::vector<int16_t> &samples, int rate);

// The course of a recording's sound, one value of each kind per 10 ms from
// its first to its last sound: the level against its loudest, and how much
// of the energy lies high (in the sample-to-sample changes) and low (below
// about 500 Hz), in dB. Two recordings whose courses match within a
// fraction of a dB are the same recording.
struct SoundCourse {
    std::vector<double> level, high, low;
};

struct RecordingAnalysis {
    double seconds = 0;
    RecordingLoudness loudness;
    double leading_silence_s = 0;
    double trailing_silence_s = 0;
    // Runs of three samples or more held at the recording's own extreme,
    // the flat tops of a wave cut off at the converter's or a gain's limit.
    size_t clipped_runs = 0;
    double offset_share = 0;  // the mean sample against full scale
    // Where a sample leaps far beyond its neighbours and its surroundings.
    std::vector<double> click_seconds;
    SoundCourse course;
};

RecordingAnalysis AnalyseRecording(const std::vector<int16_t> &samples, int rate);
// The recording in the file at `path`, decoded as the handset plays it and
// analysed; nothing, with why after the file's name in `fault` ("is empty",
// "cannot be opened: Permission denied; the handset plays nothing in its
// place"), when it cannot be played.
std::optional<RecordingAnalysis> AnalyseRecordingFile(const std::string &path, std::string &fault);

// How far apart two courses are: the largest of the mean differences of
// their three kinds of value, in dB, after stretching one to the other's
// length; nothing when their lengths differ too much to be one recording.
std::optional<double> CourseDistance(const SoundCourse &a, const SoundCourse &b);

// A pack's recording as judged: its file name ("05.wav"), the number in it,
// the word it says by the pack's words ("" when unknown) and its analysis.
struct PackRecording {
    std::string name;
    int number = 0;
    std::string word;
    RecordingAnalysis analysis;
};

// A fault of the pack: one sentence that names the recording ("05.wav is
// clipped: ..."), and the recording apart (the first of those a fault of
// several recordings names).
struct RecordingFault {
    std::string recording;
    std::string text;
};

struct PackJudgment {
    std::vector<RecordingFault> faults;
    // When there is none: how the voices lie ("each decodes, its voice
    // within 0.4 dB of the median, -20.0 dBFS").
    std::string all_well;
};

// Judges each recording alone and beside the others of the pack.
PackJudgment JudgeRecordings(const std::vector<PackRecording> &recordings);

}  // namespace handset
