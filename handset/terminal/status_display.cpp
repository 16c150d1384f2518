#include "handset/terminal/status_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handset/services/clock.h"
#include "handset/check/module_view.h"
#include "handset/keypad/keys.h"

namespace handset {

namespace {

constexpr size_t kAreaLines = 6;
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

StatusLine ClockLine(const StatusState &s) {
    const char *module = s.module == StatusState::Module::Starting   ? "starting"
                         : s.module == StatusState::Module::Resident ? "resident"
                                                                     : "unloaded";
    return {{"clock ", Style::Label},
            {Seconds(s.now_ms)},
            {"   silent ", Style::Label},
            {ModeWord(s.silent, "on", "off", s.silent_source),
             s.silent ? Style::Warn : Style::Plain},
            {"   camera ", Style::Label},
            {ModeWord(s.camera, "open", "closed", s.camera_source),
             s.camera ? Style::Warn : Style::Plain},
            {"   volume ", Style::Label},
            {std::to_string(s.volume), s.volume < kMaxVolume ? Style::Warn : Style::Plain},
            {"   module ", Style::Label},
            {module, s.module == StatusState::Module::Unloaded ? Style::Warn : Style::Plain}};
}

StatusLine KeyLine(const StatusState &s) {
    StatusLine line = {{"key   ", Style::Label}};
    if (!s.last_key) {
        line.push_back({"none yet", Style::Dim});
        return line;
    }
    const StatusState::KeyEvent &k = *s.last_key;
    line.push_back({KeyText(k.key) + " " + ModeText(k.mode)});
    line.push_back({"  (" + HexCode(k.key) + " " + HexCode(k.mode) + ") at " +
                        FormatClock(k.at_ms) + "  ",
                    Style::Dim});
    line.push_back({DescribeOutcome(k.outcome), OutcomeStyle(k.outcome)});
    if (s.previous_key) {
        const StatusState::KeyEvent &p = *s.previous_key;
        line.push_back({"   before: " + KeyText(p.key) + " " + ModeText(p.mode) + " " +
                            DescribeOutcome(p.outcome),
                        Style::Dim});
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

StatusLine NextLine(const StatusState &s) {
    StatusLine line = {{"next  ", Style::Label}};
    if (s.module == StatusState::Module::Unloaded) {
        line.push_back({"none: the module is unloaded", Style::Dim});
    } else if (s.next_announcement) {
        line.push_back({Seconds(*s.next_announcement)});
        line.push_back({" (" + s.schedule + ")", Style::Dim});
        if (!s.held_back.empty()) line.push_back({"  " + s.held_back, Style::Warn});
    } else {
        line.push_back({"none (" + s.schedule + ")", Style::Dim});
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
    lines.push_back({{"keys  ", Style::Label}, {state.help}});
    return lines;
}

std::string FormatLine(const StatusLine &line, size_t width, bool color) {
    std::string out;
    size_t left = width;
    for (const Segment &segment : line) {
        if (left == 0) break;
        std::string text = FirstColumns(segment.text, left);
        left -= Columns(text);
        const char *code = color ? StyleCode(segment.style) : "";
        out += code;
        out += text;
        if (*code != '\0') out += "\x1b[0m";
    }
    return out;
}

std::vector<std::string> PlainChanges(const StatusState &before, const StatusState &after) {
    std::vector<std::string> lines;
    std::string at = FormatClock(after.now_ms);
    bool started = before.module == StatusState::Module::Starting &&
                   after.module == StatusState::Module::Resident;
    if (started) lines.push_back(at + " keys: " + after.help);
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

StatusDisplay::StatusDisplay(int fd) : fd_(fd) {
    const char *no_color = std::getenv("NO_COLOR");
    color_ = no_color == nullptr || *no_color == '\0';
    const char *term = std::getenv("TERM");
    bool dumb = term == nullptr || std::strcmp(term, "dumb") == 0;
    in_place_ = isatty(fd) && !dumb;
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
        if (n <= 0) return;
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
            std::fflush(stdout);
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
    std::fflush(stdout);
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
        std::fflush(stdout);
        Write(RestoreText());
    }
}

}  // namespace handset
