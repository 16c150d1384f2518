/*
 * Paints a handset view into an SDL window's surface, in full or part by part, and sends the
 * painted rectangles to the window system. Draw first lets FollowSize match surface, layout and
 * fonts to the window, then runs the part painters. They share three records: dirty_ collects the
 * rectangles Show sends, texts_ holds what is written in each region, and the drawn_ members
 * remember what is on the surface so that unchanged work is skipped. Rendered texts depend on the
 * font sizes, so they are dropped whenever the scale changes.
 */
#include "handset/window/renderer.h"

#include <SDL_syswm.h>
#include <SDL_ttf.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "handset/services/clock.h"

namespace handset {

namespace {

constexpr double kLineHeight = 16;  // of the screen's lines, in the design's units
// A character's position here is its index in clock_glyphs_, so the two must have the same length,
// eleven.
constexpr char kClockGlyphs[] = "0123456789:";

// The fonts in the design's sizes, in the order of WindowRenderer::Font.
const struct {
    const char *file;
    double size;
} kFonts[] = {
    {"DejaVuSans-Bold.ttf", 12}, {"DejaVuSans-Bold.ttf", 10}, {"DejaVuSans-Bold.ttf", 9},
    {"DejaVuSans.ttf", 9},       {"DejaVuSansMono.ttf", 12},  {"DejaVuSansMono-Bold.ttf", 40},
    {"DejaVuSans-Bold.ttf", 18},
};

// Each cast keeps the low byte of the shifted value: 0xffc861 gives 255, 200, 97. Alpha is fully
// opaque.
SDL_Color Color(uint32_t rgb) {
    return {static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8), static_cast<Uint8>(rgb),
            255};
}

// Marked is dark because DrawLines puts it on a bright ground. The return after the switch serves
// a value outside the enumerators.
uint32_t InkColor(Ink ink) {
    switch (ink) {
        case Ink::Plain: return 0xd8f3f0;
        case Ink::Label: return 0x7fb8b3;
        case Ink::Dim: return 0x5e8582;
        case Ink::Good: return 0x7ee08a;
        case Ink::Warn: return 0xffc861;
        case Ink::Marked: return 0x15171a;
    }
    return 0xd8f3f0;
}

Rect Grown(const Rect &r, int by) { return {r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by}; }

SDL_Rect Sdl(const Rect &r) { return {r.x, r.y, r.w, r.h}; }

// The keyboard keys shown on a key, unless they are its name.
std::string Hint(Key key) {
    // An empty result makes DrawKey leave out the second line and centre the name alone.
    std::string all = KeyboardKeysFor(key);
    return all == KeyName(key) ? "" : all;
}

}  // namespace

// The renderer exists before anything can fail, so each early return destroys it and the
// destructor gives back whatever was already obtained.
std::unique_ptr<WindowRenderer> WindowRenderer::Create(SDL_Window *window, std::string &error) {
    std::unique_ptr<WindowRenderer> r(new WindowRenderer(window));
    if (TTF_Init() != 0) {
        error = std::string("cannot start SDL_ttf: ") + TTF_GetError();
        return nullptr;
    }
    // Set as soon as TTF_Init succeeds, so that the destructor calls TTF_Quit also when FollowSize
    // fails next.
    r->ttf_started_ = true;
    if (!r->FollowSize(error)) return nullptr;
    SDL_SysWMinfo info;
    // SDL reads the version from the struct to learn its layout, so it must be filled in before
    // the query.
    SDL_VERSION(&info.version);
    // On any other window system x11_gc_ stays null, and Show then goes through SDL alone.
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
        r->x11_display_ = info.info.x11.display;
        r->x11_window_ = info.info.x11.window;
        r->x11_gc_ = XCreateGC(r->x11_display_, r->x11_window_, 0, nullptr);
    }
    return r;
}

