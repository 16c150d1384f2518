// zandelorix voice [PACK] [--config-dir DIR]: which installed voice pack
// the module speaks with, and a change of it that keeps the rest of
// Zandelorix.ini as it is.
#pragma once

#include <string>
#include <vector>

namespace handset {

// args: what follows "voice". Exit status 0 done, 1 Zandelorix.ini could
// not be read or written, 2 bad usage or a pack that is not installed.
int RunVoiceCommand(const std::vector<std::string> &args);

}  // namespace handset
