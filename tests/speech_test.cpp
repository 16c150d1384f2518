// The time announcement: which recordings play, in which order, with a
// pause after every one.
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "test_support.h"
#include "../speech/recordings.h"
#include "../speech/talk.h"
#include "testing/announcements.h"

using namespace zandelorix;

namespace {

class SpeechTest : public ModuleTest {
protected:
    static Calls Speak(int hour, int minute) {
        resident.h = hour;
        resident.m = minute;
        fake::ClearCalls();
        TalkTime();
        return PlayedSounds();
    }
};

// The recordings as the module names them: two digits.
Calls Names(const std::vector<int> &pieces) {
    Calls names;
    for (int piece : pieces) names.push_back((piece < 10 ? "0" : "") + std::to_string(piece));
    return names;
}

// The times written out by hand that the handset's tests expect too.
TEST_F(SpeechTest, RepresentativeTimes) {
    for (const harness::AnnouncementCase &c : harness::kAnnouncementCases) {
        EXPECT_EQ(Speak(c.hour, c.minute), Names(c.pieces)) << c.hour << ":" << c.minute;
        EXPECT_EQ(resident.p1, 0);
        EXPECT_EQ(resident.p2, 0);
    }
}

// Over the whole day: the pieces the handset's tests expect (their count
// checked apart), one pause after every piece, and only the 32 recorded
// numbers ever played.
TEST_F(SpeechTest, EveryMinuteOfTheDayHasAPauseAfterEachOfFourToSixPieces) {
    const Calls numbers = Names({std::begin(kRecordingNumbers), std::end(kRecordingNumbers)});
    const std::set<std::string> recorded(numbers.begin(), numbers.end());
    ASSERT_EQ(recorded.size(), 32u);
    resident.DelayTime = 0;
    for (int h = 0; h < 24; ++h) {
        for (int m = 0; m < 60; ++m) {
            Calls pieces = Speak(h, m);
            ASSERT_EQ(pieces, Names(harness::ExpectedPieces(h, m))) << h << ":" << m;
            bool long_hour = h >= 21;
            bool long_minute = m >= 21 && m % 10 != 0;
            size_t expected = 4 + long_hour + long_minute;
            ASSERT_EQ(pieces.size(), expected) << h << ":" << m;
            Calls names = fake::CallNames();
            Calls audible;
            for (const std::string &n : names)
                if (n == "PlaySound" || n == "Pause") audible.push_back(n);
            for (size_t i = 0; i < audible.size(); ++i)
                ASSERT_EQ(audible[i], i % 2 ? "Pause" : "PlaySound") << h << ":" << m;
            for (const std::string &p : pieces)
                ASSERT_TRUE(recorded.count(p)) << p << " at " << h << ":" << m;
        }
    }
}

// The numbers formatted into pieces, in order, as the composition sets them
// step by step: a later step sets a piece again even where the number does
// not change (the hour word of 10 to 19, the minute word of 10 to 19).
std::vector<int> ComposedNumbers(int h, int m) {
    std::vector<int> set;
    int h_last = h % 10, h_tens = h / 10, m_last = m % 10, m_tens = m / 10;
    if (h < 21) set.push_back(h);
    if (h >= 21) {
        set.push_back(20);
        set.push_back(h_last);
    }
    set.push_back(h_last == 1 ? 81 : (h_last >= 2 && h_last <= 4) ? 82 : 80);
    if (h_tens == 1) set.push_back(80);
    if (m >= 21) {
        set.push_back(m_tens * 10);
        set.push_back(m_last);
    }
    if (m < 21 || m_last == 0) set.push_back(m);
    if (m_last == 1) {
        set.push_back(91);
        if (m_tens != 1) set.push_back(31);
    } else if (m_last == 2) {
        set.push_back(92);
        if (m_tens != 1) set.push_back(32);
    } else if (m_last == 3 || m_last == 4) {
        set.push_back(92);
    } else {
        set.push_back(90);
    }
    if (m_tens == 1) set.push_back(90);
    return set;
}

// The whole FormatWide history of every announcement of the day, not only
// the pieces that end up played.
TEST_F(SpeechTest, EveryPieceIsFormattedEachTimeAStepSetsIt) {
    for (int h = 0; h < 24; ++h) {
        for (int m = 0; m < 60; ++m) {
            Speak(h, m);
            std::vector<int> formatted;
            for (const std::string &call : fake::CallsStartingWith("FormatWide(")) {
                // FormatWide(7, "%02d.%ls") -> "NN."
                formatted.push_back(std::stoi(call.substr(call.rfind("-> \"") + 4, 2)));
            }
            ASSERT_EQ(formatted, ComposedNumbers(h, m)) << h << ":" << m;
        }
    }
}

TEST_F(SpeechTest, ElevenOClockFormatsTheHourWordTwice) {
    Speak(11, 0);
    EXPECT_EQ(
        fake::CallsStartingWith("FormatWide("),
        (Calls{"FormatWide(7, \"%02d.%ls\") -> \"11.\"", "FormatWide(7, \"%02d.%ls\") -> \"81.\"",
               "FormatWide(7, \"%02d.%ls\") -> \"80.\"", "FormatWide(7, \"%02d.%ls\") -> \"00.\"",
               "FormatWide(7, \"%02d.%ls\") -> \"90.\""}));
}

TEST_F(SpeechTest, SixPiecesThenFourPlayNothingLeftOver) {
    Speak(21, 21);
    EXPECT_EQ(Speak(5, 5), (Calls{"05", "80", "05", "90"}));
}

TEST_F(SpeechTest, PausePassesDelayTimeUnchangedEvenZeroOrNegative) {
    for (int32_t delay : {0, 300, -40}) {
        resident.DelayTime = delay;
        Speak(23, 45);
        Calls pauses = fake::CallsStartingWith("Pause(");
        EXPECT_EQ(pauses.size(), 6u);
        for (const std::string &p : pauses) EXPECT_EQ(p, "Pause(" + std::to_string(delay) + ")");
    }
}

TEST_F(SpeechTest, FileNamesUseFolderFormatAndExtension) {
    std::u16string path = u"/voices/ru";
    std::copy(path.begin(), path.end() + 1, resident.SoundPath);
    resident.SoundsExtention[0] = u'o';
    resident.SoundsExtention[1] = u'g';
    resident.SoundsExtention[2] = u'g';
    Speak(7, 0);
    EXPECT_EQ(
        fake::CallsStartingWith("PlaySound"),
        (Calls{"PlaySound(\"/voices/ru\", \"07.ogg\")", "PlaySound(\"/voices/ru\", \"80.ogg\")",
               "PlaySound(\"/voices/ru\", \"00.ogg\")", "PlaySound(\"/voices/ru\", \"90.ogg\")"}));
    Calls formats = fake::CallsStartingWith("FormatWide");
    ASSERT_FALSE(formats.empty());
    EXPECT_EQ(formats[0], "FormatWide(7, \"%02d.%ls\") -> \"07.ogg\"");
}

TEST_F(SpeechTest, WithoutConfigurationNamesEndWithThePoint) {
    Speak(9, 9);
    EXPECT_EQ(fake::CallsStartingWith("PlaySound")[0], "PlaySound(\"\", \"09.\")");
}

// The recordings are those of the table the voice packs are made from
// (voices/numbers.txt), in its order, and each row's part is the one the
// announcement plays that recording for: a number as itself, one and two
// with the hour and with the minute word, each form of either word.
TEST(Recordings, AreTheRowsOfTheVoicePacksTable) {
    const struct {
        const char *part, *value;
        int32_t number;
    } kWordRows[] = {
        {"minute-unit", "1", kMinuteOne},       {"minute-unit", "2", kMinuteTwo},
        {"hour-word", "one", kHourWordOne},     {"hour-word", "few", kHourWordFew},
        {"hour-word", "many", kHourWordMany},   {"minute-word", "one", kMinuteWordOne},
        {"minute-word", "few", kMinuteWordFew}, {"minute-word", "many", kMinuteWordMany},
    };
    std::ifstream table(ZX_NUMBERS_TABLE);
    ASSERT_TRUE(table) << ZX_NUMBERS_TABLE;
    std::vector<int32_t> files;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string file, part, value;
        if (!(fields >> file)) continue;
        ASSERT_TRUE(fields >> part >> value) << line;
        files.push_back(std::stoi(file));
        int32_t played = -1;
        if (part == "number" || part == "hour-unit") played = std::stoi(value);
        for (const auto &row : kWordRows) {
            if (part == row.part && value == row.value) played = row.number;
        }
        EXPECT_EQ(played, files.back()) << line;
    }
    EXPECT_EQ(files,
              std::vector<int32_t>(std::begin(kRecordingNumbers), std::end(kRecordingNumbers)));
}

}  // namespace
