/*
 * Converts between zero-terminated 8-bit and 16-bit texts, formats wide text with a small printf
 * subset, and escapes text for display. Formatting runs in two layers: FormatWide parses each
 * conversion, pulls its argument from the FormatArguments object and builds a bounded string,
 * which FormatWideInto copies to the caller's buffer with a terminator. Quote and Printable share
 * one escaping loop, which passes whole UTF-8 characters and escapes stray bytes. The functions
 * keep no state between calls; only the argument object advances, so arguments must be taken in
 * the order of the format.
 */
#include "handset/services/text_services.h"

#include <algorithm>
#include <cstdio>

namespace handset {

// Null reads as an empty text. The length test comes before the access, so at most kMaxTextRead
// chars are looked at even when no terminator is found.
std::string ReadText(const char *text) {
    if (text == nullptr) return {};
    size_t n = 0;
    while (n < kMaxTextRead && text[n] != '\0') ++n;
    return std::string(text, n);
}

std::u16string ReadWide(const char16_t *wide) {
    if (wide == nullptr) return {};
    size_t n = 0;
    while (n < kMaxTextRead && wide[n] != 0) ++n;
    return std::u16string(wide, n);
}

std::u16string WideFromBytes(std::string_view bytes) {
    std::u16string wide;
    wide.reserve(bytes.size());
    // The step through unsigned char matters where char is signed: 0xE9 would otherwise be
    // sign-extended to 0xFFE9 instead of becoming 0x00E9.
    for (char byte : bytes) wide += static_cast<char16_t>(static_cast<unsigned char>(byte));
    return wide;
}

std::string BytesFromWide(std::u16string_view wide) {
    std::string bytes;
    bytes.reserve(wide.size());
    for (char16_t unit : wide) bytes += static_cast<char>(unit & 0xFF);
    return bytes;
}

namespace {

// Widths beyond any capacity the module could pass are cut, so that the
// number never overflows.
constexpr size_t kMaxWidth = 1 << 20;

// The default value doubles as the answer for no conversion, with kind 0 and length 0; the caller
// must then advance by itself.
struct Conversion {
    bool zero_pad = false;
    size_t width = 0;
    char kind = 0;      // 'd', 's', 'S' (for %ls), '%', or 0: not one
    size_t length = 0;  // units of the format it spans
};

// `at` is the index of the percent sign. Each access is guarded by the size, so a format that ends
// in the middle of a conversion falls through to kind 0.
Conversion ParseConversion(std::u16string_view format, size_t at) {
    Conversion c;
    size_t i = at + 1;
    if (i < format.size() && format[i] == u'%') {
        c.kind = '%';
        c.length = 2;
        return c;
    }
    // Only the first 0 is the flag; later zeros are digits of the width.
    if (i < format.size() && format[i] == u'0') {
        c.zero_pad = true;
        ++i;
    }
    while (i < format.size() && format[i] >= u'0' && format[i] <= u'9') {
        c.width = c.width * 10 + static_cast<size_t>(format[i] - u'0');
        // Cutting after every digit keeps the product small however many digits follow, so the
        // multiplication cannot wrap.
        if (c.width > kMaxWidth) c.width = kMaxWidth;
        ++i;
    }
    if (i < format.size() && format[i] == u'd') {
        c.kind = 'd';
    } else if (i < format.size() && format[i] == u's') {
        c.kind = 's';
    } else if (i + 1 < format.size() && format[i] == u'l' && format[i + 1] == u's') {
        c.kind = 'S';
        // Moves to the s of "ls", so that the length below counts both letters. For "%05d" at
        // index 0, i ends at 3 and the length is 4; for "%ls" it ends at 2 and the length is 3.
        ++i;
    } else {
        return Conversion{};  // kind 0: copied as it stands
    }
    c.length = i + 1 - at;
    return c;
}

std::u16string Decimal(int32_t value, bool zero_pad, size_t width) {
    // Widened first, because negating INT32_MIN would overflow in 32 bits.
    int64_t v = value;
    bool negative = v < 0;
    uint64_t magnitude = static_cast<uint64_t>(negative ? -v : v);
    std::u16string digits;
    // Runs at least once, so that 0 gives one digit.
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    size_t used = digits.size() + (negative ? 1 : 0);
    size_t pad = width > used ? width - used : 0;
    // Zeros go between the sign and the digits, blanks before the sign. For -42 with width 5, two
    // digits and the sign use 3, so the pad is 2: "-0042" or "  -42".
    if (zero_pad) {
        digits.insert(0, pad, u'0');
        if (negative) digits.insert(digits.begin(), u'-');
    } else {
        if (negative) digits.insert(digits.begin(), u'-');
        digits.insert(0, pad, u' ');
    }
    return digits;
}

std::u16string Padded(std::u16string text, size_t width) {
    if (width > text.size()) text.insert(0, width - text.size(), u' ');
    return text;
}

}  // namespace

std::u16string FormatWide(std::u16string_view format, FormatArguments &args, size_t limit) {
    std::u16string out;
    // Stops as soon as the limit is reached, so conversions further on take no argument. The
    // condition also keeps limit - out.size() below from wrapping.
    for (size_t i = 0; i < format.size() && out.size() < limit;) {
        if (format[i] != u'%') {
            out += format[i++];
            continue;
        }
        Conversion c = ParseConversion(format, i);
        if (c.kind == 0) {
            // Copies just the percent sign; what follows is read as ordinary text. "%q%d" with 9
            // thus gives "%q9".
            out += format[i++];
            continue;
        }
        std::u16string piece;
        switch (c.kind) {
            case '%': piece.assign(1, u'%'); break;
            case 'd': piece = Decimal(args.NextInteger(), c.zero_pad, c.width); break;
            case 's': piece = Padded(WideFromBytes(args.NextText()), c.width); break;
            case 'S': piece = Padded(args.NextWide(), c.width); break;
        }
        // Appends only as much of the piece as still fits, so a conversion can be cut in its
        // middle.
        out.append(piece, 0, limit - out.size());
        i += c.length;
    }
    return out;
}

int32_t FormatWideInto(char16_t *target, int32_t capacity, std::u16string_view format,
                       FormatArguments &args) {
    if (target == nullptr || capacity < 1) return 0;
    // One unit is held back for the terminator, since copy() does not write one. The early return
    // above makes sure that the subtraction starts from at least 1.
    std::u16string text = FormatWide(format, args, static_cast<size_t>(capacity) - 1);
    text.copy(target, text.size());
    target[text.size()] = 0;
    return static_cast<int32_t>(text.size());
}

// There is no capacity to check against: `target` must hold text.size() + 1 units.
void WideFromTextInto(char16_t *target, std::string_view text) {
    std::u16string wide = WideFromBytes(text);
    wide.copy(target, wide.size());
    target[wide.size()] = 0;
}

void TextFromWideInto(std::u16string_view wide, char *buffer, int32_t bound) {
    if (buffer == nullptr || bound < 1) return;
    size_t n =
        wide.size() < static_cast<size_t>(bound) - 1 ? wide.size() : static_cast<size_t>(bound) - 1;
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>(wide[i] & 0xFF);
    buffer[n] = '\0';
}

int32_t CompareTexts(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // Reached when the shorter text is a prefix of the other; the shorter one then sorts first.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

namespace {

// The length of the UTF-8 sequence that `text` starts with when it encodes
// a character a terminal shows as one (U+00A0 and up: no C1 control, no
// surrogate, nothing past U+10FFFF, no overlong form); 0 when it does not.
size_t ShownCharacterLength(std::string_view text) {
    // `text` must not be empty; AppendEscaped calls this only with a byte at hand.
    unsigned char lead = static_cast<unsigned char>(text[0]);
    // Below 0xC2 are ASCII, continuation bytes and the two leads that could only start overlong
    // forms; above 0xF4 a sequence would pass U+10FFFF.
    if (lead < 0xC2 || lead > 0xF4) return 0;
    size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (text.size() < length) return 0;
    // Keeps the payload bits of the lead: mask 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For D0
    // B4 this gives 0x10, then 0x10 << 6 | 0x34 = 0x434.
    uint32_t code = lead & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) {
        unsigned char next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return 0;
        code = code << 6 | (next & 0x3Fu);
    }
    // Indexed by length: the least code accepted for each. For three and four bytes it rules out
    // overlong forms; for two it is raised to 0xA0 to leave out the C1 controls.
    constexpr uint32_t kLeast[] = {0, 0, 0xA0, 0x800, 0x10000};
    bool shown = code >= kLeast[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    return shown ? length : 0;
}

// One byte that is no part of a shown character: as it stands when it is
// printable ASCII (or, in lines, a newline or tab), else escaped; quoted,
// also the quote and the backslash.
void AppendByte(std::string &out, unsigned char c, bool quoted) {
    if (quoted && (c == '"' || c == '\\')) {
        out += '\\';
        out += static_cast<char>(c);
    } else if (quoted && (c == '\n' || c == '\r' || c == '\t')) {
        out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
    } else if ((c >= 0x20 && c < 0x7F) || (!quoted && (c == '\n' || c == '\t'))) {
        out += static_cast<char>(c);
    } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    }
}

// `text` escaped onto `out`, whole characters up to `max_bytes` of it;
// returns how many bytes of it were taken.
size_t AppendEscaped(std::string &out, std::string_view text, size_t max_bytes, bool quoted) {
    size_t taken = 0;
    while (taken < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[taken]);
        size_t character = c >= 0x80 ? ShownCharacterLength(text.substr(taken)) : 0;
        // An invalid byte counts as one, a character as its full length, so a character is never
        // split. With "ab\xd0\xb4" and a limit of 3, taken is 2 and 2 + 2 exceeds 3, so the loop
        // ends after "ab".
        if (taken + std::max<size_t>(character, 1) > max_bytes) break;
        if (character > 0) {
            out.append(text.substr(taken, character));
            taken += character;
        } else {
            AppendByte(out, c, quoted);
            ++taken;
        }
    }
    return taken;
}

}  // namespace

std::string Quote(std::string_view text, size_t max_bytes) {
    std::string out = "\"";
    size_t taken = AppendEscaped(out, text, max_bytes, true);
    out += '"';
    // Fewer bytes taken than given means the limit stopped the loop, so a text of exactly
    // `max_bytes` gets no dots.
    if (taken < text.size()) out += "...";
    return out;
}

std::string Printable(std::string_view text) {
    std::string out;
    AppendEscaped(out, text, text.size(), false);
    return out;
}

std::string Quote(std::u16string_view wide, size_t max_bytes) {
    // The high byte of each unit is lost before quoting, so a lone U+00E9 becomes the byte 0xE9,
    // which is no complete UTF-8 character, and shows as \xe9.
    return Quote(BytesFromWide(wide), max_bytes);
}

}  // namespace handset
