// Numbers in hexadecimal for trace lines and messages: "0x1b2", and
// addresses of the handset's 32-bit CPU with all eight digits,
// "0x00010ff0".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace handset {

inline std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

inline std::string HexWord(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

}  // namespace handset
