// Which front end a run gets, from its options and its surroundings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handset/app/options.h"

namespace handset {
namespace {

// A row goes through ParseOptions and then ChooseFrontEnd, so it checks the two together. An
// option that names a front end does not fall back to another: --terminal with a display but no
// terminal gives None, and --window without a display still gives Window.
TEST(FrontEndChoice, WindowWithADisplayElseTheTerminalOnlyWhereAPersonTypes) {
    const struct {
        std::vector<std::string> args;
        bool display, terminal;
        FrontEnd front;
    } cases[] = {
        {{}, true, true, FrontEnd::Window},
        {{}, true, false, FrontEnd::Window},
        {{}, false, true, FrontEnd::Terminal},
        {{}, false, false, FrontEnd::None},
        {{"--clock", "10:44:50", "--speed", "10"}, true, true, FrontEnd::Window},
        {{"--terminal"}, true, true, FrontEnd::Terminal},
        {{"--terminal"}, true, false, FrontEnd::None},
        {{"--window"}, false, true, FrontEnd::Window},
        // A script has the keys, unless a window is asked for as well.
        {{"--script", "keys.txt"}, true, true, FrontEnd::None},
        {{"--script", "keys.txt", "--window"}, false, false, FrontEnd::Window},
        {{"--script", "keys.txt", "--terminal"}, false, true, FrontEnd::None},
        // A virtual clock waits for nobody.
        {{"--virtual", "--for", "1s"}, true, true, FrontEnd::None},
    };
    for (const auto &c : cases) {
        Options options;
        std::string error;
        ASSERT_TRUE(ParseOptions(c.args, options, error)) << error;
        // The arguments are joined for the failure message alone; without them a failing row could
        // not be told from the others.
        std::string shown;
        for (const std::string &arg : c.args) shown += arg + " ";
        EXPECT_EQ(ChooseFrontEnd(options, c.display, c.terminal), c.front)
            << shown << "display " << c.display << " terminal " << c.terminal;
    }
}

TEST(FrontEndChoice, TheWindowsKeyTimingOptions) {
    Options options;
    std::string error;
    // Both spellings of a value are taken here: as the next argument, and joined to the option by
    // "=".
    ASSERT_TRUE(ParseOptions({"--long-press", "450ms", "--repeat=80ms", "--screenshot", "w.bmp"},
                             options, error))
        << error;
    EXPECT_EQ(options.long_press_ms, 450);
    EXPECT_EQ(options.repeat_ms, 80);
    EXPECT_EQ(options.screenshot, "w.bmp");
    // The refusal quotes the value as typed. The same error string serves the next call too, and
    // as it is compared whole, that call has to replace the text, not add to it.
    EXPECT_FALSE(ParseOptions({"--repeat", "2m"}, options, error));
    EXPECT_EQ(error, "--repeat wants a duration from 1ms to 60s, such as 600ms, not \"2m\"");
    // --virtual without a window is accepted in the test above; it is the pair that the parser
    // refuses.
    EXPECT_FALSE(ParseOptions({"--window", "--virtual", "--for", "1s"}, options, error));
    EXPECT_EQ(error, "--window needs a clock that keeps time, not --virtual");
}

}  // namespace
}  // namespace handset
