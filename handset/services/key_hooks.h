// The key hooks the module registered, in order, and the routines it handed
// to the deferred call, until the event loop takes them.
#pragma once

#include <vector>

#include "handset/services/module_image.h"

namespace handset {

class KeyHookList {
public:
    enum class Change { kDone, kNoRoutine, kAlreadyRegistered, kNotRegistered };
    // Adds `hook` (add != 0) or removes it.
    Change Set(ModuleAddress hook, int32_t add);
    bool Registered(ModuleAddress hook) const;
    const std::vector<ModuleAddress> &All() const { return hooks_; }
    void Clear() { hooks_.clear(); }

private:
    std::vector<ModuleAddress> hooks_;
};

class DeferredCalls {
public:
    // A null routine is not called.
    void Add(ModuleAddress routine) {
        if (routine != 0) routines_.push_back(routine);
    }
    // The routines since the last call, in order.
    std::vector<ModuleAddress> Take() {
        std::vector<ModuleAddress> taken;
        taken.swap(routines_);
        return taken;
    }

private:
    std::vector<ModuleAddress> routines_;
};

}  // namespace handset
