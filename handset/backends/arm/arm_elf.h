// Reading a module image built for the handset's ARM CPU: a 32-bit
// little-endian position-independent ELF file whose loadable segments form
// one block from address 0, with relative relocations only, and whose
// dynamic symbol table exports the module header zandelorix_module.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace handset::arm {

// Whether the bytes start like an ELF file for ARM (magic and machine), so
// the handset runs it under emulation instead of opening it natively.
bool LooksLikeArmImage(const std::vector<uint8_t> &file);

struct ImageSegment {
    uint32_t address;  // offset in the block
    uint32_t file_offset;
    uint32_t file_size;
    uint32_t memory_size;  // past file_size: zero
};

struct ArmImage {
    uint32_t block_size = 0;  // bytes from address 0 to the end
    std::vector<ImageSegment> segments;
    std::vector<uint32_t> relative_relocations;  // words to add the base to
    uint32_t header_address = 0;                 // zandelorix_module in the block
    // Sizes by kind, for reports: code and constants, data, zeroed data.
    uint32_t text_bytes = 0;
    uint32_t data_bytes = 0;
    uint32_t bss_bytes = 0;
    // Function symbols of the file's symbol table by value (bit 0 set for
    // Thumb routines, as their addresses are); empty for a stripped file.
    std::map<uint32_t, std::string> function_symbols;
};

// The 32-bit module header as it lies in the image (platform/module_header.h
// checks these offsets when the image is built).
constexpr uint32_t kHeaderBytes = 36;
constexpr uint32_t kHeaderContractVersion = 8, kHeaderServiceTableSize = 12, kHeaderName = 16,
                   kHeaderEntry = 20, kHeaderServices = 24, kHeaderConstants = 28,
                   kHeaderConstantCount = 32;

// Largest block the handset takes for a module image.
constexpr uint32_t kMaxImageBytes = 512 * 1024;

// Checks and reads the image. On failure returns false with `error` saying
// what is wrong, in words for the person who gave the file.
bool ParseArmImage(const std::vector<uint8_t> &file, ArmImage &image, std::string &error);

}  // namespace handset::arm
