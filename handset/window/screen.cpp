/*
 * Turns one HandsetView into rows of inked text. ScreenLines gathers unwrapped lines from top to
 * bottom: the section helpers return a line or append to the shared vector, and none of them looks
 * at the width. Wrap then breaks each line to the column count as the last step. Label and Wrap
 * share kLabelWidth, so text carried over to a further row starts under the text above it and not
 * under its label.
 */
#include "handset/window/screen.h"

#include "handset/keypad/keys.h"
#include "handset/services/clock.h"
#include "handset/services/handset.h"

namespace handset {

namespace {

constexpr size_t kLabelWidth = 8;  // "module  ", the labels' column

// The text may be at most kLabelWidth characters: the subtraction is unsigned, so a longer label
// would ask for a huge run of blanks. "says" gets four blanks, and an empty label gives eight,
// which indents a row that continues the one above.
ScreenSpan Label(const std::string &text) {
    return {text + std::string(kLabelWidth - text.size(), ' '), Ink::Label};
}

Ink OutcomeInk(KeyOutcome outcome) {
    switch (outcome) {
        case KeyOutcome::Consumed: return Ink::Good;
        case KeyOutcome::PassedOn: return Ink::Plain;
        case KeyOutcome::NoHook: return Ink::Warn;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new outcome is not handled.
    return Ink::Plain;
}

ScreenLine ModuleLine(const HandsetView &s) {
    if (s.module != ModuleState::Unloaded) {
        Ink ink = s.module == ModuleState::Resident ? Ink::Good : Ink::Dim;
        return {Label("module"), {ModuleWord(s.module), ink}};
    }
    std::string text = "unloaded at " + FormatClock(s.unloaded_ms);
    if (!s.left_on.empty()) text += " on " + s.left_on;
    return {Label("module"), {text, Ink::Warn}};
}

// The pieces, or their words, with the one sounding marked.
ScreenLine Pieces(const std::string &label, const std::vector<std::string> &texts,
                  const HandsetView &s) {
    ScreenLine line = {Label(label)};
    bool playing = s.Playing();
    for (size_t i = 0; i < texts.size(); ++i) {
        // The blank is a span of its own, so the mark of the sounding piece does not spread to it.
        if (i > 0) line.push_back({" "});
        bool now = playing && static_cast<int>(i) == s.playing;
        // With playing at 1 of four texts, the second is Marked and the others Plain; when nothing
        // plays, all are Dim.
        line.push_back({texts[i], now ? Ink::Marked : playing ? Ink::Plain : Ink::Dim});
    }
    return line;
}

void SpeechLines(const HandsetView &s, std::vector<ScreenLine> &lines) {
    if (s.pieces.empty()) {
        lines.push_back({Label("says"), {"nothing yet", Ink::Dim}});
        return;
    }
    bool playing = s.Playing();
    lines.push_back(Pieces(playing ? "says" : "said", s.pieces, s));
    bool any_word = false;
    for (const std::string &word : s.words) any_word = any_word || !word.empty();
    // The words are marked by the same index as the pieces, so they are shown only when both lists
    // have the same length, and only if some word is not empty.
    if (any_word && s.words.size() == s.pieces.size()) lines.push_back(Pieces("", s.words, s));
}

void NextLines(const HandsetView &s, std::vector<ScreenLine> &lines) {
    // Tested before next_ms, so an unloaded module shows no next time even if the view still holds
    // one.
    if (s.module == ModuleState::Unloaded) {
        lines.push_back({Label("next"), {"none: the module is unloaded", Ink::Dim}});
        return;
    }
    if (!s.next_ms) {
        lines.push_back({Label("next"), {"none (" + s.schedule + ")", Ink::Dim}});
        return;
    }
    lines.push_back({Label("next"), {ClockSeconds(*s.next_ms)}, {"  " + s.schedule, Ink::Dim}});
    if (!s.held_back.empty()) lines.push_back({Label(""), {s.held_back, Ink::Warn}});
}

void KeyLines(const HandsetView &s, std::vector<ScreenLine> &lines) {
    lines.push_back({Label("keys"), {"the last key events and what the clock did", Ink::Dim}});
    if (s.keys.empty()) lines.push_back({Label(""), {"none yet", Ink::Dim}});
    for (const KeyEventView &k : s.keys) {
        lines.push_back({{FormatClock(k.at_ms) + " ", Ink::Dim},
                         {KeyEventText(k.key, k.mode) + "  "},
                         {OutcomeWords(k.outcome), OutcomeInk(k.outcome)}});
    }
}

// Breaks a line at blanks into lines of at most `columns`; what goes on
// below is indented to the labels' column.
void Wrap(const ScreenLine &line, size_t columns, std::vector<ScreenLine> &out) {
    ScreenLine current;
    size_t used = 0;
    auto put = [&](const std::string &word, Ink ink) {
        size_t width = CharacterCount(word);
        // The width includes a word's trailing blank: at 20 columns with 15 used, "mode " fits and
        // "module " moves down. The second test keeps a word wider than the whole text column from
        // leaving an empty row before it; such a word is put down unbroken.
        if (used + width > columns && used > kLabelWidth) {
            out.push_back(current);
            current = {{std::string(kLabelWidth, ' ')}};
            used = kLabelWidth;
            // A lone blank that falls on the break is dropped, or the new row would start one
            // character too far right.
            if (word == " ") return;
        }
        if (!current.empty() && current.back().ink == ink) {
            current.back().text += word;
        } else {
            current.push_back({word, ink});
        }
        used += width;
    };
    for (const ScreenSpan &span : line) {
        size_t start = 0;
        while (start < span.text.size()) {
            size_t blank = span.text.find(' ', start);
            // The blank stays with the word before it, so joining the parts gives back the span's
            // text exactly.
            size_t end = blank == std::string::npos ? span.text.size() : blank + 1;
            put(span.text.substr(start, end - start), span.ink);
            start = end;
        }
    }
    out.push_back(current);
}

}  // namespace

std::string HelpText(const HandsetView &view) {
    if (view.module == ModuleState::Unloaded)
        return "the module is unloaded: close the window to end";
    auto combination = [](int32_t key, int32_t mode, const char *does) {
        std::string keys = DescribeCombinationCodes(key, mode);
        // An empty description means no keyboard combination reaches this key and mode, giving for
        // example "no key speaks".
        if (keys.empty()) return std::string("no key ") + does;
        return std::string(does) + ": " + KeyEventText(key, mode) + ", " + keys;
    };
    return combination(view.play_key, view.play_mode, "speaks") + "; " +
           combination(view.exit_key, view.exit_mode, "unloads") + "; s: silent, c: camera";
}

std::vector<ScreenLine> ScreenLines(const HandsetView &s, size_t columns) {
    std::vector<ScreenLine> lines;
    lines.push_back(ModuleLine(s));
    if (s.module == ModuleState::Unloaded) {
        // Compared with the exact wording, so a change of that text where the view is filled must
        // be made here too, or the line turns to Warn.
        Ink ink = s.left_behind == "nothing left behind" ? Ink::Good : Ink::Warn;
        lines.push_back({Label("left"), {s.left_behind, ink}});
    }
    SpeechLines(s, lines);
    NextLines(s, lines);
    lines.push_back(
        {Label("audio"), {DescribeAudio(s.audio), s.audio.none_since_ms ? Ink::Warn : Ink::Plain}});
    KeyLines(s, lines);
    lines.push_back({Label("help"), {HelpText(s), Ink::Dim}});
    std::vector<ScreenLine> wrapped;
    for (const ScreenLine &line : lines) Wrap(line, columns, wrapped);
    return wrapped;
}

std::string LineText(const ScreenLine &line) {
    std::string text;
    for (const ScreenSpan &span : line) text += span.text;
    return text;
}

}  // namespace handset