// XFreeGC needs the display connection, which belongs to SDL: the renderer must be destroyed
// before SDL's video is shut down. The fonts must be closed before TTF_Quit. The window and its
// surface are not freed here.
WindowRenderer::~WindowRenderer() {
    ForgetX11Image();
    if (x11_gc_ != nullptr) XFreeGC(x11_display_, x11_gc_);
    ForgetTexts();
    CloseFonts();
    if (ttf_started_) TTF_Quit();
}

// Frees every rendered text: kept ones, clock glyphs and line spans. SDL_FreeSurface accepts null,
// so slots never filled need no test.
void WindowRenderer::ForgetTexts() {
    for (auto &entry : kept_) SDL_FreeSurface(entry.second);
    kept_.clear();
    // Taken by reference so that the slot itself becomes null, which tells DrawClock to render
    // that glyph again.
    for (SDL_Surface *&glyph : clock_glyphs_) {
        SDL_FreeSurface(glyph);
        glyph = nullptr;
    }
    for (auto &line : drawn_lines_) {
        for (DrawnSpan &span : line) SDL_FreeSurface(span.surface);
    }
    drawn_lines_.clear();
}

void WindowRenderer::CloseFonts() {
    for (TTF_Font *&font : fonts_) {
        if (font != nullptr) TTF_CloseFont(font);
        font = nullptr;
    }
}

// The fonts at the sizes the window's scale asks for, in whole pixels.
bool WindowRenderer::OpenFonts(std::string &error) {
    CloseFonts();
    for (int i = 0; i < kFontCount; ++i) {
        std::string path = std::string(kFontDir) + kFonts[i].file;
        // Rounded to whole pixels and never below 6: at scale 1.5 a size of 12 gives 18, at scale
        // 0.5 a size of 9 gives 4.5, rounded to 5 and raised to 6.
        int size = std::max(6, static_cast<int>(std::lround(kFonts[i].size * layout_.scale)));
        fonts_[i] = TTF_OpenFont(path.c_str(), size);
        if (fonts_[i] == nullptr) {
            error = "cannot open the font " + path +
                    " (Debian package fonts-dejavu-core): " + TTF_GetError();
            return false;
        }
    }
    // The width of '0' stands for every character, which holds because both fonts measured are
    // monospaced. A zero advance is refused because ScreenColumns divides by it.
    auto advance = [this](Font font, int fallback) {
        int a = 0;
        TTF_Font *f = fonts_[static_cast<int>(font)];
        return TTF_GlyphMetrics(f, '0', nullptr, nullptr, nullptr, nullptr, &a) == 0 && a > 0
                   ? a
                   : fallback;
    };
    mono_advance_ = advance(Font::Mono, Scaled(7));
    clock_advance_ = advance(Font::Clock, Scaled(24));
    return true;
}

// The window's surface, and for a new size the layout and the fonts.
bool WindowRenderer::FollowSize(std::string &error) {
    // Asked for on every Draw, because a resize invalidates the surface handed out before.
    SDL_Surface *surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) {
        error = std::string("cannot draw in the window: ") + SDL_GetError();
        return false;
    }
    bool resized = surface->w != layout_.window.w || surface->h != layout_.window.h;
    // The X11 image points into the old surface's pixels, so it has to go before the new surface
    // is used.
    if (surface != surface_ || resized) ForgetX11Image();
    surface_ = surface;
    if (!resized && fonts_[0] != nullptr) return true;
    double scale = layout_.scale;
    layout_ = LayoutFor(surface->w, surface->h);
    // A window can change shape without changing scale: 520 by 800 widened to 700 by 800 still
    // fits the design at scale 1. The fonts and all rendered texts then remain valid.
    if (fonts_[0] != nullptr && layout_.scale == scale) return true;
    // The key of kept_ holds font, colour and text but no size, so surfaces of the old size would
    // otherwise be found and drawn.
    ForgetTexts();
    return OpenFonts(error);
}

// Halves round away from zero: at scale 1.5, 5 units are 7.5 and become 8 pixels.
int WindowRenderer::Scaled(double units) const {
    return static_cast<int>(std::lround(units * layout_.scale));
}

