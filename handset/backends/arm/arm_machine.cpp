/*
 * Owns the emulated CPU, its heap and the record memory, and puts one module image into them. Load
 * parses the file, copies and relocates it in a heap block, and lets PlaceHeader check the header
 * and link it to the service traps. Calls then go through Call until the image is released, either
 * directly or from inside a trap, after which Call refuses them. base_ and block_bytes_ describe
 * the block throughout and keep their values after the release.
 */
#include "handset/backends/arm/arm_machine.h"

#include <cstdio>
#include <cstring>

#include "handset/backends/loading.h"
#include "handset/services/hex.h"

namespace handset::arm {
namespace {

constexpr uint32_t kMaxNameBytes = 256;
constexpr uint32_t kMaxConstants = 4096;

// Rounds up to a multiple of the page size: with pages of 4096 bytes, 5000 becomes 8192 and 4096
// stays. The image limit keeps the sum far from overflowing.
uint32_t WholePages(uint32_t bytes) {
    uint32_t page = EmulatedCpu::kPageBytes;
    return (bytes + page - 1) / page * page;
}

}  // namespace

ArmMachine::ArmMachine() : heap_(kHeapBase, kHeapBytes) {
    // The heap is executable because the image block is taken from it; the records hold only data.
    // A constructor cannot return an error, so Load asks cpu_.ok() first.
    cpu_.Map(kHeapBase, kHeapBytes,
             EmulatedCpu::kRead | EmulatedCpu::kWrite | EmulatedCpu::kExecute);
    cpu_.Map(kRecordsBase, kRecordsBytes, EmulatedCpu::kRead | EmulatedCpu::kWrite);
}

bool ArmMachine::Load(const std::vector<uint8_t> &file, std::string &error) {
    if (!cpu_.ok()) {
        error = cpu_.error();
        return false;
    }
    if (!ParseArmImage(file, image_, error)) return false;

    uint32_t bytes = WholePages(image_.block_size);
    // Aligned to a page and whole pages long, so that ReleaseImage can unmap the block without
    // touching a neighbour.
    auto block = heap_.Allocate(bytes, EmulatedCpu::kPageBytes);
    if (!block) {
        error = "the image does not fit: it needs " + std::to_string(bytes) +
                " bytes, the handset's heap has " + std::to_string(heap_.LargestFree()) +
                " in one piece";
        return false;
    }
    base_ = *block;
    block_bytes_ = bytes;
    uint8_t *memory = cpu_.Translate(base_, block_bytes_);
    // Supplies the zeroed tails of the segments and the gaps between them, so it must come before
    // the copies.
    std::memset(memory, 0, block_bytes_);
    for (const ImageSegment &segment : image_.segments) {
        std::memcpy(memory + segment.address, file.data() + segment.file_offset, segment.file_size);
    }
    // Turns image addresses into emulated ones: 0x240 with the block at 0x00100000 becomes
    // 0x00100240. This must precede PlaceHeader, which expects the pointers in the header to be
    // relocated. The copies through memcpy allow words at unaligned offsets.
    for (uint32_t offset : image_.relative_relocations) {
        uint32_t word;
        std::memcpy(&word, memory + offset, 4);
        word += base_;
        std::memcpy(memory + offset, &word, 4);
    }
    if (!PlaceHeader(error)) {
        heap_.Free(base_);
        // With a length of 0, InImage is false for every address.
        base_ = block_bytes_ = 0;
        return false;
    }
    cpu_.TrackBlocksIn(base_, base_ + block_bytes_);
    return true;
}

bool ArmMachine::PlaceHeader(std::string &error) {
    uint32_t header = base_ + image_.header_address;
    char mark[8];
    cpu_.Read(header, mark, sizeof mark);
    if (std::memcmp(mark, zandelorix::kModuleMagic, sizeof mark) != 0) {
        error = "its header does not start with the module mark";
        return false;
    }
    // The words can be dereferenced unchecked because the parser has made sure that the whole
    // header lies in the block.
    error = ContractMismatch(*cpu_.ReadWord(header + kHeaderContractVersion),
                             *cpu_.ReadWord(header + kHeaderServiceTableSize));
    if (!error.empty()) return false;
    uint32_t name = *cpu_.ReadWord(header + kHeaderName);
    if (name != 0) {
        auto text = InImage(name) ? cpu_.ReadText(name, kMaxNameBytes) : std::nullopt;
        if (!text) {
            error = "its name text lies outside the image";
            return false;
        }
        name_ = *text;
    }
    entry_ = *cpu_.ReadWord(header + kHeaderEntry);
    if (entry_ == 0) {
        error = "its header names no entry routine";
        return false;
    }
    // Bit 0 marks a Thumb routine and is no part of the address. entry_ keeps it, so that the call
    // starts in the right instruction set.
    if (!InImage(entry_ & ~1u)) {
        error = "its entry routine lies outside the image";
        return false;
    }
    constants_ = *cpu_.ReadWord(header + kHeaderConstants);
    constant_count_ = *cpu_.ReadWord(header + kHeaderConstantCount);
    // The count is limited first, so 8 times it cannot overflow. Four slots at base_ + 0x1000 end
    // with byte base_ + 0x101f, and both ends must lie in the image. With no slots the address is
    // not looked at.
    if (constant_count_ > kMaxConstants ||
        (constant_count_ != 0 &&
         (!InImage(constants_) || !InImage(uint64_t{constants_} + 8u * constant_count_ - 1)))) {
        error = "its platform constant slots are malformed";
        return false;
    }

    // Lies in record memory, outside the image, so it stays mapped after the release.
    auto table = AllocateRecord(4 * zandelorix::kServiceTableSize);
    if (!table) {
        error = "no room for the service table";
        return false;
    }
    // Numbers without a service get a trap too, so that calling one reaches the handler instead of
    // an arbitrary address.
    for (uint32_t number = 0; number < zandelorix::kServiceTableSize; ++number) {
        cpu_.WriteWord(*table + 4 * number, EmulatedCpu::TrapAddress(number));
    }
    cpu_.WriteWord(header + kHeaderServices, *table);
    return true;
}

int32_t ArmMachine::ConstantNumber(uint32_t slot) {
    // A slot is two words, number then value: slot 3 has its number at byte 24 and its value at
    // byte 28. The slot must be below constant_count().
    return int32_t(cpu_.ReadWord(constants_ + 8 * slot).value_or(0));
}

void ArmMachine::SetConstantValue(uint32_t slot, int32_t value) {
    cpu_.WriteWord(constants_ + 8 * slot + 4, uint32_t(value));
}

std::optional<uint32_t> ArmMachine::AllocateRecord(uint32_t size) {
    // Starts on a multiple of 8: after a 4-byte record at 0x01000000 the next is at 0x01000008.
    // The region's end is a multiple of 8 as well, so the subtraction below cannot wrap.
    uint32_t start = (records_next_ + 7u) & ~7u;
    if (size > kRecordsBase + kRecordsBytes - start) return {};
    records_next_ = start + size;
    return start;
}

EmulatedCpu::Outcome ArmMachine::Call(uint32_t routine, const std::vector<uint32_t> &arguments) {
    if (released_) {
        EmulatedCpu::Outcome refused;
        refused.fault = "the module's image is released; none of its code may run";
        return refused;
    }
    return cpu_.Call(routine, arguments);
}

void ArmMachine::ReleaseImage() {
    // Makes a second release, or one with no image placed, do nothing.
    if (released_ || block_bytes_ == 0) return;
    heap_.Retire(base_);
    cpu_.Unmap(base_, block_bytes_);
    released_ = true;
}

std::string ArmMachine::ReleaseImageFromTrap() {
    // Both are read before the block goes away, while the CPU's state is still that of the call.
    uint32_t back = cpu_.ReturnAddress();
    uint32_t from = cpu_.last_block();
    ReleaseImage();
    if (InImage(back & ~1u)) {
        return "the release routine was called from inside the module image (return "
               "address " +
               HexWord(back) + "), so module code would run in the freed block";
    }
    if (from != base_) {
        return "the release was not reached from kill_data at the image's first byte, "
               "but from code at " +
               HexWord(from);
    }
    return "";
}

std::optional<std::string> ArmMachine::SymbolAt(uint32_t address) const {
    if (!InImage(address)) return {};
    auto it = image_.function_symbols.find(address - base_);
    if (it == image_.function_symbols.end()) return {};
    return it->second;
}

}  // namespace handset::arm
