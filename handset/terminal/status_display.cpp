#include "handset/terminal/status_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handset/services/clock.h"
#include "handset/services/handset.h"
#include "handset/services/standard_output.h"
#include "handset/check/module_view.h"
#include "handset/keypad/keys.h"

namespace handset {

namespace {

constexpr size_t kAreaLines = 7;
constexpr int kMinRows = static_cast<int>(kAreaLines) + 4;
constexpr int kMinCols = 40;

std::string Seconds(int64_t ms) { return FormatClock(ms).substr(0, 8); }

std::string KeyText(int32_t code) { return KeyNameOf(code).value_or(HexCode(code)); }
std::string ModeText(int32_t code) { return ModeNameOf(code).value_or(HexCode(code)); }

Style OutcomeStyle(KeyOutcome outcome) {
    switch (outcome) {
        case KeyOutcome::Consumed: return Style::Good;
        case KeyOutcome::PassedOn: return Style::Plain;
        case KeyOutcome::NoHook: return Style::Warn;
    }
    return Style::Plain;
}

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

// "on", "on (quiet hours)".
std::string ModeWord(bool on, const char *on_word, const char *off_word,
                     const std::string &source) {
    return std::string(on ? on_word : off_word) + (source.empty() ? "" : " (" + source + ")");
}

// Between the fields of a line: three blanks, two when it is tight.
Segment Gap() { return {"   ", Style::Plain, {{1, "  "}}}; }

// The sources of the modes go only after the labels have been shortened.
StatusLine ClockLine(const StatusState &s) {
    const char *module = s.module == StatusState::Module::Starting   ? "starting"
                         : s.module == StatusState::Module::Resident ? "resident"
                                                                     : "unloaded";
    auto source = [](const std::string &text) {
        return Segment{text.empty() ? "" : " (" + text + ")", Style::Plain, {{3, ""}}};
    };
    return {{"clock ", Style::Label},
            {Seconds(s.now_ms)},
            Gap(),
            {"silent ", Style::Label},
            {s.silent ? "on" : "off", s.silent ? Style::Warn : Style::Plain},
            source(s.silent_source),
            Gap(),
            {"camera ", Style::Label},
            {s.camera ? "open" : "closed", s.camera ? Style::Warn : Style::Plain},
            source(s.camera_source),
            Gap(),
            {"volume ", Style::Label, {{2, "vol "}}},
            {std::to_string(s.volume), s.volume < kMaxVolume ? Style::Warn : Style::Plain},
            Gap(),
            {"module ", Style::Label, {{2, ""}}},
            {module, s.module == StatusState::Module::Unloaded ? Style::Warn : Style::Plain}};
}

// Tight, the press before goes first, then the codes, then the time.
StatusLine KeyLine(const StatusState &s) {
    StatusLine line = {{"key   ", Style::Label}};
    if (!s.last_key) {
        line.push_back({"none yet", Style::Dim});
        return line;
    }
    const StatusState::KeyEvent &k = *s.last_key;
    line.push_back({KeyText(k.key) + " " + ModeText(k.mode)});
    line.push_back({"  (" + HexCode(k.key) + " " + HexCode(k.mode) + ")", Style::Dim, {{2, ""}}});
    line.push_back({" at " + FormatClock(k.at_ms), Style::Dim, {{3, ""}}});
    line.push_back({"  "});
    line.push_back({DescribeOutcome(k.outcome), OutcomeStyle(k.outcome)});
    if (s.previous_key) {
        const StatusState::KeyEvent &p = *s.previous_key;
        line.push_back({"   before: " + KeyText(p.key) + " " + ModeText(p.mode) + " " +
                            DescribeOutcome(p.outcome),
                        Style::Dim,
                        {{1, ""}}});
    }
    return line;
}

StatusLine SpeechLine(const StatusState &s) {
    if (s.pieces.empty()) return {{"says  ", Style::Label}, {"nothing yet", Style::Dim}};
    bool playing = s.playing >= 0 && s.playing < static_cast<int>(s.pieces.size());
    StatusLine line = {{playing ? "says  " : "said  ", Style::Label}};
    for (size_t i = 0; i < s.pieces.size(); ++i) {
        if (i > 0) line.push_back({" "});
        bool now = playing && static_cast<int>(i) == s.playing;
        const std::string &shown =
            i < s.words.size() && !s.words[i].empty() ? s.words[i] : s.pieces[i];
        line.push_back({now ? "[" + shown + "]" : shown,
                        now ? Style::Highlight : playing ? Style::Plain : Style::Dim});
    }
    return line;
}

// Tight, the schedule goes before what holds the announcement back.
StatusLine NextLine(const StatusState &s) {
    StatusLine line = {{"next  ", Style::Label}};
    if (s.module == StatusState::Module::Unloaded) {
        line.push_back({"none: the module is unloaded", Style::Dim});
    } else if (s.next_announcement) {
        line.push_back({Seconds(*s.next_announcement)});
        line.push_back({" (" + s.schedule + ")", Style::Dim, {{1, ""}}});
        if (!s.held_back.empty()) line.push_back({"  " + s.held_back, Style::Warn});
    } else {
        line.push_back({"none (" + s.schedule + ")", Style::Dim});
    }
    return line;
}

StatusLine AudioLine(const StatusState &s) {
    return {{"audio ", Style::Label},
            {DescribeAudio(s.audio), s.audio.none_since_ms ? Style::Warn : Style::Plain}};
}

// Tight: narrower gaps, "press" left out, then the handset's own keys and
// then the exit combination go; the last hint, Ctrl-C's, stays whole.
StatusLine KeysLine(const StatusState &s) {
    StatusLine line = {{"keys  ", Style::Label}};
    for (size_t i = 0; i < s.key_hints.size(); ++i) {
        const std::string &hint = s.key_hints[i];
        bool last = i + 1 == s.key_hints.size();
        std::string gap = i == 0 ? "" : "   ";
        std::string narrow_gap = i == 0 ? "" : "  ";
        Segment segment{gap + hint, Style::Plain, {{1, narrow_gap + hint}}, last};
        if (i == 0) {  // what speaks stays
            if (hint.rfind("press ", 0) == 0) segment.shorter.push_back({2, hint.substr(6)});
        } else if (!last) {
            bool own_key = hint == "s: silent" || hint == "c: camera";
            segment.shorter.push_back({own_key ? 3 : 4, ""});
        }
        line.push_back(segment);
    }
    return line;
}

// The texts are UTF-8 (the words of a pack are Cyrillic): a terminal
// column per character, none for the bytes that continue one.
bool StartsCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

size_t Columns(const std::string &text) {
    size_t n = 0;
    for (char byte : text) n += StartsCharacter(byte);
    return n;
}

// The first `columns` characters of `text`, never half of one.
std::string FirstColumns(const std::string &text, size_t columns) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (StartsCharacter(text[i]) && seen++ == columns) return text.substr(0, i);
    }
    return text;
}

