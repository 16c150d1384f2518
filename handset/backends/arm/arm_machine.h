// A module image for the handset's ARM CPU, placed in emulated memory the
// way the handset's loader places it: one block from the handset's heap,
// whose first byte is the image's first byte (ELF_BEGIN, where kill_data
// lies), the loadable segments copied in, the relative relocations applied,
// and the header's service slot pointing at a table of trap addresses.
//
// Emulated memory:
//   0x00010000  trap page: service n at 0x00010000 + 4n, and the return stub
//   0x00100000  the handset's heap (15 MiB): the image block and MemAlloc blocks
//   0x01000000  platform records the handset builds for the module (256 KiB)
//   0x01100000  the stack (64 KiB)
// Everything else, address 0 included, is unmapped and faults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "handset/backends/arm/arm_elf.h"
#include "handset/backends/arm/emulated_cpu.h"
#include "handset/backends/arm/emulated_heap.h"

namespace handset::arm {

class ArmMachine {
public:
    static constexpr uint32_t kHeapBase = 0x00100000;
    static constexpr uint32_t kHeapBytes = 0x00f00000;
    static constexpr uint32_t kRecordsBase = 0x01000000;
    static constexpr uint32_t kRecordsBytes = 0x00040000;

    ArmMachine();

    // Places the image. On failure returns false with `error` in words for
    // the person who gave the file; nothing is left in memory then.
    bool Load(const std::vector<uint8_t> &file, std::string &error);

    EmulatedCpu &cpu() { return cpu_; }
    EmulatedHeap &heap() { return heap_; }
    const ArmImage &image() const { return image_; }

    // Where the block lies and how long it is (whole pages).
    uint32_t base() const { return base_; }
    uint32_t block_bytes() const { return block_bytes_; }
    bool InImage(uint64_t address) const {
        return address >= base_ && address - base_ < block_bytes_;
    }

    // From the placed header.
    const std::string &name() const { return name_; }
    uint32_t entry() const { return entry_; }
    uint32_t constant_count() const { return constant_count_; }
    int32_t ConstantNumber(uint32_t slot);
    void SetConstantValue(uint32_t slot, int32_t value);

    // Memory for records the handset builds for the module; they stay for
    // the module's life.
    std::optional<uint32_t> AllocateRecord(uint32_t size);

    // Calls a routine of the module. After the release nothing of the
    // module runs: the call is refused as a fault.
    EmulatedCpu::Outcome Call(uint32_t routine, const std::vector<uint32_t> &arguments);

    // The release: the block goes back out of the heap for good and its
    // pages are unmapped, so executing or reading any of it faults.
    void ReleaseImage();
    bool released() const { return released_; }
    // The release as a trap routine runs it: it must be reached from
    // kill_data at the image's first byte, and the return address must lie
    // outside the image, or module code would run in the freed block. Frees
    // the image either way; returns what is wrong, or "" when all is well.
    std::string ReleaseImageFromTrap();

    // Counts the instructions executed inside the image from now on.
    void CountInstructions() { cpu_.CountInstructionsIn(base_, base_ + block_bytes_); }
    uint64_t instructions() const { return cpu_.instructions(); }

    // The routine at `address`, by its symbol's short name, if the file has
    // a symbol table.
    std::optional<std::string> SymbolAt(uint32_t address) const;

private:
    bool PlaceHeader(std::string &error);

    EmulatedCpu cpu_;
    EmulatedHeap heap_;
    ArmImage image_;
    uint32_t base_ = 0;
    uint32_t block_bytes_ = 0;
    uint32_t records_next_ = kRecordsBase;
    std::string name_;
    uint32_t entry_ = 0;
    uint32_t constants_ = 0;
    uint32_t constant_count_ = 0;
    bool released_ = false;
};

}  // namespace handset::arm
