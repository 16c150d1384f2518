// h2i on arbitrary text, and on well-formed codes built from the input:
// a well-formed code gives the value of its last eight hexadecimal digits.
#include <cstring>
#include <string>

#include "settings/config.h"
#include "fuzz/fuzz_support.h"

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The value of the last eight digits of a run of hexadecimal digits, read
// by the C library rather than by shifting.
uint32_t LastEightDigits(const std::string &digits) {
    std::string tail = digits.size() > 8 ? digits.substr(digits.size() - 8) : digits;
    return static_cast<uint32_t>(std::strtoul(tail.c_str(), nullptr, 16));
}

// What the module makes of any text. Reading starts after the first
// lower-case x and takes one character at least; it stops at the end or
// before the first semicolon that follows a character read. A character
// other than a hexadecimal digit counts as 0 (the module's choice).
uint32_t Expected(const std::string &text) {
    size_t x = text.find('x');
    if (x == std::string::npos) return 0;
    std::string read = text.substr(x + 1);
    size_t stop = read.find(';', 1);
    if (stop != std::string::npos) read.resize(stop);
    for (char &c : read) {
        if (!IsHexDigit(c)) c = '0';
    }
    return read.empty() ? 0 : LastEightDigits(read);
}

void CheckText(const std::string &text) {
    char *copy = fuzzsupport::NewText(text);
    uint32_t got = static_cast<uint32_t>(zandelorix::h2i(copy));
    delete[] copy;
    FUZZ_CHECK(got == Expected(text), "h2i(\"%s\") = 0x%08X, expected 0x%08X", text.c_str(), got,
               Expected(text));
}

// A well-formed code from the input: a prefix without x, then x, one digit
// or more, a semicolon and anything after it.
void CheckWellFormed(const uint8_t *data, size_t size) {
    static const char kDigits[] = "0123456789ABCDEFabcdef";
    static const char *const kPrefixes[] = {"0x", "x", " 0x", "key=0x", "X0x"};
    if (size < 2) return;
    std::string code = kPrefixes[data[0] % 5];
    size_t digit_count = 1 + data[1] % 24;
    std::string digits;
    for (size_t i = 0; i < digit_count; ++i) {
        uint8_t b = 2 + i < size ? data[2 + i] : static_cast<uint8_t>(i);
        digits += kDigits[b % 22];
    }
    code += digits + ";";
    for (size_t i = 2 + digit_count; i < size; ++i) {
        if (data[i] != 0) code += static_cast<char>(data[i]);
    }
    char *copy = fuzzsupport::NewText(code);
    uint32_t got = static_cast<uint32_t>(zandelorix::h2i(copy));
    delete[] copy;
    FUZZ_CHECK(got == LastEightDigits(digits),
               "h2i(\"%s\") = 0x%08X, expected the last eight digits 0x%08X", code.c_str(), got,
               LastEightDigits(digits));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::Install();
    std::string text = fuzzsupport::TextOf(data, size);
    CheckText(text);
    CheckWellFormed(data, size);
    FUZZ_CHECK(fake::AllCalls() == 0, "%s called a service", "h2i");
    return 0;
}
