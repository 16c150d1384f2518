/*
 * Runs routines of ARM code under Unicorn, one host call at a time, inside a single emulation that
 * stays open between calls. Call leaves the routine and its arguments in shared fields and
 * switches to a fibre. There the dispatcher's hook loads them into registers, picks up r0 when the
 * routine returns, and switches back to the host. Trap words in an executable page hand control to
 * the trap handler, which reads a snapshot of the registers. Emulated memory is host memory shared
 * with the engine, so host reads and writes go straight to it, but changed code also needs its
 * cached translations dropped.
 */
#include "handset/backends/arm/emulated_cpu.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "handset/backends/arm/emulator_crash_guard.h"
#include "handset/backends/arm/fibre.h"
#include "handset/backends/arm/unicorn_library.h"
#include "handset/services/hex.h"

namespace handset::arm {
namespace {

// ARM state instructions.
constexpr uint32_t kBxLr = 0xe12fff1e;        // return to the caller
// blx leaves the address of the next word in lr, so the routine's return lands on kCallReturn.
constexpr uint32_t kBlxR12 = 0xe12fff3c;      // call the routine in r12
// An ARM branch counts in words from its own address plus 8: the offset here is -3, so 8 - 12 =
// -4, from kCallReturn back to kDispatcher. In kSpin the offset is -2, which gives 8 - 8 = 0, the
// instruction itself.
constexpr uint32_t kBranchBack = 0xeafffffd;  // b . - 4
constexpr uint32_t kSpin = 0xeafffffe;        // b .

// The dispatcher: at kDispatcher the next call's arguments and routine are
// put in r0-r3 and r12 before `blx r12` runs; the routine returns to the
// next word, where its result is taken, and the branch goes back to wait.
// The third word is where the emulation is sent when it is to end.
constexpr uint32_t kCallReturn = EmulatedCpu::kDispatcher + 4;
constexpr uint32_t kPark = EmulatedCpu::kDispatcher + 8;

// Addresses of the emulated CPU are 32 bits wide.
std::string Address(uint64_t value) { return HexWord(static_cast<uint32_t>(value)); }

// Zero passes too, so Map tests for an empty size separately.
bool PageAligned(uint64_t value) { return value % EmulatedCpu::kPageBytes == 0; }

}  // namespace

// One mapped range and the host pages behind it, which it owns. The storage stays whole until the
// Region is destroyed; unmapping pages only clears their flags in page_mapped.
struct EmulatedCpu::Region {
    uint32_t address;
    uint32_t size;
    uint8_t *storage;
    std::vector<bool> page_mapped;
    ~Region() {
        if (storage != nullptr) munmap(storage, size);
    }
};

// On failure the constructor returns early with the reason in error_, which Call then reports
// instead of running anything.
EmulatedCpu::EmulatedCpu() {
    lib_ = Unicorn(error_);
    if (lib_ == nullptr) return;
    uc_err err = lib_->open(UC_ARCH_ARM, UC_MODE_ARM, &uc_);
    if (err != UC_ERR_OK) {
        error_ = std::string("cannot start the ARM emulator: ") + lib_->strerror(err);
        // A null engine keeps Map from using it and the destructor from closing it.
        uc_ = nullptr;
        return;
    }
    // The model must be chosen before the first Map, since Unicorn no longer accepts a change once
    // the engine has been initialised.
    err = lib_->ctl(uc_, UC_CTL_WRITE(UC_CTL_CPU_MODEL, 1), UC_CPU_ARM_926);
    if (err != UC_ERR_OK) {
        error_ = std::string("the ARM emulator has no ARM926 model: ") + lib_->strerror(err);
        return;
    }
    // Emulated code may not write to the trap page, yet the WriteWord calls below can fill it,
    // because they go to the host storage, where these permissions do not apply.
    if (!Map(kTrapBase, kPageBytes, kRead | kExecute) ||
        !Map(kStackBase, kStackBytes, kRead | kWrite)) {
        return;
    }
    // The hook on a trap word runs before the word itself. By the time `bx lr` returns to the
    // module, the handler has already put its result in r0.
    for (uint32_t i = 0; i < kTrapLimit; ++i) WriteWord(TrapAddress(i), kBxLr);
    WriteWord(kDispatcher, kBlxR12);
    WriteWord(kCallReturn, kBranchBack);
    WriteWord(kPark, kSpin);
    WriteWord(kStopAddress, kBxLr);

    // Unicorn takes the last address of a hook's range as included, hence the -1. The dispatcher's
    // range ends at kCallReturn, so the spin at kPark runs unhooked. A begin above the end, as in
    // 1 and 0, means every address.
    uc_hook hook;
    lib_->hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&OnCode), this, kTrapBase,
                   TrapAddress(kTrapLimit) - 1);
    lib_->hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&OnDispatch), this,
                   kDispatcher, kCallReturn);
    lib_->hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(&OnInvalid), this, 1,
                   0);
}

