// Loading Zandelorix.ini: lookup order, ownership of every block and of the
// file, the failure paths, and the value parsers.
#include <algorithm>
#include <cstring>

#include "test_support.h"
#include "../settings/config.h"
#include "testing/value_rule_cases.h"

using namespace zandelorix;

namespace {

class SettingsTest : public ModuleTest {
protected:
    // Runs the loader by itself, without StartModule, so the call log and the resident state show
    // nothing but its work.
    static void Load() { get_ini_key(); }
    // Keeps the low byte of each wide character, which is right for the plain ASCII values used
    // here. The text must end with a zero, as the loop has no other bound.
    static std::string Narrow(const char16_t *wide) {
        std::string out;
        for (; *wide; ++wide) out += static_cast<char>(*wide);
        return out;
    }
    // Compares the whole resident state byte by byte, not just the settings, so it holds only when
    // nothing else, such as a clock reading or a timer start, has written to that state since the
    // reset.
    static void ExpectAllDefaults() {
        ResidentState zero{};
        EXPECT_EQ(0, std::memcmp(&resident, &zero, sizeof zero))
            << "every setting keeps its zero default";
    }
};

const Calls kKeyOrder = {"[PlayKey]",      "[PlayKeyMode]",    "[ExitKey]",
                         "[ExitKeyMode]",  "[SoundPath]",      "[SoundsExtention]",
                         "[AutoPlayTime]", "[DelayTime]",      "[CheckNoSoundAutoPlay]",
                         "[CheckNoSound]", "[CheckCameraBook]"};

// Takes the text between the first two quotes of each recorded lookup. In a call beginning
// ConfigLookup("[PlayKey]" the key starts at position 14 and the closing quote is at 23, which
// gives the nine characters [PlayKey].
Calls LookedUpKeys() {
    Calls keys;
    for (const std::string &call : fake::CallsStartingWith("ConfigLookup(")) {
        size_t start = call.find('"') + 1;
        keys.push_back(call.substr(start, call.find('"', start) - start));
    }
    return keys;
}

// The loader asks for its keys one by one, so neither the order in the file nor a missing key
// changes the sequence. CUP is the name that gives the KEY_UP value.
TEST_F(SettingsTest, LooksUpElevenKeysInFixedOrderWhateverTheFileOrder) {
    GiveConfig(
        "[CheckCameraBook] on\n[SoundsExtention] wav\n[DelayTime] 250\n"
        "[SoundPath] /snd/ru\n[PlayKey] CUP\n[AutoPlayTime] 15\n");
    Load();
    EXPECT_EQ(LookedUpKeys(), kKeyOrder);
    EXPECT_EQ(resident.PlayKey, Key(KEY_UP));
    EXPECT_EQ(Narrow(resident.SoundPath), "/snd/ru");
    EXPECT_EQ(Narrow(resident.SoundsExtention), "wav");
    EXPECT_EQ(resident.AutoPlayTime, 15);
    EXPECT_EQ(resident.DelayTime, 250);
    EXPECT_EQ(resident.CheckCameraBook, 1);
    // Keys the file does not give stay zero.
    EXPECT_EQ(resident.PlayKeyMode, 0);
    EXPECT_EQ(resident.ExitKey, 0);
    EXPECT_EQ(resident.CheckNoSound, 0);
}

// Each value found is a block the loader owns and must release before it asks for the next key;
// the text of the file is released after the last lookup, and the file is closed last.
TEST_F(SettingsTest, EveryBlockFreedBeforeNextLookupAndTextBeforeClose) {
    GiveConfig("[PlayKey] STAR\n[SoundPath] /s\n[CheckNoSound] on\n");
    Load();
    const Calls &calls = fake::platform().calls;
    // After each lookup that found a value, the next call that touches
    // memory or the configuration is the release of that value.
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].rfind("ConfigLookup(", 0) != 0) continue;
        // A lookup that found nothing handed over no block, so there is no release to look for.
        if (calls[i].find("-> null") != std::string::npos) continue;
        std::string key = calls[i].substr(14, calls[i].find('"', 14) - 14);
        // The search starts at this lookup, so an earlier release cannot count. If the release is
        // missing, the result is the end of the log, which comes before no lookup, and the
        // comparison below fails.
        auto freed = std::find(calls.begin() + i, calls.end(), "MemFree(value " + key + ")");
        auto next_lookup =
            std::find_if(calls.begin() + i + 1, calls.end(),
                         [](const std::string &c) { return c.rfind("ConfigLookup(", 0) == 0; });
        EXPECT_LT(freed, next_lookup) << key << " freed before the next lookup";
    }
    // Handle 3 is the one FileOpen returned, so the file closed is the file that was opened.
    Calls tail(calls.end() - 2, calls.end());
    EXPECT_EQ(tail, (Calls{"MemFree(config text)", "FileClose(3)"}));
    EXPECT_TRUE(fake::platform().live_blocks.empty());
    EXPECT_EQ(fake::platform().open_files, 0);
}

