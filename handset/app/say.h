// zandelorix say: the time spoken once, through the module, in this process.
#pragma once

#include <string>
#include <vector>

namespace handset {

// "say [HH:MM] [--voice PACK] [--to FILE.wav] [--config-dir DIR]"
extern const char kSayUsage[];

// zandelorix say with the words after its name.
int RunSayCommand(const std::vector<std::string> &args);

}  // namespace handset