EmulatedCpu::~EmulatedCpu() {
    if (fibre_ && fibre_->abandoned()) {
        // Its state is unknown after the crash: closing it could crash again.
        static auto *wrecks = new std::vector<uc_struct *>;  // kept, not leaked
        wrecks->push_back(uc_);
        return;
    }
    // An unfinished fibre is suspended either in the dispatcher's hook, with emu_start still on
    // its stack, or in RunEmulation after a fault. With quitting_ set, one more switch lets it run
    // to its end, so that the engine is not closed in the middle of an emulation.
    if (fibre_ && fibre_->started() && !fibre_->finished()) {
        quitting_ = true;
        EnterEmulation();
    }
    fibre_.reset();
    if (uc_ != nullptr) lib_->close(uc_);
}

bool EmulatedCpu::Map(uint32_t address, uint32_t size, uint32_t access) {
    if (uc_ == nullptr) return false;
    if (!PageAligned(address) || !PageAligned(size) || size == 0) {
        error_ = "cannot map " + Address(address) + ": not whole pages";
        return false;
    }
    // Storage is null until mmap succeeds, and from then on the Region unmaps it on any early
    // return.
    auto region = std::make_unique<Region>();
    region->address = address;
    region->size = size;
    // Anonymous pages: zero, and taken from the host only when touched.
    void *storage = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (storage == MAP_FAILED) {
        error_ = "out of host memory for the emulated memory";
        return false;
    }
    region->storage = static_cast<uint8_t *>(storage);
    region->page_mapped.assign(size / kPageBytes, true);
    uint32_t perms = ((access & kRead) ? UC_PROT_READ : 0) |
                     ((access & kWrite) ? UC_PROT_WRITE : 0) |
                     ((access & kExecute) ? UC_PROT_EXEC : 0);
    // The engine works on this very storage, so it has to outlive the engine: the destructor
    // closes the engine in its body, before regions_ is destroyed.
    uc_err err = lib_->mem_map_ptr(uc_, address, size, perms, region->storage);
    if (err != UC_ERR_OK) {
        error_ = "cannot map emulated memory at " + Address(address) + ": " + lib_->strerror(err);
        return false;
    }
    regions_.push_back(std::move(region));
    return true;
}

bool EmulatedCpu::Unmap(uint32_t address, uint32_t size) {
    if (!PageAligned(address) || !PageAligned(size)) return false;
    // The range must lie in one region with its pages still mapped, so unmapping the same pages
    // twice fails here.
    if (Translate(address, size) == nullptr) return false;
    if (lib_->mem_unmap(uc_, address, size) != UC_ERR_OK) return false;
    for (auto &region : regions_) {
        if (address < region->address || address - region->address >= region->size) {
            continue;
        }
        // For example, two pages starting one page into the region give first = 1 and clear flags
        // 1 and 2.
        uint32_t first = (address - region->address) / kPageBytes;
        for (uint32_t page = 0; page < size / kPageBytes; ++page) {
            region->page_mapped[first + page] = false;
        }
    }
    return true;
}

