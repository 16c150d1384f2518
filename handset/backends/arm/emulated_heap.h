// The handset's heap in emulated memory: blocks of an address range, handed
// out first fit. Only bookkeeping; the memory itself belongs to the CPU.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace handset::arm {

class EmulatedHeap {
public:
    EmulatedHeap(uint32_t base, uint32_t size);

    // A block of at least `size` bytes (at least 1) whose address is a
    // multiple of `alignment` (a power of two); nullopt when none fits.
    std::optional<uint32_t> Allocate(uint32_t size, uint32_t alignment = 8);
    // Returns the block to the heap; false when `address` is no block.
    bool Free(uint32_t address);
    // Takes the block out for good: its range is never handed out again
    // (the released module image, whose memory is unmapped).
    bool Retire(uint32_t address);

    // The size of the block at `address`, if it is one.
    std::optional<uint32_t> BlockSize(uint32_t address) const;
    size_t BlockCount() const { return blocks_.size(); }
    // The largest block that could be handed out now.
    uint32_t LargestFree() const;

private:
    void Release(uint32_t address, uint32_t size);

    std::map<uint32_t, uint32_t> free_;    // start -> size, coalesced
    std::map<uint32_t, uint32_t> blocks_;  // start -> size
};

}  // namespace handset::arm
