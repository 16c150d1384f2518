/*
 * Shows the handset's state on a terminal, either as a fixed area at the bottom that is redrawn in
 * place or as plain lines that report changes. For the area, RenderStatus builds lines of segments
 * with shorter forms, FormatLine picks the first level that fits the width, Emit turns it into
 * text, and DrawArea writes the rows that differ from what stands there. For plain lines,
 * PlainChanges compares the view with the PlainSeen kept from the time before. The first Show
 * tries to set up the area, Resize decides afresh, and Finish ends both ways for good. drawn_ and
 * drawn_clock_line_ mirror the screen, so whatever writes to the area has to update them too.
 */
#include "handset/terminal/status_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handset/keypad/keys.h"
#include "handset/services/clock.h"
#include "handset/services/handset.h"
#include "handset/services/standard_output.h"

namespace handset {

namespace {

// Index of the clock's line in what RenderStatus returns, and so also in drawn_ and as a row of
// the area. DrawClock patches this row without rendering, so the two have to move together.
constexpr size_t kClockLine = 1;
// Three bytes in UTF-8 but one column on the screen, which is why WordsWithin adds 1 for it and
// not its size.
constexpr char kEllipsis[] = "\xe2\x80\xa6";  // …

// Plain gives an empty string, not a reset: Emit takes an empty code to mean that nothing needs
// undoing after the text. The switch has no default label, so a compiler can warn when a new style
// is left out.
const char *StyleCode(Style style) {
    switch (style) {
        case Style::Plain: return "";
        case Style::Label: return "\x1b[1m";
        case Style::Dim: return "\x1b[2m";
        case Style::Good: return "\x1b[32m";
        case Style::Warn: return "\x1b[33m";
        case Style::Highlight: return "\x1b[7m";
    }
    return "";
}

Style OutcomeStyle(KeyOutcome outcome) {
    switch (outcome) {
        case KeyOutcome::Consumed: return Style::Good;
        case KeyOutcome::PassedOn: return Style::Plain;
        case KeyOutcome::NoHook: return Style::Warn;
    }
    return Style::Plain;
}

// The outcome when the key line is tight.
const char *BriefOutcome(KeyOutcome outcome) {
    switch (outcome) {
        case KeyOutcome::Consumed: return "taken";
        case KeyOutcome::PassedOn: return "passed on";
        case KeyOutcome::NoHook: return "unheard";
    }
    return "";
}

// Between the fields of a line: three blanks, two when it is tight, one
// when it is tighter still.
Segment Gap() { return {"   ", Style::Plain, {{1, "  "}, {5, " "}}}; }

// What a mode's source adds, until the sources go.
Segment Source(const ModeView &mode) {
    // The leading blank belongs to the segment, so dropping the source at level 3 leaves no stray
    // blank. A mode without a reason gives empty text, which AtLevel leaves out at every level.
    return {mode.why.empty() ? "" : " (" + mode.why + ")", Style::Plain, {{3, ""}}};
}

// Tight: narrower gaps, short labels, the sources, the clock's label, one
// blank between fields, and last the module's word (it is resident while
// the area shows).
StatusLine ClockLine(const HandsetView &v) {
    Segment clock{ClockSeconds(v.now_ms)};
    clock.clock = true;
    Segment last_gap = Gap();
    // The gap before the module's word has to go at the same level as the word, or the line would
    // end in a blank. It is added last because AtLevel needs the forms in rising order of level.
    last_gap.shorter.push_back({6, ""});
    return {{"clock ", Style::Label, {{4, ""}}},
            clock,
            Gap(),
            {"silent ", Style::Label},
            {v.silent.on ? "on" : "off", v.silent.on ? Style::Warn : Style::Plain},
            Source(v.silent),
            Gap(),
            {"camera ", Style::Label},
            {v.camera.on ? "open" : "closed", v.camera.on ? Style::Warn : Style::Plain},
            Source(v.camera),
            Gap(),
            {"volume ", Style::Label, {{2, "vol "}}},
            {std::to_string(v.volume), v.volume < kMaxVolume ? Style::Warn : Style::Plain},
            last_gap,
            {"module ", Style::Label, {{2, ""}}},
            {ModuleWord(v.module),
             v.module == ModuleState::Unloaded ? Style::Warn : Style::Plain,
             {{6, ""}}}};
}

// Tight, the event before goes first, then the codes, the time, the
// hook's answer, and then the shorter words.
StatusLine KeyLine(const HandsetView &v) {
    StatusLine line = {{"key   ", Style::Label, {{5, "key "}}}};
    if (v.keys.empty()) {
        line.push_back({"none yet", Style::Dim});
        return line;
    }
    // The newest event comes first in keys; the one before it is keys[1], used below.
    const KeyEventView &k = v.keys.front();
    Style style = OutcomeStyle(k.outcome);
    line.push_back({KeyEventText(k.key, k.mode)});
    line.push_back({"  (" + HexCode(k.key) + " " + HexCode(k.mode) + ")", Style::Dim, {{2, ""}}});
    line.push_back({" at " + FormatClock(k.at_ms), Style::Dim, {{3, ""}}});
    // The blanks are a segment of their own, so that they narrow at level 5 together with the
    // outcome's words but stay in place when the codes and the time before them have gone.
    line.push_back({"  ", Style::Plain, {{5, " "}}});
    line.push_back({OutcomeWords(k.outcome), style, {{5, BriefOutcome(k.outcome)}}});
    std::string code = OutcomeCode(k.outcome);
    if (!code.empty()) line.push_back({" (" + code + ")", style, {{4, ""}}});
    if (v.keys.size() > 1) {
        const KeyEventView &p = v.keys[1];
        line.push_back({"   before: " + KeyEventText(p.key, p.mode) + " " + OutcomeWords(p.outcome),
                        Style::Dim,
                        {{1, ""}}});
    }
    return line;
}

// The pieces stay in the view after the announcement has ended; the line then turns from "says" to
// "said" and is dimmed. Only the label has a shorter form, so a long announcement is ended by Emit
// at a whole word.
StatusLine SpeechLine(const HandsetView &v) {
    if (v.pieces.empty()) {
        return {{"says  ", Style::Label, {{5, "says "}}}, {"nothing yet", Style::Dim}};
    }
    bool playing = v.Playing();
    const char *label = playing ? "says" : "said";
    StatusLine line = {{std::string(label) + "  ", Style::Label, {{5, std::string(label) + " "}}}};
    for (size_t i = 0; i < v.pieces.size(); ++i) {
        if (i > 0) line.push_back({" "});
        // The piece sounding now gets brackets as well as the highlight, so it can still be told
        // apart when colour is off.
        bool now = playing && static_cast<int>(i) == v.playing;
        const std::string &shown = v.Shown(i);
        line.push_back({now ? "[" + shown + "]" : shown, now       ? Style::Highlight
                                                         : playing ? Style::Plain
                                                                   : Style::Dim});
    }
    return line;
}

// "held back: silent, camera" for "held back: silent mode, camera".
std::string BriefHeldBack(std::string text) {
    size_t at = text.find("silent mode");
    // Keeps "silent" (6 characters) and erases " mode" (5), so "silent mode, camera" becomes
    // "silent, camera". Text without the phrase comes back unchanged.
    if (at != std::string::npos) text.erase(at + 6, 5);
    return text;
}

// Tight, the schedule goes before what holds the announcement back.
StatusLine NextLine(const HandsetView &v) {
    StatusLine line = {{"next  ", Style::Label, {{2, "next "}}}};
    if (v.module == ModuleState::Unloaded) {
        line.push_back({"none: the module is unloaded", Style::Dim});
    } else if (v.next_ms) {
        line.push_back({ClockSeconds(*v.next_ms)});
        line.push_back({" (" + v.schedule + ")", Style::Dim, {{1, ""}}});
        if (!v.held_back.empty()) {
            // Level 2 only narrows the blanks before the reason; level 3 shortens the reason
            // itself. By then the schedule has already gone at level 1.
            line.push_back({"  " + v.held_back,
                            Style::Warn,
                            {{2, " " + v.held_back}, {3, " " + BriefHeldBack(v.held_back)}}});
        }
    } else {
        line.push_back({"none (" + v.schedule + ")", Style::Dim});
    }
    return line;
}

// Tight, why there is no device goes first.
StatusLine AudioLine(const HandsetView &v) {
    StatusLine line = {{"audio ", Style::Label}};
    const AudioState &audio = v.audio;
    // An unset none_since_ms means there is a device to describe.
    if (!audio.none_since_ms) {
        line.push_back({DescribeAudio(audio)});
        return line;
    }
    line.push_back({"none since " + ClockSeconds(*audio.none_since_ms), Style::Warn});
    line.push_back({" (" + audio.why + ")", Style::Warn, {{1, ""}}});
    line.push_back({", trying again", Style::Warn});
    return line;
}

// Tight: narrower gaps, "press" left out, then the handset's own keys and
// then the exit combination go; the last hint, Ctrl-C's, stays whole.
StatusLine KeysLine(const std::vector<std::string> &hints) {
    StatusLine line = {{"keys  ", Style::Label}};
    for (size_t i = 0; i < hints.size(); ++i) {
        const std::string &hint = hints[i];
        bool last = i + 1 == hints.size();
        std::string gap = i == 0 ? "" : "   ";
        std::string narrow_gap = i == 0 ? "" : "  ";
        // Each hint carries its own gap in front, so a dropped hint takes its gap with it. Only
        // the last hint is marked whole, which makes Emit keep room for it.
        Segment segment{gap + hint, Style::Plain, {{1, narrow_gap + hint}}, last};
        if (i == 0) {  // what speaks stays
            if (hint.rfind("press ", 0) == 0) segment.shorter.push_back({2, hint.substr(6)});
        } else if (!last) {
            // The handset's own keys are recognised by the exact wording of their hints. A hint
            // worded otherwise counts as the rest do and goes at level 4 rather than 3.
            bool own_key = hint == "s: silent" || hint == "c: camera";
            segment.shorter.push_back({own_key ? 3 : 4, ""});
        }
        line.push_back(segment);
    }
    return line;
}

// The first `columns` characters of `text`, never half of one.
std::string FirstColumns(const std::string &text, size_t columns) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Stops at the first byte of the character after the last one wanted. For "a…b" and 2
        // columns that is byte 4, so "a…" comes back with its ellipsis complete. The count goes up
        // only on bytes that start a character.
        if (StartsCharacter(text[i]) && seen++ == columns) return text.substr(0, i);
    }
    return text;
}