size_t VisibleLength(const StatusLine &line) {
    size_t n = 0;
    for (const Segment &segment : line) n += Columns(segment.text);
    return n;
}

}  // namespace

std::vector<StatusLine> RenderStatus(const StatusState &state) {
    std::vector<StatusLine> lines;
    lines.push_back({{"-- handset ", Style::Dim}});
    lines.push_back(ClockLine(state));
    lines.push_back(KeyLine(state));
    lines.push_back(SpeechLine(state));
    lines.push_back(NextLine(state));
    lines.push_back(AudioLine(state));
    lines.push_back(KeysLine(state));
    return lines;
}

namespace {

// The line with each segment in its form at `level`; dropped ones left out.
StatusLine AtLevel(const StatusLine &line, int level) {
    StatusLine shown;
    for (const Segment &segment : line) {
        Segment s = segment;
        for (const ShorterForm &form : segment.shorter) {
            if (form.level <= level) s.text = form.text;
        }
        if (!s.text.empty()) shown.push_back(s);
    }
    return shown;
}

int DeepestLevel(const StatusLine &line) {
    int deepest = 0;
    for (const Segment &segment : line) {
        for (const ShorterForm &form : segment.shorter) deepest = std::max(deepest, form.level);
    }
    return deepest;
}

// Cut to `width` columns, keeping room for the whole segments after each.
std::string Cut(const StatusLine &line, size_t width, bool color) {
    std::vector<size_t> whole_after(line.size() + 1, 0);
    for (size_t i = line.size(); i-- > 0;) {
        whole_after[i] = whole_after[i + 1] + (line[i].whole ? Columns(line[i].text) : 0);
    }
    std::string out;
    size_t left = width;
    for (size_t i = 0; i < line.size() && left > 0; ++i) {
        const Segment &segment = line[i];
        size_t reserved = whole_after[i + 1];
        size_t room = segment.whole ? left : left > reserved ? left - reserved : 0;
        std::string text = FirstColumns(segment.text, room);
        if (text.empty()) continue;
        left -= Columns(text);
        const char *code = color ? StyleCode(segment.style) : "";
        out += code;
        out += text;
        if (*code != '\0') out += "\x1b[0m";
    }
    return out;
}

}  // namespace

