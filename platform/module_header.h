// The one record a loader looks for in a module image: who the module is,
// where it starts, and the slots the loader fills before the start.
#pragma once

#include <stdint.h>

namespace zandelorix {

// Every platform facility is a routine in this table, indexed by its
// service number. The routines have different signatures; the typed
// wrappers in services.h cast each entry back to its own.
using Service = void (*)();
constexpr uint32_t kServiceTableSize = 0x202;  // highest service is 0x201

// A platform constant the loader puts in place by number: the module names
// `number`, the loader writes the platform's `value`.
struct PlatformConstant {
    int32_t number;
    int32_t value;
};

constexpr char kModuleMagic[8] = {'Z', 'X', 'M', 'O', 'D', 'U', 'L', '1'};

struct ModuleHeader {
    char magic[8];
    const char *name;                // name and version text
    int32_t (*entry)();              // called once, after the slots are filled
    Service const *services;         // slot: the loader's service table
    PlatformConstant *constants;     // slots: filled by constant number
    uint32_t constant_count;
};

}  // namespace zandelorix

// Exported under a fixed name so a loader can find it.
extern "C" zandelorix::ModuleHeader zandelorix_module;
// The same record under a name only the module sees: its own reads of the
// service slot then go straight to the record, not through the image's
// table of exported addresses.
extern "C" __attribute__((visibility("hidden")))
zandelorix::ModuleHeader zandelorix_module_self;