// The words of `text` that fit `columns` with an ellipsis after them; ""
// when not one does.
std::string WordsWithin(const std::string &text, size_t columns) {
    // Tries each prefix that ends before a blank and keeps the longest that fits. For "passed on
    // to it" in 10 columns, "passed" needs 7 with the ellipsis, "passed on" exactly 10 and "passed
    // on to" 13, so the result is "passed on…". The last word is never tried, since callers come
    // here only with text that is too long as a whole.
    std::string best;
    for (size_t blank = text.find(' '); blank != std::string::npos;
         blank = text.find(' ', blank + 1)) {
        std::string words = text.substr(0, blank);
        // Segments often begin with blanks; a prefix of blanks alone would leave an ellipsis with
        // no word before it.
        if (words.find_first_not_of(' ') == std::string::npos) continue;
        if (CharacterCount(words) + 1 > columns) break;
        best = words;
    }
    return best.empty() ? "" : best + kEllipsis;
}

// Counts characters of the bare segments, before Emit adds style codes, which take up bytes but no
// columns.
size_t VisibleLength(const StatusLine &line) {
    size_t n = 0;
    for (const Segment &segment : line) n += CharacterCount(segment.text);
    return n;
}

// The line with each segment in its form at `level`; dropped ones left out.
StatusLine AtLevel(const StatusLine &line, int level) {
    StatusLine shown;
    for (const Segment &segment : line) {
        Segment s = segment;
        // The last form whose level is reached wins, so a segment's forms must be listed in rising
        // order of level. With {1, "  "} and {5, " "}, levels 1 to 4 give two blanks and level 5
        // gives one.
        for (const ShorterForm &form : segment.shorter) {
            if (form.level <= level) s.text = form.text;
        }
        if (!s.text.empty()) shown.push_back(s);
    }
    return shown;
}

