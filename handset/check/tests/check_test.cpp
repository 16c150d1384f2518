// The configuration check, and its reading of the values as the module
// reads them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "handset/audio/recording_analysis.h"
#include "handset/audio/sound_queue.h"
#include "handset/check/check.h"
#include "handset/check/report.h"
#include "handset/services/clock.h"
#include "handset/services/key_names.h"
#include "handset/check/module_view.h"
#include "testing/time_zone.h"
#include "testing/recording_fixtures.h"
#include "testing/value_rule_cases.h"
#include "handset/check/voice_pack.h"
#include "speech/recordings.h"

namespace handset {
namespace {

// The value rules' cases are the ones the module's own tests run
// (testing/value_rule_cases.h), here on the handset's key codes.
TEST(ModuleView, ReadsValuesByTheModulesRules) {
    for (int slot = 0; slot < harness::kKeyNameCount; ++slot) {
        const KeyNameEntry &entry = KeyNameTable()[slot];
        ASSERT_STREQ(entry.name, harness::kKeyNames[slot]);
        EXPECT_EQ(KeyOrModeValue(entry.name), entry.value) << entry.name;
    }
    for (const harness::ValueCase &c : harness::kNotNameCases) {
        EXPECT_EQ(KeyOrModeValue(c.text), c.value) << c.text;
    }
    for (const harness::ValueCase &c : harness::kHexCases) {
        EXPECT_EQ(KeyOrModeValue(c.text), c.value) << c.text;
        EXPECT_EQ(HexValue(c.text), c.value) << c.text;
    }
    for (const harness::ValueCase &c : harness::kDecimalCases) {
        EXPECT_EQ(DecimalValue(c.text), c.value) << c.text;
    }
    for (const harness::ValueCase &c : harness::kSwitchCases) {
        EXPECT_EQ(SwitchValue(c.text), c.value) << c.text;
    }
    // A value ends at its first zero byte, as the module receives it.
    EXPECT_EQ(HexValue(std::string_view("0x1\0"
                                        "2;",
                                        5)),
              1);
}

TEST(ModuleView, TakesNoTooLongFolderOrExtension) {
    std::string folder(kMaxSoundPathBytes, 'a');
    ModuleView fits = ReadModuleView("[SoundPath] " + folder + "\n[SoundsExtention] wav\n");
    EXPECT_EQ(fits.sound_path, folder);
    EXPECT_EQ(fits.extension, "wav");
    ModuleView too_long = ReadModuleView("[SoundPath] " + folder + "b\n[SoundsExtention] wave\n");
    EXPECT_EQ(too_long.sound_path, "");
    EXPECT_EQ(too_long.extension, "");
    // The module sees the file only up to a zero byte.
    ModuleView cut = ReadModuleView(std::string("[AutoPlayTime] 15\n\0[DelayTime] 5\n", 32));
    EXPECT_EQ(cut.auto_play_time, 15);
    EXPECT_EQ(cut.delay_time, 0);
}

int64_t At(const char *clock) { return *ParseClockTime(clock, true); }

// Only the checks the configuration switches on hold the schedule back.
TEST(ModuleView, HeldBackReasonsFollowTheChecksSwitchedOn) {
    const struct {
        const char *config;
        bool silent, camera;
        const char *reason;
    } cases[] = {
        {"[CheckNoSoundAutoPlay] on\n[CheckCameraBook] on\n", false, false, ""},
        {"[CheckNoSoundAutoPlay] on\n[CheckCameraBook] on\n", true, false,
         "held back: silent mode"},
        {"[CheckNoSoundAutoPlay] on\n[CheckCameraBook] on\n", false, true, "held back: camera"},
        {"[CheckNoSoundAutoPlay] on\n[CheckCameraBook] on\n", true, true,
         "held back: silent mode, camera"},
        {"[CheckNoSound] on\n", true, true, ""},  // keys only, not the schedule
        {"[CheckCameraBook] on\n", true, true, "held back: camera"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HeldBackReason(ReadModuleView(c.config), c.silent, c.camera), c.reason)
            << c.config << c.silent << c.camera;
    }
}

TEST(ModuleView, NextAnnouncementFollowsTheScheduleRow) {
    struct Case {
        int32_t auto_play_time;
        const char *now;
        std::optional<int64_t> next;
    } cases[] = {
        {15, "10:44:58", At("10:45:00")},
        {15, "10:45:00.400", At("10:45:00")},  // its tick is still to come
        {15, "10:45:00.500", At("11:00:00")},
        {60, "10:45:00", At("11:00:00")},
        {60, "23:30:00", kMsPerDay},  // midnight, the next day
        {1, "10:45:30", At("10:46:00")},
        {20, "00:00:00", At("00:00:00")},
        {7, "10:00:00", std::nullopt},
        {0, "10:00:00", std::nullopt},
        {-15, "10:00:00", std::nullopt},
    };
    const HandsetClock simulated(0, true);
    for (const Case &c : cases) {
        EXPECT_EQ(NextAnnouncement(c.auto_play_time, simulated, At(c.now)), c.next)
            << c.auto_play_time << " at " << c.now;
    }
    EXPECT_EQ(AnnouncedMinutes(20), (std::vector<int>{0, 20, 40}));
    EXPECT_EQ(AnnouncedMinutes(60), (std::vector<int>{0}));
    EXPECT_EQ(AnnouncedMinutes(1).size(), 60u);
    EXPECT_TRUE(AnnouncedMinutes(45).empty());
}

// On the clock that follows the local time the next announcement is one
// the clock will show: by the zone's rules, and from the local time it
// shows after a step.
TEST(ModuleView, NextAnnouncementIsATimeTheLocalClockWillShow) {
    constexpr int64_t kBerlinSummerBegins = 1774746000;  // 2026-03-29 01:00 UTC
    constexpr int64_t kBerlinSummerEnds = 1792890000;    // 2026-10-25 01:00 UTC
    constexpr int64_t kNewYorkSummerEnds = 1793512800;   // 2026-11-01 06:00 UTC
    constexpr int64_t kDecember18 = 1797552000;          // 2026-12-18 00:00 UTC
    constexpr int64_t kMinute = 60;
    struct Case {
        const char *name;
        const char *tz;
        int64_t wall_start_s;
        std::vector<ClockEvent> events;  // before the clock is read
        int32_t auto_play_time;
        int64_t next;  // handset time
    } cases[] = {
        {"02:00 does not come when summer time begins",
         "Europe/Berlin",
         kBerlinSummerBegins - 30 * kMinute,
         {},
         60,
         At("03:00:00")},
        {"nor any minute of the hour skipped",
         "Europe/Berlin",
         kBerlinSummerBegins - 10 * kMinute,
         {},
         15,
         At("03:00:00")},
        {"nor 03:00 in Kyiv", "Europe/Kyiv", kBerlinSummerBegins - 30, {}, 1, At("04:00:00")},
        {"02:00 again comes before 03:00 when summer time ends",
         "Europe/Berlin",
         kBerlinSummerEnds - 10 * kMinute,
         {},
         60,
         At("02:00:00")},
        {"so do its other minutes",
         "Europe/Berlin",
         kBerlinSummerEnds - 10 * kMinute,
         {},
         20,
         At("02:00:00")},
        {"and 01:00 in New York",
         "America/New_York",
         kNewYorkSummerEnds - 4 * kMinute,
         {},
         5,
         At("01:00:00")},
        {"the hour shown again goes on to 03:00",
         "Europe/Berlin",
         kBerlinSummerEnds + 10 * kMinute,
         {},
         60,
         At("03:00:00")},
        // An offset change of 20 s: minute starts are 20 s later from it on.
        {"a change that is no whole minute",
         "AAA0BBB-0:00:20,J352/18:46:20,J365/23:59:59",
         kDecember18 + (18 * 60 + 46) * kMinute + 10,
         {},
         1,
         At("18:47:00")},
        {"the clock set back past the day it started",
         "UTC0",
         kDecember18 + 10,
         {{ClockEvent::Step, 0, -3600 * 1000}},
         15,
         At("23:15:00") - kMsPerDay},
        {"the clock set forward",
         "UTC0",
         kDecember18 + 10,
         {{ClockEvent::Step, 0, 50 * 60 * 1000}},
         60,
         At("01:00:00")},
    };
    for (const Case &c : cases) {
        harness::TimeZoneForTest zone(c.tz);
        HandsetClock clock =
            HandsetClock::FollowingLocalTime(SimulatedTimeSource(c.wall_start_s, c.events));
        clock.Pass(0);
        clock.Resync();
        std::optional<int64_t> next = NextAnnouncement(c.auto_play_time, clock, clock.Now());
        EXPECT_EQ(next, c.next) << c.name << ": " << (next ? FormatClock(*next) : "none");
    }
}

// Second 0 of the repeated hour is still to come until its tick, and then
// the next one is what comes after it in the hour shown again.
TEST(ModuleView, NextAnnouncementAroundTheRepeatedMinute) {
    harness::TimeZoneForTest zone("Europe/Berlin");
    constexpr int64_t kBerlinSummerEnds = 1792890000;  // 02:00:00 CET
    HandsetClock clock =
        HandsetClock::FollowingLocalTime(SimulatedTimeSource(kBerlinSummerEnds - 1, {}));
    EXPECT_EQ(NextAnnouncement(15, clock, clock.Now()), At("02:00:00"));
    clock.Pass(1400);
    EXPECT_NE(clock.Resync(), 0);  // the hour back
    EXPECT_EQ(clock.Now(), At("02:00:00.400"));
    EXPECT_EQ(NextAnnouncement(15, clock, clock.Now()), At("02:00:00"));
    clock.Pass(100);
    EXPECT_EQ(NextAnnouncement(15, clock, clock.Now()), At("02:15:00"));
}

using harness::Hiss;
using harness::Joined;
using harness::Tone;
using harness::Word;
using harness::WriteWav;

TEST(VoicePack, LoudnessIsThatOfTheVoice) {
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
        RecordingLoudness loudness = MeasureLoudness(c.samples, kOutputRate);
        ASSERT_EQ(loudness.voiced_db.has_value(), c.voiced_db.has_value()) << c.name;
        if (c.voiced_db) {
            EXPECT_NEAR(*loudness.voiced_db, *c.voiced_db, 0.3) << c.name;
        }
        EXPECT_NEAR(loudness.peak_db, c.peak_db, 1.0) << c.name;
    }
}

// What a check of a folder found, and its report.
struct Checked {
    CheckFindings findings;
    CheckOutcome outcome;
    std::string report;
};

Checked CheckIn(const std::string &config_dir) {
    CheckFindings findings = CheckConfiguration(config_dir);
    CheckOutcome outcome = findings.Outcome();
    std::string report = CheckReport(findings);
    return {std::move(findings), outcome, std::move(report)};
}

// A configuration folder with a sound folder "sounds" of all 32 recordings.
class CheckFixture : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "zx-check-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(mkdtemp(buffer.data()), nullptr);
        dir_ = buffer.data();
        ASSERT_EQ(mkdir((dir_ + "/sounds").c_str(), 0755), 0);
        for (int i = 0; i < zandelorix::kRecordingCount; ++i) Record(Number(i), Word(i));
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    void Record(const std::string &number, const std::vector<int16_t> &samples) {
        WriteWav(dir_ + "/sounds/" + number + ".wav", samples);
    }
    void Write(const std::string &name, const std::string &text) {
        std::ofstream(dir_ + "/" + name, std::ios::binary | std::ios::trunc) << text;
    }

