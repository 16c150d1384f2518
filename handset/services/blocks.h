// The blocks the handset gives the module: those of MemAlloc and the values
// of ConfigLookup, numbered from 1 in the order given so a trace can name
// them (#1, #2, ...), and the frees that were no free of one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace handset {

constexpr uint32_t kMaxBlockBytes = 256u << 20;  // larger MemAlloc: null
// The longest configuration the module can be given: it reads
// Zandelorix.ini into one block with a terminator after it.
constexpr uint32_t kMaxConfigBytes = kMaxBlockBytes - 1;
// The heap of the handset's ARM CPU, in emulated memory: the module's image
// (at most kArmImageMaxBytes) and every block it is given there.
constexpr uint32_t kArmHeapBytes = 15u << 20;
constexpr uint32_t kArmImageMaxBytes = 512u << 10;

class BlockTable {
public:
    BlockTable() = default;
    ~BlockTable();  // frees what the module left
    BlockTable(const BlockTable &) = delete;
    BlockTable &operator=(const BlockTable &) = delete;

    // A new block of `size` bytes; nullptr when larger than kMaxBlockBytes
    // or when there is no memory.
    void *Allocate(uint32_t size);
    // A new block holding `text` and a terminator; nullptr without memory.
    char *Copy(std::string_view text);

    bool Owns(const void *block) const;
    // Frees a block this table owns.
    void Free(void *block);
    // The number a freed block had, while no new block has its address.
    std::optional<uint64_t> FreedBefore(const void *pointer) const;
    // Frees every block and forgets every count, for the next module.
    void FreeAll();
    // A free of something that is no block.
    void CountBadFree() { ++bad_frees_; }

    // "#3" for a block, else the address, or "null".
    std::string Describe(const void *pointer) const;

    size_t Count() const { return blocks_.size(); }
    uint64_t Bytes() const;
    size_t BadFrees() const { return bad_frees_; }

private:
    struct Block {
        uint64_t number;
        uint32_t size;
    };
    void *Register(void *block, uint32_t size);

    std::map<uintptr_t, Block> blocks_;
    std::map<uintptr_t, uint64_t> freed_;  // address -> number, until reused
    uint64_t next_number_ = 1;
    size_t bad_frees_ = 0;
};

}  // namespace handset