std::string FormatLine(const StatusLine &line, size_t width, bool color) {
    int deepest = DeepestLevel(line);
    for (int level = 0;; ++level) {
        StatusLine shown = AtLevel(line, level);
        if (VisibleLength(shown) <= width || level >= deepest) return Cut(shown, width, color);
    }
}

std::vector<std::string> PlainChanges(const StatusState &before, const StatusState &after) {
    std::vector<std::string> lines;
    std::string at = FormatClock(after.now_ms);
    bool started = before.module == StatusState::Module::Starting &&
                   after.module == StatusState::Module::Resident;
    if (started) {
        std::string help;
        for (const std::string &hint : after.key_hints) help += (help.empty() ? "" : "   ") + hint;
        lines.push_back(at + " keys: " + help);
    }
    if (after.key_count != before.key_count && after.last_key) {
        const StatusState::KeyEvent &k = *after.last_key;
        lines.push_back(FormatClock(k.at_ms) + " key " + KeyText(k.key) + " " +
                        ModeText(k.mode) + " (" + HexCode(k.key) + " " + HexCode(k.mode) +
                        "): " + DescribeOutcome(k.outcome));
    }
    if (after.silent != before.silent) {
        lines.push_back(at + " silent " + ModeWord(after.silent, "on", "off", after.silent_source));
    }
    if (after.camera != before.camera) {
        lines.push_back(at + " camera " +
                        ModeWord(after.camera, "open", "closed", after.camera_source));
    }
    if (after.volume != before.volume) {
        lines.push_back(at + " volume " + DescribeVolume(after.volume));
    }
    bool new_piece = after.playing >= 0 &&
                     (after.playing != before.playing ||
                      after.announcement_count != before.announcement_count);
    if (new_piece && after.playing < static_cast<int>(after.pieces.size())) {
        lines.push_back(at + " says " + after.pieces[after.playing] + " (" +
                        std::to_string(after.playing + 1) + " of " +
                        std::to_string(after.pieces.size()) + ")");
    }
    if (after.audio != before.audio) lines.push_back(at + " audio " + DescribeAudio(after.audio));
    bool next_changed = after.next_announcement != before.next_announcement ||
                        after.held_back != before.held_back;
    if (after.module == StatusState::Module::Resident && (next_changed || started)) {
        lines.push_back(at + " next announcement " +
                        (after.next_announcement ? Seconds(*after.next_announcement) + " (" +
                                                       after.schedule + ")"
                                                 : "none (" + after.schedule + ")") +
                        (after.held_back.empty() ? "" : ", " + after.held_back));
    }
    return lines;
}