// 0 for a line without shorter forms, which FormatLine then emits at once.
int DeepestLevel(const StatusLine &line) {
    int deepest = 0;
    for (const Segment &segment : line) {
        for (const ShorterForm &form : segment.shorter) deepest = std::max(deepest, form.level);
    }
    return deepest;
}

// The line within `width` columns, keeping room for the whole segments
// after each: a segment too long is ended at its last whole word, and what
// is not whole after it goes.
FormattedLine Emit(const StatusLine &line, size_t width, bool color) {
    // whole_after[i] is the columns taken by whole segments from i onwards. For segments of 6, 10
    // and 8 characters with only the last whole it is 8, 8, 8, 0. In a width of 20 the second
    // segment then has 14 columns left but room for 6, and the third still fits.
    std::vector<size_t> whole_after(line.size() + 1, 0);
    for (size_t i = line.size(); i-- > 0;) {
        whole_after[i] = whole_after[i + 1] + (line[i].whole ? CharacterCount(line[i].text) : 0);
    }
    FormattedLine out;
    size_t used = 0;
    bool cut = false;
    for (size_t i = 0; i < line.size() && used < width; ++i) {
        const Segment &segment = line[i];
        if (cut && !segment.whole) continue;
        size_t left = width - used;
        size_t reserved = segment.whole ? 0 : whole_after[i + 1];
        size_t room = left > reserved ? left - reserved : 0;
        std::string text = segment.text;
        if (CharacterCount(text) > room) {
            text = segment.whole ? FirstColumns(text, room) : WordsWithin(text, room);
            // Once a segment has been ended early, later ones are skipped unless they are whole;
            // otherwise a short one could follow the ellipsis as if nothing were missing. This
            // also holds when not one word fitted and the segment vanishes.
            cut = !segment.whole;
        }
        if (text.empty()) continue;
        const char *code = color ? StyleCode(segment.style) : "";
        out.text += code;
        // Recorded after the style code has been added, so clock_byte points at the first digit.
        // The column and the byte differ as soon as colour codes come before the clock, hence both
        // are kept.
        if (segment.clock) {
            out.clock_column = used;
            out.clock_byte = out.text.size();
        }
        out.text += text;
        if (*code != '\0') out.text += "\x1b[0m";
        used += CharacterCount(text);
    }
    return out;
}

}  // namespace

