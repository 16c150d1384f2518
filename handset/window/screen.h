// The text of the window's screen below its clock, from the handset's
// view: the module's state and what it left behind, the announcement with
// the piece sounding marked, the next scheduled announcement or why it is
// held back, the audio device, the last key events with what the clock did
// with them, and the keys that speak and unload. Pure, for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "handset/view/handset_view.h"

namespace handset {

// The screen's lines, for a screen `columns` characters of its
// fixed-width font wide. A line too long goes on below, indented.
enum class Ink : uint8_t { Plain, Label, Dim, Good, Warn, Marked };
struct ScreenSpan {
    std::string text;
    Ink ink = Ink::Plain;

    bool operator==(const ScreenSpan &o) const { return text == o.text && ink == o.ink; }
};
using ScreenLine = std::vector<ScreenSpan>;
std::vector<ScreenLine> ScreenLines(const HandsetView &view, size_t columns);
// A line's text without its inks.
std::string LineText(const ScreenLine &line);
// What speaks and what unloads, in the handset's and the keyboard's terms;
// once the module has gone, how to end.
std::string HelpText(const HandsetView &view);

}  // namespace handset
