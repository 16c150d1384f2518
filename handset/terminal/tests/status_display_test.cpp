// The status display's text, the area's lines and the plain lines, from the
// handset's view; and what the display writes to a terminal (a
// pseudo-terminal here) as the view changes and the terminal is resized.
#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "handset/services/clock.h"
#include "handset/services/key_names.h"
#include "handset/terminal/frontend.h"
#include "handset/terminal/status_display.h"

namespace handset {
namespace {

using namespace view_part;

// The result is dereferenced unchecked, so `clock` must be a time that ParseClockTime accepts. The
// tests pass it with milliseconds ("10:44:57.020") and without ("10:45:00").
int64_t At(const char *clock) { return *ParseClockTime(clock, true); }
// The name must be in the key name table, since a failed lookup would be dereferenced here. Keys
// and modes share that table, so this serves for "PLAY" as well as "SHORT_PRESS".
int32_t Code(const char *name) { return *KeyValueByName(name); }

// The base the tests start from and then change field by field. Silent mode, the camera and the
// volume keep HandsetView's defaults, which the expected lines show as off, closed and 10. The
// half second in now_ms lets a test tell lines that show whole seconds from plain lines, which
// show milliseconds.
HandsetView Resident() {
    HandsetView v;
    v.now_ms = At("10:44:58.500");
    v.module = ModuleState::Resident;
    v.next_ms = At("10:45:00");
    v.schedule = "every 15 minutes";
    v.audio = {"PulseAudio (Null Output)", std::nullopt, ""};
    return v;
}

// For keys that have a name. The tests with a digit or an unnamed code fill a KeyEventView
// directly, with the code as a number.
KeyEventView Event(const char *at, const char *key, const char *mode, KeyOutcome outcome) {
    return {At(at), Code(key), Code(mode), outcome};
}

// A single hint is also the last one, and the last is always shown whole, so the key help line
// stays the same in tests that are about other lines.
const std::vector<std::string> kPlayHint = {"press Space or p: speak"};

// Builds the hints from configuration text as a user would write it, going through KeyHints. All
// four keys must be in `config`, because a key that is not found is not checked for.
std::vector<std::string> KeyHintsOf(const char *config) {
    HandsetView v;
    // Takes what stands between the one space after the key and the end of the line. For
    // "[PlayKey] PLAY\n" the key is 9 characters at position 0, so the value starts at 10 and is
    // 14 - 0 - 9 - 1 = 4 long. The closing bracket in the key keeps "[PlayKey]" from matching
    // "[PlayKeyMode]".
    auto value = [&](const char *key) {
        std::string text = config;
        size_t at = text.find(key);
        return *KeyValueByName(text.substr(at + std::strlen(key) + 1,
                                           text.find('\n', at) - at - std::strlen(key) - 1));
    };
    v.play_key = value("[PlayKey]");
    v.play_mode = value("[PlayKeyMode]");
    v.exit_key = value("[ExitKey]");
    v.exit_mode = value("[ExitKeyMode]");
    return KeyHints(v);
}

// The area as text without colours. The default width of 200 leaves the lines in their longest
// forms. The tests pick lines by index: 0 the title, 1 the clock, 2 the key, 3 the speech, 4 the
// next announcement, 5 the audio, 6 the key help.
std::vector<std::string> Plain(const HandsetView &view,
                               const std::vector<std::string> &hints = kPlayHint,
                               size_t width = 200) {
    std::vector<std::string> lines;
    for (const StatusLine &line : RenderStatus(view, hints)) {
        lines.push_back(FormatLine(line, width, false).text);
    }
    return lines;
}

// One view is changed step by step, so each expectation also rests on the fields set earlier in
// the test. `playing` is an index into `pieces`: 1 puts the brackets around the second piece, and
// -1 turns "says" into "said" with no brackets.
TEST(StatusDisplay, AreaShowsClockKeySpeechScheduleAndHelp) {
    HandsetView v = Resident();
    v.silent = {true, "by hand"};
    v.keys = {Event("10:44:57.020", "PLAY", "SHORT_PRESS", KeyOutcome::Consumed)};
    v.pieces = {"10.wav", "80.wav", "44.wav", "92.wav"};
    v.playing = 1;
    v.held_back = "held back: silent mode";
    EXPECT_EQ(Plain(v), (std::vector<std::string>{
                            "-- handset ",
                            "clock 10:44:58   silent on (by hand)   camera closed   volume 10   "
                            "module resident",
                            "key   PLAY SHORT_PRESS  (0x14 0x193) at 10:44:57.020  the clock took "
                            "it (-1)",
                            "says  10.wav [80.wav] 44.wav 92.wav",
                            "next  10:45:00 (every 15 minutes)  held back: silent mode",
                            "audio PulseAudio (Null Output)",
                            "keys  press Space or p: speak",
                        }));

    // Quiet again: the last announcement, said; a key the clock let pass,
    // after the event before it.
    v.playing = -1;
    // The newest event is at the front. Both events have the same time here, so only their place
    // in the list decides which is shown in full and which follows "before:" in short.
    v.keys.push_front({At("10:44:57.020"), '7', Code("SHORT_PRESS"), KeyOutcome::PassedOn});
    EXPECT_EQ(Plain(v)[3], "said  10.wav 80.wav 44.wav 92.wav");
    EXPECT_EQ(Plain(v)[2],
              "key   7 SHORT_PRESS  (0x37 0x193) at 10:44:57.020  the clock let it "
              "pass (0)   before: PLAY SHORT_PRESS the clock took it");

    // Unloaded: no next announcement. A code with no name shows as hex.
    v.module = ModuleState::Unloaded;
    v.volume = 7;
    v.keys = {{At("10:44:57.020"), 0x777, Code("SHORT_PRESS"), KeyOutcome::NoHook}};
    // Without a reason the parentheses go as well: "silent on", not "silent on ()".
    v.silent.why.clear();
    EXPECT_EQ(Plain(v)[1],
              "clock 10:44:58   silent on   camera closed   volume 7   module unloaded");
    EXPECT_EQ(Plain(v)[2],
              "key   0x777 SHORT_PRESS  (0x777 0x193) at 10:44:57.020  no clock listens");
    // next_ms still holds 10:45:00 from Resident(), so this also checks that the module's state
    // takes precedence over a time left in the view.
    EXPECT_EQ(Plain(v)[4], "next  none: the module is unloaded");

    // No device: since when and why, and that it is tried again.
    v.audio = {"none", At("10:03:12"), "the device was lost"};
    EXPECT_EQ(Plain(v)[5], "audio none since 10:03:12 (the device was lost), trying again");

    // A mode set by a source says which.
    v.silent.why = "quiet hours";
    v.camera = {true, "capture device"};
    EXPECT_EQ(Plain(v)[1],
              "clock 10:44:58   silent on (quiet hours)   camera open (capture "
              "device)   volume 7   module unloaded");
}

// With the pack's words the speech line says the sentence; a piece the
// pack has no word for keeps its file name.
TEST(StatusDisplay, SpeechShowsThePacksWords) {
    // `words` runs parallel to `pieces`: the word at an index stands for the file at that index,
    // and `playing` marks either one.
    HandsetView v = Resident();
    v.pieces = {"20.wav", "03.wav", "82.wav", "40.wav", "05.wav", "90.wav"};
    v.words = {"двадцать", "три", "часа", "сорок", "пять", "минут"};
    v.playing = 1;
    EXPECT_EQ(Plain(v)[3], "says  двадцать [три] часа сорок пять минут");
    // An empty word falls back to the file name, also inside the brackets of the piece that is
    // playing.
    v.words[2] = "";
    v.playing = 2;
    EXPECT_EQ(Plain(v)[3], "says  двадцать три [82.wav] сорок пять минут");
    // `words` may be shorter than `pieces`. With one word for six pieces, the other five must show
    // their file names rather than be read past the end of the list.
    v.words.resize(1);
    v.playing = -1;
    EXPECT_EQ(Plain(v)[3], "said  двадцать 03.wav 82.wav 40.wav 05.wav 90.wav");
}

// The whole line is 24 columns. At 22, "clock 10:44:58 silent" takes 21 and the ellipsis the last
// one. At 20, not one word of the last segment fits with its ellipsis, so the segment is left out
// and the line ends at the digits without one.
TEST(StatusDisplay, LinesEndAtAWholeWordAndAreColouredOnlyWhenAsked) {
    StatusLine line = {{"clock ", Style::Label}, {"10:44:58"}, {" silent on", Style::Warn}};
    EXPECT_EQ(FormatLine(line, 200, false).text, "clock 10:44:58 silent on");
    EXPECT_EQ(FormatLine(line, 20, false).text, "clock 10:44:58");
    EXPECT_EQ(FormatLine(line, 22, false).text, "clock 10:44:58 silent\xe2\x80\xa6");
    // A plain segment gets no escape sequences. A styled one is opened and reset on its own, so no
    // style runs into the next segment.
    EXPECT_EQ(FormatLine(line, 200, true).text,
              "\x1b[1mclock \x1b[0m10:44:58\x1b[33m silent on\x1b[0m");
    // A column per character: the words are UTF-8.
    StatusLine words = {{"says  ", Style::Label}, {"двадцать три часа"}};
    // "says  двадцать" is 14 columns and the ellipsis makes 15; " три" would need four more than
    // the 16 allow. The full line is exactly 23 columns, though it has many more bytes, so
    // counting bytes would cut it.
    EXPECT_EQ(FormatLine(words, 16, false).text, "says  двадцать\xe2\x80\xa6");
    EXPECT_EQ(FormatLine(words, 23, false).text, "says  двадцать три часа");
}

// The clock's digits are where the formatted line says, at every level.
TEST(StatusDisplay, TheClockLineSaysWhereItsDigitsAre) {
    HandsetView v = Resident();
    // The widths make the line take different forms. At 50 and 40 the "clock" label is gone and
    // the digits begin at column 0, so a fixed offset would not do.
    for (size_t width : {200, 80, 50, 40}) {
        // With colours, escape sequences add bytes but no columns, so the byte offset is tested on
        // the coloured text. The plain form of this line is ASCII, where a column is also an index
        // into the string, and there the column is tested.
        FormattedLine line = FormatLine(RenderStatus(v, kPlayHint)[1], width, true);
        ASSERT_TRUE(line.clock_column && line.clock_byte) << width;
        EXPECT_EQ(line.text.substr(*line.clock_byte, 8), "10:44:58") << width;
        FormattedLine plain = FormatLine(RenderStatus(v, kPlayHint)[1], width, false);
        EXPECT_EQ(plain.text.substr(*line.clock_column, 8), "10:44:58") << width;
    }
}

// The words a line may show: those of each of its segments in each form.
std::set<std::string> WordsOfEveryForm(const StatusLine &line) {
    // The ellipsis is a word of its own here because a cut line may show it where no segment text
    // has it.
    std::set<std::string> words = {"\xe2\x80\xa6"};
    auto add = [&words](const std::string &text) {
        std::istringstream in(text);
        for (std::string word; in >> word;) words.insert(word);
    };
    for (const Segment &segment : line) {
        add(segment.text);
        for (const ShorterForm &form : segment.shorter) add(form.text);
    }
    return words;
}

// Views with the longest texts the lines hold.
std::vector<HandsetView> BusyViews() {
    // The second view starts as a copy of the first, so it keeps the pieces, the words and the
    // held back text. It then swaps in the other long cases: modes that are on, a missing next
    // time with its reason in `schedule`, and a lost audio device.
    HandsetView a = Resident();
    a.now_ms = At("15:31:08.720");
    a.silent = {false, "by hand"};
    a.camera = {false, "by hand"};
    a.keys = {Event("15:31:08.422", "LENS_COVER_CLOSE", "SHORT_RELEASE", KeyOutcome::PassedOn),
              Event("15:31:07.720", "LENS_COVER_CLOSE", "SHORT_PRESS", KeyOutcome::PassedOn)};
    a.pieces = {"20.wav", "03.wav", "82.wav", "40.wav", "05.wav", "90.wav"};
    a.words = {"двадцать", "три", "часа", "сорок", "пять", "минут"};
    a.playing = 5;
    a.next_ms = At("15:45:00");
    a.held_back = "held back: silent mode, camera";
    HandsetView b = a;
    b.silent = {true, "quiet hours, do-not-disturb"};
    b.camera = {true, "capture device"};
    b.keys = {Event("15:31:08.422", "PLAY", "LONG_RELEASE", KeyOutcome::NoHook)};
    b.volume = 0;
    b.module = ModuleState::Starting;
    b.schedule = "AutoPlayTime 7 has no schedule";
    b.next_ms.reset();
    b.audio = {"none", At("10:03:12"), "the device was lost"};
    return {Resident(), a, b};
}

// From 40 columns up every line fits and ends at a whole word, the clock
// line says the time, both modes and the volume, and Ctrl-C's hint is
// there whole.
TEST(StatusDisplay, EveryWidthFromFortyColumnsShowsWholeWords) {
    const std::vector<std::string> hints = KeyHintsOf(
        "[PlayKey] PLAY\n[PlayKeyMode] SHORT_PRESS\n[ExitKey] ESC\n[ExitKeyMode] LONG_PRESS\n");
    // A default view has no keys configured, and its hints say so in longer sentences than the
    // configured ones. They are the harder case for the narrow widths.
    const std::vector<std::string> no_keys = KeyHints(HandsetView{});
    for (const HandsetView &view : BusyViews()) {
        for (const auto *shown_hints : {&hints, &no_keys}) {
            std::vector<StatusLine> lines = RenderStatus(view, *shown_hints);
            // Below kMinColumns the area is not drawn, so the promise starts there. Every width is
            // tried, as a form may fit at one width and overflow at the next narrower one.
            for (size_t width = kMinColumns; width <= 140; ++width) {
                for (size_t i = 0; i < lines.size(); ++i) {
                    std::string text = FormatLine(lines[i], width, false).text;
                    std::string where = "width " + std::to_string(width) + ": " + text;
                    size_t columns = 0;
                    // Counts the bytes that begin a character. UTF-8 continuation bytes have 10 as
                    // their top two bits, so a Cyrillic letter of two bytes counts as one column.
                    for (char byte : text)
                        columns += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
                    EXPECT_LE(columns, width) << where;
                    std::set<std::string> allowed = WordsOfEveryForm(lines[i]);
                    std::istringstream in(text);
                    for (std::string word; in >> word;) {
                        // An ending ellipsis follows the last word it keeps;
                        // a comma may come from the segment after.
                        std::string bare = word.substr(0, word.find("\xe2\x80\xa6"));
                        // A comma can be joined to a word from another segment, as in "10:03:12,"
                        // before "trying again". It is taken off only if the word with its comma
                        // is not already allowed.
                        if (!bare.empty() && bare.back() == ',' && !allowed.count(bare)) {
                            bare.pop_back();
                        }
                        EXPECT_TRUE(allowed.count(bare) || bare.empty())
                            << "\"" << word << "\" at " << where;
                    }
                }
                std::string clock = FormatLine(lines[1], width, false).text;
                // The space before the volume matters for volume 0: a bare "0" would be found in
                // "15:31:08" even if the volume were missing.
                for (const std::string &part :
                     {ClockSeconds(view.now_ms),
                      std::string(view.silent.on ? "silent on" : "silent off"),
                      std::string(view.camera.on ? "camera open" : "camera closed"),
                      " " + std::to_string(view.volume)}) {
                    EXPECT_NE(clock.find(part), std::string::npos)
                        << part << " at width " << width << ": " << clock;
                }
                std::string keys = FormatLine(lines[6], width, false).text;
                // "Ctrl-C: quit" is 12 characters, so this compares the very end of the line. A
                // hint that was cut, or followed by anything, fails.
                EXPECT_EQ(keys.substr(keys.size() - 12), "Ctrl-C: quit") << width;
            }
        }
    }
}

// Shorter forms level by level: narrower gaps, short labels, then what
// matters least.
TEST(StatusDisplay, LinesTakeShorterFormsToFitTheWidth) {
    // Each line picks its level by itself. At 40 columns the key line has come down to single
    // spaces, while the line of the next announcement still has its wide gap.
    HandsetView v = Resident();
    v.now_ms = At("15:31:08.720");
    v.silent = {true, "quiet hours"};
    v.keys = {Event("15:31:08.422", "PLAY", "SHORT_RELEASE", KeyOutcome::PassedOn),
              Event("15:31:07.720", "PLAY", "SHORT_PRESS", KeyOutcome::Consumed)};
    v.next_ms = At("15:45:00");
    v.held_back = "held back: silent mode";
    std::vector<std::string> hints = KeyHintsOf(
        "[PlayKey] PLAY\n[PlayKeyMode] SHORT_PRESS\n[ExitKey] ESC\n[ExitKeyMode] LONG_PRESS\n");
    // The longest clock line takes 86 columns here. Narrower gaps, "vol" and a bare "resident"
    // bring it to 72, so the reason for silent mode can stay at 80.
    EXPECT_EQ(Plain(v, hints, 80), (std::vector<std::string>{
                                       "-- handset ",
                                       "clock 15:31:08  silent on (quiet hours)  camera closed  "
                                       "vol 10  resident",
                                       "key   PLAY SHORT_RELEASE at 15:31:08.422  the clock let it "
                                       "pass (0)",
                                       "says  nothing yet",
                                       "next  15:45:00 (every 15 minutes)  held back: silent mode",
                                       "audio PulseAudio (Null Output)",
                                       "keys  Space or p: speak  hold Esc: unload  s: silent  "
                                       "c: camera  Ctrl-C: quit",
                                   }));
    // With the reason the clock line needs 72 columns, without it 58. The key line gives up the
    // event's time, and the key help the hints for s and c.
    EXPECT_EQ(Plain(v, hints, 60), (std::vector<std::string>{
                                       "-- handset ",
                                       "clock 15:31:08  silent on  camera closed  vol 10  resident",
                                       "key   PLAY SHORT_RELEASE  the clock let it pass (0)",
                                       "says  nothing yet",
                                       "next  15:45:00 (every 15 minutes)  held back: silent mode",
                                       "audio PulseAudio (Null Output)",
                                       "keys  Space or p: speak  hold Esc: unload  Ctrl-C: quit",
                                   }));
    // Exactly 52 columns, a full fit without the "clock" label. At 48 single gaps fill the width
    // exactly again.
    EXPECT_EQ(Plain(v, hints, 52)[1], "15:31:08  silent on  camera closed  vol 10  resident");
    EXPECT_EQ(Plain(v, hints, 48)[1], "15:31:08 silent on camera closed vol 10 resident");
    // The module's state is dropped before the modes and the volume, which leaves 39 columns.
    EXPECT_EQ(Plain(v, hints, 40), (std::vector<std::string>{
                                       "-- handset ",
                                       "15:31:08 silent on camera closed vol 10",
                                       "key PLAY SHORT_RELEASE passed on",
                                       "says  nothing yet",
                                       "next  15:45:00  held back: silent mode",
                                       "audio PulseAudio (Null Output)",
                                       "keys  Space or p: speak  Ctrl-C: quit",
                                   }));
    v.audio = {"none", At("10:03:12"), "the device was lost"};
    EXPECT_EQ(Plain(v, hints, 40)[5], "audio none since 10:03:12, trying again");
    // Even the shortest form is too long here, so the text is cut. The cut falls before the last
    // hint, which stays whole: 6 + 17 + 1 + 2 + 12 = 38 columns, and " time" would make it 43.
    EXPECT_EQ(Plain(v, KeyHints(HandsetView{}), 40)[6],
              "keys  no key speaks the\xe2\x80\xa6  Ctrl-C: quit");
    // Wide enough, every line keeps its longest form.
    EXPECT_EQ(Plain(v, hints, 200)[1],
              "clock 15:31:08   silent on (quiet hours)   camera closed   "
              "volume 10   module resident");
}

// Each step compares the view with what the step before left in `seen`, as the display does
// between two calls. `seen` must be renewed after every step, or a change would be said again.
TEST(StatusDisplay, PlainOutputIsOneLinePerChange) {
    std::vector<std::string> all;
    // Starts with the module as Starting, so the first resident view counts as a start and brings
    // the line with the key help.
    PlainSeen seen;
    auto step = [&](const HandsetView &view) {
        for (const std::string &line : PlainChanges(seen, view, "press Space or p: speak")) {
            all.push_back(line);
        }
        seen = SeenOf(view);
    };
    HandsetView v = Resident();
    step(v);  // started: help, the audio device and the next announcement

    v.now_ms = At("10:44:59.500");
    step(v);  // only the clock moved: nothing

    v.keys.push_front(Event("10:44:59.600", "PLAY", "SHORT_PRESS", KeyOutcome::Consumed));
    // The counter tells that an event is new, not the list. Without raising it an equal second
    // press could not be told from the first.
    v.key_events = 1;
    v.pieces = {"10.wav", "80.wav", "44.wav", "92.wav"};
    v.announcements = 1;
    v.playing = 0;
    step(v);

    v.now_ms = At("10:44:59.900");
    step(v);  // the same piece still sounding: nothing

    v.playing = 1;
    v.silent = {true, "quiet hours"};
    // The next time is the same as before, but a new reason for holding it back is enough to say
    // the announcement line again.
    v.held_back = "held back: silent mode";
    step(v);

    // Another equal key event and announcement still show.
    v.key_events = 2;
    v.announcements = 2;
    // The index goes back from 1 to 0, and with the raised announcement count this is a new
    // announcement from its first piece.
    v.playing = 0;
    step(v);

    v.volume = 9;
    step(v);

    v.audio = {"none", At("10:45:00.100"), "the device was lost"};
    step(v);
    v.audio = Resident().audio;
    step(v);

    // A piece that sounded between two looks is said too.
    v.now_ms = At("10:45:00.200");
    // From piece 0 to piece 2 in one look: both 80.wav and 44.wav are said, with the time of this
    // look.
    v.playing = 2;
    step(v);

    // Key lines carry the event's own time, the others the view's. That is why 10:44:59.600 stands
    // before 10:44:59.500: the order is that of the steps, not of the times.
    EXPECT_EQ(all, (std::vector<std::string>{
                       "10:44:58.500 keys: press Space or p: speak",
                       "10:44:58.500 audio PulseAudio (Null Output)",
                       "10:44:58.500 next announcement 10:45:00 (every 15 minutes)",
                       "10:44:59.600 key PLAY SHORT_PRESS (0x14 0x193): the clock took it (-1)",
                       "10:44:59.500 says 10.wav (1 of 4)",
                       "10:44:59.900 silent on (quiet hours)",
                       "10:44:59.900 says 80.wav (2 of 4)",
                       "10:44:59.900 next announcement 10:45:00 (every 15 minutes), held "
                       "back: silent mode",
                       "10:44:59.600 key PLAY SHORT_PRESS (0x14 0x193): the clock took it (-1)",
                       "10:44:59.900 says 10.wav (1 of 4)",
                       "10:44:59.900 volume 9 of 10 (-3 dB)",
                       "10:44:59.900 audio none since 10:45:00 (the device was lost), trying "
                       "again",
                       "10:44:59.900 audio PulseAudio (Null Output)",
                       "10:45:00.200 says 80.wav (2 of 4)",
                       "10:45:00.200 says 44.wav (3 of 4)",
                   }));
}

TEST(StatusDisplay, KeyHelpSaysTheCombinationsInKeyboardTerms) {
    HandsetView v;
    v.play_key = Code("PLAY");
    v.play_mode = Code("SHORT_PRESS");
    v.exit_key = Code("ESC");
    v.exit_mode = Code("LONG_PRESS");
    EXPECT_EQ(KeyHelpLine(v),
              "press Space or p: speak   hold Esc: unload   s: silent   c: camera   Ctrl-C: quit");
    // Without configured keys the first two hints say that there are none. The hints for s, c and
    // Ctrl-C do not depend on the configuration.
    EXPECT_EQ(KeyHelpLine(HandsetView{}),
              "no key speaks the time (see handset check)   no key unloads   s: silent   "
              "c: camera   Ctrl-C: quit");
}

// The display on a pseudo-terminal: what it writes is read from the other
// side, a change at a time.
class DisplayOnATerminal : public ::testing::Test {
protected:
    // TERM must not be dumb, or the display would write plain lines only. NO_COLOR keeps styles
    // out of the output, so the tests can compare it byte for byte.
    void SetUp() override {
        setenv("TERM", "xterm", 1);
        setenv("NO_COLOR", "1", 1);
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        // Reading must not block: Written() reads until nothing is waiting, and would otherwise
        // hang at that point.
        fcntl(master_, F_SETFL, O_NONBLOCK);
        SetSize(24, 80);
    }
    // A display is local to its test's body, so it is destroyed before the descriptor it writes to
    // is closed here.
    void TearDown() override {
        close(master_);
        close(slave_);
        unsetenv("NO_COLOR");
    }
    // Only changes the size the terminal reports. A display that is already running takes it over
    // when the test calls Resize.
    void SetSize(unsigned short rows, unsigned short cols) {
        winsize size{rows, cols, 0, 0};
        ioctl(slave_, TIOCSWINSZ, &size);
    }
    // Returns what was written since the last call and uses it up, so each expectation sees one
    // change only. A call whose result is ignored clears the earlier output.
    std::string Written() {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }
    int master_ = -1, slave_ = -1;
};

TEST_F(DisplayOnATerminal, ASecondRewritesTheClocksCharactersThatChanged) {
    StatusDisplay display(slave_, kPlayHint);
    HandsetView v = Resident();
    display.Show(v, kAll);
    std::string first = Written();
    // 24 rows less the area's 7 leave rows 1 to 17 to scroll. The area is rows 18 to 24: the title
    // on 18, the clock on 19, the key line on 20.
    EXPECT_NE(first.find("\x1b[1;17r"), std::string::npos) << "the scrolling region";
    EXPECT_NE(first.find("clock 10:44:58"), std::string::npos);
    EXPECT_TRUE(display.InPlace());

    // From :58 to :59 only the last of the eight characters differs, at column 7 + 7 = 14. ESC 7
    // and ESC 8 save and restore the cursor, so other output goes on where it was.
    v.now_ms = At("10:44:59.500");
    display.Show(v, kClock);
    // Row 19 is the clock's; its digits begin at column 7.
    EXPECT_EQ(Written(),
              "\x1b"
              "7\x1b[19;14H9\x1b"
              "8");
    // From 10:44:59 to 10:45:00 the first difference is the fifth character, at column 7 + 4 = 11.
    // All from there to the last difference is written, including the colon that did not change.
    v.now_ms = At("10:45:00.500");
    display.Show(v, kClock);
    // The literals are split after \x1b because a hex escape takes every hex digit that follows,
    // and would read the 7 or 8 as part of its number.
    EXPECT_EQ(Written(),
              "\x1b"
              "7\x1b[19;11H5:00\x1b"
              "8");

    // Another part: the lines whose text changed, whole.
    v.volume = 9;
    display.Show(v, kVolume);
    std::string volume = Written();
    EXPECT_NE(volume.find("\x1b[19;1H\x1b[2Kclock 10:45:00"), std::string::npos) << volume;
    EXPECT_EQ(volume.find("\x1b[20;1H"), std::string::npos) << "the key line did not change";
}

TEST_F(DisplayOnATerminal, BelowFortyColumnsPlainLinesAndBackTheArea) {
    StatusDisplay display(slave_, kPlayHint);
    HandsetView v = Resident();
    display.Show(v, kAll);
    // Clears the first drawing, so that what is found below was written by the resize.
    Written();

    // One column less than kMinColumns, and at 40 further down the area must be back: the limit
    // itself is tested from both sides.
    SetSize(24, 39);
    display.Resize(v);
    std::string narrow = Written();
    EXPECT_FALSE(display.InPlace());
    EXPECT_NE(narrow.find("\x1b[r"), std::string::npos) << "the scrolling region undone";
    EXPECT_NE(narrow.find("10:44:58.500 next announcement 10:45:00"), std::string::npos)
        << "where things stand, said again: " << narrow;
    v.volume = 9;
    display.Show(v, kVolume);
    EXPECT_NE(Written().find(" volume 9 of 10"), std::string::npos);

    SetSize(24, 40);
    display.Resize(v);
    std::string back = Written();
    EXPECT_TRUE(display.InPlace());
    EXPECT_NE(back.find("\x1b[1;17r"), std::string::npos) << back;
    // At 40 columns the line takes its shortest form, 39 columns without the module's state. It
    // shows volume 9, which was set while the display wrote plain lines.
    EXPECT_NE(back.find("10:44:58 silent off camera closed vol 9"), std::string::npos) << back;

    // Too few rows count as too small, too.
    SetSize(kMinRows - 1, 80);
    // The width is ample here, so it is the 10 rows, one less than kMinRows, that take the area
    // away.
    display.Resize(v);
    EXPECT_FALSE(display.InPlace());
    display.Finish();
}

}  // namespace
}  // namespace handset
