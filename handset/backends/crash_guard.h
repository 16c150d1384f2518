// A crash signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE) ends the handset with
// exit status 1 and one line that says whose code crashed, so that a fault
// of the handset is never blamed on the module it runs:
//
//   handset: the module crashed (SIGSEGV)
//   handset: the handset crashed in a service the module called (SIGSEGV): ...
//   handset: the handset crashed in its own code (SIGSEGV); the module is not at fault
//
// The module's code is told by a call into it being under way (a
// ModuleCodeRuns lives); within one, a fault whose instruction lies in the
// handset program's own code is a service's (the handset cannot check the
// addresses a native module gives it), any other the module's.
#pragma once

#include <signal.h>

#include <cstdint>

namespace handset {

enum class CrashSite { Module, ServiceOfModule, Handset };

// Installs the handler, on a stack of its own so that an overflow is told too.
void InstallCrashGuard();

// Makes `handler` the one for each crash signal, run on a stack of its own
// (given to this thread unless it has one); what handled each before goes
// to `previous`, indexed by signal number, when that is given.
using CrashHandler = void (*)(int signal_number, siginfo_t *info, void *context);
void InstallCrashHandler(CrashHandler handler, struct sigaction previous[NSIG] = nullptr);
// A routine the handler runs first, async-signal-safe as the handler is:
// what the program made for a while removed. One at most; nullptr for none.
void RunBeforeCrashEnds(void (*routine)());

// While one lives, a routine of the module runs (with any service it calls).
class ModuleCodeRuns {
public:
    ModuleCodeRuns();
    ~ModuleCodeRuns();
    ModuleCodeRuns(const ModuleCodeRuns &) = delete;
    ModuleCodeRuns &operator=(const ModuleCodeRuns &) = delete;
};

// Whose code a crash at `pc` was, from what runs now (`pc` 0: not known,
// as for a signal that was sent rather than a fault).
CrashSite CrashSiteNow(uintptr_t pc);

// The instruction a signal interrupted, from the handler's context; 0 where
// the machine's context is not known here.
uintptr_t InterruptedPc(const void *context);

// "SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", or "a crash signal"; safe in a
// signal handler.
const char *CrashSignalName(int signal_number);

}  // namespace handset