// The 16 units are a margin of 8 on each side, the left one being where DrawLines starts. A screen
// 400 pixels wide at scale 1 with an advance of 7 gives 384 / 7 = 54 columns. The result is at
// least 1.
size_t WindowRenderer::ScreenColumns() const {
    return static_cast<size_t>(std::max(1, (layout_.screen.w - Scaled(16)) / mono_advance_));
}

void WindowRenderer::Fill(const Rect &r, uint32_t rgb, int radius) {
    Uint32 color = SDL_MapRGB(surface_->format, static_cast<Uint8>(rgb >> 16),
                              static_cast<Uint8>(rgb >> 8), static_cast<Uint8>(rgb));
    // Limited to half the shorter side, so that the corner rows from above and below do not cross.
    // A radius of half the height gives fully round ends.
    radius = std::min({radius, r.w / 2, r.h / 2});
    // The corners row by row, then the middle.
    for (int dy = 0; dy < radius; ++dy) {
        // Measured from the middle of the pixel row. With radius 8 the first row has 7.5, a half
        // chord of 2.78 rounded to 3, and so an inset of 5; the last corner row has 0.5 and an
        // inset of 0.
        double from_centre = radius - dy - 0.5;
        int inset =
            radius -
            static_cast<int>(std::lround(std::sqrt(radius * radius - from_centre * from_centre)));
        SDL_Rect top = {r.x + inset, r.y + dy, r.w - 2 * inset, 1};
        SDL_Rect bottom = {r.x + inset, r.y + r.h - 1 - dy, r.w - 2 * inset, 1};
        SDL_FillRect(surface_, &top, color);
        SDL_FillRect(surface_, &bottom, color);
    }
    // With radius 0 the loop above does nothing and this is the whole rectangle.
    SDL_Rect middle = {r.x, r.y + radius, r.w, r.h - 2 * radius};
    SDL_FillRect(surface_, &middle, color);
}

// The surface stays owned by kept_ and lives until ForgetTexts, so callers must not free it. Each
// new combination of font, colour and text adds an entry. A failed rendering is not stored and is
// tried again at the next call.
SDL_Surface *WindowRenderer::Kept(Font font, const std::string &text, uint32_t rgb) {
    auto key = std::make_tuple(font, rgb, text);
    auto found = kept_.find(key);
    if (found != kept_.end()) return found->second;
    SDL_Surface *surface =
        TTF_RenderUTF8_Blended(fonts_[static_cast<int>(font)], text.c_str(), Color(rgb));
    if (surface != nullptr) kept_.emplace(key, surface);
    return surface;
}

Rect WindowRenderer::Put(Region region, SDL_Surface *surface, const std::string &text, int x, int y,
                         bool centred) {
    // A text that could not be rendered is neither drawn nor noted, so callers may pass null.
    if (surface == nullptr) return {x, y, 0, 0};
    Rect where = {centred ? x - surface->w / 2 : x, y, surface->w, surface->h};
    // SDL_BlitSurface overwrites its target rectangle with the clipped one; the copy keeps the
    // full rectangle for texts_.
    SDL_Rect target = Sdl(where);
    SDL_BlitSurface(surface, nullptr, surface_, &target);
    texts_[region].push_back({text, where});
    return where;
}