// --- StatusDisplay ----------------------------------------------------------

StatusDisplay::StatusDisplay(int fd, bool in_place) : fd_(fd) {
    const char *no_color = std::getenv("NO_COLOR");
    color_ = no_color == nullptr || *no_color == '\0';
    const char *term = std::getenv("TERM");
    bool dumb = term == nullptr || std::strcmp(term, "dumb") == 0;
    in_place_ = in_place && isatty(fd) && !dumb;
    if (in_place_) {
        winsize size;
        in_place_ = ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row >= kMinRows &&
                    size.ws_col >= kMinCols;
    }
    if (!in_place_) color_ = false;
}

StatusDisplay::~StatusDisplay() { Finish(); }

void StatusDisplay::Write(const std::string &text) {
    const char *data = text.data();
    size_t length = text.size();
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

std::string StatusDisplay::RestoreText() const {
    if (!in_place_ || !area_ready_) return "";
    return "\x1b[0m\x1b[r\x1b[" + std::to_string(rows_) + ";1H\r\n";
}

bool StatusDisplay::SetUpArea() {
    winsize size;
    if (ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_row < kMinRows || size.ws_col < kMinCols) {
        return false;
    }
    rows_ = size.ws_row;
    cols_ = size.ws_col;
    int top = rows_ - static_cast<int>(kAreaLines);
    // Room at the bottom (scrolling up what stands there), then a scrolling
    // region above it; setting the region homes the cursor, so it is saved.
    std::string text(kAreaLines, '\n');
    text += "\x1b[" + std::to_string(kAreaLines) + "A";
    text += "\x1b" "7\x1b[1;" + std::to_string(top) + "r\x1b" "8";
    Write(text);
    drawn_.assign(kAreaLines, std::string(1, '\0'));  // nothing matches: draw all
    area_ready_ = true;
    return true;
}

void StatusDisplay::Draw(bool force) {
    std::vector<StatusLine> lines = RenderStatus(state_);
    std::string text;
    int top = rows_ - static_cast<int>(kAreaLines) + 1;
    for (size_t i = 0; i < lines.size() && i < kAreaLines; ++i) {
        StatusLine line = lines[i];
        if (i == 0) {  // the rule runs the whole width
            size_t used = VisibleLength(line);
            if (used < static_cast<size_t>(cols_)) {
                line.back().text += std::string(static_cast<size_t>(cols_) - used, '-');
            }
        }
        std::string shown = FormatLine(line, static_cast<size_t>(cols_), color_);
        if (!force && drawn_[i] == shown) continue;
        drawn_[i] = shown;
        text += "\x1b[" + std::to_string(top + static_cast<int>(i)) + ";1H\x1b[2K" + shown;
    }
    if (text.empty()) return;
    Write("\x1b" "7" + text + "\x1b" "8");
}

void StatusDisplay::Show(const StatusState &state) {
    if (finished_) return;
    if (!in_place_) {
        StatusState before = have_state_ ? state_ : StatusState{};
        std::string text;
        for (const std::string &line : PlainChanges(before, state)) text += line + "\n";
        state_ = state;
        have_state_ = true;
        if (!text.empty()) {
            FlushStandardOutput();
            Write(text);
        }
        return;
    }
    state_ = state;
    have_state_ = true;
    if (!area_ready_ && !SetUpArea()) {
        in_place_ = false;
        color_ = false;
        return;
    }
    FlushStandardOutput();
    Draw(false);
}

void StatusDisplay::Resize() {
    if (!in_place_ || !area_ready_ || finished_) return;
    Write("\x1b[r");
    area_ready_ = false;
    if (!SetUpArea()) {
        in_place_ = false;
        return;
    }
    Draw(true);
}

void StatusDisplay::Finish() {
    if (finished_) return;
    finished_ = true;
    if (in_place_ && area_ready_) {
        FlushStandardOutput();
        Write(RestoreText());
    }
}

}  // namespace handset
