// The command line as ParseOptions reads it from the table of options:
// values after the option or after "=", switches, and the word after a
// bare --trace.
#include "handset/app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handset/app/option_table.h"
#include "testing/files.h"

namespace handset {
namespace {

struct Parsed {
    bool ok;
    Options options;
    std::string error;
};

Parsed Parse(const std::vector<std::string> &args) {
    Parsed parsed;
    parsed.ok = ParseOptions(args, parsed.options, parsed.error);
    return parsed;
}

TEST(OptionParsing, AValueComesNextOrAfterAnEqualsSign) {
    Parsed spaced = Parse({"--clock", "10:44", "--volume", "7"});
    Parsed joined = Parse({"--clock=10:44", "--volume=7"});
    ASSERT_TRUE(spaced.ok && joined.ok) << spaced.error << joined.error;
    EXPECT_EQ(spaced.options.clock_start, joined.options.clock_start);
    EXPECT_EQ(joined.options.volume, 7);
    EXPECT_EQ(joined.options.given, (std::vector<std::string>{"--clock", "--volume"}));
    EXPECT_TRUE(Parse({"-h"}).options.help);
}

TEST(OptionParsing, WrongUseIsNamed) {
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--clock"}, "--clock needs a value"},
        {{"--virtual=yes", "--for", "1s"}, "--virtual takes no value"},
        {{"--scrpt=x"}, "unknown option --scrpt; did you mean --script?"},
        {{"--voic"}, "unknown option --voic"},  // a command's option, not a run's
        {{"a.so", "b.so"}, "one module only, but got a.so and b.so"},
    };
    for (const auto &c : cases) {
        Parsed parsed = Parse(c.args);
        EXPECT_FALSE(parsed.ok) << c.args[0];
        EXPECT_EQ(parsed.error, c.error);
    }
}

// --trace's file comes after "=" alone; the word after a bare --trace is
// the module, taken so only when it is a module file, so that
// `--trace out.txt` never reads out.txt as a module.
TEST(OptionParsing, TheWordAfterABareTraceIsAModuleOrRefused) {
    harness::TempDir dir("zx-options");
    const std::string old_trace = dir / "old.txt", missing = dir / "new.txt";
    harness::WriteFile(old_trace, "10:44:58.500 loaded\n");
    Parsed attached = Parse({"--trace=" + missing});
    ASSERT_TRUE(attached.ok) << attached.error;
    EXPECT_TRUE(attached.options.trace);
    EXPECT_EQ(attached.options.trace_file, missing);
    EXPECT_EQ(attached.options.module_path, "");

    Parsed module = Parse({"--trace", "/proc/self/exe"});  // an ELF file
    ASSERT_TRUE(module.ok) << module.error;
    EXPECT_EQ(module.options.trace_file, "");
    EXPECT_EQ(module.options.module_path, "/proc/self/exe");

    for (const std::string &path : {old_trace, missing}) {
        Parsed refused = Parse({"--trace", path});
        EXPECT_FALSE(refused.ok) << path;
        EXPECT_EQ(refused.error, "--trace " + path +
                                     ": the word after --trace is the module, and " + path +
                                     " is no module file; for a trace file write --trace=" + path);
    }
    EXPECT_EQ(harness::ReadFile(old_trace), "10:44:58.500 loaded\n");
    // Not after --trace, a word is the module as ever, loaded or refused later.
    EXPECT_TRUE(Parse({missing, "--trace"}).ok);
}

// Every row of the table is an option ParseOptions knows, by its name and
// its alias.
TEST(OptionParsing, EveryRowIsParsed) {
    for (const OptionRow &row : OptionTable()) {
        for (const char *name : {row.name, row.alias}) {
            if (name == nullptr) continue;
            std::vector<std::string> args = {name};
            if (row.value_name && !row.value_attached) args.push_back("x");
            Parsed parsed = Parse(args);
            EXPECT_EQ(parsed.error.find("unknown option"), std::string::npos) << parsed.error;
        }
    }
}

}  // namespace
}  // namespace handset
