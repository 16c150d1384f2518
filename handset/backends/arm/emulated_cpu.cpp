#include "handset/backends/arm/emulated_cpu.h"

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>

#include "handset/services/hex.h"

namespace handset::arm {
namespace {

constexpr uint32_t kBxLr = 0xe12fff1e;  // ARM state: return to the caller

// Addresses of the emulated CPU are 32 bits wide.
std::string Address(uint64_t value) { return HexWord(static_cast<uint32_t>(value)); }

bool PageAligned(uint64_t value) {
    return value % EmulatedCpu::kPageBytes == 0;
}

}  // namespace

struct EmulatedCpu::Region {
    uint32_t address;
    uint32_t size;
    uint8_t *storage;
    std::vector<bool> page_mapped;
    ~Region() {
        if (storage != nullptr) munmap(storage, size);
    }
};

EmulatedCpu::EmulatedCpu() {
    uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_);
    if (err != UC_ERR_OK) {
        error_ = std::string("cannot start the ARM emulator: ") + uc_strerror(err);
        uc_ = nullptr;
        return;
    }
    err = uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_926);
    if (err != UC_ERR_OK) {
        error_ = std::string("the ARM emulator has no ARM926 model: ") +
                 uc_strerror(err);
        return;
    }
    if (!Map(kTrapBase, kPageBytes, kRead | kExecute) ||
        !Map(kStackBase, kStackBytes, kRead | kWrite)) {
        return;
    }
    for (uint32_t i = 0; i < kTrapLimit; ++i) WriteWord(TrapAddress(i), kBxLr);
    WriteWord(kReturnStub, kBxLr);

    uc_hook hook;
    uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&OnCode),
                this, kTrapBase, TrapAddress(kTrapLimit) - 1);
    uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID,
                reinterpret_cast<void *>(&OnInvalid), this, 1, 0);
}

EmulatedCpu::~EmulatedCpu() {
    if (uc_ != nullptr) uc_close(uc_);
}

bool EmulatedCpu::Map(uint32_t address, uint32_t size, uint32_t access) {
    if (uc_ == nullptr) return false;
    if (!PageAligned(address) || !PageAligned(size) || size == 0) {
        error_ = "cannot map " + Address(address) + ": not whole pages";
        return false;
    }
    auto region = std::make_unique<Region>();
    region->address = address;
    region->size = size;
    // Anonymous pages: zero, and taken from the host only when touched.
    void *storage = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (storage == MAP_FAILED) {
        error_ = "out of host memory for the emulated memory";
        return false;
    }
    region->storage = static_cast<uint8_t *>(storage);
    region->page_mapped.assign(size / kPageBytes, true);
    uint32_t perms = ((access & kRead) ? UC_PROT_READ : 0) |
                     ((access & kWrite) ? UC_PROT_WRITE : 0) |
                     ((access & kExecute) ? UC_PROT_EXEC : 0);
    uc_err err = uc_mem_map_ptr(uc_, address, size, perms, region->storage);
    if (err != UC_ERR_OK) {
        error_ = "cannot map emulated memory at " + Address(address) + ": " +
                 uc_strerror(err);
        return false;
    }
    regions_.push_back(std::move(region));
    return true;
}

bool EmulatedCpu::Unmap(uint32_t address, uint32_t size) {
    if (!PageAligned(address) || !PageAligned(size)) return false;
    if (Translate(address, size) == nullptr) return false;
    if (uc_mem_unmap(uc_, address, size) != UC_ERR_OK) return false;
    for (auto &region : regions_) {
        if (address < region->address ||
            address - region->address >= region->size) {
            continue;
        }
        uint32_t first = (address - region->address) / kPageBytes;
        for (uint32_t page = 0; page < size / kPageBytes; ++page) {
            region->page_mapped[first + page] = false;
        }
    }
    return true;
}

uint8_t *EmulatedCpu::Translate(uint32_t address, uint32_t size) {
    for (auto &region : regions_) {
        if (address < region->address) continue;
        uint64_t into = address - region->address;
        if (into > region->size || size > region->size - into) continue;
        uint64_t first = into / kPageBytes;
        uint64_t last = (size == 0 ? into : into + size - 1) / kPageBytes;
        if (last >= region->page_mapped.size()) return nullptr;
        for (uint64_t page = first; page <= last; ++page) {
            if (!region->page_mapped[page]) return nullptr;
        }
        return region->storage + into;
    }
    return nullptr;
}

bool EmulatedCpu::Read(uint32_t address, void *out, uint32_t size) {
    const uint8_t *from = Translate(address, size);
    if (from == nullptr) return false;
    std::memcpy(out, from, size);
    return true;
}

bool EmulatedCpu::Write(uint32_t address, const void *data, uint32_t size) {
    uint8_t *to = Translate(address, size);
    if (to == nullptr) return false;
    std::memcpy(to, data, size);
    return true;
}

std::optional<uint32_t> EmulatedCpu::ReadWord(uint32_t address) {
    uint32_t value;
    if (!Read(address, &value, 4)) return {};
    return value;
}

bool EmulatedCpu::WriteWord(uint32_t address, uint32_t value) {
    return Write(address, &value, 4);
}

std::optional<std::string> EmulatedCpu::ReadText(uint32_t address,
                                                 size_t max_units) {
    std::string text;
    for (size_t n = 0; n < max_units; ++n) {
        const uint8_t *byte = Translate(address + uint32_t(n), 1);
        if (byte == nullptr) return {};
        if (*byte == 0) return text;
        text.push_back(char(*byte));
    }
    return text;
}