void WindowRenderer::Draw(const HandsetView &view, const PressedKeys &pressed, unsigned parts) {
    std::string error;
    // Copied before FollowSize, which may replace layout_; the comparison below detects a new size
    // by it.
    Rect before = layout_.window;
    if (!FollowSize(error)) return;
    dirty_.clear();
    // The combinations ring their keys: a new configuration draws it all.
    if ((parts & view_part::kAll) == view_part::kAll || (parts & view_part::kConfiguration) != 0 ||
        layout_.window.w != before.w || layout_.window.h != before.h) {
        DrawFrame(view, pressed);
        dirty_.push_back(Sdl(layout_.window));
    } else {
        using namespace view_part;
        if ((parts & (kModes | kVolume)) != 0) DrawStatusBar(view);
        if ((parts & kClock) != 0) DrawClock(view);
        if ((parts & (kModule | kSpeech | kNext | kKeys | kAudio)) != 0) DrawLines(view);
        if ((parts & kSpeech) != 0) DrawEarpiece(view);
        if ((parts & kModes) != 0) {
            // Putting the texts again appends to the list, so without this Texts would report the
            // switches twice.
            texts_[kSwitchTexts].clear();
            const std::vector<Control> &controls = layout_.controls;
            // Relies on the order of controls: the keys first, at the index of their Key, then the
            // silent switch and the camera switch.
            DrawSwitch(controls[kKeyCount], "silent mode", view.silent.on);
            DrawSwitch(controls[kKeyCount + 1], "camera app", view.camera.on);
        }
        for (int i = 0; i < kKeyCount; ++i) {
            if (pressed[i] == drawn_pressed_[i]) continue;
            // The key's texts are noted anew with the others'.
            auto &keys = texts_[kKeyTexts];
            const Rect &r = layout_.controls[i].rect;
            // A Text does not say which key it belongs to, so its place decides: whatever overlaps
            // the key's rectangle is dropped before DrawKey notes it again.
            keys.erase(std::remove_if(keys.begin(), keys.end(),
                                      [&r](const Text &t) { return t.rect.Overlaps(r); }),
                       keys.end());
            DrawKey(layout_.controls[i], view, pressed[i]);
        }
    }
    // Reached only when the frame was drawn, so a key that changed during a failed frame still
    // differs at the next Draw.
    drawn_pressed_ = pressed;
    Show(dirty_.size() == 1 && dirty_[0].w == layout_.window.w && dirty_[0].h == layout_.window.h);
}

void WindowRenderer::ForgetX11Image() {
    if (x11_image_ == nullptr) return;
    x11_image_->data = nullptr;  // the surface's, not the image's to free
    XDestroyImage(x11_image_);
    x11_image_ = nullptr;
}

// SDL waits for the X server after every update (XSync) to reuse its
// shared memory: a second wake-up a second for the clock alone. A part
// sent as a plain image is the server's once sent, and needs no wait.
void WindowRenderer::Show(bool all) {
    if (dirty_.empty()) return;
    // The image is made on first need and reused until ForgetX11Image. It is described to X with
    // 32-bit units, hence the demand for four bytes per pixel; if a condition fails, the SDL way
    // below is taken.
    if (x11_gc_ != nullptr && x11_image_ == nullptr && surface_->format->BytesPerPixel == 4) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(x11_display_, x11_window_, &attributes) != 0 &&
            attributes.depth >= 24) {
            // The image copies nothing: it refers to the surface's own pixels, so later drawing
            // shows in it without making it anew.
            x11_image_ = XCreateImage(x11_display_, attributes.visual,
                                      static_cast<unsigned>(attributes.depth), ZPixmap, 0,
                                      static_cast<char *>(surface_->pixels),
                                      static_cast<unsigned>(surface_->w),
                                      static_cast<unsigned>(surface_->h), 32, surface_->pitch);
        }
    }
    if (all || x11_image_ == nullptr) {
        SDL_UpdateWindowSurfaceRects(window_, dirty_.data(), static_cast<int>(dirty_.size()));
        return;
    }
    for (const SDL_Rect &r : dirty_) {
        SDL_Rect clipped;
        SDL_Rect whole = {0, 0, surface_->w, surface_->h};
        // Only what lies within the surface has pixels to send; a rectangle wholly outside is
        // skipped.
        if (!SDL_IntersectRect(&r, &whole, &clipped)) continue;
        // Source and destination positions are the same because the image spans the whole window.
        XPutImage(x11_display_, x11_window_, x11_gc_, x11_image_, clipped.x, clipped.y, clipped.x,
                  clipped.y, static_cast<unsigned>(clipped.w), static_cast<unsigned>(clipped.h));
    }
    // Sends the buffered requests without waiting for an answer, unlike XSync.
    XFlush(x11_display_);
}

