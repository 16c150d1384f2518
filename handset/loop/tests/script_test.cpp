// Script lines: events, days, and the errors a user gets.
#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "handset/services/clock.h"
#include "handset/services/key_names.h"
#include "handset/loop/script.h"

namespace handset {
namespace {

// Milliseconds since midnight: At(10, 45, 0) is 38700000. The sum is done in int and widened on
// return, which is enough for one day, so the tests add later days outside as kMsPerDay.
int64_t At(int h, int m, int s, int ms = 0) { return ((h * 60 + m) * 60 + s) * 1000 + ms; }

TEST(Script, ParsesEveryKindOfEvent) {
    Script script;
    std::string error;
    ASSERT_TRUE(
        ParseScript("# a comment\n"
                    "\n"
                    "10:45:00 key STAR SHORT_PRESS\n"
                    "10:45:00.250 key 0x3b 0X193   # trailing comment\r\n"
                    "10:45:01 silent on\n"
                    "10:45:02 camera off\n"
                    "10:45:02.500 reload\n"
                    "10:45:03\tquit\n",
                    "s.txt", script, error))
        << error;
    // Eight lines give six events, since the comment and the blank line yield none. The assertion
    // stops the test before the indexing below could run past the end.
    ASSERT_EQ(script.events.size(), 6u);
    const HandsetEvent &star = script.events[0];
    EXPECT_EQ(star.kind, HandsetEvent::Key);
    EXPECT_EQ(star.at_ms, At(10, 45, 0));
    EXPECT_EQ(star.key, *KeyValueByName("STAR"));
    EXPECT_EQ(star.mode, *KeyValueByName("SHORT_PRESS"));
    EXPECT_EQ(star.line, 3);
    EXPECT_EQ(script.events[1].at_ms, At(10, 45, 0, 250));
    EXPECT_EQ(script.events[1].key, 0x3b);
    EXPECT_EQ(script.events[1].mode, 0x193);
    // Describe turns numbers back into names, so an event written in hex reads like one written in
    // words.
    EXPECT_EQ(script.events[1].Describe(), "key CUP SHORT_PRESS");
    EXPECT_EQ(script.events[2].kind, HandsetEvent::Silent);
    EXPECT_TRUE(script.events[2].on);
    EXPECT_EQ(script.events[3].kind, HandsetEvent::Camera);
    EXPECT_FALSE(script.events[3].on);
    EXPECT_EQ(script.events[4].kind, HandsetEvent::Reload);
    EXPECT_EQ(script.events[4].Describe(), "reload");
    // A tab parts the time from the event as well as a space does.
    EXPECT_EQ(script.events[5].kind, HandsetEvent::Quit);
}

TEST(Script, AnEarlierTimeIsOnTheNextDay) {
    Script script;
    std::string error;
    ASSERT_TRUE(
        ParseScript("23:59:59 silent on\n00:00:01 silent off\n"
                    "00:00:01 quit\n12:00:00 camera on\n",
                    "s", script, error));
    EXPECT_EQ(script.events[0].at_ms, At(23, 59, 59));
    // 00:00:01 is less than 23:59:59, so a day is added: 86400000 + 1000 = 86401000.
    EXPECT_EQ(script.events[1].at_ms, kMsPerDay + At(0, 0, 1));
    EXPECT_EQ(script.events[2].at_ms, kMsPerDay + At(0, 0, 1));  // same time, same day
    // The day reached carries on to later lines; noon follows 00:00:01, so it adds no second day.
    EXPECT_EQ(script.events[3].at_ms, kMsPerDay + At(12, 0, 0));
}

TEST(Script, AnchorsAfterTheClockStart) {
    Script script;
    std::string error;
    ASSERT_TRUE(ParseScript("08:00:00 quit\n", "s", script, error));
    // AnchorScript shifts the events in place, so the second start needs its own unshifted copy.
    Script later = script;
    AnchorScript(script, At(7, 0, 0));
    EXPECT_EQ(script.events[0].at_ms, At(8, 0, 0));
    // Started after 08:00, the event waits for tomorrow's 08:00.
    AnchorScript(later, At(9, 0, 0));
    EXPECT_EQ(later.events[0].at_ms, kMsPerDay + At(8, 0, 0));
}

TEST(Script, MalformedLinesNameFileAndLine) {
    struct Case {
        const char *line;
        const char *message;
    };
    // Names match by exact case, and a hex number needs digits after 0x and must fit: 0x123456789
    // takes 33 bits.
    const Case cases[] = {
        {"10:45 key STAR SHORT_PRESS", "expected a time HH:MM:SS[.mmm] first"},
        {"25:00:00 quit", "expected a time"},
        {"10:45:00.5x quit", "expected a time"},
        {"key STAR SHORT_PRESS", "expected a time"},
        {"10:45:00", "expected an event after the time"},
        {"10:45:00 jump", "unknown event \"jump\""},
        {"10:45:00 key STAR", "key needs KEY and MODE"},
        {"10:45:00 reload now", "reload takes nothing after it"},
        {"10:45:00 key UP SHORT_PRESS", "unknown key \"UP\""},
        {"10:45:00 key STAR short_press", "unknown mode \"short_press\""},
        {"10:45:00 key 0x SHORT_PRESS", "unknown key \"0x\""},
        {"10:45:00 key 0x123456789 SHORT_PRESS", "unknown key"},
        {"10:45:00 silent maybe", "silent needs on or off"},
        {"10:45:00 camera", "camera needs on or off"},
        {"10:45:00 quit now", "quit takes nothing after it"},
    };
    for (const Case &c : cases) {
        Script script;
        std::string error;
        // A good event and a blank line come first, so the bad line is the third and the count in
        // the message is put to the test.
        std::string text = std::string("10:00:00 silent on\n\n") + c.line + "\n";
        EXPECT_FALSE(ParseScript(text, "events.txt", script, error)) << c.line;
        // Searching backwards from position 0 can match only at the start, so this checks a
        // prefix.
        EXPECT_EQ(error.rfind("events.txt:3: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// What a message shows of the input is quoted with its non-printing bytes
// escaped, whole past a NUL, its closing quote kept.
TEST(Script, ErrorsQuoteTheWordsTheyShow) {
    struct Case {
        // A std::string, because one line holds a NUL, which would end a C string early.
        std::string line;
        std::string message;
    };
    // A long word is cut to its first 120 characters, with the dots outside the quotes: 200 Ks
    // show as 120.
    const Case cases[] = {
        {std::string("10:45:00 key UP\0x SHORT_PRESS", 28), "unknown key \"UP\\x00x\""},
        {"10:45:00 key STAR \x1b[31m", "unknown mode \"\\x1b[31m\""},
        {"10:45:00 \x7fjump", "unknown event \"\\x7fjump\""},
        {"1\x1b:45:00 quit", "not \"1\\x1b:45:00\""},
        {"10:45:00 key " + std::string(200, 'K') + " SHORT_PRESS",
         "unknown key \"" + std::string(120, 'K') + "\"..."},
    };
    for (const Case &c : cases) {
        Script script;
        std::string error;
        EXPECT_FALSE(ParseScript(c.line + "\n", "s", script, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find('\0'), std::string::npos);
        // A raw ESC would reach the user's terminal as a control sequence; ESC [31m, for one,
        // turns text red.
        EXPECT_EQ(error.find('\x1b'), std::string::npos);
    }
}

// Line by line, as a stream gives them: the same events and errors as the
// whole text, and the error of a line not yet parsed names the next line.
TEST(Script, TheParserTakesOneLineAtATime) {
    // The parser keeps the line count and the day between calls, so lines must be given in order.
    ScriptParser parser("standard input");
    std::optional<HandsetEvent> event;
    std::string error;
    ASSERT_TRUE(parser.ParseLine("# heading", event, error));
    // Success with an empty event means the line had nothing to run; only a false return is an
    // error.
    EXPECT_FALSE(event);
    ASSERT_TRUE(parser.ParseLine("23:59:59 silent on\r", event, error));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->at_ms, At(23, 59, 59));
    EXPECT_EQ(event->line, 2);
    ASSERT_TRUE(parser.ParseLine("00:00:01 quit", event, error));
    EXPECT_EQ(event->at_ms, kMsPerDay + At(0, 0, 1));  // the next day, as in a file
    EXPECT_EQ(parser.NextLineError("too long"), "standard input:4: too long");
    EXPECT_FALSE(parser.ParseLine("00:00:02 jump", event, error));
    EXPECT_EQ(error,
              "standard input:4: unknown event \"jump\" (expected key, silent, camera, "
              "reload or quit)");
    // The shift is in whole days: one day puts 08:00 on the second day, still before the 09:00
    // start, so it takes two.
    EXPECT_EQ(AnchorShift(At(8, 0, 0), kMsPerDay + At(9, 0, 0)), 2 * kMsPerDay);
}

// A slow clock and a far target give a bounded delay, not an overflowing
// conversion.
TEST(ClockText, RealDelaysStayInRange) {
    HandsetClock slow(0, false, 0.01);
    // At a hundredth of real speed the wait would be about 4.6e20 ms, beyond int64_t, so it is
    // capped at one day.
    EXPECT_EQ(slow.RealDelayUntil(INT64_MAX / 2), kMsPerDay);
    HandsetClock fast(0, false, 1e6);
    // A day at a million times the speed is 86.4 ms; the bound leaves room for rounding.
    EXPECT_LE(fast.RealDelayUntil(kMsPerDay), 100);
    // A number too large is held at INT64_MAX, not refused.
    EXPECT_EQ(ParseDuration("99999999999999999999999999d"), INT64_MAX);
    EXPECT_EQ(ParseDuration("1000000000ms"), 1000000000);
    EXPECT_EQ(ParseDuration("7d"), 7 * kMsPerDay);
}

TEST(ClockText, ParsesAndFormats) {
    EXPECT_EQ(ParseClockTime("10:44:58", false), At(10, 44, 58));
    // The hour may have one digit and the seconds may be left out.
    EXPECT_EQ(ParseClockTime("7:05", false), At(7, 5, 0));
    // The digits after the point are a fraction, so .5 is 500 ms, and the flag decides whether one
    // is allowed.
    EXPECT_EQ(ParseClockTime("10:44:58.5", true), At(10, 44, 58, 500));
    EXPECT_EQ(ParseClockTime("10:44:58.5", false), std::nullopt);
    EXPECT_EQ(ParseClockTime("24:00", false), std::nullopt);
    EXPECT_EQ(ParseClockTime("10:60", false), std::nullopt);
    // Minutes and seconds have two digits: these are no times.
    for (const char *text : {"1:2:3", "0:0:0", "10:5", "10:05:7", "10:05:07.", ":05"}) {
        EXPECT_EQ(ParseClockTime(text, true), std::nullopt) << text;
    }
    EXPECT_EQ(ParseDuration("90s"), 90000);
    EXPECT_EQ(ParseDuration("15m"), 900000);
    EXPECT_EQ(ParseDuration("24h"), kMsPerDay);
    EXPECT_EQ(ParseDuration("250ms"), 250);
    // Without a unit the number counts seconds.
    EXPECT_EQ(ParseDuration("5"), 5000);
    EXPECT_EQ(ParseDuration("5x"), std::nullopt);
    EXPECT_EQ(ParseDuration("s"), std::nullopt);
    EXPECT_EQ(FormatClock(At(10, 45, 0, 500)), "10:45:00.500");
    // Only the time of day is printed; whole days drop out.
    EXPECT_EQ(FormatClock(kMsPerDay + At(0, 0, 1, 7)), "00:00:01.007");
}

}  // namespace
}  // namespace handset
