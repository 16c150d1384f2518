// libunicorn, the CPU emulator, opened when the first emulated CPU is made
// instead of at the program's start: the library binds some 80 000
// relocations as it loads, which a run of the native module, --version,
// check and say would pay for nothing.
#pragma once

#include <unicorn/unicorn.h>

#include <string>

namespace handset::arm {

// The library's routines this backend calls, as its header declares them.
struct UnicornLibrary {
    decltype(&::uc_open) open;
    decltype(&::uc_close) close;
    decltype(&::uc_strerror) strerror;
    decltype(&::uc_ctl) ctl;
    decltype(&::uc_mem_map_ptr) mem_map_ptr;
    decltype(&::uc_mem_unmap) mem_unmap;
    decltype(&::uc_hook_add) hook_add;
    decltype(&::uc_emu_start) emu_start;
    decltype(&::uc_emu_stop) emu_stop;
    decltype(&::uc_reg_read) reg_read;
    decltype(&::uc_reg_write) reg_write;
    decltype(&::uc_reg_read_batch) reg_read_batch;
    decltype(&::uc_reg_write_batch) reg_write_batch;
};

// The library, opened on the first call and kept; nullptr, with the
// reason in `error`, when it cannot be opened or lacks a routine.
const UnicornLibrary *Unicorn(std::string &error);

}  // namespace handset::arm
