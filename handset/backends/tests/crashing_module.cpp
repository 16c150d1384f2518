// A module whose main crashes, for the crash guard's words: by a write of
// its own to an address nothing is mapped at, or (ZX_CRASH_IN_SERVICE) by
// giving the handset's FileStatus such an address for its folder.
// Built for the host with the module's flags.
#include "platform/services.h"

namespace crashing {

using namespace zandelorix;

// In the first page, which is never mapped; not null, which a check could
// catch, and read at run time, so that the compiler knows nothing of it.
volatile uintptr_t unmapped = 64;

int32_t CrashingMain() {
#if defined(ZX_CRASH_IN_SERVICE)
    FileStatusRecord status;
    return FileStatus(reinterpret_cast<const char16_t *>(unmapped), u"x", &status);
#else
    *reinterpret_cast<volatile int32_t *>(unmapped) = 1;
    return 0;
#endif
}

}  // namespace crashing

__attribute__((visibility("default"))) zandelorix::ModuleHeader zandelorix_module = {
    {'Z', 'X', 'M', 'O', 'D', 'U', 'L', '1'},
    zandelorix::kContractVersion,
    zandelorix::kServiceTableSize,
    "crashing module",
    crashing::CrashingMain,
    nullptr,
    nullptr,
    0,
};

extern "C" zandelorix::ModuleHeader zandelorix_module_self
    __attribute__((alias("zandelorix_module")));
