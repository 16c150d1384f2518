// The status display's text: the area's lines and the plain lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handset/services/clock.h"
#include "handset/services/key_names.h"
#include "handset/check/module_view.h"
#include "handset/terminal/status_display.h"
#include "handset/terminal/frontend.h"

namespace handset {
namespace {

int64_t At(const char *clock) { return *ParseClockTime(clock, true); }

int32_t Code(const char *name) { return *KeyValueByName(name); }

StatusState Resident() {
    StatusState s;
    s.now_ms = At("10:44:58.500");
    s.module = StatusState::Module::Resident;
    s.next_announcement = At("10:45:00");
    s.schedule = "every 15 minutes";
    s.audio = {"PulseAudio (Null Output)", std::nullopt, ""};
    s.key_hints = {"press Space or p: speak"};
    return s;
}

std::vector<std::string> Plain(const StatusState &state) {
    std::vector<std::string> lines;
    for (const StatusLine &line : RenderStatus(state)) {
        lines.push_back(FormatLine(line, 200, false));
    }
    return lines;
}

TEST(StatusDisplay, AreaShowsClockKeySpeechScheduleAndHelp) {
    StatusState s = Resident();
    s.silent = true;
    s.last_key = StatusState::KeyEvent{At("10:44:57.020"), Code("PLAY"), Code("SHORT_PRESS"),
                                       KeyOutcome::Consumed};
    s.pieces = {"10.wav", "80.wav", "44.wav", "92.wav"};
    s.playing = 1;
    s.held_back = "held back: silent mode";
    EXPECT_EQ(Plain(s), (std::vector<std::string>{
                            "-- handset ",
                            "clock 10:44:58   silent on   camera closed   volume 10   module resident",
                            "key   PLAY SHORT_PRESS  (0x14 0x193) at 10:44:57.020  consumed (-1)",
                            "says  10.wav [80.wav] 44.wav 92.wav",
                            "next  10:45:00 (every 15 minutes)  held back: silent mode",
                            "audio PulseAudio (Null Output)",
                            "keys  press Space or p: speak",
                        }));

    // Quiet again: the last announcement, said; a key nobody took, after
    // the press before it.
    s.playing = -1;
    s.previous_key = s.last_key;
    s.last_key->outcome = KeyOutcome::PassedOn;
    s.last_key->key = '7';
    EXPECT_EQ(Plain(s)[3], "said  10.wav 80.wav 44.wav 92.wav");
    EXPECT_EQ(Plain(s)[2], "key   7 SHORT_PRESS  (0x37 0x193) at 10:44:57.020  passed on (0)"
                           "   before: PLAY SHORT_PRESS consumed (-1)");
    s.previous_key.reset();

    // Unloaded: no next announcement. A code with no name shows as hex.
    s.module = StatusState::Module::Unloaded;
    s.volume = 7;
    s.last_key->key = 0x777;
    s.last_key->outcome = KeyOutcome::NoHook;
    EXPECT_EQ(Plain(s)[1], "clock 10:44:58   silent on   camera closed   volume 7   module unloaded");
    EXPECT_EQ(Plain(s)[2], "key   0x777 SHORT_PRESS  (0x777 0x193) at 10:44:57.020  no hook");
    EXPECT_EQ(Plain(s)[4], "next  none: the module is unloaded");

    // No device: since when and why, and that it is tried again.
    s.audio = {"none", At("10:03:12"), "the device was lost"};
    EXPECT_EQ(Plain(s)[5], "audio none since 10:03:12 (the device was lost), trying again");

    // A mode set by a source says which.
    s.silent_source = "quiet hours";
    s.camera = true;
    s.camera_source = "capture device";
    EXPECT_EQ(Plain(s)[1], "clock 10:44:58   silent on (quiet hours)   camera open (capture "
                           "device)   volume 7   module unloaded");
}

// With the pack's words the speech line says the sentence; a piece the
// pack has no word for keeps its file name.
TEST(StatusDisplay, SpeechShowsThePacksWords) {
    StatusState s = Resident();
    s.pieces = {"20.wav", "03.wav", "82.wav", "40.wav", "05.wav", "90.wav"};
    s.words = {"двадцать", "три", "часа", "сорок", "пять", "минут"};
    s.playing = 1;
    EXPECT_EQ(Plain(s)[3], "says  двадцать [три] часа сорок пять минут");
    s.words[2] = "";
    s.playing = 2;
    EXPECT_EQ(Plain(s)[3], "says  двадцать три [82.wav] сорок пять минут");
    s.words.resize(1);
    s.playing = -1;
    EXPECT_EQ(Plain(s)[3], "said  двадцать 03.wav 82.wav 40.wav 05.wav 90.wav");
}

TEST(StatusDisplay, LinesAreCutToTheWidthAndColouredOnlyWhenAsked) {
    StatusLine line = {{"clock ", Style::Label}, {"10:44:58"}, {" silent on", Style::Warn}};
    EXPECT_EQ(FormatLine(line, 200, false), "clock 10:44:58 silent on");
    EXPECT_EQ(FormatLine(line, 10, false), "clock 10:4");
    EXPECT_EQ(FormatLine(line, 200, true),
              "\x1b[1mclock \x1b[0m10:44:58\x1b[33m silent on\x1b[0m");
    EXPECT_EQ(FormatLine(line, 3, true), "\x1b[1mclo\x1b[0m");
    // A column per character, and never half of one: the words are UTF-8.
    StatusLine words = {{"says  ", Style::Label}, {"двадцать [три]"}};
    EXPECT_EQ(FormatLine(words, 10, false), "says  двад");
    EXPECT_EQ(FormatLine(words, 20, false), "says  двадцать [три]");
}

// The area at the terminal's width: shorter forms level by level (narrower
// gaps, short labels, then what matters least), and Ctrl-C's hint whole.
TEST(StatusDisplay, LinesTakeShorterFormsToFitTheWidth) {
    StatusState s = Resident();
    s.now_ms = At("15:31:08.720");
    s.silent = true;
    s.silent_source = "quiet hours";
    s.last_key = StatusState::KeyEvent{At("15:31:08.422"), Code("PLAY"), Code("SHORT_RELEASE"),
                                       KeyOutcome::PassedOn};
    s.previous_key = StatusState::KeyEvent{At("15:31:07.720"), Code("PLAY"),
                                           Code("SHORT_PRESS"), KeyOutcome::Consumed};
    s.next_announcement = At("15:45:00");
    s.held_back = "held back: silent mode";
    s.key_hints = KeyHints(ReadModuleView(
        "[PlayKey] PLAY\n[PlayKeyMode] SHORT_PRESS\n[ExitKey] ESC\n[ExitKeyMode] LONG_PRESS\n"));
    auto shown = [&](size_t width) {
        std::vector<std::string> lines;
        for (const StatusLine &line : RenderStatus(s)) lines.push_back(FormatLine(line, width, false));
        return lines;
    };
    EXPECT_EQ(shown(80), (std::vector<std::string>{
                             "-- handset ",
                             "clock 15:31:08  silent on (quiet hours)  camera closed  vol 10  resident",
                             "key   PLAY SHORT_RELEASE  (0x14 0x194) at 15:31:08.422  passed on (0)",
                             "says  nothing yet",
                             "next  15:45:00 (every 15 minutes)  held back: silent mode",
                             "audio PulseAudio (Null Output)",
                             "keys  Space or p: speak  hold Esc: unload  s: silent  c: camera  "
                             "Ctrl-C: quit",
                         }));
    EXPECT_EQ(shown(60), (std::vector<std::string>{
                             "-- handset ",
                             "clock 15:31:08  silent on  camera closed  vol 10  resident",
                             "key   PLAY SHORT_RELEASE at 15:31:08.422  passed on (0)",
                             "says  nothing yet",
                             "next  15:45:00 (every 15 minutes)  held back: silent mode",
                             "audio PulseAudio (Null Output)",
                             "keys  Space or p: speak  hold Esc: unload  Ctrl-C: quit",
                         }));
    // The narrowest area (40 columns): the exit hint goes too; a hint too
    // long for any form is cut before Ctrl-C's, never Ctrl-C's.
    EXPECT_EQ(shown(40)[6], "keys  Space or p: speak  Ctrl-C: quit");
    s.key_hints = KeyHints(ReadModuleView(""));
    EXPECT_EQ(shown(40)[6], "keys  no key speaks the ti  Ctrl-C: quit");
    // Wide enough, every line keeps its longest form.
    EXPECT_EQ(shown(200)[1], "clock 15:31:08   silent on (quiet hours)   camera closed   "
                             "volume 10   module resident");
}

TEST(StatusDisplay, PlainOutputIsOneLinePerChange) {
    StatusState starting;
    starting.now_ms = At("10:44:58.000");
    starting.schedule = "every 15 minutes";
    StatusState s = Resident();
    std::vector<std::string> all;
    auto step = [&](const StatusState &before, const StatusState &after) {
        for (const std::string &line : PlainChanges(before, after)) all.push_back(line);
    };
    step(starting, s);  // started: help, the audio device and the next announcement

    StatusState tick = s;
    tick.now_ms = At("10:44:59.500");
    step(s, tick);  // only the clock moved: nothing

    StatusState key = tick;
    key.last_key = StatusState::KeyEvent{At("10:44:59.600"), Code("PLAY"), Code("SHORT_PRESS"),
                                         KeyOutcome::Consumed};
    key.key_count = 1;
    key.pieces = {"10.wav", "80.wav", "44.wav", "92.wav"};
    key.announcement_count = 1;
    key.playing = 0;
    step(tick, key);

    StatusState same = key;
    same.now_ms = At("10:44:59.900");
    step(key, same);  // the same piece still sounding: nothing

    StatusState next = same;
    next.playing = 1;
    next.silent = true;
    next.silent_source = "quiet hours";
    next.held_back = "held back: silent mode";
    step(same, next);

    // Another equal key event and announcement still show.
    StatusState again = next;
    again.key_count = 2;
    again.announcement_count = 2;
    again.playing = 0;
    step(next, again);

    StatusState quieter = again;
    quieter.volume = 9;
    step(again, quieter);

    StatusState lost = quieter;
    lost.audio = {"none", At("10:45:00.100"), "the device was lost"};
    step(quieter, lost);
    StatusState back = lost;
    back.audio = s.audio;
    step(lost, back);

    EXPECT_EQ(all, (std::vector<std::string>{
                       "10:44:58.500 keys: press Space or p: speak",
                       "10:44:58.500 audio PulseAudio (Null Output)",
                       "10:44:58.500 next announcement 10:45:00 (every 15 minutes)",
                       "10:44:59.600 key PLAY SHORT_PRESS (0x14 0x193): consumed (-1)",
                       "10:44:59.500 says 10.wav (1 of 4)",
                       "10:44:59.900 silent on (quiet hours)",
                       "10:44:59.900 says 80.wav (2 of 4)",
                       "10:44:59.900 next announcement 10:45:00 (every 15 minutes), held "
                       "back: silent mode",
                       "10:44:59.600 key PLAY SHORT_PRESS (0x14 0x193): consumed (-1)",
                       "10:44:59.900 says 10.wav (1 of 4)",
                       "10:44:59.900 volume 9 of 10 (-3 dB)",
                       "10:44:59.900 audio none since 10:45:00 (the device was lost), trying "
                       "again",
                       "10:44:59.900 audio PulseAudio (Null Output)",
                   }));
}

TEST(StatusDisplay, KeyHelpSaysTheCombinationsInKeyboardTerms) {
    ModuleView view = ReadModuleView(
        "[PlayKey] PLAY\n[PlayKeyMode] SHORT_PRESS\n[ExitKey] ESC\n[ExitKeyMode] LONG_PRESS\n");
    EXPECT_EQ(KeyHelpLine(view),
              "press Space or p: speak   hold Esc: unload   s: silent   c: camera   Ctrl-C: quit");
    ModuleView none = ReadModuleView("");
    EXPECT_EQ(KeyHelpLine(none),
              "no key speaks the time (see handset check)   no key unloads   s: silent   "
              "c: camera   Ctrl-C: quit");
    EXPECT_EQ(ScheduleText(15), "every 15 minutes");
    EXPECT_EQ(ScheduleText(60), "every full hour");
    EXPECT_EQ(ScheduleText(0), "no schedule");
    EXPECT_EQ(ScheduleText(7), "AutoPlayTime 7 has no schedule");
}

}  // namespace
}  // namespace handset
