// char2int on arbitrary text, and on digit strings built from the input:
// a digit string gives the low 32 bits of its decimal value.
#include <cstring>
#include <string>

#include "settings/config.h"
#include "fuzz/fuzz_support.h"

namespace {

// The low 32 bits of sum((code - 48) * 10^k), computed nine characters at
// a time with powers of 10^9, so not by the module's digit-by-digit steps.
// Arithmetic modulo 2^64 keeps the low 32 bits exact.
uint32_t LowBitsOfDecimal(const std::string &text) {
    uint64_t value = 0;
    uint64_t power = 1;  // 10^(9 * chunks taken), modulo 2^64
    size_t end = text.size();
    while (end > 0) {
        size_t begin = end >= 9 ? end - 9 : 0;
        uint64_t chunk = 0;
        for (size_t i = begin; i < end; ++i) {
            chunk =
                chunk * 10u + (static_cast<uint64_t>(static_cast<unsigned char>(text[i])) - 48u);
        }
        value += chunk * power;
        power *= 1000000000u;
        end = begin;
    }
    return static_cast<uint32_t>(value);
}

int32_t Parse(const std::string &text) {
    char *copy = fuzzsupport::NewText(text);
    int32_t got = zandelorix::char2int(copy);
    delete[] copy;
    return got;
}

void CheckDigits(const std::string &digits) {
    uint32_t got = static_cast<uint32_t>(Parse(digits));
    uint32_t want = LowBitsOfDecimal(digits);
    // Up to 19 digits the C library gives the whole value to cut from.
    if (digits.size() <= 19) {
        uint64_t whole = std::strtoull(digits.c_str(), nullptr, 10);
        FUZZ_CHECK(want == static_cast<uint32_t>(whole), "oracle disagrees");
    }
    FUZZ_CHECK(got == want, "char2int(\"%s\") = %u, expected the low 32 bits %u", digits.c_str(),
               got, want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::Install();
    std::string text = fuzzsupport::TextOf(data, size);
    // Any text: every character is a digit worth its code less 48.
    uint32_t got = static_cast<uint32_t>(Parse(text));
    FUZZ_CHECK(got == LowBitsOfDecimal(text), "char2int(\"%s\") = %u, expected %u", text.c_str(),
               got, LowBitsOfDecimal(text));
    // The same bytes made into digits.
    std::string digits;
    for (size_t i = 0; i < size; ++i) digits += static_cast<char>('0' + data[i] % 10);
    CheckDigits(digits);
    FUZZ_CHECK(fake::AllCalls() == 0, "%s called a service", "char2int");
    return 0;
}