void WindowRenderer::DrawFrame(const HandsetView &view, const PressedKeys &pressed) {
    for (auto &texts : texts_) texts.clear();
    // The fills below wipe the clock. Without this DrawClock would find its text unchanged within
    // the same second and leave the place empty.
    drawn_clock_.clear();
    // Painted from back to front, each fill covering part of the one before; the keys come after
    // the body because their rings are filled with its colour.
    Fill(layout_.window, colors::kBackground);
    Fill(layout_.body, colors::kBody, Scaled(36));
    Fill(Grown(layout_.screen, Scaled(8)), colors::kBezel, Scaled(12));
    Fill(layout_.screen, colors::kScreen, Scaled(4));
    DrawEarpiece(view);
    DrawStatusBar(view);
    DrawClock(view);
    DrawLines(view);
    for (const Control &control : layout_.controls) {
        switch (control.kind) {
            case Control::HandsetKey:
                DrawKey(control, view, pressed[static_cast<int>(control.key)]);
                break;
            case Control::SilentSwitch: DrawSwitch(control, "silent mode", view.silent.on); break;
            case Control::CameraSwitch: DrawSwitch(control, "camera app", view.camera.on); break;
        }
    }
}

void WindowRenderer::DrawEarpiece(const HandsetView &view) {
    Fill(layout_.earpiece, view.sounding ? colors::kEarpieceSounding : colors::kEarpiece,
         Scaled(4));
    dirty_.push_back(Sdl(layout_.earpiece));
}

// In the design's units the bar spans 4 to 22 from the screen's top, the clock begins at 22 and
// the lines at 74.
Rect WindowRenderer::StatusBarRect() const {
    const Rect &screen = layout_.screen;
    return {screen.x + Scaled(4), screen.y + Scaled(4), screen.w - Scaled(8), Scaled(18)};
}

Rect WindowRenderer::ClockRect() const {
    const Rect &screen = layout_.screen;
    return {screen.x + Scaled(4), screen.y + Scaled(22), screen.w - Scaled(8),
            TTF_FontHeight(fonts_[static_cast<int>(Font::Clock)])};
}

// Takes the height left over: a screen 330 pixels high at scale 1 leaves 330 - 74 - 4 = 252, room
// for 15 lines of 16.
Rect WindowRenderer::LinesRect() const {
    const Rect &screen = layout_.screen;
    int top = screen.y + Scaled(74);
    return {screen.x + Scaled(4), top, screen.w - Scaled(8), screen.y + screen.h - Scaled(4) - top};
}

void WindowRenderer::DrawStatusBar(const HandsetView &view) {
    Rect bar = StatusBarRect();
    // Wiped first, so that a shorter module name or volume leaves no remains of the longer one.
    Fill(bar, colors::kScreen);
    dirty_.push_back(Sdl(bar));
    texts_[kBarTexts].clear();
    const Rect &screen = layout_.screen;
    int y = screen.y + Scaled(6);
    Put(kBarTexts, Kept(Font::LabelSmall, view.module_name, InkColor(Ink::Label)), view.module_name,
        screen.x + Scaled(8), y);
    // Right to left: the volume, camera, silent.
    int x = screen.x + screen.w - Scaled(8);
    for (int level = kMaxVolume; level >= 1; --level) {
        x -= Scaled(5);
        int h = Scaled(3 + level);
        uint32_t rgb = level <= view.volume ? InkColor(Ink::Plain) : InkColor(Ink::Dim);
        Fill({x, y + Scaled(14) - h, std::max(1, Scaled(4)), h}, rgb);
        x -= Scaled(1);
    }
    auto right_to_left = [&](const std::string &text, Ink ink, int gap) {
        SDL_Surface *surface = Kept(Font::LabelSmall, text, InkColor(ink));
        // At x = 300 a text 40 pixels wide with a gap of 6 starts at 254, and the next one is
        // placed to the left of that.
        x -= (surface != nullptr ? surface->w : 0) + Scaled(gap);
        Put(kBarTexts, surface, text, x, y);
    };
    right_to_left("VOL " + std::to_string(view.volume),
                  view.volume < kMaxVolume ? Ink::Warn : Ink::Plain, 6);
    right_to_left("CAMERA", view.camera.on ? Ink::Warn : Ink::Dim, 12);
    right_to_left("SILENT", view.silent.on ? Ink::Warn : Ink::Dim, 12);
}

