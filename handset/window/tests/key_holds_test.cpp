// The window's key state machine, driven by injected down and up times: a
// table of presses and holds and the modes and times they give.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "handset/window/key_holds.h"

namespace handset {
namespace {

// Looks the name up by going through the keys in order. An unknown name records a failure without
// stopping the test, and Key::Up is returned only so that the run can go on with a valid key.
Key KeyNamed(const std::string &name) {
    for (int i = 0; i < kKeyCount; ++i) {
        if (name == KeyName(static_cast<Key>(i))) return static_cast<Key>(i);
    }
    ADD_FAILURE() << "no key " << name;
    return Key::Up;
}

// Runs steps such as "d PLAY 0; e 650; u PLAY 1500" (down, up, expire,
// release all) and gives the events as "PLAY SHORT_PRESS 0, ...".
std::string Events(const std::string &steps, KeyTiming timing) {
    KeyHolds holds(timing);
    // One list receives the events of all the steps, so the result also shows the order across
    // calls.
    std::vector<TimedKey> out;
    std::istringstream in(steps);
    std::string step;
    while (std::getline(in, step, ';')) {
        std::istringstream words(step);
        std::string what, key;
        int64_t at = 0;
        words >> what;
        // Only down and up steps name a key; for the others the next word is already the time. The
        // key is read as text, so in "d 5 100" the 5 is the key and 100 the time.
        if (what == "d" || what == "u") words >> key;
        words >> at;
        if (what == "d") holds.Down(KeyNamed(key), at, out);
        if (what == "u") holds.Up(KeyNamed(key), at, out);
        if (what == "e") holds.Expire(at, out);
        if (what == "r") holds.ReleaseAll(at, out);
    }
    std::string text;
    for (const TimedKey &e : out) {
        text += (text.empty() ? "" : ", ") + std::string(KeyName(e.key)) + " " +
                KeyModeName(e.mode) + " " + std::to_string(e.at_ms);
    }
    return text;
}

// With the default timing a long press comes 600 ms after the down and repeats follow every 200
// ms. Each event carries the time it was due, not the time of the call that gave it: a key down at
// 0 and up at 1500 gives repeats at 800, 1000, 1200 and 1400, all before the release. An up
// exactly at 600 still gives the long press first, and so ends in LONG_RELEASE. A second down of a
// held key adds no event, but then it takes two ups to release it.
TEST(KeyHolds, PressesAndHoldsGiveTheirModesAtTheirTimes) {
    const struct {
        const char *name;
        const char *steps;
        const char *events;
        // Rows that leave this out run with the default timing. The values are the long press
        // delay and the repeat interval: {300, 50} with a release at 420 gives the long press at
        // 300 and repeats at 350 and 400.
        KeyTiming timing = {};
    } cases[] = {
        {"tap", "d PLAY 1000; u PLAY 1120", "PLAY SHORT_PRESS 1000, PLAY SHORT_RELEASE 1120"},
        {"let go just before the long press", "d PLAY 0; u PLAY 599",
         "PLAY SHORT_PRESS 0, PLAY SHORT_RELEASE 599"},
        {"let go at the long press", "d PLAY 0; u PLAY 600",
         "PLAY SHORT_PRESS 0, PLAY LONG_PRESS 600, PLAY LONG_RELEASE 600"},
        {"held 1.5 s", "d PLAY 0; u PLAY 1500",
         "PLAY SHORT_PRESS 0, PLAY LONG_PRESS 600, PLAY REPEAT 800, PLAY REPEAT 1000, "
         "PLAY REPEAT 1200, PLAY REPEAT 1400, PLAY LONG_RELEASE 1500"},
        {"looked at while held: the same", "d PLAY 0; e 599; e 650; e 1000; e 1399; u PLAY 1500",
         "PLAY SHORT_PRESS 0, PLAY LONG_PRESS 600, PLAY REPEAT 800, PLAY REPEAT 1000, "
         "PLAY REPEAT 1200, PLAY REPEAT 1400, PLAY LONG_RELEASE 1500"},
        {"looked at late: each at its own time", "d ESC 0; e 1250",
         "ESC SHORT_PRESS 0, ESC LONG_PRESS 600, ESC REPEAT 800, ESC REPEAT 1000, "
         "ESC REPEAT 1200"},
        {"two keys at once, in time order", "d PLAY 0; d STAR 300; u PLAY 700; u STAR 1000",
         "PLAY SHORT_PRESS 0, STAR SHORT_PRESS 300, PLAY LONG_PRESS 600, "
         "PLAY LONG_RELEASE 700, STAR LONG_PRESS 900, STAR LONG_RELEASE 1000"},
        {"one key held twice is one press", "d PLAY 0; d PLAY 100; u PLAY 200; u PLAY 700",
         "PLAY SHORT_PRESS 0, PLAY LONG_PRESS 600, PLAY LONG_RELEASE 700"},
        {"an up without its down", "u PLAY 50; d 5 100; u 5 150; u 5 160",
         "5 SHORT_PRESS 100, 5 SHORT_RELEASE 150"},
        {"pressed again after the release", "d DIEZ 0; u DIEZ 700; d DIEZ 710; u DIEZ 720",
         "DIEZ SHORT_PRESS 0, DIEZ LONG_PRESS 600, DIEZ LONG_RELEASE 700, "
         "DIEZ SHORT_PRESS 710, DIEZ SHORT_RELEASE 720"},
        {"all let go at once", "d PLAY 0; d 5 100; r 700",
         "PLAY SHORT_PRESS 0, 5 SHORT_PRESS 100, PLAY LONG_PRESS 600, 5 LONG_PRESS 700, "
         "PLAY LONG_RELEASE 700, 5 LONG_RELEASE 700"},
        {"other timing",
         "d VOL_DOWN 0; u VOL_DOWN 420",
         "VOL_DOWN SHORT_PRESS 0, VOL_DOWN LONG_PRESS 300, VOL_DOWN REPEAT 350, "
         "VOL_DOWN REPEAT 400, VOL_DOWN LONG_RELEASE 420",
         {300, 50}},
        {"a repeat of 0 counts as 1 ms",
         "d CUP 0; e 3",
         "CUP SHORT_PRESS 0, CUP LONG_PRESS 0, CUP REPEAT 1, CUP REPEAT 2, CUP REPEAT 3",
         {0, 0}},
    };
    for (const auto &c : cases) {
        // Events builds a new KeyHolds for each row, so no held key carries over to the next; a
        // failing row prints its name and the rest still run.
        EXPECT_EQ(Events(c.steps, c.timing), c.events) << c.name;
    }
}

// Follows the deadline through two overlapping holds. The events in `out` are not compared here,
// as the table above covers them.
TEST(KeyHolds, DeadlineIsTheNextLongPressOrRepeat) {
    KeyHolds holds;
    std::vector<TimedKey> out;
    EXPECT_EQ(holds.Deadline(), std::nullopt);
    holds.Down(Key::Play, 1000, out);
    // 1000 plus the default 600 ms.
    EXPECT_EQ(holds.Deadline(), 1600);
    holds.Down(Key::Star, 1100, out);
    // STAR's long press is due at 1700, so the earlier one of PLAY still decides.
    EXPECT_EQ(holds.Deadline(), 1600);
    // Expiring exactly at the deadline counts as reached: PLAY's long press is given and its next
    // event moves to 1800.
    holds.Expire(1600, out);
    EXPECT_EQ(holds.Deadline(), 1700);  // STAR's long press before PLAY's repeat
    EXPECT_TRUE(holds.IsDown(Key::Play));
    // Let go before 1700, so STAR never reaches its long press, and PLAY goes before its first
    // repeat.
    holds.Up(Key::Play, 1650, out);
    holds.Up(Key::Star, 1650, out);
    EXPECT_FALSE(holds.IsDown(Key::Play));
    // With the last key up, no deadline remains from either hold.
    EXPECT_EQ(holds.Deadline(), std::nullopt);
}

}  // namespace
}  // namespace handset
