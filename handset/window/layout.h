// Where everything of the window is, in the design's units of
// kWindowWidth by kWindowHeight, and scaled to the pixels of a window of
// any size: the handset's body, its screen, the two switches and every
// key, in groups as on a handset:
//   the screen
//   switches   silent mode, the camera application
//   side keys  VOL_UP VOL_DOWN MEDIAPLAYER POWER
//              CAMERA_FOCUS CAMERA_SHOT LENS_COVER_OPEN LENS_COVER_CLOSE
//   keypad     LEFT_SOFT  CUP    RIGHT_SOFT     1  2  3
//              LEFT       ENTER  RIGHT          4  5  6
//              ESC        DOWN   DEL            7  8  9
//              TASK       PLAY (two wide)       STAR 0 DIEZ
#pragma once

#include <cstdint>
#include <vector>

#include "handset/keypad/keys.h"

namespace handset {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;

    bool Contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    bool Overlaps(const Rect &o) const {
        return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
    }
    bool Inside(const Rect &o) const {
        return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h;
    }
    int CenterX() const { return x + w / 2; }
    int CenterY() const { return y + h / 2; }
};

constexpr int kWindowWidth = 520;
constexpr int kWindowHeight = 800;

// A thing to click or hold.
struct Control {
    enum Kind : uint8_t { HandsetKey, SilentSwitch, CameraSwitch };
    Kind kind;
    Key key;  // for HandsetKey
    Rect rect;
};

struct Layout {
    Rect window;    // all of it
    Rect body;      // the handset
    Rect earpiece;  // lights while a sound plays
    Rect screen;
    std::vector<Control> controls;  // the 31 keys in Key order, then the switches
    double scale = 1;               // pixels per unit of the design
};

// In the design's units.
const Layout &WindowLayout();
// The control at a point of the design, or nullptr.
const Control *ControlAt(int x, int y);
const Rect &KeyRect(Key key);

// The design as large as fits `w` by `h` pixels, in the middle of them,
// with whole pixels: a rectangle's edges are the design's, scaled and
// rounded, so that neighbours keep the gaps between them.
Layout LayoutFor(int w, int h);
// The control at pixel (x, y) of `layout`, or nullptr.
const Control *ControlAt(const Layout &layout, int x, int y);

}  // namespace handset
