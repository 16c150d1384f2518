// A crash signal while the emulator runs its own code (translating the
// module's instructions, or running what it made of them) ends that
// emulation as the emulator's fault rather than the program: the fibre it
// runs on is abandoned, and what crashed is kept to be told. A crash in
// the handset's own code that a trap runs, or outside an emulation, goes
// on to whatever handled crash signals before (crash_guard.h, or the
// default).
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>

namespace handset::arm {

class Fibre;

// What crashed, and where the host was.
struct EmulatorCrash {
    int signal = 0;
    uintptr_t host_address = 0;  // what the host accessed
    uintptr_t host_pc = 0;       // where the host was
    // "SIGSEGV at host address 0x7f… in libunicorn.so.2 (…)".
    std::string Description() const;
};

// While one lives, the emulation running on `fibre` on this thread is
// guarded; the handler is installed with the first.
class GuardedEmulation {
public:
    explicit GuardedEmulation(Fibre &fibre);
    ~GuardedEmulation();
    GuardedEmulation(const GuardedEmulation &) = delete;
    GuardedEmulation &operator=(const GuardedEmulation &) = delete;

    // What crashed, once the fibre was abandoned.
    const EmulatorCrash &crash() const { return crash_; }

private:
    friend class HandsetCodeRuns;
    static void OnCrashSignal(int signal_number, siginfo_t *info, void *context);

    Fibre &fibre_;
    EmulatorCrash crash_;
    bool handset_code_runs_ = false;
};

// While one lives inside a guarded emulation, the handset's own code runs
// there (a trap's service): a crash of it is not the emulator's.
class HandsetCodeRuns {
public:
    HandsetCodeRuns();
    ~HandsetCodeRuns();
    HandsetCodeRuns(const HandsetCodeRuns &) = delete;
    HandsetCodeRuns &operator=(const HandsetCodeRuns &) = delete;

private:
    GuardedEmulation *guarded_;
};

}  // namespace handset::arm
