#include "handset/backends/arm/emulator_crash_guard.h"

#include <dlfcn.h>

#include "handset/backends/arm/fibre.h"
#include "handset/backends/crash_guard.h"
#include "handset/services/hex.h"

namespace handset::arm {
namespace {

// What handled each crash signal before, for the crashes that are not the
// emulator's.
struct sigaction g_previous_actions[NSIG];
bool g_installed = false;
// The emulation guarded on this thread, from the switch to it and back.
thread_local GuardedEmulation *t_guarded = nullptr;

// Which of the host's code was running: a library by its file and nearest
// symbol, or else the code the emulator generated, which no file holds.
std::string HostCodeAt(uintptr_t pc) {
    Dl_info info{};
    if (pc == 0 || dladdr(reinterpret_cast<void *>(pc), &info) == 0 || info.dli_fname == nullptr) {
        return "in the code it generated from the module's instructions";
    }
    std::string file = info.dli_fname;
    file = file.substr(file.rfind('/') + 1);
    return "in " + file +
           (info.dli_sname != nullptr ? std::string(" (") + info.dli_sname + ")" : "");
}

}  // namespace

std::string EmulatorCrash::Description() const {
    return std::string(CrashSignalName(signal)) + " at host address " + Hex(host_address) + " " +
           HostCodeAt(host_pc);
}

GuardedEmulation::GuardedEmulation(Fibre &fibre) : fibre_(fibre) {
    if (!g_installed) {
        g_installed = true;
        InstallCrashHandler(&GuardedEmulation::OnCrashSignal, g_previous_actions);
    }
    t_guarded = this;
}

GuardedEmulation::~GuardedEmulation() { t_guarded = nullptr; }

// Async-signal-safe up to the switch back to the host, which abandons the
// emulation's stack for good. Anything else goes to what was there before.
void GuardedEmulation::OnCrashSignal(int signal_number, siginfo_t *info, void *context) {
    GuardedEmulation *guarded = t_guarded;
    if (guarded == nullptr || guarded->handset_code_runs_) {
        // A fault comes again when the handler returns, to the handler that
        // was there before, with its own details; a sent signal is sent again.
        sigaction(signal_number, &g_previous_actions[signal_number], nullptr);
        if (info->si_code <= 0) raise(signal_number);
        return;
    }
    guarded->crash_.signal = signal_number;
    guarded->crash_.host_address = reinterpret_cast<uintptr_t>(info->si_addr);
    guarded->crash_.host_pc = InterruptedPc(context);
    guarded->fibre_.Abandon();
}

HandsetCodeRuns::HandsetCodeRuns() : guarded_(t_guarded) {
    if (guarded_ != nullptr) guarded_->handset_code_runs_ = true;
}

HandsetCodeRuns::~HandsetCodeRuns() {
    if (guarded_ != nullptr) guarded_->handset_code_runs_ = false;
}

}  // namespace handset::arm
