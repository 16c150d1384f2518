// The command line's options for the resident clock and quiet hours: their
// rows of the table of options (option_table.h) and what they exclude.
#pragma once

#include <string>

#include "handset/app/options.h"

namespace handset {

// What they exclude, once all options are read.
bool CheckResidentOptions(const Options &options, std::string &error);

}  // namespace handset
