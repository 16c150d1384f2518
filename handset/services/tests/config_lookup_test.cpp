// The ConfigLookup syntax, case by case.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "handset/services/config_lookup.h"

namespace handset {
namespace {

// One call and its result: `text` is the whole configuration and `key` is passed as written,
// brackets included. `expected` is optional, so a row can demand that nothing is found instead of
// some string.
struct LookupCase {
    const char *what;
    std::string text;
    const char *key;
    std::optional<std::string> expected;
};

TEST(ConfigLookup, Syntax) {
    // An empty optional with a short name, for the rows where the lookup must give no value.
    const std::optional<std::string> absent;
    // Several rows are near misses of one another, and a change to the parser must keep both
    // sides. A value may stand on a later line, but in "[PlayKey]\n[PlayKey] DIEZ\n" the line
    // after the first key opens a key itself, so the first occurrence has no value and the search
    // must not go on to DIEZ. Likewise "[DelayTime]500" needs no separator after the bracket,
    // while "Delay" must not match the start of "DelayTime 5".
    const LookupCase cases[] = {
        {"value after a blank", "[PlayKey] STAR\n", "[PlayKey]", "STAR"},
        {"value after =", "[PlayKey]=STAR\n", "[PlayKey]", "STAR"},
        {"blanks around =", "[PlayKey]  =  STAR  \n", "[PlayKey]", "STAR"},
        {"only one = is taken", "[PlayKey] == STAR\n", "[PlayKey]", "= STAR"},
        {"value glued to a bracketed key", "[DelayTime]500\n", "[DelayTime]", "500"},
        {"blanks before the key", "  \t[PlayKey] STAR\n", "[PlayKey]", "STAR"},
        {"no line end at the end", "[PlayKey] STAR", "[PlayKey]", "STAR"},
        {"CR before LF dropped", "[PlayKey] STAR\r\n[X] y\r\n", "[PlayKey]", "STAR"},
        {"byte-order mark skipped", "\xEF\xBB\xBF[PlayKey] STAR\n", "[PlayKey]", "STAR"},
        {"inner blanks kept", "[SoundPath] /my sounds/ru \n", "[SoundPath]", "/my sounds/ru"},
        {"hex keeps its semicolon", "[PlayKey] 0x1F;\n", "[PlayKey]", "0x1F;"},
        {"value on the next line", "[PlayKey]\nSTAR\n", "[PlayKey]", "STAR"},
        {"next line after blanks and comments", "[PlayKey]\n\n# note\n  ; other\n  STAR  \n",
         "[PlayKey]", "STAR"},
        {"next line opens another key", "[PlayKey]\n[ExitKey] ESC\n", "[PlayKey]", absent},
        {"value line after = alone", "[PlayKey] =\n STAR\n", "[PlayKey]", "STAR"},
        {"quotes removed", "[SoundPath] \"/a b/\"\n", "[SoundPath]", "/a b/"},
        {"quotes on the next line", "[SoundPath]\n\" x \"\n", "[SoundPath]", " x "},
        {"empty quotes: absent", "[SoundPath] \"\"\n", "[SoundPath]", absent},
        {"a lone quote stays", "[SoundPath] \"\n", "[SoundPath]", "\""},
        {"empty value at the end: absent", "[PlayKey]\n", "[PlayKey]", absent},
        {"commented key", "# [PlayKey] STAR\n", "[PlayKey]", absent},
        {"semicolon comment", "; [PlayKey] STAR\n", "[PlayKey]", absent},
        {"first occurrence counts", "[PlayKey] STAR\n[PlayKey] DIEZ\n", "[PlayKey]", "STAR"},
        {"an empty first occurrence decides", "[PlayKey]\n[PlayKey] DIEZ\n", "[PlayKey]", absent},
        {"matched exactly: capitals", "[playkey] STAR\n", "[PlayKey]", absent},
        {"key must start the line", "x [PlayKey] STAR\n", "[PlayKey]", absent},
        {"a longer key is another key", "[PlayKeyMode] LONG_PRESS\n", "[PlayKey]", absent},
        {"a word key needs a separator", "DelayTime 5\n", "Delay", absent},
        {"a word key with =", "Delay=5\n", "Delay", "5"},
        {"missing key", "[PlayKey] STAR\n", "[ExitKey]", absent},
        {"empty text", "", "[PlayKey]", absent},
        {"empty key", "[PlayKey] STAR\n", "", absent},
        {"CR only lines are one line", "[PlayKey] STAR\r[ExitKey] ESC", "[ExitKey]", absent},
    };
    for (const LookupCase &c : cases) {
        // Two optionals are equal when both are empty or both hold equal strings. EXPECT_EQ lets
        // the loop go on, so one run reports each failing row.
        EXPECT_EQ(ConfigLookup(c.text, c.key), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace handset
