// The one record a loader looks for in a module image: who the module is,
// where it starts, and the slots the loader fills before the start.
#pragma once

#include <stddef.h>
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

// The contract between module and handset: the numbered services and their
// signatures, this header and the platform constants. It goes up by one
// whenever any of them changes, and a loader takes only a module of its own.
constexpr uint32_t kContractVersion = 1;

struct ModuleHeader {
    char magic[8];
    uint32_t contract_version;    // kContractVersion
    uint32_t service_table_size;  // kServiceTableSize: entries it may call
    const char *name;             // name and version text
    int32_t (*entry)();           // called once, after the slots are filled
    Service const *services;      // slot: the loader's service table
    PlatformConstant *constants;  // slots: filled by constant number
    uint32_t constant_count;
};

// The layout a loader for the handset's 32-bit CPU reads.
constexpr bool kHeaderIs32Bit = sizeof(void *) == 4;
static_assert(!kHeaderIs32Bit || offsetof(ModuleHeader, contract_version) == 8,
              "version at 8");
static_assert(!kHeaderIs32Bit ||
                  offsetof(ModuleHeader, service_table_size) == 12,
              "size at 12");
static_assert(!kHeaderIs32Bit || offsetof(ModuleHeader, name) == 16,
              "name at 16");
static_assert(!kHeaderIs32Bit || offsetof(ModuleHeader, entry) == 20,
              "entry at 20");
static_assert(!kHeaderIs32Bit || offsetof(ModuleHeader, services) == 24,
              "services at 24");
static_assert(!kHeaderIs32Bit || offsetof(ModuleHeader, constants) == 28,
              "constants at 28");
static_assert(!kHeaderIs32Bit || offsetof(ModuleHeader, constant_count) == 32,
              "count at 32");
static_assert(!kHeaderIs32Bit || sizeof(ModuleHeader) == 36, "36 bytes");

}  // namespace zandelorix

// Exported under a fixed name so a loader can find it.
extern "C" zandelorix::ModuleHeader zandelorix_module;
// The same record under a name only the module sees: its own reads of the
// service slot then go straight to the record, not through the image's
// table of exported addresses.
extern "C" __attribute__((visibility("hidden")))
zandelorix::ModuleHeader zandelorix_module_self;