namespace {

// Compares by subtraction, since address + size could wrap at 32 bits. With begin 0x1000 and
// 0x2000 bytes, address 0x2800 is 0x1800 in and leaves 0x800: a size of 0x800 fits, 0x801 does
// not. An empty range exactly at the end also passes.
bool Holds(uint32_t begin, uint32_t bytes, uint32_t address, uint32_t size) {
    return address >= begin && address - begin <= bytes && size <= bytes - (address - begin);
}

}  // namespace

// Finds the region that holds the whole range with its pages mapped, or null. A range that runs
// from one region into a neighbouring one is refused, even if both are mapped.
EmulatedCpu::Region *EmulatedCpu::RegionOf(uint32_t address, uint32_t size) {
    // The last region found is tried first. The pointer survives growth of regions_, which holds
    // the regions through unique_ptr.
    Region *region = last_region_;
    if (region == nullptr || !Holds(region->address, region->size, address, size)) {
        region = nullptr;
        for (auto &candidate : regions_) {
            if (Holds(candidate->address, candidate->size, address, size)) {
                region = candidate.get();
                break;
            }
        }
        if (region == nullptr) return nullptr;
        last_region_ = region;
    }
    uint32_t into = address - region->address;
    uint32_t first = into / kPageBytes;
    // An empty range still needs the page of its address to be mapped.
    uint32_t last = (size == 0 ? into : into + size - 1) / kPageBytes;
    // Catches the empty range just past the end that Holds lets through, whose page number has no
    // flag.
    if (last >= region->page_mapped.size()) return nullptr;
    for (uint32_t page = first; page <= last; ++page) {
        if (!region->page_mapped[page]) return nullptr;
    }
    return region;
}

// The pointer is good for `size` contiguous bytes. The access rights given to Map are not checked,
// so the host can also write where the module cannot.
uint8_t *EmulatedCpu::Translate(uint32_t address, uint32_t size) {
    Region *region = RegionOf(address, size);
    return region == nullptr ? nullptr : region->storage + (address - region->address);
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

// A plain Write bypasses the engine, which would go on running its old translation of the code;
// use this for instructions that may already have run.
bool EmulatedCpu::WriteCode(uint32_t address, const void *data, uint32_t size) {
    if (!Write(address, data, size)) return false;
    ForgetTranslations(address, size);
    return true;
}

void EmulatedCpu::ForgetTranslations(uint32_t address, uint32_t size) {
    // Without a fibre no call has run yet, so nothing has been translated. The end of the range
    // below is computed in 64 bits so that it does not wrap at the top of memory.
    if (fibre_ == nullptr || size == 0) return;
    lib_->ctl(uc_, UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2), uint64_t{address},
              uint64_t{address} + size);
}

std::optional<uint32_t> EmulatedCpu::ReadWord(uint32_t address) {
    uint32_t value;
    if (!Read(address, &value, 4)) return {};
    return value;
}

bool EmulatedCpu::WriteWord(uint32_t address, uint32_t value) { return Write(address, &value, 4); }

