// What the samples of a recording show, alone and beside the others of a
// pack.
#include "handset/audio/recording_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "handset/audio/tests/audio_test_support.h"
#include "speech/recordings.h"
#include "testing/recording_fixtures.h"

namespace handset {
namespace {

using harness::Clicked;
using harness::Hiss;
using harness::Joined;
using harness::kFixtureRate;
using harness::Louder;
using harness::Offset;
using harness::Silence;
using harness::Tone;
using harness::Word;

// A tone that starts at its crest: cut while loud.
std::vector<int16_t> CutWhileLoud() {
    std::vector<int16_t> samples = Tone(-3, 0.4, 150);
    std::vector<int16_t> shifted(samples.begin() + kFixtureRate / 600, samples.end());
    return shifted;
}

TEST(RecordingAnalysis, MeasuresWhatARecordingShows) {
    const struct Case {
        const char *name;
        std::vector<int16_t> samples;
        double leading, trailing;  // seconds, within 2 ms
        bool clipped;
        double offset;               // share of full scale, within 0.002
        std::vector<double> clicks;  // seconds, within 1 ms
    } cases[] = {
        {"a clean word", Word(5), 0, 0, false, 0, {}},
        {"clipped", Louder(Word(5), 12), 0, 0, true, 0, {}},
        // A quiet tone holds its crest for a few equal samples: no clipping.
        {"a quiet low tone", Tone(-50, 0.4, 100), 0, 0, false, 0, {}},
        {"off zero", Offset(Word(5), 0.05), 0, 0, false, 0.05, {}},
        {"a click", Clicked(Word(5), 0.2), 0, 0, false, 0, {0.2}},
        {"cut while loud", CutWhileLoud(), 0, 0, false, 0, {0.0}},
        {"silence before", Joined(Silence(0.3), Word(5)), 0.3, 0, false, 0, {}},
        {"silence after", Joined(Word(5), Silence(0.12)), 0, 0.12, false, 0, {}},
        // The hiss of "ш" leaps from sample to sample all through: no click.
        {"hiss", Hiss(-6, 0.4), 0, 0, false, 0, {}},
    };
    for (const Case &c : cases) {
        const RecordingAnalysis a = AnalyseRecording(c.samples, kFixtureRate);
        EXPECT_NEAR(a.seconds, static_cast<double>(c.samples.size()) / kFixtureRate, 1e-9)
            << c.name;
        EXPECT_NEAR(a.leading_silence_s, c.leading, 0.002) << c.name;
        EXPECT_NEAR(a.trailing_silence_s, c.trailing, 0.002) << c.name;
        EXPECT_EQ(a.clipped_runs > 2, c.clipped) << c.name << ": " << a.clipped_runs << " runs";
        EXPECT_NEAR(a.offset_share, c.offset, 0.002) << c.name;
        ASSERT_EQ(a.click_seconds.size(), c.clicks.size()) << c.name;
        for (size_t i = 0; i < c.clicks.size(); ++i) {
            EXPECT_NEAR(a.click_seconds[i], c.clicks[i], 0.001) << c.name;
        }
    }
}

TEST(RecordingAnalysis, LoudnessIsThatOfTheVoice) {
    struct Case {
        const char *name;
        std::vector<int16_t> samples;
        std::optional<double> voiced_db;  // within 0.3 dB
        double peak_db;
    };
    const Case cases[] = {
        {"a voice at -6 dBFS peak", Tone(-6), -9.03, -6},
        {"20 dB quieter", Tone(-26), -29.03, -26},
        // The hiss of a long "ш" does not count, however loud: the word is
        // as loud as its vowel.
        {"loud hiss, then a quiet vowel", Joined(Hiss(-3, 0.3), Tone(-20, 0.1)), -23.03, -3},
        {"hiss only", Hiss(-6, 0.4), std::nullopt, -6},
        {"silence", std::vector<int16_t>(8000, 0), std::nullopt, -200},
        {"shorter than a frame", Tone(-6, 0.02), std::nullopt, -6},
    };
    for (const Case &c : cases) {
        RecordingLoudness loudness = MeasureLoudness(c.samples, kFixtureRate);
        ASSERT_EQ(loudness.voiced_db.has_value(), c.voiced_db.has_value()) << c.name;
        if (c.voiced_db) {
            EXPECT_NEAR(*loudness.voiced_db, *c.voiced_db, 0.3) << c.name;
        }
        EXPECT_NEAR(loudness.peak_db, c.peak_db, 1.0) << c.name;
    }
}

SoundCourse CourseOf(const std::vector<int16_t> &samples) {
    return AnalyseRecording(samples, kFixtureRate).course;
}

// A recording and its copy, quieter or padded with silence (which moves
// the windows a little), have one course; two words do not, nor a
// recording and one of another length.
TEST(RecordingAnalysis, CoursesTellACopyFromAnotherWord) {
    const SoundCourse word = CourseOf(Word(5));
    EXPECT_NEAR(*CourseDistance(word, word), 0.0, 1e-9);
    EXPECT_LT(*CourseDistance(word, CourseOf(Louder(Word(5), -9))), 0.05);
    EXPECT_LT(*CourseDistance(word, CourseOf(Joined(Silence(0.05), Word(5)))), 0.2);
    EXPECT_GT(*CourseDistance(word, CourseOf(Word(6))), 0.35);
    EXPECT_EQ(CourseDistance(word, CourseOf(Joined(Word(5), Word(5)))), std::nullopt);
    EXPECT_EQ(CourseDistance(word, SoundCourse{}), std::nullopt);
}

std::vector<PackRecording> FixturePack(const std::vector<std::string> &words = {}) {
    using zandelorix::kRecordingNumbers;
    std::vector<PackRecording> pack;
    for (int i = 0; i < zandelorix::kRecordingCount; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d.wav", kRecordingNumbers[i]);
        pack.push_back({name, kRecordingNumbers[i], words.empty() ? "" : words[i],
                        AnalyseRecording(Word(i), kFixtureRate)});
    }
    return pack;
}

// Recordings that are one: a fault unless the pack says they say one word,
// or, without its words, they may (1 and 2 with either word, the forms of
// the hour and of the minute word).
TEST(RecordingAnalysis, JudgesRecordingsThatAreOne) {
    const struct Case {
        const char *name;
        int copied, over;  // indexes into the fixture pack
        bool with_words;
        bool fault;
    } cases[] = {
        {"13 over 05", 13, 5, false, true},
        {"13 over 05, the words known", 13, 5, true, true},
        {"01 over 31", 1, 22, false, false},
        {"80 over 82", 26, 28, false, false},
        {"80 over 82, the words known", 26, 28, true, true},
        {"90 over 05", 29, 5, false, true},
    };
    std::vector<std::string> words;
    for (int i = 0; i < 32; ++i) words.push_back("word" + std::to_string(i));
    for (const Case &c : cases) {
        std::vector<PackRecording> pack =
            FixturePack(c.with_words ? words : std::vector<std::string>{});
        EXPECT_TRUE(JudgeRecordings(pack).faults.empty()) << c.name;
        pack[static_cast<size_t>(c.over)].analysis = pack[static_cast<size_t>(c.copied)].analysis;
        const PackJudgment judgment = JudgeRecordings(pack);
        EXPECT_EQ(!judgment.faults.empty(), c.fault) << c.name;
        EXPECT_EQ(judgment.all_well.empty(), c.fault) << c.name;
    }
}

// One recording copied over every file of the pack is one fault.
TEST(RecordingAnalysis, OneFaultForOneRecordingEverywhere) {
    std::vector<PackRecording> pack = FixturePack();
    for (PackRecording &r : pack) r.analysis = pack[0].analysis;
    const PackJudgment judgment = JudgeRecordings(pack);
    ASSERT_EQ(judgment.faults.size(), 1u);
    EXPECT_EQ(judgment.faults[0].text,
              "00.wav, 01.wav, 02.wav and 29 more hold the same recording: "
              "each should say a word of its own");
    EXPECT_EQ(judgment.faults[0].recording, "00.wav");
}

// Each fault names the recording it is about, in its sentence and apart;
// a jump in loudness is the louder or quieter one's.
TEST(RecordingAnalysis, EachFaultNamesItsRecording) {
    std::vector<PackRecording> pack = FixturePack();
    pack[4].analysis = AnalyseRecording(std::vector<int16_t>(8000, 0), kFixtureRate);
    pack[9].analysis = AnalyseRecording(Word(9, -14), kFixtureRate);  // 8 dB quieter
    pack[12].analysis = pack[20].analysis;
    const PackJudgment judgment = JudgeRecordings(pack);
    std::vector<std::string> about;
    for (const RecordingFault &fault : judgment.faults) {
        EXPECT_EQ(fault.text.rfind(fault.recording + " ", 0), 0u) << fault.text;
        about.push_back(fault.recording);
    }
    EXPECT_EQ(about, (std::vector<std::string>{"04.wav", "12.wav", "09.wav"}));
}

// A file is decoded as the handset plays it before it is analysed; one it
// cannot play is said why, in the words that follow its name.
TEST(RecordingAnalysis, AnalysesARecordingFileOrSaysWhyNot) {
    testing::ScratchDir dir;
    harness::WriteWav(dir / "05.wav", Word(5));
    std::ofstream(dir / "04.wav");
    std::ofstream(dir / "06.wav") << "not a sound";
    const struct {
        const char *file;
        const char *fault;  // "" when it is analysed
    } cases[] = {
        {"05.wav", ""},
        {"04.wav", "is empty"},
        {"06.wav", "is not a sound file that can be read"},
        {"07.wav",
         "cannot be opened: No such file or directory; the handset plays nothing in "
         "its place"},
    };
    for (const auto &c : cases) {
        std::string fault;
        std::optional<RecordingAnalysis> analysis = AnalyseRecordingFile(dir / c.file, fault);
        EXPECT_EQ(analysis.has_value(), *c.fault == '\0') << c.file << ": " << fault;
        EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << c.file << ": " << fault;
    }
    std::string fault;
    std::optional<RecordingAnalysis> analysis = AnalyseRecordingFile(dir / "05.wav", fault);
    ASSERT_TRUE(analysis);
    EXPECT_NEAR(analysis->seconds, static_cast<double>(Word(5).size()) / kFixtureRate, 1e-3);
    EXPECT_EQ(analysis->loudness.voiced_db,
              AnalyseRecording(Word(5), kFixtureRate).loudness.voiced_db);
}

TEST(RecordingAnalysis, ANoteOfTheLevelsWhenAllIsWell) {
    std::vector<PackRecording> pack = FixturePack();
    pack[3].analysis = AnalyseRecording(Word(3, -8), kFixtureRate);
    const PackJudgment judgment = JudgeRecordings(pack);
    EXPECT_TRUE(judgment.faults.empty());
    EXPECT_EQ(judgment.all_well, "its voice within 2.0 dB of the median, -9.0 dBFS");
}

}  // namespace
}  // namespace handset
