// The terminal keypad: bytes to keys, keys over time to event modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handset/services/key_names.h"
#include "handset/terminal/keypad.h"

namespace handset {
namespace {

std::string Describe(const KeyboardInput &input) {
    switch (input.kind) {
        case KeyboardInput::HandsetKey: return KeyName(input.key);
        case KeyboardInput::ToggleSilent: return "silent";
        case KeyboardInput::ToggleCamera: return "camera";
        case KeyboardInput::Quit: return "quit";
    }
    return "?";
}

// All bytes at time 0, then whatever a pause completes.
std::string DecodeAll(const std::string &bytes) {
    KeyDecoder decoder;
    std::vector<KeyboardInput> out;
    for (char c : bytes) decoder.Feed(static_cast<uint8_t>(c), 0, out);
    decoder.Expire(1000, out);
    std::string text;
    for (const KeyboardInput &input : out) {
        text += (text.empty() ? "" : " ") + Describe(input);
    }
    return text;
}

TEST(KeyDecoder, DecodesKeysAndSequences) {
    struct Case {
        const char *bytes;
        const char *keys;
    } cases[] = {
        // Cursor keys in normal and application mode, with modifiers.
        {"\x1b[A\x1b[B\x1b[C\x1b[D", "CUP DOWN RIGHT LEFT"},
        {"\x1bOA\x1bOD", "CUP LEFT"},
        {"\x1b[1;5A", "CUP"},
        // Function keys as xterm, rxvt and the Linux console send them.
        {"\x1bOP\x1bOQ\x1bOR\x1bOS", "LEFT_SOFT RIGHT_SOFT CAMERA_FOCUS CAMERA_SHOT"},
        {"\x1b[11~\x1b[12~\x1b[15~\x1b[17~",
         "LEFT_SOFT RIGHT_SOFT LENS_COVER_OPEN LENS_COVER_CLOSE"},
        {"\x1b[[A\x1b[[B", "LEFT_SOFT RIGHT_SOFT"},
        {"\x1b[1;2P", "LEFT_SOFT"},
        // Editing keys.
        {"\x1b[3~\x7f\x08", "DEL DEL DEL"},
        {"\x1b[5~\x1b[6~\x1b[F\x1b[4~", "VOL_UP VOL_DOWN POWER POWER"},
        {"\r\n\t", "ENTER ENTER TASK"},
        // Plain characters; letters in either case.
        {" pP*#[]+=-", "PLAY PLAY PLAY STAR DIEZ LEFT_SOFT RIGHT_SOFT VOL_UP VOL_UP VOL_DOWN"},
        {"mfgoleE",
         "MEDIAPLAYER CAMERA_FOCUS CAMERA_SHOT LENS_COVER_OPEN "
         "LENS_COVER_CLOSE POWER POWER"},
        {"0129", "0 1 2 9"},
        {"\x1bOp\x1bOy\x1bOj\x1bOM", "0 9 STAR ENTER"},  // numeric keypad
        {"sScC\x03", "silent silent camera camera quit"},
        // Esc alone, Esc repeated (a held Esc), Esc before a key (Alt).
        {"\x1b", "ESC"},
        {"\x1b\x1b\x1b", "ESC ESC ESC"},
        {"\x1bp", "ESC PLAY"},
        // An Esc and an opening bracket that nothing completes were typed.
        {"\x1b[", "ESC LEFT_SOFT"},
        {"\x1bO", "ESC LENS_COVER_OPEN"},
        // Sequences and bytes that stand for no key are dropped whole.
        {"\x1b[200~", ""},
        {"\x1b[I\x1b[O", ""},  // focus in, focus out
        {"\x1b[1;", ""},
        {"\xc3\xa9xyz!", ""},
        {"\x1b[99~a", ""},
        // A control byte breaks off a sequence and counts itself.
        {"\x1b[1\x03", "quit"},
        {"\x1b[12\x1b[A", "CUP"},
        // A sequence longer than any key's is given up.
        {"\x1b[111111111111111111111111~p", "PLAY"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DecodeAll(c.bytes), c.keys)
            << "bytes: " << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(KeyDecoder, LoneEscIsToldFromASequenceByTime) {
    KeyDecoder decoder;
    std::vector<KeyboardInput> out;
    decoder.Feed(0x1b, 100, out);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(decoder.Deadline(), 100 + KeyDecoder::kEscTimeoutMs);
    decoder.Expire(100 + KeyDecoder::kEscTimeoutMs - 1, out);
    EXPECT_TRUE(out.empty()) << "an escape sequence may still follow";

    // '[' and 'A' within the time complete a cursor key...
    decoder.Feed('[', 120, out);
    decoder.Feed('A', 140, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (KeyboardInput{KeyboardInput::HandsetKey, Key::Up}));
    EXPECT_FALSE(decoder.Deadline());

    // ...after it they are keys of their own.
    out.clear();
    decoder.Feed(0x1b, 200, out);
    decoder.Feed('[', 200 + KeyDecoder::kEscTimeoutMs, out);
    decoder.Feed('p', 200 + KeyDecoder::kEscTimeoutMs, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].key, Key::Esc);
    EXPECT_EQ(out[1].key, Key::LeftSoft);
    EXPECT_EQ(out[2].key, Key::Play);
}

// The hold tracker and the keypad driven as the handset's loop drives them:
// wake at each deadline, feed input at its time.
struct Input {
    int64_t at_ms;
    std::string bytes;
};

std::string Describe(const KeypadEvent &event) {
    switch (event.kind) {
        case KeypadEvent::HandsetKey:
            return std::string(KeyName(event.key)) + " " + KeyModeName(event.mode);
        case KeypadEvent::ToggleSilent: return "silent";
        case KeypadEvent::ToggleCamera: return "camera";
        case KeypadEvent::Quit: return "quit";
    }
    return "?";
}

std::vector<std::string> RunKeypad(const std::vector<Input> &inputs, HoldTiming timing = {}) {
    Keypad keypad(timing);
    std::vector<std::string> log;
    auto record = [&](int64_t at, const std::vector<KeypadEvent> &events) {
        for (const KeypadEvent &e : events) {
            log.push_back(std::to_string(at) + " " + Describe(e));
        }
    };
    auto wake_until = [&](int64_t until) {
        while (std::optional<int64_t> deadline = keypad.Deadline()) {
            if (*deadline > until) break;
            std::vector<KeypadEvent> events;
            keypad.Expire(*deadline, events);
            record(*deadline, events);
        }
    };
    for (const Input &input : inputs) {
        wake_until(input.at_ms);
        for (char c : input.bytes) {
            std::vector<KeypadEvent> events;
            keypad.Feed(static_cast<uint8_t>(c), input.at_ms, events);
            record(input.at_ms, events);
        }
    }
    wake_until(INT64_MAX);
    return log;
}

using Log = std::vector<std::string>;

TEST(Keypad, TapGivesShortPressThenShortReleaseOnceNoRepeatCame) {
    EXPECT_EQ(RunKeypad({{0, " "}}), (Log{"0 PLAY SHORT_PRESS", "701 PLAY SHORT_RELEASE"}));
    // A second tap after the release is a press of its own.
    EXPECT_EQ(RunKeypad({{0, "5"}, {900, "5"}}),
              (Log{"0 5 SHORT_PRESS", "701 5 SHORT_RELEASE", "900 5 SHORT_PRESS",
                   "1601 5 SHORT_RELEASE"}));
}

TEST(Keypad, TerminalKeyRepeatMeansHeld) {
    // Repeat delay 500 ms, then every 33 ms; let go after the third repeat.
    EXPECT_EQ(RunKeypad({{0, "*"}, {500, "*"}, {533, "*"}, {566, "*"}}),
              (Log{"0 STAR SHORT_PRESS", "500 STAR LONG_PRESS", "533 STAR REPEAT",
                   "566 STAR REPEAT", "667 STAR LONG_RELEASE"}));
    // A slow repeat (every 200 ms) is still a hold: released after three of
    // its intervals.
    EXPECT_EQ(RunKeypad({{0, "1"}, {600, "1"}, {800, "1"}}),
              (Log{"0 1 SHORT_PRESS", "600 1 LONG_PRESS", "800 1 REPEAT", "1401 1 LONG_RELEASE"}));
    // A burst (tmux send-keys, a paste) counts as held, too.
    EXPECT_EQ(RunKeypad({{0, "\x1b\x1b\x1b"}}), (Log{"0 ESC SHORT_PRESS", "0 ESC LONG_PRESS",
                                                     "50 ESC REPEAT", "201 ESC LONG_RELEASE"}));
}

TEST(Keypad, AnotherKeyReleasesTheKeyBefore) {
    EXPECT_EQ(RunKeypad({{0, "1"}, {100, "2"}}), (Log{"0 1 SHORT_PRESS", "100 1 SHORT_RELEASE",
                                                      "100 2 SHORT_PRESS", "801 2 SHORT_RELEASE"}));
    EXPECT_EQ(RunKeypad({{0, "\x1b[A"}, {500, "\x1b[A"}, {520, "\x1b[B"}}),
              (Log{"0 CUP SHORT_PRESS", "500 CUP LONG_PRESS", "520 CUP LONG_RELEASE",
                   "520 DOWN SHORT_PRESS", "1221 DOWN SHORT_RELEASE"}));
}

TEST(Keypad, HandsetKeysActOncePerPressAndCtrlCQuitsAtOnce) {
    EXPECT_EQ(RunKeypad({{0, "s"}, {500, "s"}, {530, "s"}, {2000, "c"}}),
              (Log{"0 silent", "2000 camera"}));
    // Ctrl-C comes through at once, even with a key held down; the held key
    // is still released in time.
    EXPECT_EQ(RunKeypad({{0, "p"}, {500, "p"}, {510, "\x03"}}),
              (Log{"0 PLAY SHORT_PRESS", "500 PLAY LONG_PRESS", "510 quit",
                   "751 PLAY LONG_RELEASE"}));
}

TEST(Keypad, HoldTimingIsAdjustable) {
    HoldTiming slow{1200, 400, 100};
    EXPECT_EQ(RunKeypad({{0, "e"}, {1000, "e"}}, slow),
              (Log{"0 POWER SHORT_PRESS", "1000 POWER LONG_PRESS", "1401 POWER LONG_RELEASE"}));
}

TEST(Keypad, DescribesCombinationsInKeyboardTerms) {
    EXPECT_EQ(DescribeCombination(Key::Play, KeyMode::ShortPress), "press Space or p");
    EXPECT_EQ(DescribeCombination(Key::Esc, KeyMode::LongPress), "hold Esc");
    EXPECT_EQ(DescribeCombination(Key::Del, KeyMode::ShortRelease), "tap Backspace or Delete");
    EXPECT_EQ(DescribeCombination(std::nullopt, KeyMode::ShortPress), "");
}

TEST(Keypad, KeysAreTheHandsetsKeyNameTable) {
    const KeyNameEntry(&table)[kKeyNameCount] = KeyNameTable();
    for (int i = 0; i < kNamedKeyCount; ++i) {
        Key key = static_cast<Key>(i);
        EXPECT_STREQ(KeyName(key), table[i].name);
        EXPECT_EQ(KeyCode(key), table[i].value);
        EXPECT_FALSE(table[i].is_mode);
        EXPECT_EQ(KeyOfCode(table[i].value), key);
    }
    for (int i = 0; i < kKeyModeCount; ++i) {
        KeyMode mode = static_cast<KeyMode>(i);
        EXPECT_STREQ(KeyModeName(mode), table[KeyModeTableIndex(mode)].name);
        EXPECT_EQ(KeyModeOfCode(KeyModeCode(mode)), mode);
    }
    // Digit keys have their characters as codes, which no named key has.
    EXPECT_EQ(KeyCode(Key::Digit7), '7');
    EXPECT_EQ(KeyOfCode('7'), Key::Digit7);
    EXPECT_EQ(KeyOfCode(0), std::nullopt);
    EXPECT_EQ(DescribeCombinationCodes(KeyCode(Key::Esc), KeyModeCode(KeyMode::LongPress)),
              "hold Esc");
}

TEST(Keypad, NamesFollowTheKeyNameTable) {
    EXPECT_STREQ(KeyName(Key::Up), "CUP");
    EXPECT_STREQ(KeyName(Key::MediaPlayer), "MEDIAPLAYER");
    EXPECT_EQ(KeyTableIndex(Key::MediaPlayer), 20);
    EXPECT_EQ(KeyTableIndex(Key::Digit3), -1);
    EXPECT_STREQ(KeyModeName(KeyMode::Repeat), "REPEAT");
    EXPECT_EQ(KeyModeTableIndex(KeyMode::ShortPress), 21);
}

}  // namespace
}  // namespace handset
