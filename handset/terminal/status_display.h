// The handset's view (handset/view) for a person at the terminal: the
// clock, silent mode, camera and volume, the last key event and what the
// clock did with it, the pieces of the announcement as they play, the next
// scheduled announcement, the audio device and a line of key help.
//
// On a terminal of at least kMinColumns by kMinRows it is an area of a few
// lines at the bottom, below a scrolling region that keeps the rest of the
// output. It is drawn when the view changes, and only what changed: a
// second that passes rewrites the clock's characters that differ, another
// change the lines whose text differs. Narrower or lower, it is plain
// lines, one per change worth a line, until the terminal is large enough
// again. Elsewhere (no terminal, TERM=dumb) it is plain lines. NO_COLOR
// turns colours off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "handset/view/handset_view.h"

namespace handset {

constexpr int kAreaLines = 7;
constexpr int kMinColumns = 40;
constexpr int kMinRows = kAreaLines + 4;

// One line of the status: pieces of text, each plain or in a style.
enum class Style { Plain, Label, Dim, Good, Warn, Highlight };
// A shorter form a segment takes when its line does not fit the width
// otherwise: at `level` and above (an empty text drops the segment).
struct ShorterForm {
    int level;
    std::string text;
};
struct Segment {
    Segment(std::string text_, Style style_ = Style::Plain, std::vector<ShorterForm> shorter_ = {},
            bool whole_ = false)
        : text(std::move(text_)), style(style_), shorter(std::move(shorter_)), whole(whole_) {}

    std::string text;
    Style style;
    std::vector<ShorterForm> shorter;  // by rising level
    bool whole;                        // never cut: what comes before it is cut instead
    bool clock = false;                // the clock's digits, rewritten on their own
};
using StatusLine = std::vector<Segment>;

// The area's lines, in order, in their longest forms; `key_hints` are the
// key help's hints, the last of which is always shown whole. Pure, for
// tests.
std::vector<StatusLine> RenderStatus(const HandsetView &view,
                                     const std::vector<std::string> &key_hints);

// A line as a terminal `width` columns wide shows it: at the lowest level
// of shorter forms that fits; if none does, at the shortest, ended at the
// last whole word that fits with "…". With colours when `color`.
struct FormattedLine {
    std::string text;
    std::optional<size_t> clock_column;  // where the clock's digits begin
    std::optional<size_t> clock_byte;    // ... in `text`
};
FormattedLine FormatLine(const StatusLine &line, size_t width, bool color);

// What a plain line was last written for, to tell what changed.
struct PlainSeen {
    ModuleState module = ModuleState::Starting;
    ModeView silent, camera;
    int volume = kMaxVolume;
    AudioState audio;
    int key_events = 0;
    int announcements = 0;
    int playing = -1;
    std::optional<int64_t> next_ms;
    std::string held_back;
};
PlainSeen SeenOf(const HandsetView &view);
// The plain lines for what changed since `seen`; `key_help` on the line
// that says the module started.
std::vector<std::string> PlainChanges(const PlainSeen &seen, const HandsetView &view,
                                      const std::string &key_help);

class StatusDisplay {
public:
    // A display on `fd`: the area when `in_place` allows it and `fd` is a
    // terminal and TERM is not dumb, plain lines otherwise. (The area needs
    // the terminal given back on every way out, which a TerminalSession
    // does.)
    StatusDisplay(int fd, std::vector<std::string> key_hints, bool in_place = true);
    ~StatusDisplay();

    // The area shows now (else plain lines).
    bool InPlace() const { return area_ready_; }
    // The key help's hints anew (the configuration was read again).
    void SetKeyHints(std::vector<std::string> key_hints);
    // What puts the terminal back if the program ends without Finish:
    // the scrolling region reset and the cursor below the area.
    std::string RestoreText() const;

    // The view changed in `parts`.
    void Show(const HandsetView &view, unsigned parts);
    // Reads the terminal's size again and shows the view anew: the area
    // set up for the new size, or plain lines while it is too small
    // (SIGWINCH, or back from a stop).
    void Resize(const HandsetView &view);
    // Leaves the last view on the screen and the cursor below it.
    void Finish();

private:
    bool SetUpArea();
    void DrawArea(const HandsetView &view, bool all);
    bool DrawClock(const HandsetView &view);
    void WritePlain(const HandsetView &view);
    void Write(const std::string &text);
    void Write(const char *data, size_t length);

    int fd_;
    std::vector<std::string> key_hints_;
    std::string key_help_;
    bool may_draw_area_ = false;  // a terminal that can hold it
    bool color_ = false;
    bool tried_area_ = false;
    bool area_ready_ = false;
    bool finished_ = false;
    int rows_ = 0, cols_ = 0;
    std::vector<std::string> drawn_;  // the area's lines on the screen now
    FormattedLine drawn_clock_line_;
    PlainSeen seen_;
};

}  // namespace handset