    // A complete, sound configuration with the values of `changes` put in
    // (nullptr drops the key) and `extra` lines after it.
    Checked Check(const std::map<std::string, const char *> &changes,
                  const std::string &extra = "") {
        std::map<std::string, const char *> values = {
            {"[PlayKey]", "PLAY"},
            {"[PlayKeyMode]", "SHORT_PRESS"},
            {"[ExitKey]", "ESC"},
            {"[ExitKeyMode]", "LONG_PRESS"},
            {"[SoundPath]", "sounds"},
            {"[SoundsExtention]", "wav"},
            {"[AutoPlayTime]", "15"},
            {"[DelayTime]", "120"},
            {"[CheckNoSoundAutoPlay]", "on"},
            {"[CheckNoSound]", "off"},
            {"[CheckCameraBook]", "on"},
        };
        for (const auto &[key, value] : changes) values[key] = value;
        std::string text = "# a test configuration\n";
        for (const auto &[key, value] : values) {
            if (value != nullptr) text += key + " " + value + "\n";
        }
        text += extra;
        std::ofstream(dir_ + "/Zandelorix.ini") << text;
        return CheckIn(dir_);
    }

    // "00" ... "92": how the file name of the pack's recording `i` begins.
    static std::string Number(int i) {
        char text[8];
        std::snprintf(text, sizeof text, "%02d", zandelorix::kRecordingNumbers[i]);
        return text;
    }
    std::string dir_;
};