// Texts are read in runs of mapped memory: each page is looked up once.
template <typename Unit>
std::optional<std::basic_string<Unit>> EmulatedCpu::ReadUnits(uint32_t address, size_t max_units) {
    // Gives no value if unmapped memory comes before a zero unit or the limit. A text that reaches
    // max_units is returned cut there, without an error.
    std::basic_string<Unit> text;
    // Kept in 64 bits so that a text running past the last address is refused below rather than
    // continued at address 0.
    uint64_t at = address;
    while (text.size() < max_units) {
        uint32_t in_page = uint32_t(kPageBytes - at % kPageBytes);
        const uint8_t *bytes =
            at + in_page <= (uint64_t{1} << 32) ? Translate(uint32_t(at), in_page) : nullptr;
        if (bytes == nullptr) return {};
        // A unit that crosses into the next page is read with that page.
        size_t units = std::min<size_t>(in_page / sizeof(Unit), max_units - text.size());
        for (size_t n = 0; n < units; ++n) {
            Unit unit;
            std::memcpy(&unit, bytes + n * sizeof(Unit), sizeof unit);
            if (unit == 0) return text;
            text.push_back(unit);
        }
        at += units * sizeof(Unit);
        // Arises for two-byte units at odd addresses. With 3 bytes left in the page, one unit is
        // taken above and the last byte is read here together with the first of the next page;
        // with 1 byte left, the loop above takes none.
        if (in_page % sizeof(Unit) != 0 && text.size() < max_units) {
            uint8_t pair[sizeof(Unit)];
            if (!Read(uint32_t(at), pair, sizeof pair)) return {};
            Unit unit;
            std::memcpy(&unit, pair, sizeof unit);
            if (unit == 0) return text;
            text.push_back(unit);
            at += sizeof(Unit);
        }
    }
    return text;
}

std::optional<std::string> EmulatedCpu::ReadText(uint32_t address, size_t max_units) {
    return ReadUnits<char>(address, max_units);
}

std::optional<std::u16string> EmulatedCpu::ReadWide(uint32_t address, size_t max_units) {
    return ReadUnits<char16_t>(address, max_units);
}

uint32_t EmulatedCpu::Register(int id) {
    uint32_t value = 0;
    lib_->reg_read(uc_, id, &value);
    return value;
}

void EmulatedCpu::SetRegister(int id, uint32_t value) { lib_->reg_write(uc_, id, &value); }

// A trap reads the registers it may need at once: r0-r3, sp and lr.
void EmulatedCpu::ReadTrapRegisters() {
    // The order must match the indices into trap_registers_: the four arguments first, then
    // kTrapSp and kTrapLr.
    static int ids[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,
                        UC_ARM_REG_R3, UC_ARM_REG_SP, UC_ARM_REG_LR};
    void *values[6];
    for (int i = 0; i < 6; ++i) values[i] = &trap_registers_[i];
    lib_->reg_read_batch(uc_, ids, values, 6);
}

// Works on the snapshot taken when the trap was entered, so it is meant for use inside a trap
// handler. Arguments from the fifth on lie on the stack: n = 5 is read at sp + 4.
uint32_t EmulatedCpu::Argument(uint32_t n) {
    if (n < 4) return trap_registers_[n];
    uint32_t sp = trap_registers_[kTrapSp];
    auto word = ReadWord(sp + 4 * (n - 4));
    if (!word) {
        // The handler still runs on with 0 for this argument; the emulation ends after it.
        Stop("argument " + std::to_string(n) + " lies outside the stack");
        return 0;
    }
    return *word;
}

uint32_t EmulatedCpu::ReturnAddress() { return trap_registers_[kTrapLr]; }

// Overwrites the snapshot's r0 as well, so Argument(0) returns the result from here on; a handler
// must read its first argument before this.
void EmulatedCpu::SetResult(uint32_t value) {
    trap_registers_[0] = value;
    SetRegister(UC_ARM_REG_R0, value);
}

// The first fault is kept, since later ones may only follow from it. An empty text ends the call
// too, but EndedEmulation then words the reason itself.
void EmulatedCpu::Stop(const std::string &fault) {
    if (stop_fault_.empty()) stop_fault_ = fault;
    lib_->emu_stop(uc_);
}

