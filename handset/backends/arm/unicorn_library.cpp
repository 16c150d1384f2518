/*
 * Opens the emulator library at run time and fills a table of its routines by name. The first call
 * to the accessor does the work and later calls get the same table, or the same error.
 */
#include "handset/backends/arm/unicorn_library.h"

#include <dlfcn.h>

namespace handset::arm {

namespace {

template <typename Routine>
bool Find(void *library, const char *name, Routine &routine, std::string &error) {
    routine = reinterpret_cast<Routine>(dlsym(library, name));
    if (routine == nullptr) error = ZX_UNICORN_LIBRARY " has no routine " + std::string(name);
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
        bool all = true;
// The && stops the lookups at the first missing routine, so the error names that one.
#define ZX_FIND_ROUTINE(name) all = all && Find(library, "uc_" #name, routines.name, error);
        ZX_UNICORN_ROUTINES(ZX_FIND_ROUTINE)
#undef ZX_FIND_ROUTINE
        if (!all) dlclose(library);  // else kept for the program's life
    }
};

}  // namespace

const UnicornLibrary *Unicorn(std::string &error) {
    // A failure is kept too: installing the library later takes effect only in a new process.
    static const Opened opened;
    error = opened.error;
    // A partly filled table is never handed out, since a missing routine leaves an error.
    return opened.error.empty() ? &opened.routines : nullptr;
}

}  // namespace handset::arm
