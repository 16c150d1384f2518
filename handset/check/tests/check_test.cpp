// The configuration check, and its reading of the values as the module
// reads them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "handset/check/check.h"
#include "handset/services/clock.h"
#include "handset/services/key_names.h"
#include "handset/check/module_view.h"
#include "testing/value_rule_cases.h"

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
    EXPECT_EQ(HexValue(std::string_view("0x1\0" "2;", 5)), 1);
}

TEST(ModuleView, TakesNoTooLongFolderOrExtension) {
    std::string folder(kMaxSoundPathBytes, 'a');
    ModuleView fits = ReadModuleView("[SoundPath] " + folder + "\n[SoundsExtention] wav\n");
    EXPECT_EQ(fits.sound_path, folder);
    EXPECT_EQ(fits.extension, "wav");
    ModuleView too_long =
        ReadModuleView("[SoundPath] " + folder + "b\n[SoundsExtention] wave\n");
    EXPECT_EQ(too_long.sound_path, "");
    EXPECT_EQ(too_long.extension, "");
    // The module sees the file only up to a zero byte.
    ModuleView cut = ReadModuleView(std::string("[AutoPlayTime] 15\n\0[DelayTime] 5\n", 32));
    EXPECT_EQ(cut.auto_play_time, 15);
    EXPECT_EQ(cut.delay_time, 0);
}

int64_t At(const char *clock) { return *ParseClockTime(clock, true); }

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
    for (const Case &c : cases) {
        EXPECT_EQ(NextAnnouncement(c.auto_play_time, At(c.now)), c.next)
            << c.auto_play_time << " at " << c.now;
    }
    EXPECT_EQ(AnnouncedMinutes(20), (std::vector<int>{0, 20, 40}));
    EXPECT_EQ(AnnouncedMinutes(60), (std::vector<int>{0}));
    EXPECT_EQ(AnnouncedMinutes(1).size(), 60u);
    EXPECT_TRUE(AnnouncedMinutes(45).empty());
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
        for (const char *n : kNumbers) Touch("sounds/" + std::string(n) + ".wav");
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    void Touch(const std::string &name) { std::ofstream(dir_ + "/" + name) << "x"; }

    // A complete, sound configuration with the values of `changes` put in
    // (nullptr drops the key) and `extra` lines after it.
    CheckResult Check(const std::map<std::string, const char *> &changes,
                      const std::string &extra = "") {
        std::map<std::string, const char *> values = {
            {"[PlayKey]", "PLAY"},          {"[PlayKeyMode]", "SHORT_PRESS"},
            {"[ExitKey]", "ESC"},           {"[ExitKeyMode]", "LONG_PRESS"},
            {"[SoundPath]", "sounds"},      {"[SoundsExtention]", "wav"},
            {"[AutoPlayTime]", "15"},       {"[DelayTime]", "120"},
            {"[CheckNoSoundAutoPlay]", "on"}, {"[CheckNoSound]", "off"},
            {"[CheckCameraBook]", "on"},
        };
        for (const auto &[key, value] : changes) values[key] = value;
        std::string text = "# a test configuration\n";
        for (const auto &[key, value] : values) {
            if (value != nullptr) text += key + " " + value + "\n";
        }
        text += extra;
        std::ofstream(dir_ + "/Zandelorix.ini") << text;
        return CheckConfiguration(dir_);
    }

    static constexpr const char *kNumbers[32] = {
        "00", "01", "02", "03", "04", "05", "06", "07", "08", "09", "10",
        "11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "30",
        "31", "32", "40", "50", "80", "81", "82", "90", "91", "92"};
    std::string dir_;
};

#define EXPECT_CONTAINS(haystack, needle) \
    EXPECT_NE((haystack).find(needle), std::string::npos) << (haystack)

