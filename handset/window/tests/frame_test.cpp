// Frames of the window, drawn under SDL's offscreen video driver at several
// sizes and checked against the layout for that size: every key where the
// layout puts it, in its colours and with its name written on it, the
// rings of the play and exit keys, the switches, and the screen's text
// drawn where it belongs and at the size it is shown. A change of the view
// redraws its own part and no other. The checks look at colours at chosen
// places and at where ink is, never at a whole image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "handset/services/clock.h"
#include "handset/services/key_names.h"
#include "handset/window/renderer.h"

namespace handset {
namespace {

using namespace view_part;

class WindowFrame : public ::testing::TestWithParam<std::pair<int, int>> {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

    void SetUp() override {
        auto [w, h] = GetParam();
        window_ = SDL_CreateWindow("frame", 0, 0, w, h, 0);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        std::string error;
        renderer_ = WindowRenderer::Create(window_, error);
        ASSERT_NE(renderer_, nullptr) << error;
    }
    void TearDown() override {
        renderer_.reset();
        if (window_) SDL_DestroyWindow(window_);
    }

    static HandsetView Busy() {
        HandsetView v;
        v.module_name = "Zandelorix v0,6,1";
        v.now_ms = *ParseClockTime("10:44:58.600", true);
        v.module = ModuleState::Resident;
        v.silent = {true, "by hand"};
        v.volume = 7;
        v.pieces = {"10.wav", "80.wav", "44.wav", "92.wav"};
        v.playing = 1;
        v.sounding = true;
        v.next_ms = *ParseClockTime("10:45:00", false);
        v.schedule = "every 15 minutes";
        v.held_back = "held back: silent mode";
        v.keys = {{v.now_ms - 100, *KeyValueByName("PLAY"), *KeyValueByName("SHORT_PRESS"),
                   KeyOutcome::Consumed}};
        v.play_key = *KeyValueByName("PLAY");
        v.play_mode = *KeyValueByName("SHORT_PRESS");
        v.exit_key = *KeyValueByName("ESC");
        v.exit_mode = *KeyValueByName("LONG_PRESS");
        return v;
    }
    static PressedKeys PlayHeld() {
        PressedKeys pressed{};
        pressed[static_cast<int>(Key::Play)] = true;
        return pressed;
    }

    void Draw(const HandsetView &view, const PressedKeys &pressed, unsigned parts = kAll) {
        renderer_->Draw(view, pressed, parts);
        pixels_ = renderer_->Pixels(w_, h_);
        ASSERT_EQ(w_, GetParam().first);
        ASSERT_EQ(h_, GetParam().second);
    }
    const Layout &L() const { return renderer_->CurrentLayout(); }
    const Rect &KeyAt(Key key) const { return L().controls[static_cast<int>(key)].rect; }
    int S(double units) const { return static_cast<int>(std::lround(units * L().scale)); }
    uint32_t At(int x, int y) const { return pixels_[static_cast<size_t>(y) * w_ + x]; }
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
        std::vector<WindowRenderer::Text> texts = renderer_->Texts();
        bool alone = false;
        for (const WindowRenderer::Text &t : texts) alone = alone || t.text == text;
        std::vector<Rect> found;
        for (const WindowRenderer::Text &t : texts) {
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
            if (t.text == KeyName(key) && t.rect.Overlaps(KeyAt(key))) return t.rect;
        }
        ADD_FAILURE() << KeyName(key) << " has no name on it";
        return {};
    }