#define EXPECT_CONTAINS(haystack, needle) \
    EXPECT_NE((haystack).find(needle), std::string::npos) << (haystack)

TEST_F(CheckFixture, ASoundConfigurationIsAllWell) {
    Checked result = Check({});
    EXPECT_EQ(result.outcome, CheckOutcome::AllWell) << result.report;
    EXPECT_CONTAINS(result.report, "[PlayKey]              PLAY");
    EXPECT_CONTAINS(result.report, "key PLAY, code 0x14");
    EXPECT_CONTAINS(result.report, "all 32 recordings are there, 00.wav to 92.wav");
    EXPECT_CONTAINS(result.report,
                    "each decodes, its voice within 0.0 dB of the median, -9.0 dBFS");
    EXPECT_CONTAINS(result.report, "on the keyboard: press Space or p");
    EXPECT_CONTAINS(result.report, "on the keyboard: hold Esc");
    EXPECT_CONTAINS(result.report, "hh:00 hh:15 hh:30 hh:45");
    EXPECT_CONTAINS(result.report, "All well.");
    EXPECT_EQ(result.report.find("warning"), std::string::npos);
}

TEST_F(CheckFixture, WarnsAboutEveryValueTheModuleMisreads) {
    struct Case {
        std::map<std::string, const char *> changes;
        std::vector<std::string> said;
    } cases[] = {
        // Keys and modes: misspelt, small letters, UP, a malformed code.
        {{{"[PlayKey]", "Play"}},
         {"\"Play\" is no name of the key-name table and no 0x code: the module takes 0",
          "did you mean PLAY? Names are written in capitals."}},
        {{{"[PlayKey]", "PLAYY"}}, {"did you mean PLAY?"}},
        {{{"[ExitKey]", "UP"}}, {"did you mean CUP? The up key is named CUP."}},
        {{{"[PlayKeyMode]", "short_press"}}, {"did you mean SHORT_PRESS?"}},
        {{{"[PlayKey]", "0X14;"}},
         {"no 0x code: the module takes 0 (the x of 0x is written small)"}},
        {{{"[PlayKey]", "x14"}}, {"no well-formed 0x code: the module reads it as 0x14"}},
        {{{"[PlayKey]", "SHORT_PRESS"}}, {"is an event mode, not a key"}},
        {{{"[ExitKeyMode]", "ESC"}}, {"is a key, not an event mode"}},
        {{{"[PlayKeyMode]", nullptr}},
         {"the play combination has the mode 0x0, and no key event comes with it"}},
        // Combinations.
        {{{"[ExitKey]", "PLAY"}, {"[ExitKeyMode]", "SHORT_PRESS"}},
         {"the play and the exit combination are the same"}},
        {{{"[ExitKey]", nullptr}, {"[ExitKeyMode]", nullptr}},
         {"any key event with code 0 and mode 0 unloads the module"}},
        {{{"[PlayKey]", nullptr},
          {"[PlayKeyMode]", nullptr},
          {"[ExitKey]", nullptr},
          {"[ExitKeyMode]", nullptr}},
         {"none of the four key settings is given",
          "any key event with code 0 and mode 0 unloads the module"}},
        // The schedule.
        {{{"[AutoPlayTime]", "7"}}, {"7 has no schedule row"}},
        {{{"[AutoPlayTime]", "1a"}},
         {"\"1a\" is no decimal number: the module reads it as 59", "59 has no schedule row"}},
        // Switches.
        {{{"[CheckNoSound]", "On"}},
         {"\"On\" is neither \"on\" nor \"off\": the module keeps the switch off",
          "only \"on\" in small letters"}},
        {{{"[CheckCameraBook]", "yes"}}, {"\"yes\" is neither"}},
        // The pause.
        {{{"[DelayTime]", "-5"}}, {"a negative pause (the module reads \"-5\" as -25)"}},
        {{{"[DelayTime]", "1 s"}}, {"\"1 s\" is no decimal number"}},
        // Sounds.
        {{{"[SoundPath]", "nowhere"}}, {"nowhere does not exist", "relative folder"}},
        {{{"[SoundsExtention]", "ogg"}}, {"lacks 32 of the 32 recordings: 00.ogg 01.ogg"}},
        {{{"[SoundsExtention]", "wave"}},
         {"\"wave\" is longer than the 3 characters the module takes",
          "lacks 32 of the 32 recordings: 00. 01."}},
        {{{"[SoundsExtention]", ".wa"}}, {"without the point", "00..wa"}},
        {{{"[SoundsExtention]", nullptr}}, {"the file names end with the point (00.)"}},
        // A comment after the value is taken for a part of it.
        {{{"[PlayKey]", "PLAY ; the play key"}},
         {"\"PLAY ; the play key\" is no name of the key-name table",
          "; a comment must stand on a line of its own: the module takes the rest of the line "
          "after the key as the value"}},
        {{{"[DelayTime]", "120 # ms"}},
         {"\"120 # ms\" is no decimal number", "a comment must stand on a line of its own"}},
        // Pauses the handset never makes, and numbers past the module's.
        {{{"[DelayTime]", "12500"}},
         {"a pause of 12.5 s after each piece: an announcement of six pieces lasts over 75 s; "
          "the pause is in milliseconds"}},
        {{{"[DelayTime]", "120000"}},
         {"a pause of 120 s after each piece, longer than the 30 s the handset pauses at "
          "most: each pause is cut to 30 s"}},
        {{{"[DelayTime]", "4294967416"}},
         {"\"4294967416\" is larger than the module's numbers go: it reads it as 120"}},
        // A folder of the shell's.
        {{{"[SoundPath]", "~/voices"}},
         {"\"~/voices\" starts with ~, which the handset does not expand: it is a folder "
          "named ~ in the configuration folder; write the whole path"}},
    };
    for (const Case &c : cases) {
        Checked result = Check(c.changes);
        std::string about = c.changes.begin()->first;
        EXPECT_EQ(result.outcome, CheckOutcome::Warnings) << about << "\n" << result.report;
        for (const std::string &text : c.said) {
            EXPECT_CONTAINS(result.report, text);
        }
        EXPECT_CONTAINS(result.report, "The module starts all the same");
    }
}

