// The ARM module image built with the project, and ways to damage a copy.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace handset::arm::testing {

inline std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// The tests that include this are built only with the ARM image.
inline const std::vector<uint8_t> &ModuleImage() {
    static const std::vector<uint8_t> image = ReadFile(ZX_ARM_IMAGE);
    return image;
}
#define ZX_REQUIRE_ARM_IMAGE() ASSERT_FALSE(ModuleImage().empty()) << ZX_ARM_IMAGE

inline uint32_t Word(const std::vector<uint8_t> &file, size_t at) {
    uint32_t value;
    std::memcpy(&value, file.data() + at, 4);
    return value;
}
inline void SetWord(std::vector<uint8_t> &file, size_t at, uint32_t value) {
    std::memcpy(file.data() + at, &value, 4);
}
inline void SetHalf(std::vector<uint8_t> &file, size_t at, uint16_t value) {
    std::memcpy(file.data() + at, &value, 2);
}

// File offset of the first occurrence of `text`.
inline size_t FindText(const std::vector<uint8_t> &file, const std::string &text) {
    auto it = std::search(file.begin(), file.end(), text.begin(), text.end());
    return size_t(it - file.begin());
}

// File offset of the first program header of `type`.
inline size_t ProgramHeader(const std::vector<uint8_t> &file, uint32_t type) {
    uint32_t offset = Word(file, 28);
    uint16_t count = uint16_t(file[44] | file[45] << 8);
    for (uint16_t i = 0; i < count; ++i) {
        if (Word(file, offset + 32u * i) == type) return offset + 32u * i;
    }
    return 0;
}

// File offset of an image address, through the one loadable segment.
inline size_t FileOffsetOf(const std::vector<uint8_t> &file, uint32_t address) {
    size_t load = ProgramHeader(file, 1);
    return Word(file, load + 4) + (address - Word(file, load + 8));
}

// File offset of the dynamic entry with `tag`, or 0.
inline size_t DynamicEntry(const std::vector<uint8_t> &file, uint32_t tag) {
    size_t dynamic = ProgramHeader(file, 2);
    uint32_t at = Word(file, dynamic + 4), size = Word(file, dynamic + 16);
    for (uint32_t i = 0; i + 8 <= size; i += 8) {
        if (Word(file, at + i) == tag) return at + i;
    }
    return 0;
}

// File offset of the first relocation entry.
inline size_t FirstRelocation(const std::vector<uint8_t> &file) {
    return FileOffsetOf(file, Word(file, DynamicEntry(file, 17) + 4));
}

// File offset of the dynamic symbol zandelorix_module (the last one).
inline size_t HeaderSymbol(const std::vector<uint8_t> &file) {
    uint32_t hash = Word(file, DynamicEntry(file, 4) + 4);
    uint32_t count = Word(file, FileOffsetOf(file, hash) + 4);
    uint32_t symbols = Word(file, DynamicEntry(file, 6) + 4);
    return FileOffsetOf(file, symbols) + 16u * (count - 1);
}

}  // namespace handset::arm::testing
