// What the services know of the loaded module: addresses in its own space
// and the names of its routines. The backend that loaded it answers.
#pragma once

#include <cstdint>
#include <string>

namespace handset {

// A routine or value as the module sees it: an address in its own space.
using ModuleAddress = uint64_t;

class ModuleImage {
public:
    virtual ~ModuleImage() = default;
    // A routine's name for the trace ("onTimer"), or its place in the image.
    virtual std::string RoutineName(ModuleAddress routine) const = 0;
    // Whether an address lies in the module's loaded image.
    virtual bool IsInImage(ModuleAddress address) const = 0;
};

}  // namespace handset
