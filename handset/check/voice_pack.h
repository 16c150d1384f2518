// A voice pack as the handset sees it beyond its 32 file names: the words
// its recordings say, from the pack's file "words" (one line "NN<TAB>word"
// per recording, as the packs made in voices/ carry it), and how loud the
// voice of a recording is, for the configuration check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace handset {

// The name of the words file in a sound folder.
constexpr char kPackWordsName[] = "words";

// The word the recording `file_name` ("03.wav": the number before the
// point counts) of the sound folder `folder` says; nothing when the folder
// has no words file or the file no word for that number.
std::optional<std::string> RecordingWord(const std::string &folder, const std::string &file_name);
// The words of an announcement's pieces, in order; "" where the pack has none.
std::vector<std::string> PieceWords(const std::string &folder,
                                    const std::vector<std::string> &pieces);

// How loud a recording is: its peak and the RMS level of its voiced part,
// both in dBFS. The voiced part is the 30 ms frames (one every 5 ms) no
// more than 30 dB below the loudest that hold most of their energy below
// about 1 kHz: vowels and voiced consonants, not hiss or breath, so that a
// word with a long "ш" is judged by its voice. The same measure as
// voices/measure.py, which levels the packs made in voices/.
struct RecordingLoudness {
    double peak_db = -200;
    std::optional<double> voiced_db;  // nothing: no frame is voiced
};
RecordingLoudness MeasureLoudness(const std::vector<int16_t> &samples, int rate);

}  // namespace handset
