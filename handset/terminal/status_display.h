// The handset's status for a person at the terminal: the clock, silent mode,
// camera and volume, the last key event and what the module did with it, the
// pieces of the announcement as they play, the next scheduled announcement,
// the audio device and a line of key help.
//
// On a terminal it is an area of a few lines at the bottom, redrawn in
// place (only when its text changed, in one write), below a scrolling
// region that keeps the rest of the output. Elsewhere it is plain lines,
// one per change worth a line. NO_COLOR turns colours off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "handset/audio/sound_queue.h"
#include "handset/loop/events.h"
#include "handset/loop/volume.h"

namespace handset {

struct StatusState {
    int64_t now_ms = 0;
    bool silent = false;
    bool camera = false;
    int volume = kMaxVolume;
    std::string silent_source;  // what set it, "quiet hours"; "" by hand
    std::string camera_source;
    enum class Module { Starting, Resident, Unloaded } module = Module::Starting;

    struct KeyEvent {
        int64_t at_ms;
        int32_t key;
        int32_t mode;
        KeyOutcome outcome;
    };
    std::optional<KeyEvent> last_key;
    std::optional<KeyEvent> previous_key;  // a press, when the last is its release
    int key_count = 0;  // tells one event from the next equal one

    std::vector<std::string> pieces;  // the last announcement's sound files
    // What each piece says, from the pack's words; "" (or missing) where
    // the pack does not say, and the file name is shown.
    std::vector<std::string> words;
    int playing = -1;                 // index into pieces sounding now, or -1
    int announcement_count = 0;

    std::optional<int64_t> next_announcement;  // handset time
    std::string schedule;   // "every 15 minutes", "no schedule", ...
    std::string held_back;  // why the next one would be held back, or ""
    AudioState audio;
    // The key help, hint by hint: "press Space or p: speak", ...,
    // "Ctrl-C: quit"; the last is always shown whole.
    std::vector<std::string> key_hints;
};

// One line of the status: pieces of text, each plain or in a style.
enum class Style { Plain, Label, Dim, Good, Warn, Highlight };
// A shorter form a segment takes when its line does not fit the width
// otherwise: at `level` and above (an empty text drops the segment).
struct ShorterForm {
    int level;
    std::string text;
};
struct Segment {
    Segment(std::string text_, Style style_ = Style::Plain,
            std::vector<ShorterForm> shorter_ = {}, bool whole_ = false)
        : text(std::move(text_)), style(style_), shorter(std::move(shorter_)), whole(whole_) {}

    std::string text;
    Style style;
    std::vector<ShorterForm> shorter;  // by rising level
    bool whole;  // never cut: what comes before it is cut instead
};
using StatusLine = std::vector<Segment>;

// The area's lines, in order, in their longest forms. Pure, for tests.
std::vector<StatusLine> RenderStatus(const StatusState &state);
// A line as text for a terminal `width` columns wide: at the lowest level
// of shorter forms that fits, else at the shortest and cut to the width,
// with colours when `color`.
std::string FormatLine(const StatusLine &line, size_t width, bool color);
// The plain lines for what changed from `before` to `after`.
std::vector<std::string> PlainChanges(const StatusState &before, const StatusState &after);

class StatusDisplay {
public:
    // A display on `fd`: the area when `in_place` allows it and `fd` is a
    // terminal of usable size and TERM is not dumb, plain lines otherwise.
    // (The area needs the terminal given back on every way out, which a
    // TerminalSession does.)
    explicit StatusDisplay(int fd, bool in_place = true);
    ~StatusDisplay();

    bool InPlace() const { return in_place_; }
    // What puts the terminal back if the program ends without Finish:
    // the scrolling region reset and the cursor below the area.
    std::string RestoreText() const;

    void Show(const StatusState &state);
    // Re-reads the terminal's size and draws the area anew (SIGWINCH, or
    // back from a stop).
    void Resize();
    // Leaves the last state on the screen and the cursor below it.
    void Finish();

private:
    bool SetUpArea();
    void Draw(bool force);
    void Write(const std::string &text);

    int fd_;
    bool in_place_ = false;
    bool color_ = false;
    bool area_ready_ = false;
    bool finished_ = false;
    int rows_ = 0, cols_ = 0;
    StatusState state_;
    bool have_state_ = false;
    std::vector<std::string> drawn_;  // the lines on the screen now
};

}  // namespace handset
