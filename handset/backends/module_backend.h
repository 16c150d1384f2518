// How the handset reaches a loaded module: its routines are called through
// this, whatever runs them (the host CPU for a native build).
#pragma once

#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "handset/services/blocks.h"
#include "handset/services/module_image.h"

namespace handset {

class ModuleBackend : public ModuleImage {
public:
    virtual ~ModuleBackend() = default;

    // The name and version text of the module header.
    virtual std::string Name() const = 0;

    virtual int32_t CallMain() = 0;
    virtual int32_t CallKeyHook(ModuleAddress hook, int32_t key, int32_t second_value,
                                int32_t mode) = 0;
    virtual void CallTimer(ModuleAddress routine, uint16_t timer, ModuleAddress user) = 0;
    virtual void CallDeferred(ModuleAddress routine) = 0;

    // Takes the module out of memory; no routine of it is called afterwards.
    virtual void Unload() = 0;

    // The largest block MemAlloc can give the module now, and whose memory
    // it is, for messages.
    virtual uint64_t LargestBlock() { return kMaxBlockBytes; }
    virtual std::string BlockSource() const { return "the handset's memory"; }
};

// A routine's name for the trace from its symbol:
// "zandelorix::NewKey(int, int, int)" -> "NewKey".
inline std::string RoutineShortName(const std::string &symbol) {
    int status = 0;
    char *demangled = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : symbol;
    std::free(demangled);
    size_t paren = name.find('(');
    if (paren != std::string::npos) name.erase(paren);
    size_t scope = name.rfind("::");
    if (scope != std::string::npos) name.erase(0, scope + 2);
    return name;
}

// The name of the routine at `offset` in an image, from its symbols, or
// "module+0x…" for a routine without one.
inline std::string NameAtOffset(const std::map<uint64_t, std::string> &names, uint64_t offset) {
    auto it = names.find(offset);
    if (it != names.end()) return it->second;
    char text[32];
    std::snprintf(text, sizeof text, "module+0x%llx", static_cast<unsigned long long>(offset));
    return text;
}

}  // namespace handset
