// FormatWide and the text conversions: bounded, always terminated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handset/services/text_services.h"

namespace handset {
namespace {

// Arguments from lists, as a call would pass them.
class ListArguments : public FormatArguments {
public:
    // One list per argument type, each read from its own start, so a test need not interleave them
    // as the format does.
    std::vector<int32_t> integers;
    std::vector<std::string> texts;
    std::vector<std::u16string> wides;
    size_t taken = 0;

    // The comma operator counts the call, then returns the item. at() throws when a format takes
    // more arguments than the row lists, so a surplus read fails the test instead of reading past
    // the vector.
    int32_t NextInteger() override { return ++taken, integers.at(i_++); }
    std::string NextText() override { return ++taken, texts.at(t_++); }
    std::u16string NextWide() override { return ++taken, wides.at(w_++); }

private:
    size_t i_ = 0, t_ = 0, w_ = 0;
};

struct FormatCase {
    const char16_t *format;
    std::vector<int32_t> integers;
    std::vector<std::u16string> wides;
    std::vector<std::string> texts;
    // In units and including the terminator: 7 leaves room for six, so "07.flac" comes out as
    // "07.fla".
    int32_t capacity;
    std::u16string expected;
};

TEST(FormatWide, ConversionsAndBounds) {
    // In the row with width 999999999 the number is padded on the left with far more blanks than
    // fit, so the three units kept are all blanks and the digit is lost. With capacity 1 only the
    // terminator fits.
    const FormatCase cases[] = {
        {u"%02d.%ls", {7}, {u"wav"}, {}, 7, u"07.wav"},
        {u"%02d.%ls", {45}, {u"ogg"}, {}, 7, u"45.ogg"},
        {u"%02d.%ls", {7}, {u""}, {}, 7, u"07."},
        // The module's pieces: a long extension is cut at the capacity.
        {u"%02d.%ls", {7}, {u"flac"}, {}, 7, u"07.fla"},
        {u"%02d.%ls", {123}, {u"wav"}, {}, 7, u"123.wa"},
        {u"%d", {-42}, {}, {}, 16, u"-42"},
        {u"%05d", {-42}, {}, {}, 16, u"-0042"},
        {u"%5d|", {42}, {}, {}, 16, u"   42|"},
        {u"%d", {INT32_MIN}, {}, {}, 16, u"-2147483648"},
        {u"%s and %ls", {}, {u"wide"}, {"bytes"}, 32, u"bytes and wide"},
        {u"100%% %d", {5}, {}, {}, 16, u"100% 5"},
        {u"%q%d", {9}, {}, {}, 16, u"%q9"},  // no such conversion: as it stands
        {u"tail %", {}, {}, {}, 16, u"tail %"},
        {u"%999999999d", {1}, {}, {}, 4, u"   "},
        {u"abc", {}, {}, {}, 1, u""},
    };
    for (const FormatCase &c : cases) {
        ListArguments args;
        args.integers = c.integers;
        args.wides = c.wides;
        args.texts = c.texts;
        // Four spare units filled with '#' lie past the capacity, so an overrun lands in owned
        // memory and shows up in the check below.
        std::vector<char16_t> target(static_cast<size_t>(c.capacity) + 4, u'#');
        int32_t written = FormatWideInto(target.data(), c.capacity, c.format, args);
        // Reads up to the terminator, so a missing one would pull '#' units into `got` and fail
        // the comparison.
        std::u16string got(target.data());
        EXPECT_EQ(got, c.expected) << "format " << BytesFromWide(c.format);
        // The return value counts the units really written, after any cut, without the terminator.
        EXPECT_EQ(written, static_cast<int32_t>(c.expected.size()));
        // Nothing past the capacity is touched.
        for (size_t i = static_cast<size_t>(c.capacity); i < target.size(); ++i) {
            EXPECT_EQ(target[i], u'#') << "format " << BytesFromWide(c.format);
        }
    }
}

// Not even the terminator may be written when there is no room for it. A negative capacity has to
// be caught before it becomes a size_t, where -5 would be a huge limit.
TEST(FormatWide, NoCapacityWritesNothing) {
    ListArguments args;
    args.integers = {1};
    char16_t target[2] = {u'#', u'#'};
    EXPECT_EQ(FormatWideInto(target, 0, u"%d", args), 0);
    EXPECT_EQ(FormatWideInto(target, -5, u"%d", args), 0);
    EXPECT_EQ(target[0], u'#');
}

TEST(TextConversions, BytesRoundTripUnitForByte) {
    std::string bytes;
    for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
    std::u16string wide = WideFromBytes(bytes);
    ASSERT_EQ(wide.size(), bytes.size());
    // The bytes start at 1, not 0, so the byte 0xE9 sits at index 0xE8.
    EXPECT_EQ(wide[0xE9 - 1], u'\u00E9');
    EXPECT_EQ(BytesFromWide(wide), bytes);

    char16_t target[8];
    WideFromTextInto(target, "abc");
    EXPECT_EQ(std::u16string(target), u"abc");
}

TEST(TextConversions, TextFromWideIsBoundedAndTerminated) {
    struct Case {
        std::u16string wide;
        int32_t bound;
        std::string expected;
    };
    const Case cases[] = {
        {u"CameraBook", 40, "CameraBook"},
        {u"CameraBook", 7, "Camera"},
        {u"CameraBook", 1, ""},
        {u"", 40, ""},
        {u"\u0416x", 40, std::string("\x16x")},  // each unit its low byte
    };
    for (const Case &c : cases) {
        // Larger than the largest bound in the table, 40, so that buffer[c.bound] below is still
        // inside the array.
        char buffer[48];
        std::fill(std::begin(buffer), std::end(buffer), '#');
        TextFromWideInto(c.wide, buffer, c.bound);
        EXPECT_EQ(std::string(buffer), c.expected);
        EXPECT_EQ(buffer[c.bound], '#') << "wrote past the bound " << c.bound;
    }
    char untouched = '#';
    // A bound of 0 leaves no room for a terminator, so the single char must stay as it was.
    TextFromWideInto(u"abc", &untouched, 0);
    EXPECT_EQ(untouched, '#');
}

TEST(TextConversions, CompareIsZeroExactlyWhenEqual) {
    EXPECT_EQ(CompareTexts("CameraBook", "CameraBook"), 0);
    EXPECT_EQ(CompareTexts("", ""), 0);
    EXPECT_NE(CompareTexts("CameraBook", "CameraBook2"), 0);
    EXPECT_NE(CompareTexts("CameraBook2", "CameraBook"), 0);
    EXPECT_NE(CompareTexts("camerabook", "CameraBook"), 0);
    // 0x61 is below 0xE9 only as unsigned bytes; where char is signed, 0xE9 would read as -23 and
    // the order would flip.
    EXPECT_LT(CompareTexts("a", "\xE9"), 0);  // bytes compare unsigned
}

TEST(TextConversions, QuoteEscapesAndCuts) {
    EXPECT_EQ(Quote(std::string("a\"b\\c\n\x01")), "\"a\\\"b\\\\c\\n\\x01\"");
    // The limit counts bytes of the source, not of the escaped output, and the dots stand outside
    // the closing quote to show that they are not part of the text.
    EXPECT_EQ(Quote(std::string("abcdef"), 3), "\"abc\"...");
}

// Characters a terminal shows pass; every byte of anything else is escaped,
// so no byte from outside reaches the terminal to act there.
TEST(TextConversions, OnlyWholeShownCharactersOfUtf8PassUnescaped) {
    // Where a digit follows a hex escape, as in "\x9b" "2J", the literal is split in two: a hex
    // escape takes every hex digit after it, so the 2 would be swallowed.
    const struct {
        std::string text;
        const char *quoted;
        // Differs from `quoted` by more than the surrounding quotes: newline and tab pass through
        // raw, and a carriage return becomes \x0d instead of \r.
        const char *printable;
    } kCases[] = {
        {"\xfe\xff", "\"\\xfe\\xff\"", "\\xfe\\xff"},
        // Cyrillic, the euro sign and a clock face stand as they are.
        {"\xd0\xb4\xd0\xb0 \xe2\x82\xac \xf0\x9f\x95\x90",
         "\"\xd0\xb4\xd0\xb0 \xe2\x82\xac \xf0\x9f\x95\x90\"",
         "\xd0\xb4\xd0\xb0 \xe2\x82\xac \xf0\x9f\x95\x90"},
        {"\xc2\x9b"
         "2J",
         "\"\\xc2\\x9b"
         "2J\"",
         "\\xc2\\x9b"
         "2J"},                                                      // the C1 control CSI
        {"\xc0\xaf", "\"\\xc0\\xaf\"", "\\xc0\\xaf"},                // an overlong slash
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\"", "\\xed\\xa0\\x80"},  // a surrogate
        {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\"", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"\xe2\x82", "\"\\xe2\\x82\"", "\\xe2\\x82"},                              // cut short
        {"\x1b[2J\r\n\t\x7f", "\"\\x1b[2J\\r\\n\\t\\x7f\"", "\\x1b[2J\\x0d\n\t\\x7f"},
    };
    for (const auto &c : kCases) {
        EXPECT_EQ(Quote(c.text), c.quoted) << c.printable;
        EXPECT_EQ(Printable(c.text), c.printable) << c.printable;
    }
    // A cut comes before a character that would not fit whole.
    EXPECT_EQ(Quote(std::string("ab\xd0\xb4"), 3), "\"ab\"...");
}

}  // namespace
}  // namespace handset
