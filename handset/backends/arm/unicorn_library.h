// libunicorn, the CPU emulator, opened when the first emulated CPU is made
// instead of at the program's start: the library binds some 80 000
// relocations as it loads, which a run of the native module, --version,
// check and say would pay for nothing.
#pragma once

#include <unicorn/unicorn.h>

#include <string>

namespace handset::arm {

// The library's routines this backend calls, uc_NAME each, written once:
// the table below and the lookup come from this list.
#define ZX_UNICORN_ROUTINES(X) \
    X(open)                    \
    X(close)                   \
    X(strerror)                \
    X(ctl)                     \
    X(mem_map_ptr)             \
    X(mem_unmap)               \
    X(hook_add)                \
    X(emu_start)               \
    X(emu_stop)                \
    X(reg_read)                \
    X(reg_write)               \
    X(reg_read_batch)          \
    X(reg_write_batch)

// Each routine as the library's header declares it.
struct UnicornLibrary {
#define ZX_UNICORN_ROUTINE(name) decltype(&::uc_##name) name;
    ZX_UNICORN_ROUTINES(ZX_UNICORN_ROUTINE)
#undef ZX_UNICORN_ROUTINE
};

// The library, opened on the first call and kept; nullptr, with the
// reason in `error`, when it cannot be opened or lacks a routine.
const UnicornLibrary *Unicorn(std::string &error);

}  // namespace handset::arm
