#include "handset/backends/arm/unicorn_library.h"

#include <dlfcn.h>

namespace handset::arm {

namespace {

template <typename Routine>
bool Find(void *library, const char *name, Routine &routine, std::string &error) {
    routine = reinterpret_cast<Routine>(dlsym(library, name));
    if (routine == nullptr && error.empty()) error = ZX_UNICORN_LIBRARY " has no " + std::string(name);
    return routine != nullptr;
}

// Opened once; what came of it is kept for every later call.
struct Opened {
    UnicornLibrary routines{};
    std::string error;

    Opened() {
        void *library = dlopen(ZX_UNICORN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char *why = dlerror();
            error = "cannot open " ZX_UNICORN_LIBRARY " (" + std::string(why ? why : "not found") +
                    "), the CPU emulator that runs an ARM image: install " ZX_UNICORN_PACKAGE;
            return;
        }
        UnicornLibrary &r = routines;
        bool all = Find(library, "uc_open", r.open, error) &&
                   Find(library, "uc_close", r.close, error) &&
                   Find(library, "uc_strerror", r.strerror, error) &&
                   Find(library, "uc_ctl", r.ctl, error) &&
                   Find(library, "uc_mem_map_ptr", r.mem_map_ptr, error) &&
                   Find(library, "uc_mem_unmap", r.mem_unmap, error) &&
                   Find(library, "uc_hook_add", r.hook_add, error) &&
                   Find(library, "uc_emu_start", r.emu_start, error) &&
                   Find(library, "uc_emu_stop", r.emu_stop, error) &&
                   Find(library, "uc_reg_read", r.reg_read, error) &&
                   Find(library, "uc_reg_write", r.reg_write, error) &&
                   Find(library, "uc_reg_read_batch", r.reg_read_batch, error) &&
                   Find(library, "uc_reg_write_batch", r.reg_write_batch, error);
        if (!all) dlclose(library);  // else kept for the program's life
    }
};

}  // namespace

const UnicornLibrary *Unicorn(std::string &error) {
    static const Opened opened;
    error = opened.error;
    return opened.error.empty() ? &opened.routines : nullptr;
}

}  // namespace handset::arm