TEST_F(CheckFixture, NamesKeysTheModuleNeverReads) {
    // The misspelling the module's own key invites, a key given twice, a key
    // without brackets, a key without a value.
    Checked result = Check({{"[SoundsExtention]", nullptr}},
                           "[SoundsExtension] wav\n"
                           "[PlayKey] ENTER\n"
                           "DelayTime = 50\n");
    EXPECT_EQ(result.outcome, CheckOutcome::Warnings);
    EXPECT_CONTAINS(result.report,
                    "[SoundsExtension] is no key the module reads; did you mean "
                    "[SoundsExtention]?");
    EXPECT_CONTAINS(result.report, "[PlayKey] is given again; only the first, on line");
    EXPECT_CONTAINS(result.report, "the key DelayTime without its brackets is not found");

    result = Check({{"[DelayTime]", nullptr}}, "[DelayTime]\n[AutoPlayTime] 15\n");
    EXPECT_CONTAINS(result.report, "[DelayTime] has no value, so the module takes it as missing");
}

// What the file itself holds that the module reads otherwise than it looks.
TEST_F(CheckFixture, SaysWhatTheFileHoldsThatTheModuleDoesNotRead) {
    // A sound folder that is a file.
    Write("voices", "not a folder");
    Checked result = Check({{"[SoundPath]", "voices"}});
    EXPECT_CONTAINS(result.report, "/voices is no folder: it names a file");
    EXPECT_EQ(result.report.find("does not exist"), std::string::npos) << result.report;

    // A NUL byte ends what the module reads: the keys after it are said to
    // be unread, not to be without value.
    result = Check({{"[DelayTime]", nullptr}, {"[AutoPlayTime]", nullptr}},
                   std::string("[DelayTime] 50\0\n[AutoPlayTime] 15\n", 34));
    EXPECT_EQ(result.outcome, CheckOutcome::Warnings);
    EXPECT_CONTAINS(result.report, "warning: line 11: a NUL byte (byte ");
    EXPECT_CONTAINS(result.report,
                    "ends the text the module reads; the 19 bytes after it are "
                    "not read, nor the keys [AutoPlayTime] in them");
    EXPECT_EQ(result.report.find("has no value"), std::string::npos) << result.report;

    // Bytes that would reach the terminal as escape sequences are escaped.
    result = Check({{"[PlayKey]", "\x1b[2J\x1b]0;gone\x07PLAY"}}, "[\x1b[31mRed] 1\n");
    EXPECT_EQ(result.report.find('\x1b'), std::string::npos) << result.report;
    EXPECT_EQ(result.report.find('\x07'), std::string::npos) << result.report;
    EXPECT_CONTAINS(result.report, "\"\\x1b[2J\\x1b]0;gone\\x07PLAY\" is no name");
    EXPECT_CONTAINS(result.report, "\"[\\x1b[31mRed]\" is no key the module reads");
}