std::optional<std::u16string> EmulatedCpu::ReadWide(uint32_t address,
                                                    size_t max_units) {
    std::u16string text;
    for (size_t n = 0; n < max_units; ++n) {
        const uint8_t *unit = Translate(address + uint32_t(2 * n), 2);
        if (unit == nullptr) return {};
        char16_t value = char16_t(unit[0] | unit[1] << 8);
        if (value == 0) return text;
        text.push_back(value);
    }
    return text;
}

uint32_t EmulatedCpu::Register(int id) {
    uint32_t value = 0;
    uc_reg_read(uc_, id, &value);
    return value;
}

void EmulatedCpu::SetRegister(int id, uint32_t value) {
    uc_reg_write(uc_, id, &value);
}

uint32_t EmulatedCpu::Argument(uint32_t n) {
    static const int kArgumentRegisters[] = {UC_ARM_REG_R0, UC_ARM_REG_R1,
                                             UC_ARM_REG_R2, UC_ARM_REG_R3};
    if (n < 4) return Register(kArgumentRegisters[n]);
    uint32_t sp = Register(UC_ARM_REG_SP);
    auto word = ReadWord(sp + 4 * (n - 4));
    if (!word) {
        Stop("argument " + std::to_string(n) + " lies outside the stack");
        return 0;
    }
    return *word;
}

uint32_t EmulatedCpu::ReturnAddress() { return Register(UC_ARM_REG_LR); }

void EmulatedCpu::SetResult(uint32_t value) { SetRegister(UC_ARM_REG_R0, value); }

void EmulatedCpu::Stop(const std::string &fault) {
    if (stop_fault_.empty()) stop_fault_ = fault;
    uc_emu_stop(uc_);
}

void EmulatedCpu::OnCode(uc_struct *, uint64_t address, uint32_t, void *self) {
    auto *cpu = static_cast<EmulatedCpu *>(self);
    if (!cpu->stop_fault_.empty()) return;
    uint32_t index = (uint32_t(address) - kTrapBase) / 4;
    if (cpu->trap_handler_) cpu->trap_handler_(index);
}

void EmulatedCpu::OnCount(uc_struct *, uint64_t, uint32_t, void *self) {
    ++static_cast<EmulatedCpu *>(self)->instructions_;
}

void EmulatedCpu::OnBlock(uc_struct *, uint64_t address, uint32_t, void *self) {
    static_cast<EmulatedCpu *>(self)->last_block_ = uint32_t(address);
}

void EmulatedCpu::TrackBlocksIn(uint32_t begin, uint32_t end) {
    if (begin >= end) return;
    uc_hook hook;
    uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(&OnBlock), this,
                begin, end - 1);
}

bool EmulatedCpu::OnInvalid(uc_struct *, int type, uint64_t address, int,
                            int64_t, void *self) {
    auto *cpu = static_cast<EmulatedCpu *>(self);
    const char *what = "access to";
    switch (type) {
        case UC_MEM_FETCH_UNMAPPED: what = "execution at unmapped"; break;
        case UC_MEM_READ_UNMAPPED: what = "read from unmapped"; break;
        case UC_MEM_WRITE_UNMAPPED: what = "write to unmapped"; break;
        case UC_MEM_FETCH_PROT: what = "execution at non-executable"; break;
        case UC_MEM_READ_PROT: what = "read from protected"; break;
        case UC_MEM_WRITE_PROT: what = "write to read-only"; break;
        default: break;
    }
    cpu->memory_fault_ = std::string(what) + " address " + Address(address);
    return false;
}

void EmulatedCpu::CountInstructionsIn(uint32_t begin, uint32_t end) {
    if (counting_ || begin >= end) return;
    uc_hook hook;
    if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&OnCount),
                    this, begin, end - 1) == UC_ERR_OK) {
        count_hook_ = hook;
        counting_ = true;
    }
}

EmulatedCpu::Outcome EmulatedCpu::Call(uint32_t routine,
                                       const std::vector<uint32_t> &arguments) {
    Outcome outcome;
    if (!ok()) {
        outcome.fault = error_;
        return outcome;
    }
    if (arguments.size() > 4) {
        outcome.fault = "more than four arguments";
        return outcome;
    }
    static const int kArgumentRegisters[] = {UC_ARM_REG_R0, UC_ARM_REG_R1,
                                             UC_ARM_REG_R2, UC_ARM_REG_R3};
    for (size_t i = 0; i < 4; ++i) {
        SetRegister(kArgumentRegisters[i], i < arguments.size() ? arguments[i] : 0);
    }
    SetRegister(UC_ARM_REG_SP, kStackBase + kStackBytes);
    SetRegister(UC_ARM_REG_LR, kReturnStub);
    stop_fault_.clear();
    memory_fault_.clear();

    uc_err err = uc_emu_start(uc_, routine, kReturnStub, 0, 0);
    uint32_t pc = Register(UC_ARM_REG_PC);
    if (!stop_fault_.empty()) {
        outcome.fault = stop_fault_;
    } else if (err != UC_ERR_OK) {
        outcome.fault = !memory_fault_.empty()
                            ? memory_fault_
                            : std::string(uc_strerror(err)) + " at " + Address(pc);
    } else if (pc != kReturnStub) {
        outcome.fault = "the call stopped at " + Address(pc) + " before returning";
    } else {
        outcome.ok = true;
        outcome.result = Register(UC_ARM_REG_R0);
    }
    return outcome;
}

}  // namespace handset::arm