// The order here is the order of the rows. DrawArea stretches the first line to the full width,
// kClockLine names the second, and lines beyond kAreaLines are not drawn.
std::vector<StatusLine> RenderStatus(const HandsetView &view,
                                     const std::vector<std::string> &key_hints) {
    return {{{"-- handset ", Style::Dim}},
            ClockLine(view),
            KeyLine(view),
            SpeechLine(view),
            NextLine(view),
            AudioLine(view),
            KeysLine(key_hints)};
}

// Levels are tried from 0 upwards, each from the original line, so no more is given up than the
// width demands. At the deepest level the line is emitted whether it fits or not, and Emit cuts
// what is left over.
FormattedLine FormatLine(const StatusLine &line, size_t width, bool color) {
    int deepest = DeepestLevel(line);
    for (int level = 0;; ++level) {
        StatusLine shown = AtLevel(line, level);
        if (VisibleLength(shown) <= width || level >= deepest) return Emit(shown, width, color);
    }
}

// The fields are filled by position, so their order must match PlainSeen's. The time of day is not
// among them: a passing second is no change to report.
PlainSeen SeenOf(const HandsetView &v) {
    return {v.module,     v.silent,        v.camera,  v.volume,  v.audio,
            v.key_events, v.announcements, v.playing, v.next_ms, v.held_back};
}

