// The native backend: a module built for the host as a shared object,
// loaded with dlopen and given the handset's services as a table of plain
// functions. Only one native module can be loaded at a time, since its
// services find the handset through one global.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "handset/services/handset.h"
#include "handset/backends/module_backend.h"
#include "platform/module_header.h"

namespace handset {

// The service table a module built for the host is given: each entry, made
// from the service list, hands the call to `handset`. NativeModule::Load
// gives it to the module it loads; a program linked with the module's own
// objects (the configuration fuzzer) installs it itself. The last handset
// given is the one served.
const zandelorix::Service *ServeNatively(Handset *handset);

// Why the bytes of a file are no shared object this handset can map
// natively (another machine or word size, not a shared object, a segment or
// the dynamic section past the end of the file), in the words the ARM
// loader gives too (elf_reader.h); "" when they are one.
std::string NativeImageProblem(const std::vector<uint8_t> &file);

class NativeModule : public ModuleBackend {
public:
    // Loads the module at `path`, fills its service slot and its platform
    // constants, and attaches it to `handset`. On failure returns nullptr
    // and says why in `error`.
    static std::unique_ptr<NativeModule> Load(const std::string &path, Handset &handset,
                                              std::string &error);
    ~NativeModule() override;

    std::string Name() const override { return name_; }
    int32_t CallMain() override;
    int32_t CallKeyHook(ModuleAddress hook, int32_t key, int32_t second_value,
                        int32_t mode) override;
    void CallTimer(ModuleAddress routine, uint16_t timer, ModuleAddress user) override;
    void CallDeferred(ModuleAddress routine) override;
    std::string RoutineName(ModuleAddress routine) const override;
    bool IsInImage(ModuleAddress address) const override;
    void Unload() override;

private:
    NativeModule() = default;

    void *library_ = nullptr;
    std::string path_;
    const void *image_base_ = nullptr;  // as dladdr reports it
    uintptr_t load_bias_ = 0;           // added to symbol values
    int32_t (*entry_)() = nullptr;
    std::string name_;
    std::map<uint64_t, std::string> routine_names_;  // by symbol value
};

}  // namespace handset
