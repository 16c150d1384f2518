// What the two loaders share: reading a module file, checking that its
// header is of this handset's contract, and filling its platform constants
// by number.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/module_header.h"

namespace handset {

class Handset;

// The largest module file the handset reads. A module's image is a few
// hundred KiB at most; its symbols and debugging information beside it
// stay well below this.
constexpr uint64_t kMaxModuleFileBytes = 64u << 20;

// The whole file at `path`: a regular file of at most kMaxModuleFileBytes,
// its size checked before it is read, opened without waiting (a FIFO is
// refused, not waited on); false with `error` when it is none.
bool ReadModuleFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &error);

// Why a module whose header gives `contract_version` and
// `service_table_size` cannot run on this handset, or "" when it can: both
// must be this handset's own. (Inline: the ARM machine checks it before it
// reads the rest of the header.)
inline std::string ContractMismatch(uint32_t contract_version, uint32_t service_table_size) {
    char why[128] = "";
    if (contract_version != zandelorix::kContractVersion) {
        std::snprintf(why, sizeof why,
                      "it was built for version %u of the module contract, and this "
                      "handset has version %u",
                      contract_version, zandelorix::kContractVersion);
    } else if (service_table_size != zandelorix::kServiceTableSize) {
        std::snprintf(why, sizeof why,
                      "its service table has 0x%x entries, and this handset's has 0x%x",
                      service_table_size, zandelorix::kServiceTableSize);
    }
    return why;
}

// Puts the handset's value into each of the module's `count` platform
// constant slots by the number the slot names; a number the handset does
// not have leaves its slot as it is, with a warning in the trace.
void FillPlatformConstants(Handset &handset, uint32_t count,
                           const std::function<int32_t(uint32_t slot)> &number_of,
                           const std::function<void(uint32_t slot, int32_t value)> &set);

}  // namespace handset