std::vector<std::string> PlainChanges(const PlainSeen &seen, const HandsetView &v,
                                      const std::string &key_help) {
    std::vector<std::string> lines;
    std::string at = FormatClock(v.now_ms);
    // Becoming resident is reported once, with the key help, and also forces the line about the
    // next announcement below, even if its time has not changed since the last look.
    bool started = seen.module == ModuleState::Starting && v.module == ModuleState::Resident;
    if (started) lines.push_back(at + " keys: " + key_help);
    // Only the newest key is reported, at its own time rather than the view's. Several keys
    // between two looks give one line.
    if (v.key_events != seen.key_events && !v.keys.empty()) {
        const KeyEventView &k = v.keys.front();
        std::string code = OutcomeCode(k.outcome);
        lines.push_back(FormatClock(k.at_ms) + " key " + KeyEventText(k.key, k.mode) + " (" +
                        HexCode(k.key) + " " + HexCode(k.mode) + "): " + OutcomeWords(k.outcome) +
                        (code.empty() ? "" : " (" + code + ")"));
    }
    // Only on and off are compared: a new reason for the same state gives no line.
    if (v.silent.on != seen.silent.on) {
        lines.push_back(at + " silent " + ModeText(v.silent, "on", "off"));
    }
    if (v.camera.on != seen.camera.on) {
        lines.push_back(at + " camera " + ModeText(v.camera, "open", "closed"));
    }
    if (v.volume != seen.volume) lines.push_back(at + " volume " + DescribeVolume(v.volume));
    // Each piece begun since, also one that sounded between two looks.
    int first = v.announcements != seen.announcements ? 0 : seen.playing + 1;
    // If the last look saw piece 0 and piece 2 of 5 sounds now, pieces 1 and 2 are reported as "2
    // of 5" and "3 of 5". A new announcement starts from piece 0 whatever was seen before. Nothing
    // is reported when nothing plays any more.
    for (int i = first; v.Playing() && i <= v.playing; ++i) {
        lines.push_back(at + " says " + v.pieces[i] + " (" + std::to_string(i + 1) + " of " +
                        std::to_string(v.pieces.size()) + ")");
    }
    if (v.audio != seen.audio) lines.push_back(at + " audio " + DescribeAudio(v.audio));
    bool next_changed = v.next_ms != seen.next_ms || v.held_back != seen.held_back;
    if (v.module == ModuleState::Resident && (next_changed || started)) {
        lines.push_back(at + " next announcement " +
                        (v.next_ms ? ClockSeconds(*v.next_ms) + " (" + v.schedule + ")"
                                   : "none (" + v.schedule + ")") +
                        (v.held_back.empty() ? "" : ", " + v.held_back));
    }
    return lines;
}

// --- StatusDisplay ----------------------------------------------------------

StatusDisplay::StatusDisplay(int fd, std::vector<std::string> key_hints, bool in_place) : fd_(fd) {
    SetKeyHints(std::move(key_hints));
    const char *no_color = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as unset.
    color_ = no_color == nullptr || *no_color == '\0';
    const char *term = std::getenv("TERM");
    // Without a TERM, nothing says that the terminal understands escape sequences, so it is
    // treated like a dumb one.
    bool dumb = term == nullptr || std::strcmp(term, "dumb") == 0;
    may_draw_area_ = in_place && isatty(fd) && !dumb;
}

// The descriptor must still be open here, since Finish may write to it. After an explicit Finish
// this does nothing.
StatusDisplay::~StatusDisplay() { Finish(); }

// Kept in two forms: the list for the area's last line, where hints are dropped one by one, and
// the joined text for the plain line. Nothing is drawn here; the area shows new hints when
// DrawArea next runs.
void StatusDisplay::SetKeyHints(std::vector<std::string> key_hints) {
    key_hints_ = std::move(key_hints);
    key_help_.clear();
    for (const std::string &hint : key_hints_) key_help_ += (key_help_.empty() ? "" : "   ") + hint;
}