// The file holds 17 bytes: 14 for the bracketed key, then a space, the digit and the line break.
// The block is one byte larger, 18, to leave room for the ending zero, while the read asks for
// just the 17. The folder path is fetched twice, once to open and once to get the size.
TEST_F(SettingsTest, OpensAndStatsFolder22ByNameAndReadsSizePlusOne) {
    GiveConfig("[AutoPlayTime] 5\n");
    Load();
    Calls expected = {"FolderPath(22)",
                      "FileOpen(\"/fake/22\", \"Zandelorix.ini\", 1, 0x180, 0) -> 3",
                      "FolderPath(22)",
                      "FileStatus(\"/fake/22\", \"Zandelorix.ini\") -> 0",
                      "MemAlloc(18)",
                      "FileRead(3, 17) -> 17"};
    Calls head(fake::platform().calls.begin(), fake::platform().calls.begin() + expected.size());
    EXPECT_EQ(head, expected);
}

// Failure paths: what is called, what is left behind, what stays default.
TEST_F(SettingsTest, FailurePathsCloseOnceAndKeepDefaults) {
    struct Case {
        const char *name;
        bool file_present;
        bool status_fails;
        std::optional<uint32_t> size;
        bool alloc_fails;
        Calls expected;
    };
    // Each row stops one step further along. Without a file there is nothing to close, while the
    // other rows must close the file they opened. A size of 0xFFFFFFFF plus one wraps to 0 in 32
    // bits, so the loader has to give up before MemAlloc instead of asking for an empty block.
    const Case cases[] = {
        {"no file", false, false, {}, false, {"FolderPath", "FileOpen"}},
        {"status fails",
         true,
         true,
         {},
         false,
         {"FolderPath", "FileOpen", "FolderPath", "FileStatus", "FileClose"}},
        {"size plus one overflows",
         true,
         false,
         0xFFFFFFFFu,
         false,
         {"FolderPath", "FileOpen", "FolderPath", "FileStatus", "FileClose"}},
        {"no memory",
         true,
         false,
         {},
         true,
         {"FolderPath", "FileOpen", "FolderPath", "FileStatus", "MemAlloc", "FileClose"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The reset has to come first, because it would also wipe the failure settings made below.
        fake::Reset();
        if (c.file_present) GiveConfig("[AutoPlayTime] 15\n[PlayKey] STAR\n");
        fake::platform().status_fails = c.status_fails;
        // An empty value leaves the real file size in force.
        fake::platform().status_size = c.size;
        fake::platform().alloc_fails = c.alloc_fails;
        Load();
        EXPECT_EQ(fake::CallNames(), c.expected);
        EXPECT_EQ(fake::platform().open_files, 0);
        EXPECT_TRUE(fake::platform().live_blocks.empty());
        ExpectAllDefaults();
    }
}

// An empty file is not a failure: size 0 still gets a one-byte block for the ending zero, and
// every lookup runs on the empty text and finds nothing.
TEST_F(SettingsTest, EmptyFileStillLooksUpEveryKey) {
    GiveConfig("");
    Load();
    EXPECT_EQ(fake::CallsStartingWith("MemAlloc"), (Calls{"MemAlloc(1)"}));
    EXPECT_EQ(LookedUpKeys(), kKeyOrder);
    ExpectAllDefaults();
}

// A read that delivers less than the size: the text ends after the bytes
// that came, so the unread (garbage) rest of the block is never parsed.
TEST_F(SettingsTest, ShortReadEndsTextAfterBytesRead) {
    struct Case {
        int32_t read_result;
        int32_t expected_auto;
    };
    // The text is 32 bytes long. 17 bytes end right after the 15, so the first setting is complete
    // and DelayTime is lost. A failed read, -1, counts as no bytes. A count of 1000 is more than
    // the block can hold, so it must not decide where the ending zero goes; both settings still
    // load.
    const Case cases[] = {{17, 15}, {0, 0}, {-1, 0}, {1000, 15}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.read_result);
        fake::Reset();
        GiveConfig("[AutoPlayTime] 15\n[DelayTime] 7\n");
        fake::platform().read_result = c.read_result;
        Load();
        EXPECT_EQ(resident.AutoPlayTime, c.expected_auto);
        // Only the row with 1000 reaches the full 32 bytes, so it alone expects the 7.
        EXPECT_EQ(resident.DelayTime, c.read_result >= 32 ? 7 : 0);
        EXPECT_TRUE(fake::platform().live_blocks.empty());
    }
}

// Values too long for their wide setting are not taken. An overrun of the
// path would land in the extension, which follows it; one of the extension
// would leave the resident state, which AddressSanitizer reports.
TEST_F(SettingsTest, OverlongTextsAreNotTakenAndNothingWrittenPast) {
    struct Case {
        std::string path;
        std::string extension;
        bool path_taken;
        bool extension_taken;
    };
    // The longest values taken are 255 characters for the path and 3 for the extension. One more
    // character and the setting is refused whole. The last row has an empty extension, for which
    // taken and refused look the same.
    const Case cases[] = {
        {std::string(255, 'p'), "abc", true, true},
        {std::string(256, 'p'), "abcd", false, false},
        {std::string(10000, 'p'), std::string(100, 'e'), false, false},
        {"/s", "", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.size());
        fake::Reset();
        GiveConfig("[SoundPath] " + c.path + "\n[SoundsExtention] " + c.extension + "\n");
        Load();
        // A refused text leaves its setting empty; no shortened path is stored.
        EXPECT_EQ(Narrow(resident.SoundPath), c.path_taken ? c.path : std::string());
        EXPECT_EQ(Narrow(resident.SoundsExtention),
                  c.extension_taken ? c.extension : std::string());
        EXPECT_TRUE(fake::platform().live_blocks.empty());
    }
}

// --- Value parsers ---------------------------------------------------------

// The value rules' cases are the ones the handset's module view runs too
// (testing/value_rule_cases.h), here on the fake platform's key codes.
TEST_F(SettingsTest, Char2KeyNamesGiveSlotValuesNeverNumbers) {
    for (uint32_t slot = 0; slot < kPlatformConstantCount; ++slot) {
        const char *name = harness::kKeyNames[slot];
        EXPECT_EQ(Char2Key(name), Key(static_cast<PlatformConstantSlot>(slot))) << name;
        // The fake gives each constant a value other than its number in the table, so code that
        // returned the number instead of the platform's value would be caught here.
        EXPECT_NE(Char2Key(name), platform_constants[slot].number) << name;
    }
    for (const harness::ValueCase &c : harness::kNotNameCases) {
        EXPECT_EQ(Char2Key(c.text), c.value) << c.text;
    }
    // These are the cases the h2i test uses: a text that equals no name is read as a hexadecimal
    // number, with the same results.
    for (const harness::ValueCase &c : harness::kHexCases) {
        EXPECT_EQ(Char2Key(c.text), c.value) << c.text;
    }
}

// Every name, in table order, gives the value of its own slot.
TEST_F(SettingsTest, Char2KeyEveryNameMapsToItsOwnSlot) {
    // Equal counts let one slot number index both the names and the constants without running past
    // either.
    static_assert(harness::kKeyNameCount == kPlatformConstantCount);
    for (uint32_t slot = 0; slot < kPlatformConstantCount; ++slot) {
        const char *name = harness::kKeyNames[slot];
        fake::ClearCalls();
        EXPECT_EQ(Char2Key(name), Key(static_cast<PlatformConstantSlot>(slot))) << name;
        // The names are tried in slot order up to the first match, so slot 0 takes one comparison
        // and slot 25 takes 26. A name moved out of its place changes the count even if its value
        // is still right.
        EXPECT_EQ(fake::CallsStartingWith("TextCompare").size(), slot + 1)
            << name << " is compared after the names before it";
    }
}

// LEFT is the third name, so the search ends after three comparisons, while a text that is no name
// is compared with all 26 before it is read as a number.
TEST_F(SettingsTest, Char2KeyStopsAtFirstEqualName) {
    Char2Key("LEFT");
    Calls compared = fake::CallsStartingWith("TextCompare");
    EXPECT_EQ(compared, (Calls{"TextCompare(\"LEFT\", \"CUP\")", "TextCompare(\"LEFT\", \"DOWN\")",
                               "TextCompare(\"LEFT\", \"LEFT\")"}));
    fake::ClearCalls();
    Char2Key("nothing");
    EXPECT_EQ(fake::CallsStartingWith("TextCompare").size(), 26u);
}

TEST_F(SettingsTest, H2iTable) {
    for (const harness::ValueCase &c : harness::kHexCases) {
        EXPECT_EQ(h2i(c.text), c.value) << c.text;
    }
}

TEST_F(SettingsTest, Char2intTable) {
    for (const harness::ValueCase &c : harness::kDecimalCases) {
        EXPECT_EQ(char2int(c.text), c.value) << c.text;
    }
}

// Both comparisons are made even when the first one matches, unlike the name search in Char2Key,
// which stops at a match.
TEST_F(SettingsTest, Onoff2intComparesBothEveryTime) {
    for (const harness::ValueCase &c : harness::kSwitchCases) {
        fake::ClearCalls();
        EXPECT_EQ(onoff2int(c.text), c.value) << c.text;
        EXPECT_EQ(fake::CallsStartingWith("TextCompare").size(), 2u) << c.text;
    }
}

// All four settings go through the same name lookup, so a mode name is accepted for a key and a
// key name for a mode. 0x10; is read as hexadecimal 16, the semicolon adding nothing. Repeat
// matches no name and gives 0, the same value as a setting that is absent.
TEST_F(SettingsTest, AnyNameServesAnyKeyOrModeSetting) {
    GiveConfig(
        "[PlayKey] SHORT_PRESS\n[PlayKeyMode] STAR\n"
        "[ExitKey] 0x10;\n[ExitKeyMode] Repeat\n");
    Load();
    EXPECT_EQ(resident.PlayKey, Key(KBD_SHORT_PRESS));
    EXPECT_EQ(resident.PlayKeyMode, Key(KEY_STAR));
    EXPECT_EQ(resident.ExitKey, 16);
    EXPECT_EQ(resident.ExitKeyMode, 0);
}

}  // namespace