void EmulatedCpu::OnCode(uc_struct *, uint64_t address, uint32_t, void *self) {
    auto *cpu = static_cast<EmulatedCpu *>(self);
    // Once a stop has been asked for, no further service may run, even if the engine still reaches
    // a trap word.
    if (!cpu->stop_fault_.empty()) return;
    // Trap words are 4 bytes apart, so kTrapBase + 12 is service 3.
    uint32_t index = (uint32_t(address) - kTrapBase) / 4;
    cpu->ReadTrapRegisters();
    HandsetCodeRuns service;  // a crash in it is not the emulator's
    if (cpu->trap_handler_) cpu->trap_handler_(index);
}

void EmulatedCpu::OnCount(uc_struct *, uint64_t, uint32_t, void *self) {
    ++static_cast<EmulatedCpu *>(self)->instructions_;
}

void EmulatedCpu::OnBlock(uc_struct *, uint64_t address, uint32_t, void *self) {
    // Kept for CrashOutcome, which names this block when the emulator crashes.
    static_cast<EmulatedCpu *>(self)->last_block_ = uint32_t(address);
}

void EmulatedCpu::TrackBlocksIn(uint32_t begin, uint32_t end) {
    if (begin >= end) return;
    uc_hook hook;
    lib_->hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(&OnBlock), this, begin,
                   end - 1);
    ForgetTranslations(begin, end - begin);  // translated without the hook
}

bool EmulatedCpu::OnInvalid(uc_struct *, int type, uint64_t address, int, int64_t, void *self) {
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
    // Saved because Unicorn's own error text lacks the accessed address. Returning false leaves
    // the access unhandled, which makes emu_start end with an error.
    cpu->memory_fault_ = std::string(what) + " address " + Address(address);
    return false;
}

void EmulatedCpu::CountInstructionsIn(uint32_t begin, uint32_t end) {
    // The first range counted stays the only one; later requests are ignored. If the hook cannot
    // be added, counting_ stays false and a later request may try again.
    if (counting_ || begin >= end) return;
    uc_hook hook;
    if (lib_->hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&OnCount), this, begin,
                       end - 1) == UC_ERR_OK) {
        count_hook_ = hook;
        counting_ = true;
        ForgetTranslations(begin, end - begin);
    }
}

// Runs `routine` until it returns or faults. The call's fields and outcome_ exist once, so calls
// cannot be nested.
EmulatedCpu::Outcome EmulatedCpu::Call(uint32_t routine, const std::vector<uint32_t> &arguments) {
    if (!ok()) {
        Outcome refused;
        refused.fault = error_;
        refused.emulator_fault = true;  // it could not start, or crashed before
        return refused;
    }
    // The dispatcher loads only r0 to r3 and puts nothing on the stack.
    if (arguments.size() > 4) {
        Outcome refused;
        refused.fault = "more than four arguments";
        return refused;
    }
    outcome_ = Outcome{};
    call_routine_ = routine;
    call_arguments_ = arguments;
    call_pending_ = true;
    EnterEmulation();
    // Normally the dispatcher has cleared this already. If the emulation could not be entered, it
    // keeps the call from being run by a later switch.
    call_pending_ = false;
    return outcome_;
}

// --- The one emulation --------------------------------------------------------

// The emulation runs on a fibre of its own, made with the first call and
// guarded while it runs: a crash of the emulator abandons it.
void EmulatedCpu::EnterEmulation() {
    if (!fibre_ && !(fibre_ = Fibre::Make([this] { RunEmulation(); }))) {
        outcome_.fault = "out of host memory for the emulator's stack";
        return;
    }
    if (fibre_->finished() || fibre_->abandoned()) return;
    // Must be in place before the switch and last until control is back: a crash during Resume
    // also comes back here, with the fibre marked as abandoned.
    GuardedEmulation guard(*fibre_);
    fibre_->Resume();
    if (fibre_->abandoned()) {
        outcome_ = CrashOutcome(guard.crash());
        // From now on Call refuses with this text.
        error_ = "the ARM emulator crashed before (" + outcome_.fault + "); it runs nothing more";
    }
}

// Returns to the host just after Resume, and comes back from Suspend only at the host's next
// switch.
void EmulatedCpu::LeaveEmulation() { fibre_->Suspend(); }

