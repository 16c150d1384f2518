/*
 * Keeps malloc'd blocks in a map keyed by address, and moves an address to a second map when its
 * block is freed. Register takes it out of there once malloc hands it out again, so an address is
 * never in both.
 */
#include "handset/services/blocks.h"

#include <cstdlib>
#include <cstring>

#include "handset/services/hex.h"

namespace handset {

BlockTable::~BlockTable() { FreeAll(); }

void BlockTable::FreeAll() {
    for (auto &[address, block] : blocks_) std::free(reinterpret_cast<void *>(address));
    blocks_.clear();
    freed_.clear();
    bad_frees_ = 0;
}

void *BlockTable::Register(void *block, uint32_t size) {
    if (block == nullptr) return nullptr;
    uintptr_t address = reinterpret_cast<uintptr_t>(block);
    freed_.erase(address);
    blocks_[address] = Block{next_number_++, size};
    return block;
}

void *BlockTable::Allocate(uint32_t size) {
    if (size > kMaxBlockBytes) return nullptr;
    // An empty request still gets one real byte, and so an address of its own, but is recorded as
    // 0 and adds nothing to Bytes.
    return Register(std::malloc(size == 0 ? 1 : size), size);
}

char *BlockTable::Copy(std::string_view text) {
    // The terminator counts: "abc" is recorded as 4 bytes.
    uint32_t size = static_cast<uint32_t>(text.size() + 1);
    void *block = std::malloc(size);
    if (block == nullptr) return nullptr;
    std::memcpy(block, text.data(), text.size());
    static_cast<char *>(block)[text.size()] = '\0';
    return static_cast<char *>(Register(block, size));
}

bool BlockTable::Owns(const void *block) const {
    return blocks_.count(reinterpret_cast<uintptr_t>(block)) != 0;
}

void BlockTable::Free(void *block) {
    auto live = blocks_.find(reinterpret_cast<uintptr_t>(block));
    // Null, foreign and already freed pointers end here untouched; counting them is left to the
    // caller through CountBadFree.
    if (live == blocks_.end()) return;
    // Must come before the erase, which invalidates `live`.
    freed_[live->first] = live->second.number;
    blocks_.erase(live);
    std::free(block);
}

std::optional<uint64_t> BlockTable::FreedBefore(const void *pointer) const {
    auto old = freed_.find(reinterpret_cast<uintptr_t>(pointer));
    if (old == freed_.end()) return std::nullopt;
    return old->second;
}

std::string BlockTable::Describe(const void *pointer) const {
    auto it = blocks_.find(reinterpret_cast<uintptr_t>(pointer));
    if (it != blocks_.end()) return "#" + std::to_string(it->second.number);
    return pointer ? Hex(reinterpret_cast<uintptr_t>(pointer)) : "null";
}

uint64_t BlockTable::Bytes() const {
    uint64_t bytes = 0;
    for (const auto &[address, block] : blocks_) bytes += block.size;
    return bytes;
}

}  // namespace handset
