#include "handset/window/renderer.h"

#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>

#include "handset/services/clock.h"

namespace handset {

namespace {

constexpr size_t kMaxCachedTexts = 600;
constexpr int kLineHeight = 16;

SDL_Color Color(uint32_t rgb) {
    return {static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8), static_cast<Uint8>(rgb),
            255};
}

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

// The keyboard keys shown on a key: all of them where they fit, else the
// first.
std::string Hint(Key key) {
    std::string all = KeyboardKeysFor(key);
    return all == KeyName(key) ? "" : all;
}

}  // namespace

std::unique_ptr<WindowRenderer> WindowRenderer::Create(SDL_Window *window, std::string &error) {
    std::unique_ptr<WindowRenderer> r(new WindowRenderer());
    // Into the window's own pixels, not through a GL texture: no GL driver
    // and its threads for a few rectangles.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    r->renderer_ = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (r->renderer_ == nullptr) {
        error = std::string("cannot draw in the window: ") + SDL_GetError();
        return nullptr;
    }
    SDL_RenderSetLogicalSize(r->renderer_, kWindowWidth, kWindowHeight);
    if (TTF_Init() != 0) {
        error = std::string("cannot start SDL_ttf: ") + TTF_GetError();
        return nullptr;
    }
    r->ttf_started_ = true;
    const struct {
        Font font;
        const char *file;
        int size;
    } fonts[] = {
        {Font::Label, "DejaVuSans-Bold.ttf", 12},  {Font::LabelSmall, "DejaVuSans-Bold.ttf", 10},
        {Font::LabelTiny, "DejaVuSans-Bold.ttf", 9}, {Font::Hint, "DejaVuSans.ttf", 9},
        {Font::Mono, "DejaVuSansMono.ttf", 12},     {Font::Clock, "DejaVuSansMono-Bold.ttf", 40},
        {Font::Title, "DejaVuSans-Bold.ttf", 18},
    };
    for (const auto &f : fonts) {
        std::string path = std::string(kFontDir) + f.file;
        TTF_Font *font = TTF_OpenFont(path.c_str(), f.size);
        if (font == nullptr) {
            error = "cannot open the font " + path + " (Debian package fonts-dejavu-core): " +
                    TTF_GetError();
            return nullptr;
        }
        r->fonts_[f.font] = font;
    }
    int advance = 0;
    if (TTF_GlyphMetrics(r->fonts_[Font::Mono], 'M', nullptr, nullptr, nullptr, nullptr,
                         &advance) == 0 &&
        advance > 0) {
        r->mono_advance_ = advance;
    }
    return r;
}

WindowRenderer::~WindowRenderer() {
    for (auto &entry : cache_) SDL_DestroyTexture(entry.second.texture);
    for (auto &entry : fonts_) TTF_CloseFont(entry.second);
    if (ttf_started_) TTF_Quit();
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
}

size_t WindowRenderer::ScreenColumns() const {
    return static_cast<size_t>((WindowLayout().screen.w - 16) / mono_advance_);
}

void WindowRenderer::Fill(const Rect &r, uint32_t rgb, int radius) {
    SDL_Color c = Color(rgb);
    SDL_SetRenderDrawColor(renderer_, c.r, c.g, c.b, 255);
    radius = std::min({radius, r.w / 2, r.h / 2});
    // The corners row by row, then the middle.
    for (int dy = 0; dy < radius; ++dy) {
        double from_centre = radius - dy - 0.5;
        int inset = radius - static_cast<int>(std::lround(
                                 std::sqrt(radius * radius - from_centre * from_centre)));
        SDL_Rect top = {r.x + inset, r.y + dy, r.w - 2 * inset, 1};
        SDL_Rect bottom = {r.x + inset, r.y + r.h - 1 - dy, r.w - 2 * inset, 1};
        SDL_RenderFillRect(renderer_, &top);
        SDL_RenderFillRect(renderer_, &bottom);
    }
    SDL_Rect middle = {r.x, r.y + radius, r.w, r.h - 2 * radius};
    SDL_RenderFillRect(renderer_, &middle);
}