// A glyph of the clock laid on the screen's colour once, in the window's
// own format: putting it is a copy, with nothing to blend.
SDL_Surface *WindowRenderer::FlatGlyph(char c) {
    // SDL_ttf takes a terminated string, not a single character.
    char one[2] = {c, '\0'};
    SDL_Surface *inked = TTF_RenderUTF8_Blended(fonts_[static_cast<int>(Font::Clock)], one,
                                                Color(InkColor(Ink::Plain)));
    if (inked == nullptr) return nullptr;
    SDL_Surface *flat =
        SDL_CreateRGBSurfaceWithFormat(0, inked->w, inked->h, surface_->format->BitsPerPixel,
                                       surface_->format->format);
    if (flat != nullptr) {
        SDL_Color screen = Color(colors::kScreen);
        SDL_FillRect(flat, nullptr, SDL_MapRGB(flat->format, screen.r, screen.g, screen.b));
        // The rendered glyph carries alpha, so this blit blends its edges with the screen's
        // colour, once and for all. The caller owns the result; DrawClock stores it in
        // clock_glyphs_, from where ForgetTexts frees it.
        SDL_BlitSurface(inked, nullptr, flat, nullptr);
    }
    SDL_FreeSurface(inked);
    return flat;
}

// Glyph by glyph, from the eleven the clock shows, in the middle; after
// the first time only the glyphs that changed.
void WindowRenderer::DrawClock(const HandsetView &view) {
    Rect area = ClockRect();
    std::string text = ClockSeconds(view.now_ms);
    int width = static_cast<int>(text.size()) * clock_advance_;
    int left = layout_.screen.CenterX() - width / 2;
    size_t first = 0;
    // Compared only at equal length, since another length shifts the centred text and moves every
    // glyph. Going from 12:34:56 to 12:34:57 leaves first at 7 and repaints one cell; from
    // 12:34:59 to 12:35:00 it is 4 and four cells are repainted, including any unchanged ones
    // after the first difference.
    if (drawn_clock_.size() == text.size()) {
        while (first < text.size() && drawn_clock_[first] == text[first]) ++first;
        if (first == text.size()) return;
    }
    Rect changed = first == 0
                       ? area
                       : Rect{left + static_cast<int>(first) * clock_advance_, area.y,
                              static_cast<int>(text.size() - first) * clock_advance_, area.h};
    Fill(changed, colors::kScreen);
    dirty_.push_back(Sdl(changed));
    for (size_t i = first; i < text.size(); ++i) {
        const char *at = std::strchr(kClockGlyphs, text[i]);
        // strchr also finds the terminator, whose index would lie past the glyphs. A character
        // outside the eleven leaves its cell blank.
        if (at == nullptr || *at == '\0') continue;
        // A reference into the array, so that the glyph rendered on the next line is kept for
        // later seconds.
        SDL_Surface *&glyph = clock_glyphs_[static_cast<size_t>(at - kClockGlyphs)];
        if (glyph == nullptr) glyph = FlatGlyph(text[i]);
        if (glyph == nullptr) continue;
        SDL_Rect target = {left + static_cast<int>(i) * clock_advance_, area.y, glyph->w, glyph->h};
        SDL_BlitSurface(glyph, nullptr, surface_, &target);
    }
    drawn_clock_ = text;
    texts_[kClockTexts].assign(1, {text, {left, area.y, width, area.h}});
}

