/*
 * Turns a fatal signal into one line on standard error and a failure exit, saying whether the
 * module, a service it called or the handset itself crashed. Scope objects count the module calls
 * in progress; the handler combines that count with the interrupted program counter to choose the
 * message. Other code can install its own handler through the same set-up and reuse the
 * classification.
 */
#include "handset/backends/crash_guard.h"

#include "handset/services/exit_status.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// The bounds of the program's own code, from the linker.
extern "C" const char __executable_start;
extern "C" const char etext;

namespace handset {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr size_t kHandlerStackBytes = 64u << 10;

// A count rather than a flag, so that a nested module call ending does not clear the outer one.
// The handler reads it, hence volatile sig_atomic_t.
volatile sig_atomic_t g_module_calls = 0;
void (*volatile g_before_end)() = nullptr;

// Covers the executable's own text only; code in shared libraries lies outside these bounds.
bool InHandsetCode(uintptr_t pc) {
    return pc >= reinterpret_cast<uintptr_t>(&__executable_start) &&
           pc < reinterpret_cast<uintptr_t>(&etext);
}

// write may take only part of the text or be interrupted, so it goes on from where it stopped.
void WriteText(const char *text) {
    for (size_t left = std::strlen(text); left > 0;) {
        ssize_t n = write(STDERR_FILENO, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Only what is safe in a signal handler: write and _exit.
void OnCrashSignal(int signal_number, siginfo_t *info, void *context) {
    if (g_before_end != nullptr) g_before_end();
    bool fault = info != nullptr && info->si_code > 0;  // not sent by kill or raise
    const char *name = CrashSignalName(signal_number);
    WriteText(program_invocation_short_name);
    // A signal sent by raise interrupts no faulting instruction, so 0 is passed and the count
    // alone decides.
    switch (CrashSiteNow(fault ? InterruptedPc(context) : 0)) {
        case CrashSite::Module:
            WriteText(": the module crashed (");
            WriteText(name);
            WriteText(")\n");
            break;
        case CrashSite::ServiceOfModule:
            WriteText(": the handset crashed in a service the module called (");
            WriteText(name);
            WriteText("); the module may have given it a bad address\n");
            break;
        case CrashSite::Handset:
            WriteText(": the handset crashed in its own code (");
            WriteText(name);
            WriteText("); the module is not at fault\n");
            break;
    }
    // _exit skips exit handlers and static destructors, which could hang or crash again on damaged
    // state.
    _exit(kExitFailed);
}

// Unless the thread has one already; the stack is the thread's for good.
void GiveHandlerAStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    void *stack = mmap(nullptr, kHandlerStackBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) return;
    stack_t mine{};
    mine.ss_sp = stack;
    mine.ss_size = kHandlerStackBytes;
    sigaltstack(&mine, nullptr);
}

}  // namespace

void InstallCrashGuard() { InstallCrashHandler(OnCrashSignal); }

void InstallCrashHandler(CrashHandler handler, struct sigaction previous[NSIG]) {
    // An alternate stack belongs to one thread, so only the calling thread gets it, while the
    // handlers below hold for the whole process. Without it, a stack overflow would leave the
    // handler no room to run.
    GiveHandlerAStack();
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // previous is indexed by signal number, hence NSIG entries; only the four crash signals'
    // entries are filled.
    for (int s : kCrashSignals) sigaction(s, &action, previous ? &previous[s] : nullptr);
}

// The routine runs inside the signal handler, so it must be async-signal-safe. A later call
// replaces it; null removes it.
void RunBeforeCrashEnds(void (*routine)()) { g_before_end = routine; }

ModuleCodeRuns::ModuleCodeRuns() { g_module_calls = g_module_calls + 1; }
ModuleCodeRuns::~ModuleCodeRuns() { g_module_calls = g_module_calls - 1; }

CrashSite CrashSiteNow(uintptr_t pc) {
    if (g_module_calls == 0) return CrashSite::Handset;
    return pc != 0 && InHandsetCode(pc) ? CrashSite::ServiceOfModule : CrashSite::Module;
}

uintptr_t InterruptedPc(const void *context) {
    const auto *machine = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    return uintptr_t(machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return uintptr_t(machine->uc_mcontext.pc);
#else
    (void)machine;
    return 0;
#endif
}

const char *CrashSignalName(int signal_number) {
    switch (signal_number) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        default: return "a crash signal";
    }
}

}  // namespace handset
