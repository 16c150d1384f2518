// zandelorix.conf as the program reads it, the command line over it, the
// volume kept between runs, and the one value `zandelorix voice` changes
// in Zandelorix.ini.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "handset/app/first_run.h"
#include "handset/app/settings_file.h"
#include "handset/app/volume_memory.h"
#include "handset/loop/volume.h"
#include "handset/services/config_lookup.h"

namespace handset {
namespace {

// Flattens the parsed lines into key and value, so a comparison ignores their order. A key given
// twice would keep its last value here, but ParseSettingsFile refuses such a file, so nothing is
// lost.
std::map<std::string, std::string> Values(const SettingsFile &settings) {
    std::map<std::string, std::string> values;
    for (const SettingLine &line : settings.lines) values[line.key] = line.value;
    return values;
}

// The values stay text at this stage: "800ms" is compared as written, and turning it into a number
// is left to OptionsWithSettings. What has to disappear is whatever surrounds a value: blanks, a
// carriage return, a byte order mark at the start, and a comment whose # follows a blank. A last
// line without a newline still counts.
TEST(SettingsFile, ReadsEachSettingAsItsOptionTakesIt) {
    const struct {
        const char *text;
        std::map<std::string, std::string> values;
    } kCases[] = {
        {"volume = 7\n", {{"volume", "7"}}},
        {"  volume=7  \r\n", {{"volume", "7"}}},
        {"# the handset\n\n\tvolume = 3   # quieter at night\n", {{"volume", "3"}}},
        {"\xEF\xBB\xBFvolume = 0", {{"volume", "0"}}},
        {"quiet-hours = 23:00-07:00\ndnd-bus = off\ndnd-gnome = on\n"
         "camera-devices = /dev/video*\nlong-press = 800ms\nrepeat = 150ms\n",
         {{"quiet-hours", "23:00-07:00"},
          {"dnd-bus", "off"},
          {"dnd-gnome", "on"},
          {"camera-devices", "/dev/video*"},
          {"long-press", "800ms"},
          {"repeat", "150ms"}}},
        {"camera-devices = /dev/cam#1\n", {{"camera-devices", "/dev/cam#1"}}},  // no blank before #
        {"quiet-hours = off\ncamera-devices = off\n",
         {{"quiet-hours", "off"}, {"camera-devices", "off"}}},
        {"", {}},
        {"# only a comment", {}},
    };
    for (const auto &c : kCases) {
        SettingsFile settings;
        std::string error;
        ASSERT_TRUE(ParseSettingsFile(c.text, "f.conf", settings, error))
            << c.text << ": " << error;
        EXPECT_EQ(Values(settings), c.values) << c.text;
        // The parser works on text handed to it, so "f.conf" need not exist. The name is kept as
        // the path and also starts the error messages.
        EXPECT_EQ(settings.path, "f.conf");
    }
}

TEST(SettingsFile, AWrongLineIsNamedAndNothingOfTheFileIsTaken) {
    using namespace std::string_literals;
    // The text is a std::string rather than a C string because the last case holds a NUL byte.
    // With the s suffix the literal keeps its full length, so the parser sees the second line and
    // can name it; a plain literal would end at the NUL.
    const struct {
        std::string text;
        const char *error;
    } kCases[] = {
        {"volume = 11", "f.conf:1: volume wants a level from 0 (silence) to 10, not \"11\""},
        {"volume = -1", "f.conf:1: volume wants a level from 0 (silence) to 10, not \"-1\""},
        {"\n\nvolume = loud",
         "f.conf:3: volume wants a level from 0 (silence) to 10, not \"loud\""},
        {"volum = 3",
         "f.conf:1: unknown setting \"volum\"; did you mean volume? (the settings: "
         "volume, long-press, repeat, quiet-hours, dnd-bus, dnd-gnome, camera-devices)"},
        {"fault = mem-alloc-fails",
         "f.conf:1: unknown setting \"fault\" (the settings: volume, "
         "long-press, repeat, quiet-hours, dnd-bus, dnd-gnome, "
         "camera-devices)"},
        {"voice = uk",
         "f.conf:1: the voice is Zandelorix.ini's [SoundPath], which the module "
         "reads: zandelorix voice PACK changes it"},
        {"volume", "f.conf:1: expected key = value, such as volume = 7, not \"volume\""},
        {"= 3", "f.conf:1: a value without its key"},
        {"volume =   # none", "f.conf:1: volume needs a value"},
        {"volume = 3\nvolume = 4", "f.conf:2: volume is given twice (first on line 1)"},
        {"dnd-bus = yes", "f.conf:1: dnd-bus wants on or off, not \"yes\""},
        {"quiet-hours = 23:00",
         "f.conf:1: quiet-hours wants HH:MM-HH:MM, such as 23:00-07:00, not \"23:00\""},
        {"quiet-hours = 10:00-10:00",
         "f.conf:1: quiet-hours 10:00-10:00 is an empty span: start and end are equal"},
        {"long-press = 0ms",
         "f.conf:1: long-press wants a duration from 1ms to 60s, such as 600ms, not \"0ms\""},
        {"repeat = 2m",
         "f.conf:1: repeat wants a duration from 1ms to 60s, such as 600ms, not \"2m\""},
        {"camera-devices = video*",
         "f.conf:1: camera-devices wants a pattern of absolute paths, such as /dev/video*"},
        {"volume = 3\x1b[2J", "f.conf:1: a control byte in \"volume = 3\\x1b[2J\""},
        {"volume = 3\n\0volume = 4"s, "f.conf:2: a control byte in \"\\x00volume = 4\""},
    };
    for (const auto &c : kCases) {
        SettingsFile settings;
        std::string error;
        // The settings are filled first so that a half-done parse would show. For "volume =
        // 3\nvolume = 4" the first line is good and the second fails; afterwards the settings must
        // still hold 5 from before.conf, neither 3 nor 4.
        ASSERT_TRUE(ParseSettingsFile("volume = 5\n", "before.conf", settings, error));
        EXPECT_FALSE(ParseSettingsFile(c.text, "f.conf", settings, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(settings.path, "before.conf") << "the settings stay as they were";
        EXPECT_EQ(Values(settings), (std::map<std::string, std::string>{{"volume", "5"}}));
    }
}

// Each line of the file is the option of its name; one the command line
// gives wins over it, and only what the command line gave counts as given.
TEST(SettingsFile, TheCommandLineWinsOverTheFile) {
    // Each case carries its own check as a function, since the cases look at different fields of
    // Options. An ASSERT inside one returns from that function alone, and the loop goes on to the
    // next case.
    const struct {
        const char *file;
        std::vector<std::string> args;
        std::function<void(const Options &)> holds;
    } kCases[] = {
        {"volume = 4",
         {},
         [](const Options &o) {
             // The file's level has a field of its own and leaves volume empty. StartingVolume
             // needs the two apart, because the level kept from the last run ranks between the
             // option and the settings file.
             EXPECT_EQ(o.settings_volume, 4);
             EXPECT_EQ(o.volume, std::nullopt);
         }},
        {"volume = 4", {"--volume", "6"}, [](const Options &o) { EXPECT_EQ(o.volume, 6); }},
        {"quiet-hours = 22:00-06:00",
         {},
         [](const Options &o) {
             // The optional must hold a value before the next line dereferences it, so this is an
             // ASSERT, which leaves the function on failure, and not an EXPECT.
             ASSERT_TRUE(o.resident.quiet_hours);
             EXPECT_EQ(o.resident.quiet_hours->Text(), "22:00-06:00");
         }},
        {"quiet-hours = 22:00-06:00",
         {"--quiet-hours", "off"},
         [](const Options &o) { EXPECT_FALSE(o.resident.quiet_hours); }},
        {"quiet-hours = 22:00-06:00",
         {"--quiet-hours", "01:00-02:00"},
         [](const Options &o) { EXPECT_EQ(o.resident.quiet_hours->Text(), "01:00-02:00"); }},
        {"dnd-bus = off\ndnd-gnome = off",
         {},
         [](const Options &o) {
             EXPECT_FALSE(o.resident.follow_bus_dnd);
             EXPECT_FALSE(o.resident.follow_gnome_dnd);
         }},
        {"dnd-bus = on",
         {"--no-dnd-bus"},
         [](const Options &o) { EXPECT_FALSE(o.resident.follow_bus_dnd); }},
        {"camera-devices = off",
         {},
         [](const Options &o) { EXPECT_FALSE(o.resident.watch_capture_devices); }},
        {"camera-devices = off",
         {"--camera-devices", "/dev/cam*"},
         [](const Options &o) {
             // The option has to undo the file's "off" as well as set the pattern. If it stored
             // the pattern alone, watching would stay switched off.
             EXPECT_TRUE(o.resident.watch_capture_devices);
             EXPECT_EQ(o.resident.capture_devices, "/dev/cam*");
         }},
        {"camera-devices = /dev/cam*",
         {"--no-camera-devices"},
         [](const Options &o) { EXPECT_FALSE(o.resident.watch_capture_devices); }},
        {"long-press = 1s\nrepeat = 50ms",
         {"--long-press", "300ms"},
         [](const Options &o) {
             // The file's 1s would give 1000, but the option's 300ms replaces it. The repeat time
             // has no option here, so the file's 50 stands.
             EXPECT_EQ(o.long_press_ms, 300);
             EXPECT_EQ(o.repeat_ms, 50);
             // The repeat time came from the file, so it is missing from this list although its
             // value was applied.
             EXPECT_EQ(o.given, (std::vector<std::string>{"--long-press"}));
         }},
    };
    for (const auto &c : kCases) {
        // Adds the file's text to every failure message in this round, including those raised
        // inside the case's own function, which does not know which case it serves.
        SCOPED_TRACE(c.file);
        SettingsFile settings;
        std::string error;
        ASSERT_TRUE(ParseSettingsFile(c.file, "f.conf", settings, error)) << error;
        // A fresh Options for each case keeps one case's values from reaching the next.
        Options options;
        ASSERT_TRUE(OptionsWithSettings(settings, c.args, options, error)) << error;
        c.holds(options);
    }
    // A command line that is wrong is the command line's error.
    SettingsFile none;
    // With empty settings the error can come from the arguments alone, and it names the option
    // with no file name or line number in front.
    Options options;
    std::string error;
    EXPECT_FALSE(OptionsWithSettings(none, {"--volume", "12"}, options, error));
    EXPECT_EQ(error, "--volume wants a level from 0 (silence) to 10, not \"12\"");
}

TEST(SettingsFile, ChangesAreSaidSettingBySetting) {
    SettingsFile before, after;
    std::string error;
    ASSERT_TRUE(ParseSettingsFile("volume = 4\nquiet-hours = 23:00-07:00\nrepeat = 1s\n", "f",
                                  before, error));
    ASSERT_TRUE(ParseSettingsFile("# now\nrepeat = 1s\nquiet-hours = 22:00-06:00\ndnd-bus = off\n",
                                  "f", after, error));
    EXPECT_EQ(SettingsChanges(before, after),
              (std::vector<std::string>{"volume 4 -> (none)",
                                        "quiet-hours 23:00-07:00 -> 22:00-06:00",
                                        "dnd-bus (none) -> off"}));
    // Comparing settings with themselves gives an empty list, not a list of unchanged values.
    EXPECT_TRUE(SettingsChanges(after, after).empty());
}

// The installed example, each of its settings taken out of its comment,
// reads as it stands: every key there is, at its default.
TEST(SettingsFile, TheExampleGivesEverySettingAtItsDefault) {
    std::ifstream in(ZX_EXAMPLE_SETTINGS, std::ios::binary);
    // The empty braces make a default iterator, which marks the end of the stream, so the whole
    // file is read. If the file could not be opened the text would be empty, and the comparison of
    // keys further down would fail.
    std::string example(std::istreambuf_iterator<char>(in), {}), uncommented;
    size_t start = 0;
    while (start < example.size()) {
        size_t end = example.find('\n', start);
        // On a last line without a newline, end is npos and the count is huge; substr cuts it to
        // what is left, and the next line then ends the loop.
        std::string line = example.substr(start, end - start);
        start = end == std::string::npos ? example.size() : end + 1;
        // A setting is told from prose by the character after the #: "#volume = 7" is uncommented,
        // while "# volume = 7" stays a comment. The size is tested first so that line[1] exists.
        bool setting = line.size() > 1 && line[0] == '#' && line.find(" = ") != std::string::npos &&
                       line[1] != ' ';
        uncommented += (setting ? line.substr(1) : line) + "\n";
    }
    SettingsFile settings;
    std::string error;
    ASSERT_TRUE(ParseSettingsFile(uncommented, "example", settings, error)) << error;
    std::vector<std::string> keys;
    for (const SettingLine &line : settings.lines) keys.push_back(line.key);
    // Both the set and the order of the keys must match. A setting added to the program without a
    // line in the example fails here.
    EXPECT_EQ(keys, SettingKeys());
    // The second Options is left untouched, to supply the built-in default that the camera pattern
    // is compared with.
    Options options, defaults;
    ASSERT_TRUE(OptionsWithSettings(settings, {}, options, error)) << error;
    EXPECT_EQ(options.settings_volume, kMaxVolume);
    EXPECT_EQ(options.resident.quiet_hours->Text(),
              "23:00-07:00");  // the one example not a default
    EXPECT_EQ(options.resident.capture_devices, defaults.resident.capture_devices);
    EXPECT_EQ(options.long_press_ms, 600);
    EXPECT_EQ(options.repeat_ms, 200);
}

// Gives each test a new folder of its own under /tmp. GoogleTest builds a new fixture object for
// every test, so files written by one are not seen by another.
class SettingsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal. Its result points into this array, and dir_ copies it
        // before the array goes away.
        char pattern[] = "/tmp/zx-settings-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Replaces a file's whole content. It does not create folders, so a name such as
    // state/zandelorix/volume works only once RememberVolume has made the folders above it.
    void Write(const std::string &name, const std::string &text) {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }
    std::string Read(const std::string &name) {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir_;
};

TEST_F(SettingsFolder, NoFileIsNoSettingsAndAFileThatCannotBeReadIsAnError) {
    SettingsFile settings;
    std::string error;
    // A missing file is a success with no lines, so a run without settings needs no special case.
    EXPECT_TRUE(ReadSettingsFile(dir_, settings, error)) << error;
    EXPECT_TRUE(settings.lines.empty());
    Write("zandelorix.conf", "volume = 2\n");
    ASSERT_TRUE(ReadSettingsFile(dir_, settings, error)) << error;
    EXPECT_EQ(settings.path, dir_ + "/zandelorix.conf");
    EXPECT_EQ(Values(settings), (std::map<std::string, std::string>{{"volume", "2"}}));

    std::filesystem::remove(dir_ + "/zandelorix.conf");
    // A folder in the file's place can be opened on Linux but not read as text, so it is a case
    // apart from the missing file and must be an error.
    std::filesystem::create_directory(dir_ + "/zandelorix.conf");
    EXPECT_FALSE(ReadSettingsFile(dir_, settings, error));
    EXPECT_EQ(error, "cannot read " + dir_ + "/zandelorix.conf: it is a folder");
    std::filesystem::remove(dir_ + "/zandelorix.conf");
    // One byte over the limit. The content is a single long comment, which would parse without
    // complaint, so the size alone can be the reason for refusing it.
    Write("zandelorix.conf", std::string(kMaxSettingsFileBytes + 1, '#'));
    EXPECT_FALSE(ReadSettingsFile(dir_, settings, error));
    EXPECT_EQ(error,
              dir_ + "/zandelorix.conf is larger than the 65536 bytes a settings file may be");
    // Neither failed read touched the settings, which still hold the 2 from the first good one.
    EXPECT_EQ(Values(settings), (std::map<std::string, std::string>{{"volume", "2"}}));
}

TEST_F(SettingsFolder, TheVolumeIsKeptWholeInItsOwnFile) {
    const std::string path = dir_ + "/state/zandelorix/volume";
    std::string warning, error;
    // Nothing kept yet is the normal state of a first run, so it gives no level and no warning
    // either.
    EXPECT_EQ(ReadRememberedVolume(path, warning), std::nullopt);
    EXPECT_EQ(warning, "");
    ASSERT_TRUE(RememberVolume(path, 7, error)) << error;
    EXPECT_EQ(Read("state/zandelorix/volume"), "7\n");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for others. The folder made on the way is checked in the same manner
    // below.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir_ + "/state").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(ReadRememberedVolume(path, warning), 7);
    // Zero is a level like the others, silence, and must come back as 0 and not as "nothing kept".
    ASSERT_TRUE(RememberVolume(path, 0, error)) << error;
    EXPECT_EQ(ReadRememberedVolume(path, warning), 0);
    // Counts the entries of the folder after two saves; the volume file must be the one entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ + "/state/zandelorix"),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left";

    // A missing final newline is accepted, as "3" shows. In the warning the final newline is
    // dropped and an inner one is written as \n, so "5\n5\n" is quoted as 5\n5 on one line.
    const struct {
        const char *text;
        std::optional<int> level;
        const char *warning;
    } kKept[] = {
        {"10\n", 10, ""},
        {"3", 3, ""},
        {"11\n", std::nullopt, "it holds \"11\", no level from 0 to 10"},
        {"", std::nullopt, "it holds \"\", no level from 0 to 10"},
        {"5\n5\n", std::nullopt, "it holds \"5\\n5\", no level from 0 to 10"},
    };
    for (const auto &kept : kKept) {
        Write("state/zandelorix/volume", kept.text);
        // Clears the text left by the case before, so that an empty warning is the result of this
        // read.
        warning.clear();
        EXPECT_EQ(ReadRememberedVolume(path, warning), kept.level) << kept.text;
        EXPECT_EQ(warning, *kept.warning == '\0'
                               ? ""
                               : "the volume kept in " + path + " is not taken: " + kept.warning);
    }
    // Where the folder cannot be made, the error says so.
    Write("file", "");
    // The path runs through "file", a regular file, so making the folder below it fails with the
    // system's "Not a directory".
    EXPECT_FALSE(RememberVolume(dir_ + "/file/zandelorix/volume", 5, error));
    EXPECT_EQ(error, "cannot make " + dir_ + "/file/zandelorix: Not a directory");
}

// The arguments stand in order of rank: the option, the kept level, the settings file. The first
// that holds a value wins, and with none of them the volume is the maximum. The last case shows
// that an option of 0 counts as given.
TEST(Volume, TheOptionWinsThenTheKeptLevelThenTheSettingsFile) {
    EXPECT_EQ(StartingVolume(std::nullopt, std::nullopt, std::nullopt), kMaxVolume);
    EXPECT_EQ(StartingVolume(std::nullopt, std::nullopt, 4), 4);
    EXPECT_EQ(StartingVolume(std::nullopt, 6, 4), 6);
    EXPECT_EQ(StartingVolume(2, 6, 4), 2);
    EXPECT_EQ(StartingVolume(0, std::nullopt, 4), 0);
}

TEST(Volume, TheStateFolderFollowsXdgStateHome) {
    const char *state = std::getenv("XDG_STATE_HOME");
    const char *home = std::getenv("HOME");
    // The values are copied before the first setenv, which may change or free what getenv
    // returned. After this the two pointers serve only to tell whether a variable was set.
    std::string saved_state = state ? state : "", saved_home = home ? home : "";
    setenv("HOME", "/home/you", 1);
    setenv("XDG_STATE_HOME", "/var/state", 1);
    EXPECT_EQ(VolumeStatePath(), "/var/state/zandelorix/volume");
    setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: not taken
    EXPECT_EQ(VolumeStatePath(), "/home/you/.local/state/zandelorix/volume");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(VolumeStatePath(), "/home/you/.local/state/zandelorix/volume");
    unsetenv("HOME");
    // With neither variable there is no place to keep the volume, and the empty path says so.
    EXPECT_EQ(VolumeStatePath(), "");
    // Puts back what was set before the test. A variable that was not set needs nothing, since
    // both have been unset by now.
    if (state) setenv("XDG_STATE_HOME", saved_state.c_str(), 1);
    if (home) setenv("HOME", saved_home.c_str(), 1);
}

// Only the value the module reads changes: its quotes kept, its place on
// the key's line or below it, every other byte as it was.
TEST(SoundPath, OnlyTheValueTheModuleReadsChanges) {
    using namespace std::string_literals;
    // The first [SoundPath] is the one changed. A value below its key is replaced there, past
    // comments and empty lines, but if another key comes first the value goes on the key's own
    // line. Without the key a new line is added at the end, after a newline if the text lacks one.
    // With a NUL byte in the text the new line goes to the front, because the end would lie beyond
    // what is read.
    const struct {
        std::string before, after;
    } kCases[] = {
        {"[SoundPath] voices/ru\n", "[SoundPath] /p/uk\n"},
        {"[SoundPath]=voices/ru\r\n[DelayTime] 5\r\n", "[SoundPath]=/p/uk\r\n[DelayTime] 5\r\n"},
        {"  [SoundPath]  =  \"voices/ru\"   \n", "  [SoundPath]  =  \"/p/uk\"   \n"},
        {"[SoundPath]\n  # the pack\n\n   voices/ru\n", "[SoundPath]\n  # the pack\n\n   /p/uk\n"},
        {"[SoundPath]\n[DelayTime] 5\n", "[SoundPath] /p/uk\n[DelayTime] 5\n"},
        {"[SoundPath] a\n[SoundPath] b\n", "[SoundPath] /p/uk\n[SoundPath] b\n"},
        {"\xEF\xBB\xBF[SoundPath] a\n", "\xEF\xBB\xBF[SoundPath] /p/uk\n"},
        {"# [SoundPath] a\n[SoundPaths] b\n",
         "# [SoundPath] a\n[SoundPaths] b\n[SoundPath]        /p/uk\n"},
        {"[DelayTime] 5", "[DelayTime] 5\n[SoundPath]        /p/uk\n"},
        {"", "[SoundPath]        /p/uk\n"},
        // What lies after a NUL byte the module never reads.
        {"[DelayTime] 5\n\0[SoundPath] a\n"s,
         "[SoundPath]        /p/uk\n[DelayTime] 5\n\0[SoundPath] a\n"s},
    };
    for (const auto &c : kCases) {
        std::string after = WithSoundPath(c.before, "/p/uk");
        EXPECT_EQ(after, c.after) << c.before;
        // Reads the result back through the lookup, cut at the first NUL. Without a NUL, find
        // gives npos and substr takes the whole text.
        EXPECT_EQ(ConfigLookup(after.substr(0, after.find('\0')), "[SoundPath]"), "/p/uk")
            << c.before;
    }
    // A folder that ends in a blank keeps it, in quotes.
    EXPECT_EQ(WithSoundPath("[SoundPath] a\n", "/p/uk "), "[SoundPath] \"/p/uk \"\n");
    // Reading it back drops the quotes and keeps the blank, so the folder's name survives the
    // round trip.
    EXPECT_EQ(ConfigLookup(WithSoundPath("[SoundPath] a\n", "/p/uk "), "[SoundPath]"), "/p/uk ");
}

}  // namespace
}  // namespace handset