const WindowRenderer::CachedText *WindowRenderer::Render(Font font, const std::string &text,
                                                         uint32_t rgb) {
    auto key = std::make_tuple(font, rgb, text);
    auto found = cache_.find(key);
    if (found != cache_.end()) return &found->second;
    if (cache_.size() >= kMaxCachedTexts) {
        for (auto &entry : cache_) SDL_DestroyTexture(entry.second.texture);
        cache_.clear();
    }
    SDL_Surface *surface = TTF_RenderUTF8_Blended(fonts_[font], text.c_str(), Color(rgb));
    if (surface == nullptr) return nullptr;
    SDL_Texture *texture = SDL_CreateTextureFromSurface(renderer_, surface);
    CachedText cached = {texture, surface->w, surface->h};
    SDL_FreeSurface(surface);
    if (texture == nullptr) return nullptr;
    return &cache_.emplace(key, cached).first->second;
}

int WindowRenderer::TextWidth(Font font, const std::string &text) {
    int w = 0;
    TTF_SizeUTF8(fonts_[font], text.c_str(), &w, nullptr);
    return w;
}

Rect WindowRenderer::DrawText(Font font, const std::string &text, uint32_t rgb, int x, int y,
                              bool centred) {
    const CachedText *cached = text.empty() ? nullptr : Render(font, text, rgb);
    if (cached == nullptr) return {x, y, 0, 0};
    Rect where = {centred ? x - cached->w / 2 : x, y, cached->w, cached->h};
    SDL_Rect target = {where.x, where.y, where.w, where.h};
    SDL_RenderCopy(renderer_, cached->texture, nullptr, &target);
    texts_.push_back({text, where});
    return where;
}

void WindowRenderer::Draw(const WindowState &state) {
    texts_.clear();
    const Layout &layout = WindowLayout();
    Fill({0, 0, kWindowWidth, kWindowHeight}, colors::kBackground);
    Fill(layout.body, colors::kBody, 36);
    Fill(layout.earpiece, state.sounding ? colors::kEarpieceSounding : colors::kEarpiece, 4);
    DrawScreen(state);
    for (const Control &control : layout.controls) {
        switch (control.kind) {
            case Control::HandsetKey: DrawKey(control, state); break;
            case Control::SilentSwitch: DrawSwitch(control, "silent mode", state.silent); break;
            case Control::CameraSwitch: DrawSwitch(control, "camera app", state.camera); break;
        }
    }
    SDL_RenderPresent(renderer_);
}

void WindowRenderer::DrawStatusBar(const WindowState &state, const Rect &screen) {
    int y = screen.y + 6;
    DrawText(Font::LabelSmall, state.module_name, InkColor(Ink::Label), screen.x + 8, y);
    // Right to left: the volume, camera, silent.
    int x = screen.x + screen.w - 8;
    for (int level = kMaxVolume; level >= 1; --level) {
        x -= 5;
        int h = 3 + level;
        uint32_t rgb = level <= state.volume ? InkColor(Ink::Plain) : InkColor(Ink::Dim);
        Fill({x, y + 14 - h, 4, h}, rgb);
        x -= 1;
    }
    std::string volume = "VOL " + std::to_string(state.volume);
    x -= TextWidth(Font::LabelSmall, volume) + 6;
    DrawText(Font::LabelSmall, volume, InkColor(state.volume < kMaxVolume ? Ink::Warn : Ink::Plain),
             x, y);
    x -= TextWidth(Font::LabelSmall, "CAMERA") + 12;
    DrawText(Font::LabelSmall, "CAMERA", InkColor(state.camera ? Ink::Warn : Ink::Dim), x, y);
    x -= TextWidth(Font::LabelSmall, "SILENT") + 12;
    DrawText(Font::LabelSmall, "SILENT", InkColor(state.silent ? Ink::Warn : Ink::Dim), x, y);
}

