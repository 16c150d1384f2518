// Draws the window into its own pixels: the handset's body, its screen
// with the clock and the screen's lines, the switches, and every key with
// its name and the keyboard keys that give it; held keys look pressed, the
// keys of the play and exit combinations are ringed. Fonts are Debian's
// DejaVu (fonts-dejavu-core).
//
// The layout and the fonts follow the window's size: the design is scaled
// to the pixels there are, and every text is rasterised at the size it is
// shown. A frame draws only what changed and hands only those rectangles to
// the window. Texts are kept once rendered where they do not change (the
// keys' names, the labels), and the clock is drawn from its eleven glyphs:
// nothing kept grows with the time the window is open. On X11 a part
// drawn alone goes to the server as an image of its own without waiting
// for the server to be done, so that a second costs one wake-up, not two.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "handset/keypad/keys.h"
#include "handset/view/handset_view.h"
#include "handset/window/layout.h"
#include "handset/window/screen.h"

typedef struct _TTF_Font TTF_Font;
typedef struct _XDisplay Display;
typedef struct _XGC *GC;
struct _XImage;

namespace handset {

constexpr char kFontDir[] = "/usr/share/fonts/truetype/dejavu/";

// 0xRRGGBB
namespace colors {
constexpr uint32_t kBackground = 0x1b1e23;
constexpr uint32_t kBody = 0x3a3f47;
constexpr uint32_t kBezel = 0x15171a;
constexpr uint32_t kScreen = 0x0f2a2e;
constexpr uint32_t kKey = 0x596270;
constexpr uint32_t kKeyPressed = 0xa9c7e8;
constexpr uint32_t kKeyLabel = 0xf2f4f7;
constexpr uint32_t kKeyLabelPressed = 0x15171a;
constexpr uint32_t kKeyHint = 0xb4bcc8;
constexpr uint32_t kPlayRing = 0x7ee08a;
constexpr uint32_t kExitRing = 0xff8a65;
constexpr uint32_t kSwitchOff = 0x23262b;
constexpr uint32_t kSwitchOn = 0xffc861;
constexpr uint32_t kEarpiece = 0x111214;
constexpr uint32_t kEarpieceSounding = 0x7ee08a;
constexpr uint32_t kMarked = 0xffc861;
}  // namespace colors

// Which keys are held down, for the keys drawn pressed.
using PressedKeys = std::array<bool, kKeyCount>;

class WindowRenderer {
public:
    // A renderer for `window`'s surface. nullptr, with `error` set, when a
    // font is missing or the window has no surface.
    static std::unique_ptr<WindowRenderer> Create(SDL_Window *window, std::string &error);
    ~WindowRenderer();
    WindowRenderer(const WindowRenderer &) = delete;
    WindowRenderer &operator=(const WindowRenderer &) = delete;

    // Draws the parts of `view` that changed (view_part bits; kAll, or a
    // window of another size, draws everything) and the keys whose state
    // in `pressed` changed, and shows them.
    void Draw(const HandsetView &view, const PressedKeys &pressed, unsigned parts);

    // The layout in the window's pixels, as last drawn.
    const Layout &CurrentLayout() const { return layout_; }
    // What is written where now, in the window's pixels.
    struct Text {
        std::string text;
        Rect rect;
    };
    std::vector<Text> Texts() const;
    // The screen's width in characters of its font.
    size_t ScreenColumns() const;
    // The window as shown, 0xRRGGBB row by row; its size in w and h.
    std::vector<uint32_t> Pixels(int &w, int &h) const;
    // The window as a BMP file.
    bool SaveBmp(const std::string &path, std::string &error) const;

private:
    enum class Font { Label, LabelSmall, LabelTiny, Hint, Mono, Clock, Title };
    static constexpr int kFontCount = 7;
    // The parts of the window drawn on their own, each with the texts it
    // holds.
    enum Region {
        kFrameTexts,
        kBarTexts,
        kClockTexts,
        kLineTexts,
        kSwitchTexts,
        kKeyTexts,
        kRegionCount
    };

    explicit WindowRenderer(SDL_Window *window) : window_(window) {}
    bool FollowSize(std::string &error);
    // The rectangles drawn, to the window system: all of it through SDL,
    // a part on X11 straight from the surface's pixels.
    void Show(bool all);
    void ForgetX11Image();
    bool OpenFonts(std::string &error);
    void CloseFonts();
    void ForgetTexts();

    void Fill(const Rect &rect, uint32_t rgb, int radius = 0);
    // A text rendered once and kept: for the texts of a fixed set.
    SDL_Surface *Kept(Font font, const std::string &text, uint32_t rgb);
    // Puts `surface` with its left edge at x (or its centre, when
    // centred) and its top at y, and notes it for `region`.
    Rect Put(Region region, SDL_Surface *surface, const std::string &text, int x, int y,
             bool centred = false);
    int Scaled(double units) const;

    void DrawFrame(const HandsetView &view, const PressedKeys &pressed);
    void DrawStatusBar(const HandsetView &view);
    void DrawClock(const HandsetView &view);
    SDL_Surface *FlatGlyph(char c);
    void DrawLines(const HandsetView &view);
    void DrawEarpiece(const HandsetView &view);
    void DrawSwitch(const Control &control, const char *name, bool on);
    void DrawKey(const Control &control, const HandsetView &view, bool pressed);
    Rect StatusBarRect() const;
    Rect ClockRect() const;
    Rect LinesRect() const;

    SDL_Window *window_;
    SDL_Surface *surface_ = nullptr;  // the window's, valid until it is resized
    Layout layout_;
    std::array<TTF_Font *, kFontCount> fonts_{};
    int mono_advance_ = 7;
    int clock_advance_ = 24;
    bool ttf_started_ = false;
    std::map<std::tuple<Font, uint32_t, std::string>, SDL_Surface *> kept_;
    std::array<SDL_Surface *, 11> clock_glyphs_{};  // 0 to 9 and ':'
    std::string drawn_clock_;                       // on the window now
    // The screen's lines as drawn, span by span, with their surfaces.
    struct DrawnSpan {
        ScreenSpan span;
        SDL_Surface *surface = nullptr;
    };
    std::vector<std::vector<DrawnSpan>> drawn_lines_;
    PressedKeys drawn_pressed_{};
    std::array<std::vector<Text>, kRegionCount> texts_;
    std::vector<SDL_Rect> dirty_;
    // The window on X11, where parts go straight to it; null elsewhere.
    Display *x11_display_ = nullptr;
    unsigned long x11_window_ = 0;
    GC x11_gc_ = nullptr;
    _XImage *x11_image_ = nullptr;  // over the surface's pixels
};

}  // namespace handset