// Each pass is one emulation, from the first call until a call faults (or
// the CPU ends); the dispatcher's hook switches to the host between calls.
void EmulatedCpu::RunEmulation() {
    // After a fault the fibre waits in LeaveEmulation. The next call resumes it there, clears the
    // old faults and starts again at kDispatcher, where that call is still pending.
    while (!quitting_) {
        stop_fault_.clear();
        memory_fault_.clear();
        ++emulation_starts_;
        uc_err err = lib_->emu_start(uc_, kDispatcher, kStopAddress, 0, 0);
        if (quitting_) break;
        outcome_ = EndedEmulation(err);
        LeaveEmulation();
    }
}

// The emulation ended inside a call: why.
EmulatedCpu::Outcome EmulatedCpu::EndedEmulation(int error) {
    Outcome outcome;
    uint32_t pc = Register(UC_ARM_REG_PC);
    // The order matters: a fault passed to Stop goes first, as emu_stop may make emu_start report
    // success. Next comes the engine's error, worded by OnInvalid if memory was the cause. Success
    // without a reason still means the routine did not return.
    if (!stop_fault_.empty()) {
        outcome.fault = stop_fault_;
    } else if (error != UC_ERR_OK) {
        outcome.fault = !memory_fault_.empty()
                            ? memory_fault_
                            : std::string(lib_->strerror(uc_err(error))) + " at " + Address(pc);
    } else {
        outcome.fault = "the call stopped at " + Address(pc) + " before returning";
    }
    return outcome;
}

void EmulatedCpu::OnDispatch(uc_struct *, uint64_t address, uint32_t, void *self) {
    auto *cpu = static_cast<EmulatedCpu *>(self);
    if (address == kCallReturn) {
        // Only records the result. The host gets it after the branch back, when the hook at
        // kDispatcher finds no call pending and suspends the fibre.
        cpu->outcome_.ok = true;
        cpu->outcome_.result = cpu->Register(UC_ARM_REG_R0);
        return;
    }
    // kDispatcher: the previous call (if any) is over.
    while (!cpu->call_pending_ && !cpu->quitting_) cpu->LeaveEmulation();
    if (cpu->quitting_) {
        cpu->lib_->emu_stop(cpu->uc_);
        // Should `blx r12` still run after the stop request, it goes to the spin instead of into a
        // module routine.
        cpu->SetRegister(UC_ARM_REG_R12, kPark);
        return;
    }
    // Cleared now so that the hook suspends when the routine returns, instead of running the same
    // call again.
    cpu->call_pending_ = false;
    static int ids[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,
                        UC_ARM_REG_R3, UC_ARM_REG_SP, UC_ARM_REG_R12};
    // Each call starts with an empty stack, which drops whatever a faulted call left on it.
    // Arguments 7 and 9 give r0 = 7, r1 = 9 and zero in r2 and r3; Call's limit of four keeps the
    // copy below from reaching the sp entry.
    uint32_t values[6] = {0, 0, 0, 0, kStackBase + kStackBytes, cpu->call_routine_};
    std::copy(cpu->call_arguments_.begin(), cpu->call_arguments_.end(), values);
    void *pointers[6];
    for (int i = 0; i < 6; ++i) pointers[i] = &values[i];
    cpu->lib_->reg_write_batch(cpu->uc_, ids, pointers, 6);
}

// A crash of the emulator, and which emulated code it was running.
EmulatedCpu::Outcome EmulatedCpu::CrashOutcome(const EmulatorCrash &crash) const {
    Outcome outcome;
    outcome.emulator_fault = true;
    outcome.fault = crash.Description();
    // Zero means that no tracked block has been entered, as when TrackBlocksIn was not used.
    if (last_block_ != 0)
        outcome.fault += "; emulated code last entered at " + Address(last_block_);
    return outcome;
}

}  // namespace handset::arm
