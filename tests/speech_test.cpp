// The time announcement: which recordings play, in which order, with a
// pause after every one.
#include <set>

#include "test_support.h"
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
    const std::set<std::string> recorded = {
        "00", "01", "02", "03", "04", "05", "06", "07", "08", "09", "10",
        "11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "30",
        "31", "32", "40", "50", "80", "81", "82", "90", "91", "92"};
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
        for (const std::string &p : pauses)
            EXPECT_EQ(p, "Pause(" + std::to_string(delay) + ")");
    }
}

TEST_F(SpeechTest, FileNamesUseFolderFormatAndExtension) {
    std::u16string path = u"/voices/ru";
    std::copy(path.begin(), path.end() + 1, resident.SoundPath);
    resident.SoundsExtention[0] = u'o';
    resident.SoundsExtention[1] = u'g';
    resident.SoundsExtention[2] = u'g';
    Speak(7, 0);
    EXPECT_EQ(fake::CallsStartingWith("PlaySound"),
              (Calls{"PlaySound(\"/voices/ru\", \"07.ogg\")",
                     "PlaySound(\"/voices/ru\", \"80.ogg\")",
                     "PlaySound(\"/voices/ru\", \"00.ogg\")",
                     "PlaySound(\"/voices/ru\", \"90.ogg\")"}));
    Calls formats = fake::CallsStartingWith("FormatWide");
    ASSERT_FALSE(formats.empty());
    EXPECT_EQ(formats[0], "FormatWide(7, \"%02d.%ls\") -> \"07.ogg\"");
}

TEST_F(SpeechTest, WithoutConfigurationNamesEndWithThePoint) {
    Speak(9, 9);
    EXPECT_EQ(fake::CallsStartingWith("PlaySound")[0],
              "PlaySound(\"\", \"09.\")");
}

}  // namespace
