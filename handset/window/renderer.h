// Draws the window: the handset's body, its screen with the clock and the
// screen's lines, the switches, and every key with its name and the
// keyboard keys that give it; held keys look pressed, the keys of the
// play and exit combinations are ringed. Fonts are Debian's DejaVu
// (fonts-dejavu-core).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "handset/window/layout.h"
#include "handset/window/screen.h"

typedef struct _TTF_Font TTF_Font;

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

class WindowRenderer {
public:
    // A renderer for `window`, kWindowWidth by kWindowHeight logical pixels
    // whatever its size. nullptr, with `error` set, when a font is missing
    // or SDL cannot draw.
    static std::unique_ptr<WindowRenderer> Create(SDL_Window *window, std::string &error);
    ~WindowRenderer();
    WindowRenderer(const WindowRenderer &) = delete;
    WindowRenderer &operator=(const WindowRenderer &) = delete;

    // Draws a frame of `state` and shows it.
    void Draw(const WindowState &state);

    // What the last frame wrote where, in logical pixels.
    struct Text {
        std::string text;
        Rect rect;
    };
    const std::vector<Text> &Texts() const { return texts_; }
    // The screen's width in characters of its font.
    size_t ScreenColumns() const;
    // The last frame as shown, 0xRRGGBB row by row; its size in w and h.
    std::vector<uint32_t> Pixels(int &w, int &h) const;
    // The last frame as a BMP file.
    bool SaveBmp(const std::string &path, std::string &error) const;

private:
    enum class Font { Label, LabelSmall, LabelTiny, Hint, Mono, Clock, Title };
    struct CachedText {
        SDL_Texture *texture;
        int w, h;
    };

    WindowRenderer() = default;
    void Fill(const Rect &rect, uint32_t rgb, int radius = 0);
    void Ring(const Rect &rect, uint32_t rgb, int radius, int width);
    // Draws `text` with its left edge at x (or its centre, when centred)
    // and its top at y; returns where.
    Rect DrawText(Font font, const std::string &text, uint32_t rgb, int x, int y,
                  bool centred = false);
    // The width `text` takes in `font`.
    int TextWidth(Font font, const std::string &text);
    const CachedText *Render(Font font, const std::string &text, uint32_t rgb);
    void DrawScreen(const WindowState &state);
    void DrawStatusBar(const WindowState &state, const Rect &screen);
    void DrawSwitch(const Control &control, const char *name, bool on);
    void DrawKey(const Control &control, const WindowState &state);

    SDL_Renderer *renderer_ = nullptr;
    std::map<Font, TTF_Font *> fonts_;
    std::map<std::tuple<Font, uint32_t, std::string>, CachedText> cache_;
    std::vector<Text> texts_;
    int mono_advance_ = 7;
    bool ttf_started_ = false;
};

}  // namespace handset
