// What the loader finds: who the module is, its entry, and the slots it fills.
#include "../platform/constants.h"
#include "../platform/module_header.h"
#include "resident.h"

__attribute__((visibility("default")))
zandelorix::ModuleHeader zandelorix_module = {
    {'Z', 'X', 'M', 'O', 'D', 'U', 'L', '1'},
    zandelorix::kContractVersion,
    zandelorix::kServiceTableSize,
    "Zandelorix v0,6,1",
    zandelorix::main,
    nullptr,
    zandelorix::platform_constants,
    zandelorix::kPlatformConstantCount,
};

extern "C" zandelorix::ModuleHeader zandelorix_module_self
    __attribute__((alias("zandelorix_module")));
