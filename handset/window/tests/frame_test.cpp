// A frame of the window, drawn under SDL's offscreen video driver and
// checked against the layout: every key where the layout puts it, in its
// colours and with its name written on it, the rings of the play and exit
// keys, the switches, and the screen's text drawn where it belongs. The
// checks look at colours at chosen places and at where ink is, never at a
// whole image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "handset/services/clock.h"
#include "handset/services/key_names.h"
#include "handset/window/renderer.h"

namespace handset {
namespace {

class WindowFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window_ = SDL_CreateWindow("frame", 0, 0, kWindowWidth, kWindowHeight, 0);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        std::string error;
        renderer_ = WindowRenderer::Create(window_, error).release();
        ASSERT_NE(renderer_, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete renderer_;
        if (window_) SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    static WindowState Busy() {
        WindowState s;
        s.module_name = "Zandelorix v0,6,1";
        s.now_ms = *ParseClockTime("10:44:58.600", true);
        s.module = WindowState::Module::Resident;
        s.silent = true;
        s.volume = 7;
        s.pieces = {"10.wav", "80.wav", "44.wav", "92.wav"};
        s.playing = 1;
        s.sounding = true;
        s.next_announcement = *ParseClockTime("10:45:00", false);
        s.schedule = "every 15 minutes";
        s.held_back = "held back: silent mode";
        RecordKey(s, {s.now_ms - 100, *KeyValueByName("PLAY"), *KeyValueByName("SHORT_PRESS"),
                      KeyOutcome::Consumed});
        s.help = "speaks: PLAY SHORT_PRESS, press Space or p";
        s.pressed[static_cast<int>(Key::Play)] = true;
        s.play_key = Key::Play;
        s.exit_key = Key::Esc;
        return s;
    }

    void Draw(const WindowState &state) {
        renderer_->Draw(state);
        int w = 0, h = 0;
        pixels_ = renderer_->Pixels(w, h);
        ASSERT_EQ(w, kWindowWidth);
        ASSERT_EQ(h, kWindowHeight);
    }
    uint32_t At(int x, int y) const { return pixels_[static_cast<size_t>(y) * kWindowWidth + x]; }
    // Pixels of `rect` that are not `background`.
    int Ink(const Rect &rect, uint32_t background) const {
        int n = 0;
        for (int y = rect.y; y < rect.y + rect.h; ++y) {
            for (int x = rect.x; x < rect.x + rect.w; ++x) n += At(x, y) != background;
        }
        return n;
    }
    // Where the frame wrote `text` on its own, else in a run of the
    // screen's fixed-width text; fails when it did not, or twice.
    Rect TextRect(const std::string &text) const {
        bool alone = false;
        for (const WindowRenderer::Text &t : renderer_->Texts()) alone = alone || t.text == text;
        std::vector<Rect> found;
        for (const WindowRenderer::Text &t : renderer_->Texts()) {
            size_t at = t.text.find(text);
            if (at == std::string::npos || (alone && t.text != text)) continue;
            int width = static_cast<int>(t.text.size());
            Rect r = t.rect;
            found.push_back({r.x + r.w * static_cast<int>(at) / width, r.y,
                             r.w * static_cast<int>(text.size()) / width, r.h});
        }
        EXPECT_EQ(found.size(), 1u) << "\"" << text << "\" drawn " << found.size() << " times";
        return found.empty() ? Rect{} : found[0];
    }

    // Where the frame wrote the key's name, on its own.
    Rect NameRect(Key key) const {
        for (const WindowRenderer::Text &t : renderer_->Texts()) {
            if (t.text == KeyName(key) && t.rect.Overlaps(KeyRect(key))) return t.rect;
        }
        ADD_FAILURE() << KeyName(key) << " has no name on it";
        return {};
    }

    static SDL_Window *window_;
    static WindowRenderer *renderer_;
    std::vector<uint32_t> pixels_;
};

SDL_Window *WindowFrame::window_ = nullptr;
WindowRenderer *WindowFrame::renderer_ = nullptr;

TEST_F(WindowFrame, KeysStandWhereTheLayoutSaysWithTheirNames) {
    Draw(Busy());
    for (int i = 0; i < kKeyCount; ++i) {
        Key key = static_cast<Key>(i);
        const Rect &r = KeyRect(key);
        uint32_t face = key == Key::Play ? colors::kKeyPressed : colors::kKey;
        // The key's face along its top, clear of the rounded corners and
        // the name; the body just outside, unless the key is ringed.
        for (int x = r.x + 10; x < r.x + r.w - 10; ++x) {
            ASSERT_EQ(At(x, r.y + 3), face) << KeyName(key) << " at x " << x;
        }
        uint32_t outside = key == Key::Play  ? colors::kPlayRing
                           : key == Key::Esc ? colors::kExitRing
                                             : colors::kBody;
        EXPECT_EQ(At(r.x - 2, r.CenterY()), outside) << KeyName(key);
        EXPECT_EQ(At(r.x + r.w + 1, r.CenterY()), outside) << KeyName(key);
        // Its name, written inside it, in the middle, in ink.
        Rect name = NameRect(key);
        EXPECT_TRUE(name.Inside(r)) << KeyName(key);
        EXPECT_NEAR(name.CenterX(), r.CenterX(), 1) << KeyName(key);
        EXPECT_GT(Ink(name, face), name.w) << KeyName(key);
    }
    // The keyboard keys that give a key, under its name.
    Rect hint = TextRect("Space or p");
    EXPECT_TRUE(hint.Inside(KeyRect(Key::Play)));
    EXPECT_GT(hint.y, NameRect(Key::Play).y);
}

TEST_F(WindowFrame, SwitchesEarpieceAndStatusShowTheHandsetsState) {
    WindowState s = Busy();
    Draw(s);
    const Layout &layout = WindowLayout();
    const Rect &silent = layout.controls[kKeyCount].rect;
    const Rect &camera = layout.controls[kKeyCount + 1].rect;
    // The track's left end: on is lit, off is dark.
    EXPECT_EQ(At(silent.x + silent.w - 52 + 10, silent.y + 8), colors::kSwitchOn);
    EXPECT_EQ(At(camera.x + camera.w - 52 + 30, camera.y + 8), colors::kSwitchOff);
    EXPECT_TRUE(TextRect("silent mode").Inside(silent));
    EXPECT_TRUE(TextRect("camera app").Inside(camera));
    EXPECT_EQ(At(layout.earpiece.CenterX(), layout.earpiece.CenterY()),
              colors::kEarpieceSounding);
    EXPECT_TRUE(TextRect("VOL 7").Inside(layout.screen));

    s.sounding = false;
    s.camera = true;
    s.pressed = {};
    Draw(s);
    EXPECT_EQ(At(layout.earpiece.CenterX(), layout.earpiece.CenterY()), colors::kEarpiece);
    EXPECT_EQ(At(camera.x + camera.w - 52 + 30, camera.y + 8), colors::kSwitchOn);
    EXPECT_EQ(At(KeyRect(Key::Play).x + 12, KeyRect(Key::Play).y + 3), colors::kKey);
}

TEST_F(WindowFrame, ScreenTextIsDrawnOnTheScreenInOrder) {
    Draw(Busy());
    const Rect &screen = WindowLayout().screen;
    const char *texts[] = {"Zandelorix v0,6,1", "10:44:58", "resident", "80.wav",
                           "10:45:00", "held back: silent mode", "consumed (-1)"};
    int last_y = screen.y - 1;
    for (const char *text : texts) {
        Rect r = TextRect(text);
        EXPECT_TRUE(r.Inside(screen)) << text;
        EXPECT_GE(r.y, last_y) << text << " is above what comes before it";
        last_y = r.y;
        EXPECT_GT(Ink(r, colors::kScreen), r.w / 2) << text << " has no ink";
    }
    // The clock is large and in the middle; the piece sounding has its mark.
    Rect clock = TextRect("10:44:58");
    EXPECT_NEAR(clock.CenterX(), screen.CenterX(), 1);
    EXPECT_GE(clock.h, 40);
    Rect marked = TextRect("80.wav");
    EXPECT_EQ(At(marked.x - 1, marked.CenterY()), colors::kMarked);
    Rect plain = TextRect("44.wav");
    EXPECT_EQ(At(plain.x - 1, plain.CenterY()), colors::kScreen);
    // Nothing of the screen's text spills onto the body.
    for (const WindowRenderer::Text &t : renderer_->Texts()) {
        if (t.rect.y < screen.y + screen.h && t.rect.y >= screen.y) {
            EXPECT_TRUE(t.rect.Inside(screen)) << t.text;
        }
    }
}

}  // namespace
}  // namespace handset