// A span's surface is kept while the same text in the same ink stands at
// that place of the screen.
void WindowRenderer::DrawLines(const HandsetView &view) {
    Rect area = LinesRect();
    Fill(area, colors::kScreen);
    dirty_.push_back(Sdl(area));
    texts_[kLineTexts].clear();
    std::vector<ScreenLine> lines = ScreenLines(view, ScreenColumns());
    int line_height = Scaled(kLineHeight);
    size_t fitting = static_cast<size_t>(std::max(0, area.h / line_height));
    lines.resize(std::min(lines.size(), fitting));
    // DrawnSpan does not free its surface, so those of lines that are no longer there must be
    // freed before the vector shrinks. Lines added by the resize start without spans.
    for (size_t i = lines.size(); i < drawn_lines_.size(); ++i) {
        for (DrawnSpan &span : drawn_lines_[i]) SDL_FreeSurface(span.surface);
    }
    drawn_lines_.resize(lines.size());
    int y = area.y;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<DrawnSpan> &drawn = drawn_lines_[i];
        // The same for a line that now has fewer spans; new slots start with a null surface and
        // are rendered below.
        for (size_t j = lines[i].size(); j < drawn.size(); ++j) SDL_FreeSurface(drawn[j].surface);
        drawn.resize(lines[i].size());
        int x = layout_.screen.x + Scaled(8);
        for (size_t j = 0; j < lines[i].size(); ++j) {
            const ScreenSpan &span = lines[i][j];
            // Counted in characters, not taken from a surface, so the columns line up even for
            // blank spans that have none.
            int w = static_cast<int>(CharacterCount(span.text)) * mono_advance_;
            if (span.ink == Ink::Marked) {
                // Drawn before the text, which lies on it. It reaches 2 units beyond the text on
                // both sides and stops one pixel short of the line height, which parts marked
                // lines that follow each other.
                Fill({x - Scaled(2), y, w + Scaled(4), line_height - 1}, colors::kMarked,
                     Scaled(3));
            }
            // A span of spaces only moves x: nothing is rendered, and nothing is noted for Texts.
            if (span.text.find_first_not_of(' ') != std::string::npos) {
                DrawnSpan &kept = drawn[j];
                // Span and surface are replaced together, so the stored span tells what the
                // surface shows. A null surface, whether new or from a failed rendering, is
                // rendered again.
                if (kept.surface == nullptr || !(kept.span == span)) {
                    SDL_FreeSurface(kept.surface);
                    kept.span = span;
                    kept.surface =
                        TTF_RenderUTF8_Blended(fonts_[static_cast<int>(Font::Mono)],
                                               span.text.c_str(), Color(InkColor(span.ink)));
                }
                Put(kLineTexts, kept.surface, span.text, x, y);
            }
            x += w;
        }
        y += line_height;
    }
}

void WindowRenderer::DrawSwitch(const Control &control, const char *name, bool on) {
    const Rect &r = control.rect;
    Fill(r, 0x2f343b, Scaled(8));
    Put(kSwitchTexts, Kept(Font::Label, name, colors::kKeyLabel), name, r.x + Scaled(12),
        r.y + Scaled(8));
    const char *state = on ? "on" : "off";
    Put(kSwitchTexts, Kept(Font::LabelSmall, state, on ? colors::kSwitchOn : colors::kKeyHint),
        state, r.x + r.w - Scaled(84), r.y + Scaled(10));
    Rect track = {r.x + r.w - Scaled(52), r.y + Scaled(6), Scaled(44), Scaled(20)};
    Fill(track, on ? colors::kSwitchOn : colors::kSwitchOff, Scaled(10));
    int knob = Scaled(16);
    // At scale 1 the knob of 16 sits 2 from the track's left when off, and at 44 - 2 - 16 = 26
    // when on. A radius of half its size makes it a circle.
    Fill({on ? track.x + track.w - Scaled(2) - knob : track.x + Scaled(2), track.y + Scaled(2),
          knob, knob},
         0xe6e9ee, knob / 2);
    dirty_.push_back(Sdl(r));
}

