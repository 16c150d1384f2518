#include "handset/backends/loading.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "handset/services/handset.h"
#include "handset/services/key_names.h"

namespace handset {

bool ReadModuleFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void FillPlatformConstants(Handset &handset, uint32_t count,
                           const std::function<int32_t(uint32_t slot)> &number_of,
                           const std::function<void(uint32_t slot, int32_t value)> &set) {
    for (uint32_t slot = 0; slot < count; ++slot) {
        int32_t number = number_of(slot);
        if (std::optional<int32_t> value = PlatformConstantValue(number)) {
            set(slot, *value);
        } else {
            handset.trace().Line(handset.Now(), "warning: the module names platform constant " +
                                                    std::to_string(number) +
                                                    ", which this handset does not have");
        }
    }
}

}  // namespace handset