void WindowRenderer::DrawScreen(const WindowState &state) {
    const Rect &screen = WindowLayout().screen;
    Fill(Grown(screen, 8), colors::kBezel, 12);
    Fill(screen, colors::kScreen, 4);
    DrawStatusBar(state, screen);
    DrawText(Font::Clock, FormatClock(state.now_ms).substr(0, 8), InkColor(Ink::Plain),
             screen.CenterX(), screen.y + 22, true);
    int y = screen.y + 74;
    for (const ScreenLine &line : ScreenLines(state, ScreenColumns())) {
        if (y + kLineHeight > screen.y + screen.h) break;
        int x = screen.x + 8;
        for (const ScreenSpan &span : line) {
            int w = static_cast<int>(span.text.size()) * mono_advance_;
            if (span.ink == Ink::Marked) Fill({x - 2, y, w + 4, kLineHeight - 1}, colors::kMarked, 3);
            if (span.text.find_first_not_of(' ') != std::string::npos) {
                DrawText(Font::Mono, span.text, InkColor(span.ink), x, y);
            }
            x += w;
        }
        y += kLineHeight;
    }
}

void WindowRenderer::DrawSwitch(const Control &control, const char *name, bool on) {
    const Rect &r = control.rect;
    Fill(r, 0x2f343b, 8);
    DrawText(Font::Label, name, colors::kKeyLabel, r.x + 12, r.y + 8);
    DrawText(Font::LabelSmall, on ? "on" : "off", on ? colors::kSwitchOn : colors::kKeyHint,
             r.x + r.w - 84, r.y + 10);
    Rect track = {r.x + r.w - 52, r.y + 6, 44, 20};
    Fill(track, on ? colors::kSwitchOn : colors::kSwitchOff, 10);
    Fill({on ? track.x + track.w - 18 : track.x + 2, track.y + 2, 16, 16}, 0xe6e9ee, 8);
}

void WindowRenderer::DrawKey(const Control &control, const WindowState &state) {
    const Rect &r = control.rect;
    Key key = control.key;
    bool pressed = state.pressed[static_cast<int>(key)];
    if (state.play_key == key) Fill(Grown(r, 3), colors::kPlayRing, 11);
    if (state.exit_key == key) Fill(Grown(r, 3), colors::kExitRing, 11);
    Fill(r, pressed ? colors::kKeyPressed : colors::kKey, 8);

    std::string label = KeyName(key);
    Font font = Font::Label;
    if (label.size() == 1) {
        font = Font::Title;
    } else if (TextWidth(Font::Label, label) > r.w - 8) {
        font = TextWidth(Font::LabelSmall, label) > r.w - 8 ? Font::LabelTiny : Font::LabelSmall;
    }
    std::string hint = Hint(key);
    if (!hint.empty() && TextWidth(Font::Hint, hint) > r.w - 8) hint = hint.substr(0, hint.find(" or "));
    int label_h = TTF_FontHeight(fonts_[font]);
    int hint_h = hint.empty() ? 0 : TTF_FontHeight(fonts_[Font::Hint]);
    int top = r.CenterY() - (label_h + hint_h) / 2;
    DrawText(font, label, pressed ? colors::kKeyLabelPressed : colors::kKeyLabel, r.CenterX(), top,
             true);
    if (!hint.empty()) {
        DrawText(Font::Hint, hint, pressed ? colors::kKeyLabelPressed : colors::kKeyHint,
                 r.CenterX(), top + label_h, true);
    }
}

std::vector<uint32_t> WindowRenderer::Pixels(int &w, int &h) const {
    w = h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
    if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                             w * 4) != 0) {
        w = h = 0;
        return {};
    }
    for (uint32_t &p : pixels) p &= 0xffffff;
    return pixels;
}

bool WindowRenderer::SaveBmp(const std::string &path, std::string &error) const {
    int w, h;
    std::vector<uint32_t> pixels = Pixels(w, h);
    SDL_Surface *surface = pixels.empty() ? nullptr
                                          : SDL_CreateRGBSurfaceWithFormatFrom(
                                                pixels.data(), w, h, 32, w * 4,
                                                SDL_PIXELFORMAT_RGB888);
    bool saved = surface != nullptr && SDL_SaveBMP(surface, path.c_str()) == 0;
    if (!saved) error = SDL_GetError();
    if (surface != nullptr) SDL_FreeSurface(surface);
    return saved;
}

}  // namespace handset
