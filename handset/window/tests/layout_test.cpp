// Where the window puts its keys, and which keyboard keys reach them: every
// key of the handset once, in a handset's order, nothing on top of
// anything, and the keyboard map's keys all within the window's reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "handset/window/keyboard.h"
#include "handset/window/layout.h"

namespace handset {
namespace {

TEST(WindowLayout, EveryKeyOnceAndNothingOnTopOfAnything) {
    const Layout &layout = WindowLayout();
    const Rect window = {0, 0, kWindowWidth, kWindowHeight};
    EXPECT_TRUE(layout.body.Inside(window));
    EXPECT_TRUE(layout.screen.Inside(layout.body));
    EXPECT_TRUE(layout.earpiece.Inside(layout.body));
    ASSERT_EQ(layout.controls.size(), static_cast<size_t>(kKeyCount) + 2);
    int silent = 0, camera = 0;
    std::set<int> keys;
    for (size_t i = 0; i < layout.controls.size(); ++i) {
        const Control &c = layout.controls[i];
        if (c.kind == Control::HandsetKey) keys.insert(static_cast<int>(c.key));
        silent += c.kind == Control::SilentSwitch;
        camera += c.kind == Control::CameraSwitch;
        EXPECT_TRUE(c.rect.Inside(layout.body)) << i;
        EXPECT_FALSE(c.rect.Overlaps(layout.screen)) << i;
        EXPECT_GE(c.rect.w, 40) << i;
        EXPECT_GE(c.rect.h, 30) << i;
        for (size_t j = i + 1; j < layout.controls.size(); ++j) {
            EXPECT_FALSE(c.rect.Overlaps(layout.controls[j].rect)) << i << " and " << j;
        }
        // A click at its middle finds it.
        EXPECT_EQ(ControlAt(c.rect.CenterX(), c.rect.CenterY()), &c) << i;
    }
    EXPECT_EQ(keys.size(), static_cast<size_t>(kKeyCount));
    EXPECT_EQ(silent, 1);
    EXPECT_EQ(camera, 1);
    for (int i = 0; i < kKeyCount; ++i) {
        EXPECT_EQ(KeyRect(static_cast<Key>(i)).w, layout.controls[i].rect.w);
        EXPECT_EQ(layout.controls[i].key, static_cast<Key>(i)) << "controls in Key order";
    }
}

TEST(WindowLayout, GapsAndTheScreenAreNoKey) {
    const Rect &task = KeyRect(Key::Task), &play = KeyRect(Key::Play);
    EXPECT_EQ(ControlAt(task.x + task.w, task.CenterY()), nullptr);  // between them
    EXPECT_EQ(ControlAt(play.x - 1, play.CenterY()), nullptr);
    EXPECT_EQ(ControlAt(WindowLayout().screen.CenterX(), WindowLayout().screen.CenterY()), nullptr);
    EXPECT_EQ(ControlAt(2, 2), nullptr);
    EXPECT_EQ(ControlAt(kWindowWidth, kWindowHeight), nullptr);
}

// Left of, right of, above, below, as a person finds them on a handset.
TEST(WindowLayout, KeysStandInAHandsetsOrder) {
    auto left_of = [](Key a, Key b) {
        return KeyRect(a).x + KeyRect(a).w <= KeyRect(b).x && KeyRect(a).y == KeyRect(b).y;
    };
    auto above = [](Key a, Key b) {
        return KeyRect(a).y + KeyRect(a).h <= KeyRect(b).y && KeyRect(a).x == KeyRect(b).x;
    };
    EXPECT_TRUE(left_of(Key::Digit1, Key::Digit2));
    EXPECT_TRUE(left_of(Key::Digit2, Key::Digit3));
    EXPECT_TRUE(above(Key::Digit1, Key::Digit4));
    EXPECT_TRUE(above(Key::Digit4, Key::Digit7));
    EXPECT_TRUE(above(Key::Digit8, Key::Digit0));
    EXPECT_TRUE(left_of(Key::Star, Key::Digit0));
    EXPECT_TRUE(left_of(Key::Digit0, Key::Diez));
    EXPECT_TRUE(above(Key::Up, Key::Enter));
    EXPECT_TRUE(above(Key::Enter, Key::Down));
    EXPECT_TRUE(left_of(Key::Left, Key::Enter));
    EXPECT_TRUE(left_of(Key::Enter, Key::Right));
    EXPECT_TRUE(left_of(Key::LeftSoft, Key::Up));
    EXPECT_TRUE(left_of(Key::Up, Key::RightSoft));
    EXPECT_TRUE(left_of(Key::VolUp, Key::VolDown));
    EXPECT_TRUE(above(Key::Down, Key::Play));
    // The screen on top, the switches under it, then the keys.
    for (const Control &c : WindowLayout().controls) {
        EXPECT_GT(c.rect.y, WindowLayout().screen.y + WindowLayout().screen.h);
        if (c.kind != Control::HandsetKey) {
            EXPECT_LT(c.rect.y + c.rect.h, KeyRect(Key::VolUp).y);
        }
    }
}

// Scaled to a window of any size, the layout keeps its shape, fills the
// window as far as its shape allows, in the middle, and keeps every key
// apart from its neighbours.
TEST(WindowLayout, ScaledToAnySizeKeysKeepTheirPlacesAndGaps) {
    const struct {
        int w, h;
    } sizes[] = {{520, 800}, {449, 691}, {468, 720}, {1263, 1944}, {1000, 800}, {300, 900}};
    for (const auto &size : sizes) {
        Layout layout = LayoutFor(size.w, size.h);
        std::string where = std::to_string(size.w) + "x" + std::to_string(size.h);
        EXPECT_NEAR(layout.scale, std::min(size.w / 520.0, size.h / 800.0), 1e-9) << where;
        EXPECT_TRUE(layout.body.Inside(layout.window)) << where;
        // In the middle: as much room left as right, above as below.
        int left = layout.body.x, right = size.w - layout.body.x - layout.body.w;
        int top = layout.body.y, bottom = size.h - layout.body.y - layout.body.h;
        EXPECT_NEAR(left, right, 2) << where;
        EXPECT_NEAR(top, bottom, 2) << where;
        const Layout &design = WindowLayout();
        for (size_t i = 0; i < layout.controls.size(); ++i) {
            const Rect &r = layout.controls[i].rect;
            const Rect &d = design.controls[i].rect;
            EXPECT_TRUE(r.Inside(layout.body)) << where << " " << i;
            EXPECT_NEAR(r.w, d.w * layout.scale, 1) << where << " " << i;
            EXPECT_NEAR(r.h, d.h * layout.scale, 1) << where << " " << i;
            EXPECT_EQ(ControlAt(layout, r.CenterX(), r.CenterY()), &layout.controls[i]);
            for (size_t j = i + 1; j < layout.controls.size(); ++j) {
                EXPECT_FALSE(r.Overlaps(layout.controls[j].rect)) << where << " " << i << " " << j;
            }
        }
        // The gap between TASK and PLAY is no key at any size.
        const Rect &task = layout.controls[static_cast<int>(Key::Task)].rect;
        EXPECT_EQ(ControlAt(layout, task.x + task.w, task.CenterY()), nullptr) << where;
    }
}

// Every key of the keyboard map that types no character has a key SDL
// names; the ones that type one come as text and need none.
TEST(WindowKeyboard, EveryKeyOfTheMapIsWithinReach) {
    const SDL_Keycode keycodes[] = {
        SDLK_UP,       SDLK_DOWN,      SDLK_LEFT,   SDLK_RIGHT, SDLK_RETURN, SDLK_KP_ENTER,
        SDLK_ESCAPE,   SDLK_BACKSPACE, SDLK_DELETE, SDLK_TAB,   SDLK_SPACE,  SDLK_PAGEUP,
        SDLK_PAGEDOWN, SDLK_END,       SDLK_F1,     SDLK_F2,    SDLK_F3,     SDLK_F4,
        SDLK_F5,       SDLK_F6,        SDLK_F7,     SDLK_HOME,  SDLK_INSERT, SDLK_F12,
    };
    std::set<std::string> named;
    for (SDL_Keycode key : keycodes) {
        if (auto name = NamedKeyboardKey(key, KMOD_NONE)) named.insert(*name);
    }
    if (auto name = NamedKeyboardKey(SDLK_c, KMOD_LCTRL)) named.insert(*name);
    for (const KeyboardBinding &binding : KeyboardMap()) {
        std::string name = binding.keyboard;
        if (name.size() == 1) {
            EXPECT_TRUE(KeyboardActionOf(name)) << name;
        } else {
            EXPECT_EQ(named.count(name), 1u) << name << " is in the map but no SDL key gives it";
        }
    }
    // Keys that type come as text, and keys of no meaning are none.
    EXPECT_EQ(NamedKeyboardKey(SDLK_c, KMOD_NONE), std::nullopt);
    EXPECT_EQ(NamedKeyboardKey(SDLK_p, KMOD_NONE), std::nullopt);
    EXPECT_EQ(NamedKeyboardKey(SDLK_F7, KMOD_NONE), std::nullopt);
    EXPECT_EQ(NamedKeyboardKey(SDLK_HOME, KMOD_NONE), std::nullopt);
    EXPECT_EQ(NamedKeyboardKey(SDLK_KP_ENTER, KMOD_NONE), "Enter");
    // What they give, letters in either case.
    EXPECT_EQ(KeyboardActionOf("P"), (KeyboardAction{KeyboardAction::HandsetKey, Key::Play}));
    EXPECT_EQ(KeyboardActionOf("*"), (KeyboardAction{KeyboardAction::HandsetKey, Key::Star}));
    EXPECT_EQ(KeyboardActionOf("="), (KeyboardAction{KeyboardAction::HandsetKey, Key::VolUp}));
    EXPECT_EQ(KeyboardActionOf("S"), (KeyboardAction{KeyboardAction::ToggleSilent}));
    EXPECT_EQ(KeyboardActionOf("Ctrl-C"), (KeyboardAction{KeyboardAction::Quit}));
    EXPECT_EQ(KeyboardActionOf("x"), std::nullopt);
    EXPECT_EQ(KeyboardActionOf("F7"), std::nullopt);
    // The keys' hints come from the same map.
    EXPECT_STREQ(KeyboardKeysFor(Key::VolUp), "+ or PgUp");
    EXPECT_STREQ(KeyboardKeysFor(Key::Del), "Backspace or Delete");
    EXPECT_STREQ(KeyboardKeysFor(Key::Digit7), "7");
}

}  // namespace
}  // namespace handset
