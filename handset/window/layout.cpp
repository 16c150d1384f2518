/*
 * Works out where the screen, the keys and the switches lie, first in the design's own
 * coordinates, then for a given window size. MakeLayout fills the rectangles from the tables and
 * lists the controls; WindowLayout keeps that one result, LayoutFor scales a copy into the middle
 * of the window, and ControlAt finds what lies under a point. The keys' controls must stay in the
 * order of Key's values, since KeyRect uses the key as an index.
 */
#include "handset/window/layout.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace handset {

namespace {

constexpr int kLeft = 36;    // the screen's and the keys' left edge
constexpr int kWidth = 448;  // and their width
constexpr int kGap = 8;
constexpr int kGridGap = 9;

// Rectangles for `n` keys side by side across the screen's width.
std::vector<Rect> Row(int n, int y, int h) {
    std::vector<Rect> rects;
    // Four keys are (448 - 24) / 4 = 106 wide, at 36, 150, 264 and 378; the last ends at 484, the
    // screen's right edge.
    int w = (kWidth - (n - 1) * kGap) / n;
    for (int i = 0; i < n; ++i) rects.push_back({kLeft + i * (w + kGap), y, w, h});
    return rects;
}

// The keypad: two grids of three columns side by side.
constexpr Key kKeypad[4][6] = {
    {Key::LeftSoft, Key::Up, Key::RightSoft, Key::Digit1, Key::Digit2, Key::Digit3},
    {Key::Left, Key::Enter, Key::Right, Key::Digit4, Key::Digit5, Key::Digit6},
    {Key::Esc, Key::Down, Key::Del, Key::Digit7, Key::Digit8, Key::Digit9},
    {Key::Task, Key::Play, Key::Play, Key::Star, Key::Digit0, Key::Diez},
};
constexpr Key kSideKeys[] = {Key::VolUp, Key::VolDown, Key::MediaPlayer, Key::Power};
constexpr Key kCameraKeys[] = {Key::CameraFocus, Key::CameraShot, Key::LensCoverOpen,
                               Key::LensCoverClose};

Layout MakeLayout() {
    Layout layout;
    layout.window = {0, 0, kWindowWidth, kWindowHeight};
    layout.body = {8, 8, kWindowWidth - 16, kWindowHeight - 16};
    layout.earpiece = {kWindowWidth / 2 - 40, 24, 80, 8};
    layout.screen = {kLeft, 52, kWidth, 328};

    std::array<Rect, kKeyCount> keys{};
    std::vector<Rect> switches = Row(2, 392, 32);
    std::vector<Rect> side = Row(4, 436, 40);
    for (size_t i = 0; i < side.size(); ++i) keys[static_cast<int>(kSideKeys[i])] = side[i];
    std::vector<Rect> camera = Row(4, 484, 40);
    for (size_t i = 0; i < camera.size(); ++i) {
        keys[static_cast<int>(kCameraKeys[i])] = camera[i];
    }
    const int grid_w = (kWidth - 16) / 2;  // a gap of 16 between the grids
    const int cell_w = (grid_w - 2 * kGridGap) / 3;
    const int cell_h = 50;
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 6; ++col) {
            int x = kLeft + (col / 3) * (grid_w + 16) + (col % 3) * (cell_w + kGridGap);
            Rect &key = keys[static_cast<int>(kKeypad[row][col])];
            // Key::Play fills two neighbouring cells of the table. The first gives x 111 and width
            // 66; the second, at x 186, only widens it to 186 + 66 - 111 = 141. A width still zero
            // marks a first visit.
            if (key.w > 0) {  // a key of two cells
                key.w = x + cell_w - key.x;
                continue;
            }
            key = {x, 536 + row * (cell_h + kGridGap), cell_w, cell_h};
        }
    }
    for (int i = 0; i < kKeyCount; ++i) {
        layout.controls.push_back({Control::HandsetKey, static_cast<Key>(i), keys[i]});
    }
    // The switches follow the keys so as not to shift KeyRect's index. Key::Up is only a filler
    // here: Click does not read a switch's key.
    layout.controls.push_back({Control::SilentSwitch, Key::Up, switches[0]});
    layout.controls.push_back({Control::CameraSwitch, Key::Up, switches[1]});
    return layout;
}

}  // namespace

const Layout &WindowLayout() {
    static const Layout layout = MakeLayout();
    return layout;
}

const Control *ControlAt(int x, int y) { return ControlAt(WindowLayout(), x, y); }

const Control *ControlAt(const Layout &layout, int x, int y) {
    for (const Control &control : layout.controls) {
        if (control.rect.Contains(x, y)) return &control;
    }
    return nullptr;
}

Layout LayoutFor(int w, int h) {
    const Layout &design = WindowLayout();
    // The smaller ratio lets the whole design fit, and the room left over is split evenly: twice
    // the design's width at its own height gives scale 1 and a left margin of half that width.
    double scale =
        std::min(static_cast<double>(w) / kWindowWidth, static_cast<double>(h) / kWindowHeight);
    int left = static_cast<int>(std::lround((w - kWindowWidth * scale) / 2));
    int top = static_cast<int>(std::lround((h - kWindowHeight * scale) / 2));
    auto edge = [scale](int at, int offset) {
        return offset + static_cast<int>(std::lround(at * scale));
    };
    auto scaled = [&](const Rect &r) {
        // Edges are rounded, not widths, so that rectangles sharing an edge still meet: at scale
        // 0.75 with no offset, the 106-wide keys at 36 and 150 become 80 and 79 wide.
        int x = edge(r.x, left), y = edge(r.y, top);
        return Rect{x, y, edge(r.x + r.w, left) - x, edge(r.y + r.h, top) - y};
    };
    Layout layout = design;
    layout.scale = scale;
    layout.window = {0, 0, w, h};
    layout.body = scaled(design.body);
    layout.earpiece = scaled(design.earpiece);
    layout.screen = scaled(design.screen);
    for (Control &control : layout.controls) control.rect = scaled(control.rect);
    return layout;
}

const Rect &KeyRect(Key key) { return WindowLayout().controls[static_cast<int>(key)].rect; }

}  // namespace handset
