// Comparing traces of the native and the ARM build: they differ only in
// addresses, which this takes out.
#pragma once

#include <string>
#include <string_view>

namespace handset::arm {

// Every "0x" with 8 to 16 lower-case hex digits (an address) becomes
// "0xADDRESS"; shorter numbers, such as service numbers, stay.
inline std::string WithoutAddresses(std::string_view text) {
    auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "0x") == 0) {
            size_t digits = 0;
            while (digits < 16 && i + 2 + digits < text.size() && is_hex(text[i + 2 + digits])) {
                ++digits;
            }
            if (digits >= 8) {
                out += "0xADDRESS";
                i += 2 + digits;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

}  // namespace handset::arm