// Bytes of the file names and of the pack's words that would reach the
// terminal as escape sequences are escaped as the values are.
TEST_F(CheckFixture, NamesAndWordsOfThePackAreEscaped) {
    const std::string escape = "\x1b[J";
    Checked result = Check({{"[SoundsExtention]", escape.c_str()}});
    EXPECT_CONTAINS(result.report, "file names like \"07.\\x1b[J\"");
    EXPECT_CONTAINS(result.report, "lacks 32 of the 32 recordings: \"00.\\x1b[J\" \"01.\\x1b[J\"");
    for (int i = 0; i < zandelorix::kRecordingCount; ++i) {
        WriteWav(dir_ + "/sounds/" + Number(i) + "." + escape, Word(i));
    }
    Write(std::string("sounds/04.") + escape, "");
    result = Check({{"[SoundsExtention]", escape.c_str()}});
    EXPECT_CONTAINS(result.report, "\"04.\\x1b[J\" is empty");
    EXPECT_EQ(result.report.find('\x1b'), std::string::npos) << result.report;

    Write("sounds/words", "05\tfive\n13\tth\x1b]0;x\x07\n");
    Record("05", Word(13));
    result = Check({});
    EXPECT_CONTAINS(result.report,
                    "05.wav and 13.wav (\"th\\x1b]0;x\\x07\") hold the same recording");
    EXPECT_EQ(result.report.find('\x1b'), std::string::npos) << result.report;
}

// Too large for what the module can be given: natively, or beside the
// image in the ARM CPU's heap.
TEST_F(CheckFixture, SaysWhenTheFileIsTooLargeForEitherBackend) {
    const std::string path = dir_ + "/Zandelorix.ini";
    Check({});
    ASSERT_EQ(truncate(path.c_str(), 16 << 20), 0);  // the settings, then zeros
    Checked result = CheckIn(dir_);
    EXPECT_EQ(result.outcome, CheckOutcome::Warnings);
    EXPECT_CONTAINS(result.report,
                    "Zandelorix.ini is 16777216 bytes: on the handset's ARM CPU "
                    "the module reads it into one block of a 15 MiB heap");
    EXPECT_CONTAINS(result.report, "key PLAY, code 0x14");  // natively it is read

    ASSERT_EQ(truncate(path.c_str(), off_t{300} << 20), 0);  // sparse: never read
    result = CheckIn(dir_);
    EXPECT_EQ(result.outcome, CheckOutcome::Warnings);
    EXPECT_CONTAINS(result.report,
                    "Zandelorix.ini is 314572800 bytes, more than the 268435455 "
                    "the module can be given");
    EXPECT_CONTAINS(result.report,
                    "natively and on the ARM CPU it keeps every setting at its "
                    "default, as below");
    EXPECT_CONTAINS(result.report, "[PlayKey]              (missing)");
}

