/*
 * Keeps an address range as two maps keyed by start address, one of gaps and one of blocks handed
 * out. Allocation moves a piece from the first to the second, and freeing moves it back, merged
 * with the gaps it touches.
 */
#include "handset/backends/arm/emulated_heap.h"

#include <iterator>

namespace handset::arm {

EmulatedHeap::EmulatedHeap(uint32_t base, uint32_t size) {
    if (size > 0) free_[base] = size;
}

std::optional<uint32_t> EmulatedHeap::Allocate(uint32_t size, uint32_t alignment) {
    if (size == 0) size = 1;
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return {};
    // Sizes round up to 8 so every block starts 8-aligned after a free.
    uint64_t wanted = (uint64_t{size} + 7u) & ~uint64_t{7};
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        uint64_t start = it->first;
        uint64_t end = start + it->second;
        // With a gap of 0x100 bytes at 0x1008, size 20 and alignment 16, the block takes 24 bytes
        // at 0x1010; 8 bytes at 0x1008 and 0xe0 at 0x1028 stay free. The sums are 64-bit so that
        // they cannot wrap near the top of the address space.
        uint64_t aligned = (start + alignment - 1) & ~uint64_t{alignment - 1};
        if (aligned + wanted > end) continue;
        free_.erase(it);
        if (aligned > start) free_[uint32_t(start)] = uint32_t(aligned - start);
        if (aligned + wanted < end) {
            free_[uint32_t(aligned + wanted)] = uint32_t(end - aligned - wanted);
        }
        blocks_[uint32_t(aligned)] = uint32_t(wanted);
        return uint32_t(aligned);
    }
    return {};
}

void EmulatedHeap::Release(uint32_t address, uint32_t size) {
    auto next = free_.lower_bound(address);
    if (next != free_.end() && address + size == next->first) {
        size += next->second;
        next = free_.erase(next);
    }
    // Whether or not a gap was merged above, `next` is the first gap past the block, so the one
    // before it is the only other candidate.
    if (next != free_.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second == address) {
            previous->second += size;
            return;
        }
    }
    free_[address] = size;
}

bool EmulatedHeap::Free(uint32_t address) {
    auto it = blocks_.find(address);
    if (it == blocks_.end()) return false;
    Release(it->first, it->second);
    blocks_.erase(it);
    return true;
}

// The range ends up in neither map, so gaps on its two sides never merge across it.
bool EmulatedHeap::Retire(uint32_t address) { return blocks_.erase(address) == 1; }

std::optional<uint32_t> EmulatedHeap::BlockSize(uint32_t address) const {
    auto it = blocks_.find(address);
    if (it == blocks_.end()) return {};
    return it->second;
}

uint32_t EmulatedHeap::LargestFree() const {
    uint32_t largest = 0;
    for (const auto &[start, size] : free_) {
        if (size > largest) largest = size;
    }
    return largest;
}

}  // namespace handset::arm
