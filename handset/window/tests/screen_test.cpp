// The window screen's text: what it says of the module, the announcement,
// the schedule and the keys, and how long lines go on below.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handset/services/clock.h"
#include "handset/services/key_names.h"
#include "handset/window/screen.h"

namespace handset {
namespace {

// Each test fills a HandsetView by hand, renders it through ScreenLines and compares the result
// line by line, so no handset runs and no window opens. Resident gives the common starting state
// and a test changes just the fields it is about. Text flattens the spans of a line into a string
// and drops their ink, so checks of colour call ScreenLines directly. Lines are picked by index,
// so a line added near the top shifts the expectations below it.
int64_t At(const char *clock) { return *ParseClockTime(clock, true); }
// The result is dereferenced unchecked, so the name must be one that KeyValueByName knows.
int32_t Code(const char *name) { return *KeyValueByName(name); }

std::vector<std::string> Text(const HandsetView &state, size_t columns = 60) {
    std::vector<std::string> lines;
    for (const ScreenLine &line : ScreenLines(state, columns)) lines.push_back(LineText(line));
    return lines;
}

// Set 1.5 seconds before the next announcement, with no pieces, words or keys yet; the empty
// second audio field means that a device is present.
HandsetView Resident() {
    HandsetView s;
    s.now_ms = At("10:44:58.500");
    s.module = ModuleState::Resident;
    s.next_ms = At("10:45:00");
    s.schedule = "every 15 minutes";
    s.play_key = Code("PLAY");
    s.play_mode = Code("SHORT_PRESS");
    s.audio = {"PulseAudio (Null Output)", std::nullopt, ""};
    return s;
}

// The newest event goes to the front and the oldest falls off the back, which gives the
// newest-first order the tests expect.
void RecordKey(HandsetView &s, const KeyEventView &k) {
    s.keys.push_front(k);
    if (s.keys.size() > kKeyHistory) s.keys.pop_back();
}

TEST(WindowScreen, ShowsTheModuleSpeechScheduleAndKeys) {
    HandsetView s = Resident();
    s.pieces = {"10.wav", "80.wav", "44.wav", "92.wav"};
    s.playing = 1;
    RecordKey(s, {At("10:44:57.020"), Code("PLAY"), Code("SHORT_PRESS"), KeyOutcome::Consumed});
    RecordKey(s, {At("10:44:57.130"), '7', Code("SHORT_PRESS"), KeyOutcome::PassedOn});
    // Wrapped text keeps the space it broke at: the first help line ends in a blank at 59 columns,
    // and "unloads;" would pass 60.
    EXPECT_EQ(Text(s), (std::vector<std::string>{
                           "module  resident",
                           "says    10.wav 80.wav 44.wav 92.wav",
                           "next    10:45:00  every 15 minutes",
                           "audio   PulseAudio (Null Output)",
                           "keys    the last key events and what the clock did",
                           "10:44:57.130 7 SHORT_PRESS  the clock let it pass",
                           "10:44:57.020 PLAY SHORT_PRESS  the clock took it",
                           "help    speaks: PLAY SHORT_PRESS, press Space or p; no key ",
                           "        unloads; s: silent, c: camera",
                       }));
    // The piece sounding is marked, and only it.
    std::vector<ScreenLine> lines = ScreenLines(s, 60);
    std::vector<std::string> marked;
    for (const ScreenSpan &span : lines[1]) {
        if (span.ink == Ink::Marked) marked.push_back(span.text);
    }
    EXPECT_EQ(marked, (std::vector<std::string>{"80.wav"}));

    // Quiet again, and its words where the pack has them; a Cyrillic word
    // takes a column a letter.
    s.playing = -1;
    s.words = {"ten", "hours", "forty-four", "minutes"};
    EXPECT_EQ(Text(s)[1], "said    10.wav 80.wav 44.wav 92.wav");
    EXPECT_EQ(Text(s)[2], "        ten hours forty-four minutes");
    // These words take 40 columns with the indent but 68 bytes in UTF-8, so a width counted in
    // bytes would break the line at 45.
    s.words = {"десять", "часов", "сорок", "четыре", "минуты"};
    // Five pieces still fit in 42 columns, so the words stay at index 2.
    s.pieces.push_back("92.wav");
    EXPECT_EQ(Text(s, 45)[2], "        десять часов сорок четыре минуты");
}

TEST(WindowScreen, SaysWhyTheScheduleIsHeldBack) {
    HandsetView s = Resident();
    s.held_back = "held back: silent mode, camera";
    EXPECT_EQ(Text(s)[2], "next    10:45:00  every 15 minutes");
    EXPECT_EQ(Text(s)[3], "        held back: silent mode, camera");
    s.next_ms.reset();
    s.schedule = "no schedule";
    s.held_back.clear();
    EXPECT_EQ(Text(s)[2], "next    none (no schedule)");
}

TEST(WindowScreen, UnloadedSaysWhenOnWhatAndWhatWasLeftBehind) {
    HandsetView s = Resident();
    s.module = ModuleState::Unloaded;
    s.unloaded_ms = At("10:45:12.300");
    s.left_on = "ESC LONG_PRESS";
    s.left_behind =
        "left behind: 1 block not freed (100 bytes), 1 file open, timer 1 running, "
        "key hook registered";
    std::vector<std::string> lines = Text(s);
    // next_ms and the schedule are still set from Resident, yet the unloaded state overrides them.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              (std::vector<std::string>{
                  "module  unloaded at 10:45:12.300 on ESC LONG_PRESS",
                  "left    left behind: 1 block not freed (100 bytes), 1 file ",
                  "        open, timer 1 running, key hook registered",
                  "says    nothing yet",
                  "next    none: the module is unloaded",
              }));
    // Bytes equal columns here because the text is ASCII.
    for (const std::string &line : lines) EXPECT_LE(line.size(), 60u) << line;
    EXPECT_EQ(lines.back(), "help    the module is unloaded: close the window to end");
    std::vector<ScreenLine> inked = ScreenLines(s, 60);
    EXPECT_EQ(inked[1].back().ink, Ink::Warn);
    s.left_behind = "nothing left behind";
    EXPECT_EQ(ScreenLines(s, 60)[1].back().ink, Ink::Good);
}

TEST(WindowScreen, ShowsTheKeyEventsItIsGiven) {
    HandsetView s = Resident();
    // Each event is a millisecond later than the last, so its time tells which ones were kept.
    for (int i = 0; i < 10; ++i) {
        RecordKey(s, {At("10:44:50") + i, Code("CUP"), Code("REPEAT"), KeyOutcome::NoHook});
    }
    EXPECT_EQ(Text(s)[5], "10:44:50.009 CUP REPEAT  no clock listens");
    // From .009 down to .004 is six events, the older four having been dropped.
    EXPECT_EQ(Text(s)[5 + kKeyHistory - 1], "10:44:50.004 CUP REPEAT  no clock listens");
}

// No device: since when and why, in the warning's ink, on below when long.
TEST(WindowScreen, SaysSinceWhenThereIsNoAudioDevice) {
    HandsetView s = Resident();
    s.audio = {"none", At("10:03:12"), "the device was lost"};
    std::vector<std::string> lines = Text(s);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 5),
              (std::vector<std::string>{
                  "audio   none since 10:03:12 (the device was lost), trying ",
                  "        again",
              }));
    EXPECT_EQ(ScreenLines(s, 60)[3].back().ink, Ink::Warn);
}

}  // namespace
}  // namespace handset