// An unknown key of 10 MB costs nothing to tell from the module's keys,
// and is cut in what is said of it.
TEST_F(CheckFixture, AHugeUnknownKeyIsCheckedInLinearTime) {
    std::vector<std::string> known;
    for (int i = 0; i < kSettingCount; ++i) known.push_back(SettingKeyText(SettingKey(i)));
    size_t work = 0;
    EXPECT_EQ(ClosestName("[SoundsExtension]", known, &work), "[SoundsExtention]");
    EXPECT_GT(work, 0u);
    EXPECT_LT(work, 17u * 18u * 2);  // the names of about its length only
    const std::string huge = "[" + std::string(10 << 20, 'k') + "]";
    EXPECT_EQ(ClosestName(huge, known, &work), std::nullopt);
    EXPECT_EQ(work, 0u);

    Checked result = Check({}, huge + " 1\n");
    EXPECT_CONTAINS(result.report, "[kkkk");
    EXPECT_CONTAINS(result.report, "... is no key the module reads");
    EXPECT_LT(result.report.size(), 8000u);
}

TEST_F(CheckFixture, SaysWhichRecordingsAreMissing) {
    std::remove((dir_ + "/sounds/31.wav").c_str());
    std::remove((dir_ + "/sounds/92.wav").c_str());
    Checked result = Check({});
    EXPECT_EQ(result.outcome, CheckOutcome::Warnings);
    EXPECT_CONTAINS(result.report, "lacks 2 of the 32 recordings: 31.wav 92.wav");

    // An absolute folder is taken as it stands; the missing folder counts.
    std::string absolute = dir_ + "/sounds";
    result = Check({{"[SoundPath]", absolute.c_str()}});
    EXPECT_CONTAINS(result.report, "folder " + absolute);
    std::string too_long(300, 'a');
    result = Check({{"[SoundPath]", too_long.c_str()}});
    EXPECT_CONTAINS(result.report, "the folder is 300 bytes long and the module takes at most 255");
}

// Each recording is decoded as the handset plays it; the pack's recordings
// are at -9 dBFS (voiced RMS).
TEST_F(CheckFixture, NamesRecordingsThatCannotBePlayedOrJumpInLoudness) {
    for (int i = 0; i < zandelorix::kRecordingCount; ++i)
        Record(Number(i), Word(i, -12));  // voiced RMS -15 dBFS
    Write("sounds/04.wav", "");
    Record("05", {});
    Write("sounds/06.wav", "not a sound");
    Record("07", std::vector<int16_t>(8000, 0));
    Record("08", Hiss(-6, 0.4));
    Record("09", Word(9, -4));    // 8 dB louder
    Record("10", Word(10, -19));  // 7 dB quieter
    Record("11", Word(11, -7));   // 5 dB louder: still one sentence
    Checked result = Check({});
    EXPECT_EQ(result.outcome, CheckOutcome::Warnings);
    EXPECT_CONTAINS(result.report, "warning: 04.wav is empty\n");
    EXPECT_CONTAINS(result.report, "warning: 05.wav holds no audio\n");
    EXPECT_CONTAINS(result.report, "warning: 06.wav is not a sound file that can be read");
    EXPECT_CONTAINS(result.report, "warning: 07.wav is silent\n");
    EXPECT_CONTAINS(result.report, "warning: 08.wav holds no voice, only hiss or noise\n");
    EXPECT_CONTAINS(result.report,
                    "warning: 09.wav is 8.0 dB louder than the pack's median voice (-15.0 dBFS): "
                    "more than 6 dB off, heard as a jump in the sentence\n");
    EXPECT_CONTAINS(result.report,
                    "warning: 10.wav is 7.0 dB quieter than the pack's median voice");
    EXPECT_EQ(result.report.find("11.wav"), std::string::npos) << result.report;
    EXPECT_EQ(result.report.find("each decodes"), std::string::npos) << result.report;
}

// The damages a recording of a pack can have, each on 05 of a fixture pack
// that is all well otherwise, each named with the recording.
TEST_F(CheckFixture, NamesEachDamageOfARecording) {
    using harness::Clicked;
    using harness::Louder;
    using harness::Offset;
    using harness::Silence;
    const std::vector<int16_t> word = Word(5);
    const struct {
        const char *damage;
        std::vector<int16_t> samples;
        const char *said;
    } cases[] = {
        {"clipped", Louder(word, 12),
         "warning: 05.wav is clipped: its waves are cut flat at "
         "their peak in "},
        {"a 5 % DC offset", Offset(word, 0.05),
         "warning: 05.wav is off zero by 5.0 % of full scale (a DC offset)"},
        {"a full-scale click", Clicked(word, 0.2), "warning: 05.wav clicks at 0.200 s"},
        {"300 ms of leading silence", Joined(Silence(0.3), word),
         "warning: 05.wav starts with 0.30 s of silence (at most 0.05 s)"},
        {"another word copied over 05", Word(13),
         "warning: 05.wav and 13.wav hold the same recording: one of them says the other's word"},
        {"300 ms of trailing silence", Joined(word, Silence(0.3)),
         "warning: 05.wav ends with 0.30 s of silence"},
        {"shorter than a word", std::vector<int16_t>(word.begin(), word.begin() + 1000),
         "warning: 05.wav lasts 0.05 s: a word lasts between 0.1 and 3 s"},
    };
    for (const auto &c : cases) {
        Record("05", c.samples);
        Checked result = Check({});
        EXPECT_EQ(result.outcome, CheckOutcome::Warnings) << c.damage << "\n" << result.report;
        EXPECT_CONTAINS(result.report, c.said) << c.damage;
        EXPECT_EQ(result.report.find("each decodes"), std::string::npos) << c.damage;
    }
    Record("05", Word(5));
    EXPECT_EQ(Check({}).outcome, CheckOutcome::AllWell);
}