void StatusDisplay::Write(const std::string &text) { Write(text.data(), text.size()); }

// Continues after a partial write and after an interrupting signal. Any other failure gives up the
// rest of the text; for standard output it is also noted, with EIO standing in when write took
// nothing and set no error.
void StatusDisplay::Write(const char *data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd_, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (fd_ == STDOUT_FILENO) NoteStandardOutputError(n < 0 ? errno : EIO);
            return;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

// Ends the colours, lifts the scrolling region and moves below the area, so that what follows
// starts on a fresh line and the last state stays visible. The text contains rows_, so a copy
// taken earlier no longer fits once SetUpArea has run with another height.
std::string StatusDisplay::RestoreText() const {
    if (!area_ready_) return "";
    return "\x1b[0m\x1b[r\x1b[" + std::to_string(rows_) + ";1H\r\n";
}

// False leaves rows_, cols_ and the drawn state as they were and writes nothing, so the caller can
// go on with plain lines.
bool StatusDisplay::SetUpArea() {
    winsize size;
    if (!may_draw_area_ || ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_row < kMinRows ||
        size.ws_col < kMinColumns) {
        return false;
    }
    rows_ = size.ws_row;
    cols_ = size.ws_col;
    // The last row of the scrolling region, just above the area. With 24 rows and an area of 7
    // lines the region is rows 1 to 17 and the area rows 18 to 24.
    int top = rows_ - static_cast<int>(kAreaLines);
    // Room at the bottom (scrolling up what stands there), then a scrolling
    // region above it; setting the region homes the cursor, so it is saved.
    std::string text(static_cast<size_t>(kAreaLines), '\n');
    text += "\x1b[" + std::to_string(kAreaLines) + "A";
    // The literals are split after \x1b because a hex escape takes in every hex digit that
    // follows: "\x1b7" would be read as one number, not as Esc and "7".
    text +=
        "\x1b"
        "7\x1b[1;" +
        std::to_string(top) +
        "r\x1b"
        "8";
    Write(text);
    drawn_.assign(static_cast<size_t>(kAreaLines),
                  std::string(1, '\0'));  // nothing matches: draw all
    // Forgets where the clock stood, so DrawClock refuses until DrawArea has put the line on the
    // screen again.
    drawn_clock_line_ = {};
    area_ready_ = true;
    return true;
}

void StatusDisplay::DrawArea(const HandsetView &view, bool all) {
    std::vector<StatusLine> lines = RenderStatus(view, key_hints_);
    std::string text;
    // The area's first row, one below the `top` of SetUpArea: 18 in a terminal of 24 rows with 7
    // area lines.
    int top = rows_ - static_cast<int>(kAreaLines) + 1;
    for (size_t i = 0; i < lines.size() && i < static_cast<size_t>(kAreaLines); ++i) {
        StatusLine &line = lines[i];
        if (i == 0) {  // the rule runs the whole width
            size_t used = VisibleLength(line);
            if (used < static_cast<size_t>(cols_)) {
                line.back().text += std::string(static_cast<size_t>(cols_) - used, '-');
            }
        }
        FormattedLine shown = FormatLine(line, static_cast<size_t>(cols_), color_);
        // Stored before the comparison below, so that the clock's position is known even when the
        // row itself needs no writing.
        if (i == kClockLine) drawn_clock_line_ = shown;
        if (!all && drawn_[i] == shown.text) continue;
        drawn_[i] = shown.text;
        text += "\x1b[" + std::to_string(top + static_cast<int>(i)) + ";1H\x1b[2K" + shown.text;
    }
    if (text.empty()) return;
    // All changed rows go out in one piece between saving and restoring the cursor, which returns
    // to where the ordinary output in the region left off.
    Write(
        "\x1b"
        "7" +
        text +
        "\x1b"
        "8");
}

// Only the characters of the clock that changed, in place.
bool StatusDisplay::DrawClock(const HandsetView &view) {
    FormattedLine &line = drawn_clock_line_;
    // The clock has no place before the first draw, or when the line was too narrow for it. False
    // sends Show on to DrawArea.
    if (!line.clock_column || !line.clock_byte) return false;
    std::string now = ClockSeconds(view.now_ms);
    std::string &shown = line.text;
    size_t at = *line.clock_byte;
    if (at + now.size() > shown.size()) return false;
    size_t first = 0;
    while (first < now.size() && shown[at + first] == now[first]) ++first;
    // The second on the screen is still the right one, so the work counts as done without writing.
    if (first == now.size()) return true;
    shown.replace(at + first, now.size() - first, now, first, std::string::npos);
    // Keeps the record equal to the screen; otherwise the next DrawArea would compare against an
    // old time.
    drawn_[kClockLine] = shown;
    char text[48];
    // From 12:34:59 to 12:35:00 the first difference is at 4, so only "5:00" is written. With
    // "clock " in front the clock's column is 6, and the cursor goes to 6 + 4 + 1 = 11, as
    // terminal columns count from 1. Adding a byte offset to a column works because the time has
    // one byte per column.
    int length =
        std::snprintf(text, sizeof text,
                      "\x1b"
                      "7\x1b[%d;%zuH%s\x1b"
                      "8",
                      rows_ - static_cast<int>(kAreaLines) + 1 + static_cast<int>(kClockLine),
                      *line.clock_column + first + 1, now.c_str() + first);
    Write(text, static_cast<size_t>(length));
    return true;
}

void StatusDisplay::WritePlain(const HandsetView &view) {
    std::string text;
    for (const std::string &line : PlainChanges(seen_, view, key_help_)) text += line + "\n";
    seen_ = SeenOf(view);
    if (text.empty()) return;
    // Write goes straight to the descriptor and would overtake text still waiting in a buffer.
    FlushStandardOutput();
    Write(text);
}

void StatusDisplay::Show(const HandsetView &view, unsigned parts) {
    if (finished_) return;
    if (!tried_area_) {
        tried_area_ = true;
        // A new area is still empty, so a call that asked for the clock alone has to draw
        // everything.
        if (SetUpArea()) parts = view_part::kAll;
    }
    if (!area_ready_) {
        // The clock alone is not worth a plain line; any other part leads to a comparison of the
        // whole view.
        if ((parts & ~view_part::kClock) != 0) WritePlain(view);
        return;
    }
    FlushStandardOutput();
    // `parts` only opens the short way for the clock. In all other cases every line is rendered
    // and compared, whichever parts were named.
    if (parts == view_part::kClock && DrawClock(view)) return;
    DrawArea(view, false);
}

void StatusDisplay::Resize(const HandsetView &view) {
    if (finished_ || !may_draw_area_) return;
    // Settles the question for Show as well, which will not try again. A terminal that was too
    // small at first can still get its area here once it has grown.
    tried_area_ = true;
    bool was_area = area_ready_;
    // The old region was set for the old height and has to go before a new one is measured.
    // Clearing area_ready_ makes RestoreText empty should the new size be too small.
    if (was_area) {
        Write("\x1b[r");
        area_ready_ = false;
    }
    if (SetUpArea()) {
        DrawArea(view, true);
        return;
    }
    if (was_area) {
        // Plain lines from here on, below what the area showed, saying
        // where everything stands.
        Write("\x1b[0m\x1b[999;1H\r\n");
        // While the area was up, seen_ was not kept up to date, so comparing with it would report
        // changes from long ago.
        seen_ = {};
    }
    WritePlain(view);
}

void StatusDisplay::Finish() {
    if (finished_) return;
    // Set before anything is written, and never cleared: Show and Resize do nothing from here on,
    // so nothing is drawn over what follows the area.
    finished_ = true;
    if (area_ready_) {
        FlushStandardOutput();
        Write(RestoreText());
    }
}

}  // namespace handset