void WindowRenderer::DrawKey(const Control &control, const HandsetView &view, bool pressed) {
    const Rect &r = control.rect;
    Key key = control.key;
    // An empty optional equals no Key, so a code without a key rings nothing.
    std::optional<Key> play = KeyOfCode(view.play_key), exit = KeyOfCode(view.exit_key);
    Rect ring = Grown(r, Scaled(3));
    // Clears the margin of 3 units around the key, so a ring from an earlier configuration
    // disappears. When both combinations use the same key, the exit ring covers the play ring.
    Fill(ring, colors::kBody);
    if (play == key) Fill(ring, colors::kPlayRing, Scaled(11));
    if (exit == key) Fill(ring, colors::kExitRing, Scaled(11));
    Fill(r, pressed ? colors::kKeyPressed : colors::kKey, Scaled(8));
    // The ring's rectangle, not the key's, because the margin was repainted too.
    dirty_.push_back(Sdl(ring));

    uint32_t ink = pressed ? colors::kKeyLabelPressed : colors::kKeyLabel;
    std::string label = KeyName(key);
    int room = r.w - Scaled(8);
    SDL_Surface *name = Kept(label.size() == 1 ? Font::Title : Font::Label, label, ink);
    // Tries smaller fonts until the name fits. If even the smallest is too wide, it is used all
    // the same.
    for (Font smaller : {Font::LabelSmall, Font::LabelTiny}) {
        if (name == nullptr || name->w <= room) break;
        name = Kept(smaller, label, ink);
    }
    std::string hint = Hint(key);
    uint32_t hint_ink = pressed ? colors::kKeyLabelPressed : colors::kKeyHint;
    SDL_Surface *under = hint.empty() ? nullptr : Kept(Font::Hint, hint, hint_ink);
    if (under != nullptr && under->w > room) {
        // Keeps only the first of several keyboard keys: "A or B" becomes "A". Without " or " find
        // returns npos, and substr keeps the whole hint.
        hint = hint.substr(0, hint.find(" or "));
        under = Kept(Font::Hint, hint, hint_ink);
    }
    int label_h = name != nullptr ? name->h : 0;
    int hint_h = under != nullptr ? under->h : 0;
    // Centres name and hint as one block: heights 14 and 11 around a centre of 100 give a top of
    // 100 - 12 = 88 and the hint at 102.
    int top = r.CenterY() - (label_h + hint_h) / 2;
    Put(kKeyTexts, name, label, r.CenterX(), top, true);
    if (under != nullptr) Put(kKeyTexts, under, hint, r.CenterX(), top + label_h, true);
}

std::vector<WindowRenderer::Text> WindowRenderer::Texts() const {
    std::vector<Text> all;
    // Copied in the order of Region, so the result follows the parts of the window, not the order
    // in which they were drawn.
    for (const auto &texts : texts_) all.insert(all.end(), texts.begin(), texts.end());
    return all;
}

std::vector<uint32_t> WindowRenderer::Pixels(int &w, int &h) const {
    w = h = 0;
    // The pixels may only be read while the surface is locked. Without a surface or a lock the
    // result is empty and w and h stay 0.
    if (surface_ == nullptr || SDL_LockSurface(surface_) != 0) return {};
    w = surface_->w;
    h = surface_->h;
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
    const SDL_PixelFormat *format = surface_->format;
    for (int y = 0; y < h; ++y) {
        // Rows are pitch bytes apart, which can be more than the width times the bytes per pixel.
        const Uint8 *row = static_cast<const Uint8 *>(surface_->pixels) + y * surface_->pitch;
        for (int x = 0; x < w; ++x) {
            Uint32 value = 0;
            // Copied bytewise because a pixel can have fewer than four bytes; the bytes of value
            // not covered stay zero.
            std::memcpy(&value, row + x * format->BytesPerPixel, format->BytesPerPixel);
            Uint8 red, green, blue;
            SDL_GetRGB(value, format, &red, &green, &blue);
            pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                (uint32_t{red} << 16) | (uint32_t{green} << 8) | blue;
        }
    }
    SDL_UnlockSurface(surface_);
    return pixels;
}

bool WindowRenderer::SaveBmp(const std::string &path, std::string &error) const {
    if (surface_ != nullptr && SDL_SaveBMP(surface_, path.c_str()) == 0) return true;
    error = SDL_GetError();
    return false;
}

}  // namespace handset
