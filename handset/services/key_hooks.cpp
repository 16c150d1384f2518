/*
 * Looks each hook up before changing the list, so it is held at most once and one removal undoes
 * any number of adds.
 */
#include "handset/services/key_hooks.h"

#include <algorithm>

namespace handset {

KeyHookList::Change KeyHookList::Set(ModuleAddress hook, int32_t add) {
    auto it = std::find(hooks_.begin(), hooks_.end(), hook);
    if (add != 0) {
        // Zero never enters the list, so removing it ends in kNotRegistered.
        if (hook == 0) return Change::kNoRoutine;
        if (it != hooks_.end()) return Change::kAlreadyRegistered;
        hooks_.push_back(hook);
        return Change::kDone;
    }
    if (it == hooks_.end()) return Change::kNotRegistered;
    hooks_.erase(it);
    return Change::kDone;
}

bool KeyHookList::Registered(ModuleAddress hook) const {
    return std::find(hooks_.begin(), hooks_.end(), hook) != hooks_.end();
}

}  // namespace handset