TEST_F(CheckFixture, ASoundConfigurationIsAllWell) {
    CheckResult result = Check({});
    EXPECT_EQ(result.exit_code, kCheckAllWell) << result.report;
    EXPECT_CONTAINS(result.report, "[PlayKey]              PLAY");
    EXPECT_CONTAINS(result.report, "key PLAY, code 0x14");
    EXPECT_CONTAINS(result.report, "all 32 recordings are there, 00.wav to 92.wav");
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
        {{{"[PlayKey]", nullptr}, {"[PlayKeyMode]", nullptr}, {"[ExitKey]", nullptr},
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
    };
    for (const Case &c : cases) {
        CheckResult result = Check(c.changes);
        std::string about = c.changes.begin()->first;
        EXPECT_EQ(result.exit_code, kCheckWarnings) << about << "\n" << result.report;
        for (const std::string &text : c.said) {
            EXPECT_CONTAINS(result.report, text);
        }
        EXPECT_CONTAINS(result.report, "The module starts all the same");
    }
}

TEST_F(CheckFixture, NamesKeysTheModuleNeverReads) {
    // The misspelling the module's own key invites, a key given twice, a key
    // without brackets, a key without a value.
    CheckResult result = Check({{"[SoundsExtention]", nullptr}},
                               "[SoundsExtension] wav\n"
                               "[PlayKey] ENTER\n"
                               "DelayTime = 50\n");
    EXPECT_EQ(result.exit_code, kCheckWarnings);
    EXPECT_CONTAINS(result.report,
                    "[SoundsExtension] is no key the module reads; did you mean "
                    "[SoundsExtention]?");
    EXPECT_CONTAINS(result.report, "[PlayKey] is given again; only the first, on line");
    EXPECT_CONTAINS(result.report, "the key DelayTime without its brackets is not found");

    result = Check({{"[DelayTime]", nullptr}}, "[DelayTime]\n[AutoPlayTime] 15\n");
    EXPECT_CONTAINS(result.report, "[DelayTime] has no value, so the module takes it as missing");
}

TEST_F(CheckFixture, SaysWhichRecordingsAreMissing) {
    std::remove((dir_ + "/sounds/31.wav").c_str());
    std::remove((dir_ + "/sounds/92.wav").c_str());
    CheckResult result = Check({});
    EXPECT_EQ(result.exit_code, kCheckWarnings);
    EXPECT_CONTAINS(result.report, "lacks 2 of the 32 recordings: 31.wav 92.wav");

    // An absolute folder is taken as it stands; the missing folder counts.
    std::string absolute = dir_ + "/sounds";
    result = Check({{"[SoundPath]", absolute.c_str()}});
    EXPECT_CONTAINS(result.report, "folder " + absolute);
    std::string too_long(300, 'a');
    result = Check({{"[SoundPath]", too_long.c_str()}});
    EXPECT_CONTAINS(result.report,
                    "the folder is 300 bytes long and the module takes at most 255");
}

TEST_F(CheckFixture, ListsTheScheduleOfAnHour) {
    EXPECT_CONTAINS(Check({{"[AutoPlayTime]", "20"}}).report, "hh:00 hh:20 hh:40\n");
    CheckResult none = Check({{"[AutoPlayTime]", "0"}});
    EXPECT_EQ(none.exit_code, kCheckAllWell) << none.report;
    EXPECT_CONTAINS(none.report, "no automatic announcements");
    EXPECT_CONTAINS(none.report, "Announced by the schedule in one hour: nothing");
}

TEST_F(CheckFixture, AnUnreadableFileIsExitTwo) {
    CheckResult result = CheckConfiguration(dir_ + "/no-such-folder");
    EXPECT_EQ(result.exit_code, kCheckUnreadable);
    EXPECT_CONTAINS(result.report, "cannot read " + dir_ + "/no-such-folder/Zandelorix.ini");
    ASSERT_EQ(mkdir((dir_ + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/folder/Zandelorix.ini").c_str(), 0755), 0);
    result = CheckConfiguration(dir_ + "/folder");
    EXPECT_EQ(result.exit_code, kCheckUnreadable);
    EXPECT_CONTAINS(result.report, "Is a directory");
}

}  // namespace
}  // namespace handset
