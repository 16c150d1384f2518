// zandelorix say: the time spoken once, through the module, in this process.
#pragma once

#include <string>
#include <vector>

namespace handset {

// zandelorix say [HH:MM] [--voice PACK] [--to FILE.wav] [--config-dir DIR]
int RunSayCommand(const std::vector<std::string> &args);

}  // namespace handset