    SDL_Window *window_ = nullptr;
    std::unique_ptr<WindowRenderer> renderer_;
    std::vector<uint32_t> pixels_;
    int w_ = 0, h_ = 0;
};

TEST_P(WindowFrame, KeysStandWhereTheLayoutSaysWithTheirNames) {
    Draw(Busy(), PlayHeld());
    EXPECT_EQ(L().window.w, GetParam().first);
    for (int i = 0; i < kKeyCount; ++i) {
        Key key = static_cast<Key>(i);
        const Rect &r = KeyAt(key);
        uint32_t face = key == Key::Play ? colors::kKeyPressed : colors::kKey;
        // The key's face along its top, clear of the rounded corners and
        // the name; the body just outside, unless the key is ringed.
        for (int x = r.x + S(10); x < r.x + r.w - S(10); ++x) {
            ASSERT_EQ(At(x, r.y + S(3)), face) << KeyName(key) << " at x " << x;
        }
        uint32_t outside = key == Key::Play  ? colors::kPlayRing
                           : key == Key::Esc ? colors::kExitRing
                                             : colors::kBody;
        EXPECT_EQ(At(r.x - S(2), r.CenterY()), outside) << KeyName(key);
        EXPECT_EQ(At(r.x + r.w + S(1), r.CenterY()), outside) << KeyName(key);
        // Its name, written inside it, in the middle, in ink.
        Rect name = NameRect(key);
        EXPECT_TRUE(name.Inside(r)) << KeyName(key);
        EXPECT_NEAR(name.CenterX(), r.CenterX(), 1) << KeyName(key);
        EXPECT_GT(Ink(name, face), name.w) << KeyName(key);
    }
    // The keyboard keys that give a key, under its name.
    Rect hint = TextRect("Space or p");
    EXPECT_TRUE(hint.Inside(KeyAt(Key::Play)));
    EXPECT_GT(hint.y, NameRect(Key::Play).y);
}

// The fonts are rasterised for the size the window has: a name is as tall
// as the design's at that scale, not a bitmap scaled.
TEST_P(WindowFrame, TextsAreAsLargeAsTheWindowIsScaled) {
    Draw(Busy(), PlayHeld());
    Rect clock = TextRect("10:44:58");
    EXPECT_NEAR(clock.h, 47 * L().scale, 2 + 2 * L().scale);
    Rect name = NameRect(Key::Task);
    EXPECT_NEAR(name.h, 15 * L().scale, 2 + L().scale);
    EXPECT_GT(renderer_->ScreenColumns(), 54u);
    EXPECT_LT(renderer_->ScreenColumns(), 66u);
}

TEST_P(WindowFrame, SwitchesEarpieceAndStatusShowTheHandsetsState) {
    HandsetView v = Busy();
    Draw(v, PlayHeld());
    const Rect &silent = L().controls[kKeyCount].rect;
    const Rect &camera = L().controls[kKeyCount + 1].rect;
    // The track's left end, clear of the knob: on is lit, off is dark.
    EXPECT_EQ(At(silent.x + silent.w - S(52) + S(10), silent.y + S(8)), colors::kSwitchOn);
    EXPECT_EQ(At(camera.x + camera.w - S(52) + S(30), camera.y + S(8)), colors::kSwitchOff);
    EXPECT_TRUE(TextRect("silent mode").Inside(silent));
    EXPECT_TRUE(TextRect("camera app").Inside(camera));
    const Rect &earpiece = L().earpiece;
    EXPECT_EQ(At(earpiece.CenterX(), earpiece.CenterY()), colors::kEarpieceSounding);
    EXPECT_TRUE(TextRect("VOL 7").Inside(L().screen));

    // Each change draws its own part.
    v.sounding = false;
    v.playing = -1;
    Draw(v, PlayHeld(), kSpeech);
    EXPECT_EQ(At(earpiece.CenterX(), earpiece.CenterY()), colors::kEarpiece);
    v.camera = {true, "by hand"};
    Draw(v, PlayHeld(), kModes);
    EXPECT_EQ(At(camera.x + camera.w - S(52) + S(10), camera.y + S(8)), colors::kSwitchOn);
    const Rect &play = KeyAt(Key::Play);
    Draw(v, PressedKeys{}, 0);
    EXPECT_EQ(At(play.x + S(12), play.y + S(3)), colors::kKey);
    size_t after_parts = renderer_->Texts().size();
    Draw(v, PressedKeys{}, kAll);
    EXPECT_EQ(after_parts, renderer_->Texts().size())
        << "a part drawn again keeps the texts of the others";
}

TEST_P(WindowFrame, ASecondDrawsTheClockAndNothingElse) {
    HandsetView v = Busy();
    Draw(v, PlayHeld());
    std::vector<uint32_t> before = pixels_;
    v.now_ms += 1000;
    Draw(v, PlayHeld(), kClock);
    Rect clock = TextRect("10:44:59");
    int changed_outside = 0, changed_inside = 0;
    for (int y = 0; y < h_; ++y) {
        for (int x = 0; x < w_; ++x) {
            size_t i = static_cast<size_t>(y) * w_ + x;
            if (pixels_[i] == before[i]) continue;
            (clock.Contains(x, y) ? changed_inside : changed_outside)++;
        }
    }
    EXPECT_GT(changed_inside, 0);
    EXPECT_EQ(changed_outside, 0);
}

TEST_P(WindowFrame, ScreenTextIsDrawnOnTheScreenInOrder) {
    Draw(Busy(), PlayHeld());
    const Rect &screen = L().screen;
    const char *texts[] = {"Zandelorix v0,6,1", "10:44:58",
                           "resident",          "80.wav",
                           "10:45:00",          "held back: silent mode",
                           "the clock took it"};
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

// The design's own size, the common laptops' screens, a large one.
INSTANTIATE_TEST_SUITE_P(Sizes, WindowFrame,
                         ::testing::Values(std::pair{kWindowWidth, kWindowHeight},
                                           std::pair{449, 691}, std::pair{468, 720},
                                           std::pair{1263, 1944}, std::pair{700, 800}),
                         [](const auto &info) {
                             return std::to_string(info.param.first) + "x" +
                                    std::to_string(info.param.second);
                         });

}  // namespace
}  // namespace handset
