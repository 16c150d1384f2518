// Texts as the module passes them: 8-bit text and wide text of 16-bit
// units, both zero-terminated. Conversions are unit for byte, so bytes
// survive a round trip and a wide text is never longer than its source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace handset {

// Longest text the handset reads from a module pointer; a longer one is
// taken as cut there, so an unterminated text cannot run away.
constexpr size_t kMaxTextRead = 1 << 16;

std::string ReadText(const char *text);
std::u16string ReadWide(const char16_t *wide);

// Each byte becomes one unit, each unit its low byte.
std::u16string WideFromBytes(std::string_view bytes);
std::string BytesFromWide(std::u16string_view wide);

// The arguments a format takes, in order. The native backend reads them
// from a va_list; another backend from wherever its calls keep them.
class FormatArguments {
public:
    virtual ~FormatArguments() = default;
    virtual int32_t NextInteger() = 0;      // %d
    virtual std::string NextText() = 0;     // %s: 8-bit text
    virtual std::u16string NextWide() = 0;  // %ls: wide text
};

// The printf subset over 16-bit units: %d with a width and the 0 flag,
// %s, %ls (both with a width, padded with blanks) and %%. Any other
// conversion is copied as it stands and takes no argument. The result
// holds at most `limit` units; formatting stops there.
std::u16string FormatWide(std::u16string_view format, FormatArguments &args, size_t limit);

// The service: formats into `target`, which holds `capacity` units with the
// terminator; always terminated when capacity > 0. Returns the units
// written before the terminator.
int32_t FormatWideInto(char16_t *target, int32_t capacity, std::u16string_view format,
                       FormatArguments &args);

// WideFromText: the text made wide, terminator included, into `target`.
void WideFromTextInto(char16_t *target, std::string_view text);
// TextFromWide: at most bound - 1 units as bytes, then the terminator;
// writes nothing when bound < 1.
void TextFromWideInto(std::u16string_view wide, char *buffer, int32_t bound);
// TextCompare: 0 exactly when equal, else the sign of the first difference
// (bytes compared unsigned).
int32_t CompareTexts(std::string_view a, std::string_view b);

// A text for a trace line or a message: in double quotes, with quotes,
// backslashes, control bytes and bytes that are no UTF-8 character escaped
// ("\x1b", "\xfe"), cut after `max_bytes` with "...".
std::string Quote(std::string_view text, size_t max_bytes = 120);
// Lines from outside as they may go to a terminal: control bytes but the
// newline and the tab, and bytes that are no UTF-8 character, escaped.
std::string Printable(std::string_view text);
std::string Quote(std::u16string_view wide, size_t max_bytes = 120);

}  // namespace handset
