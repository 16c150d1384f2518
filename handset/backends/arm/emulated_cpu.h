// The handset's ARM926 CPU, emulated: memory regions backed by host
// storage, routines called with the procedure-call convention of the ARM
// architecture (arguments in r0 to r3, then the stack; result in r0), and
// trap addresses whose execution runs host code instead of instructions.
//
// All calls run in one emulation that lasts as long as the CPU: a
// dispatcher of two instructions in the trap page waits for the next call,
// calls the routine and comes back to wait, and the emulation runs on a
// stack of its own (fibre.h), so the host's calls only switch to it and
// back. The emulator is never left and entered again between calls: the
// library translates code anew at every entry and keeps what it translated
// before, so its memory grew with every call, and it failed after some
// millions of entries. A fault of a routine ends that emulation; the next
// call starts another.
//
// A crash signal while the emulator runs its own code (not a trap's host
// code) ends the call as the emulator's fault (emulator_crash_guard.h); the
// CPU is out of service afterwards.
//
// Calls do not nest: a trap handler must not call back into emulated code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct uc_struct;

namespace handset::arm {

struct UnicornLibrary;
class Fibre;
struct EmulatorCrash;

class EmulatedCpu {
public:
    // Where the fixed parts lie. Address 0 and its page stay unmapped, so a
    // call through a null routine or a read through a null pointer faults.
    static constexpr uint32_t kTrapBase = 0x00010000;     // one word per trap
    static constexpr uint32_t kTrapLimit = 0x3f0;         // traps per page
    static constexpr uint32_t kDispatcher = 0x00010fe0;   // calls start and end here
    static constexpr uint32_t kStopAddress = 0x00010ff0;  // the emulation ends here
    static constexpr uint32_t kStackBase = 0x01100000;
    static constexpr uint32_t kStackBytes = 64 * 1024;
    static constexpr uint32_t kPageBytes = 4096;

    enum Access : uint32_t { kRead = 1, kWrite = 2, kExecute = 4 };

    EmulatedCpu();
    ~EmulatedCpu();
    EmulatedCpu(const EmulatedCpu &) = delete;
    EmulatedCpu &operator=(const EmulatedCpu &) = delete;

    // False when the emulator could not be set up; error() says why.
    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }

    // Maps zeroed memory; address and size are whole pages.
    bool Map(uint32_t address, uint32_t size, uint32_t access);
    // Takes pages away: any access to them afterwards faults.
    bool Unmap(uint32_t address, uint32_t size);

    // Host view of [address, address + size), or nullptr unless all of it
    // is mapped.
    uint8_t *Translate(uint32_t address, uint32_t size);
    bool Read(uint32_t address, void *out, uint32_t size);
    bool Write(uint32_t address, const void *data, uint32_t size);
    // Writes code over code that may have run: the emulator keeps what it
    // translated as long as it runs and notices only the emulated code's
    // own writes, so Write would leave the old instructions running.
    bool WriteCode(uint32_t address, const void *data, uint32_t size);
    std::optional<uint32_t> ReadWord(uint32_t address);
    bool WriteWord(uint32_t address, uint32_t value);
    // Zero-terminated texts of at most `max_units` units; a longer one is
    // cut there. nullopt when the memory is not mapped.
    std::optional<std::string> ReadText(uint32_t address, size_t max_units);
    std::optional<std::u16string> ReadWide(uint32_t address, size_t max_units);

    // Trap `index` lies at kTrapBase + 4 * index, in ARM state; executing
    // it runs the handler, which may read the arguments and set r0, and
    // then returns to the caller.
    using TrapHandler = std::function<void(uint32_t index)>;
    void SetTrapHandler(TrapHandler handler) { trap_handler_ = std::move(handler); }
    static uint32_t TrapAddress(uint32_t index) { return kTrapBase + 4 * index; }

    // Inside a trap: argument `n` of the call (0-3 in registers, then the
    // stack), the return address, and the result.
    uint32_t Argument(uint32_t n);
    uint32_t ReturnAddress();
    void SetResult(uint32_t value);
    // Inside a trap: ends the current call as a fault.
    void Stop(const std::string &fault);

    struct Outcome {
        bool ok = false;
        uint32_t result = 0;          // r0
        std::string fault;            // what went wrong when !ok
        bool emulator_fault = false;  // the emulator failed, not the routine
    };
    // Calls the routine at `routine` (bit 0 set: Thumb state) with up to
    // four arguments on a fresh stack, until it returns.
    Outcome Call(uint32_t routine, const std::vector<uint32_t> &arguments);
    // How many times the emulation was entered: once, and again after each
    // call that faulted.
    uint64_t emulation_starts() const { return emulation_starts_; }

    // Counts executed instructions whose address lies in [begin, end).
    void CountInstructionsIn(uint32_t begin, uint32_t end);
    uint64_t instructions() const { return instructions_; }
    // Remembers where the last run of straight-line code in [begin, end)
    // began, so a trap can tell which code jumped to it.
    void TrackBlocksIn(uint32_t begin, uint32_t end);
    uint32_t last_block() const { return last_block_; }

private:
    struct Region;
    Region *RegionOf(uint32_t address, uint32_t size);
    template <typename Unit>
    std::optional<std::basic_string<Unit>> ReadUnits(uint32_t address, size_t max_units);
    void ReadTrapRegisters();
    static constexpr int kTrapSp = 4, kTrapLr = 5;
    void ForgetTranslations(uint32_t address, uint32_t size);

    // The host's side of the switch, and the emulation's.
    void EnterEmulation();
    void LeaveEmulation();
    void RunEmulation();
    Outcome EndedEmulation(int error);
    Outcome CrashOutcome(const EmulatorCrash &crash) const;

    static void OnDispatch(uc_struct *uc, uint64_t address, uint32_t size, void *self);
    static void OnCode(uc_struct *uc, uint64_t address, uint32_t size, void *self);
    static void OnCount(uc_struct *uc, uint64_t address, uint32_t size, void *self);
    static void OnBlock(uc_struct *uc, uint64_t address, uint32_t size, void *self);
    static bool OnInvalid(uc_struct *uc, int type, uint64_t address, int size, int64_t value,
                          void *self);
    uint32_t Register(int id);
    void SetRegister(int id, uint32_t value);

    const UnicornLibrary *lib_ = nullptr;  // opened with the first CPU
    uc_struct *uc_ = nullptr;
    std::string error_;
    std::unique_ptr<Fibre> fibre_;
    // The call handed to the dispatcher, and what came of it.
    bool call_pending_ = false;
    uint32_t call_routine_ = 0;
    std::vector<uint32_t> call_arguments_;
    Outcome outcome_;
    bool quitting_ = false;  // the emulation is to end for good
    uint64_t emulation_starts_ = 0;
    std::vector<std::unique_ptr<Region>> regions_;
    Region *last_region_ = nullptr;    // where the last access fell
    uint32_t trap_registers_[6] = {};  // r0-r3, sp, lr at the trap
    TrapHandler trap_handler_;
    std::string stop_fault_;
    std::string memory_fault_;
    size_t count_hook_ = 0;
    bool counting_ = false;
    uint64_t instructions_ = 0;
    uint32_t last_block_ = 0;
};

}  // namespace handset::arm