// With the pack's words, a copy is named with what the recording should say;
// two recordings of one word are no fault, however alike, and without the
// words only the pairs that may say one word (01 and 31, ...) are let be.
TEST_F(CheckFixture, ACopyIsNamedByTheWords) {
    std::string words;
    for (int i = 0; i < zandelorix::kRecordingCount; ++i)
        words += Number(i) + "\tw" + Number(i) + "\n";
    Write("sounds/words", words);
    Record("05", Word(13));
    EXPECT_CONTAINS(Check({}).report,
                    "05.wav and 13.wav (w13) hold the same recording: one of "
                    "them says the other's word; 05.wav should say w05");
    Record("05", Word(5));
    Record("31", Word(1));
    std::string alike = words;
    alike.replace(alike.find("31\tw31"), 6, "31\tw01");
    Write("sounds/words", alike);
    Checked result = Check({});
    EXPECT_EQ(result.outcome, CheckOutcome::AllWell) << result.report;
    std::remove((dir_ + "/sounds/words").c_str());
    result = Check({});
    EXPECT_EQ(result.outcome, CheckOutcome::AllWell) << result.report;
}

// The words file beside the recordings: the word of a file by its number,
// whatever the extension; nothing for a number it lacks or a pack without it.
TEST_F(CheckFixture, RecordingWordReadsThePacksWords) {
    const std::string sounds = dir_ + "/sounds";
    EXPECT_EQ(RecordingWord(sounds, "03.wav"), std::nullopt);
    Write("sounds/words", "00\tноль\n03\tтри\r\n82\tчаса\nno tab here\n90\t\n");
    struct Case {
        const char *file;
        std::optional<std::string> word;
    };
    const Case cases[] = {
        {"03.wav", "три"},        {"03.ogg", "три"},       {"03.", "три"},
        {"82.wav", "часа"},       {"00.wav", "ноль"},      {"92.wav", std::nullopt},  // no line
        {"90.wav", std::nullopt},  // a line without a word
        {".wav", std::nullopt},   {"0.wav", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(RecordingWord(sounds, c.file), c.word) << c.file;
    EXPECT_EQ(RecordingWord(sounds + "/", "82.wav"), "часа");
    EXPECT_EQ(RecordingWord(dir_, "03.wav"), std::nullopt);  // a folder without words
}

// Each warning stands with what it is about: the file, a setting (a
// recording of the sound folder named apart), a line of the file, or the
// combinations; the mode setting warned about is not warned about again
// among the combinations.
TEST_F(CheckFixture, EachFindingStandsWithWhatItIsAbout) {
    Record("07", std::vector<int16_t>(8000, 0));
    Checked result = Check({{"[PlayKey]", "Play"}, {"[ExitKeyMode]", "0x77"}},
                           std::string("[Bogus] 1\n\0[DelayTime] 5\n", 26));
    const CheckFindings &found = result.findings;
    auto texts = [](const std::vector<Finding> &findings) {
        std::vector<std::string> texts;
        for (const Finding &f : findings) texts.push_back(f.text.substr(0, 30));
        return texts;
    };
    EXPECT_EQ(texts(found.file), (std::vector<std::string>{"line 14: a NUL byte (byte 249 "}));
    EXPECT_EQ(texts(found.lines), (std::vector<std::string>{"line 13: [Bogus] is no key the"}));
    EXPECT_EQ(texts(found.combinations),
              (std::vector<std::string>{"the exit combination has the m"}));
    ASSERT_EQ(found.settings.size(), static_cast<size_t>(kSettingCount));
    for (int i = 0; i < kSettingCount; ++i) {
        const SettingFindings &setting = found.settings[static_cast<size_t>(i)];
        EXPECT_EQ(setting.key, static_cast<SettingKey>(i));
        std::vector<std::string> warned;
        for (const Finding &f : setting.findings) {
            if (f.severity == Severity::Warning)
                warned.push_back(f.text.substr(0, 16) + "|" + f.recording);
        }
        const std::vector<std::string> expected =
            setting.key == SettingKey::PlayKey ? std::vector<std::string>{"\"Play\" is no nam|"}
            : setting.key == SettingKey::SoundPath
                ? std::vector<std::string>{"07.wav is silent|07.wav"}
                : std::vector<std::string>{};
        EXPECT_EQ(warned, expected) << SettingKeyText(setting.key);
    }
    EXPECT_EQ(found.settings[0].shown, "Play");
    EXPECT_EQ(found.settings[0].meaning, "key code 0x0");
    EXPECT_EQ(found.settings[static_cast<int>(SettingKey::DelayTime)].shown, "120");
    EXPECT_EQ(found.Warnings().size(), 5u);
    EXPECT_EQ(found.Warnings()[0], &found.file[0]);  // in the order of the report
    EXPECT_EQ(found.Warnings()[4], &found.combinations[0]);
}

// The report's layout, from findings made by hand: the value's column moves
// aside for a long value, warnings and notes stand under what they are
// about, the schedule wraps after ten minutes.
TEST(CheckReport, LaysOutTheFindings) {
    CheckFindings found;
    found.folder = "/home/someone/.config/zandelorix";
    found.file = {{Severity::Warning, "the file", ""}};
    found.settings = {
        {SettingKey::PlayKey, "PLAY", "key PLAY, code 0x14", {}},
        {SettingKey::SoundPath,
         std::string(30, 'v'),
         "folder v",
         {{Severity::Note, "a note", ""}, {Severity::Warning, "05.wav is silent", "05.wav"}}},
    };
    found.lines = {{Severity::Warning, "line 3: a line", ""}};
    found.play = {"PLAY SHORT_PRESS", "on the keyboard: press Space or p"};
    found.exit = {"0x0 0x0", "no key of the keypad gives it"};
    found.combinations = {{Severity::Warning, "combined", ""}};
    for (int minute = 0; minute < 60; minute += 5) found.announced_minutes.push_back(minute);
    found.held_back = {"in silent mode", "while the camera is in front"};
    EXPECT_EQ(CheckReport(found),
              "Zandelorix.ini in /home/someone/.config/zandelorix\n"
              "\n"
              "      warning: the file\n"
              "\n"
              "  [PlayKey]              PLAY                key PLAY, code 0x14\n"
              "  [SoundPath]            vvvvvvvvvvvvvvvvvvvvvvvvvvvvvv  folder v\n"
              "      a note\n"
              "      warning: 05.wav is silent\n"
              "      warning: line 3: a line\n"
              "\n"
              "  Play combination PLAY SHORT_PRESS, on the keyboard: press Space or p\n"
              "  Exit combination 0x0 0x0, no key of the keypad gives it\n"
              "      warning: combined\n"
              "  Announced by the schedule in one hour: at second 0 of\n"
              "    hh:00 hh:05 hh:10 hh:15 hh:20 hh:25 hh:30 hh:35 hh:40 hh:45\n"
              "    hh:50 hh:55\n"
              "  (held back in silent mode and while the camera is in front)\n"
              "\n"
              "4 warnings. The module starts all the same and reports nothing.\n");

    found = CheckFindings{};
    found.unreadable = "cannot read x: it is a folder\nWithout it nothing.";
    EXPECT_EQ(CheckReport(found), "cannot read x: it is a folder\nWithout it nothing.\n");
}

TEST_F(CheckFixture, ListsTheScheduleOfAnHour) {
    EXPECT_CONTAINS(Check({{"[AutoPlayTime]", "20"}}).report, "hh:00 hh:20 hh:40\n");
    Checked none = Check({{"[AutoPlayTime]", "0"}});
    EXPECT_EQ(none.outcome, CheckOutcome::AllWell) << none.report;
    EXPECT_CONTAINS(none.report, "no automatic announcements");
    EXPECT_CONTAINS(none.report, "Announced by the schedule in one hour: nothing");
}

TEST_F(CheckFixture, AnUnreadableFileIsNamedWithWhy) {
    Checked result = CheckIn(dir_ + "/no-such-folder");
    EXPECT_EQ(result.outcome, CheckOutcome::Unreadable);
    EXPECT_CONTAINS(result.report, "cannot read " + dir_ + "/no-such-folder/Zandelorix.ini");
    ASSERT_EQ(mkdir((dir_ + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/folder/Zandelorix.ini").c_str(), 0755), 0);
    result = CheckIn(dir_ + "/folder");
    EXPECT_EQ(result.outcome, CheckOutcome::Unreadable);
    EXPECT_CONTAINS(result.report,
                    "cannot read " + dir_ + "/folder/Zandelorix.ini: it is a folder");
    // A FIFO is refused at once, not waited on for a writer.
    ASSERT_EQ(mkdir((dir_ + "/fifo").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir_ + "/fifo/Zandelorix.ini").c_str(), 0600), 0);
    result = CheckIn(dir_ + "/fifo");
    EXPECT_EQ(result.outcome, CheckOutcome::Unreadable);
    EXPECT_CONTAINS(result.report, "it is no regular file (a pipe, a device or a socket)");
    // The file in other letter case is named.
    ASSERT_EQ(mkdir((dir_ + "/small").c_str(), 0755), 0);
    std::ofstream(dir_ + "/small/zandelorix.ini") << "[PlayKey] PLAY\n";
    result = CheckIn(dir_ + "/small");
    EXPECT_EQ(result.outcome, CheckOutcome::Unreadable);
    EXPECT_CONTAINS(result.report,
                    "No such file or directory; there is zandelorix.ini beside it, "
                    "but the module reads only Zandelorix.ini, written so");
}

}  // namespace
}  // namespace handset
