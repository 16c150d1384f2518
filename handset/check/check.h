// The configuration check: reads Zandelorix.ini as the module will and
// finds, setting by setting, what the module makes of it, since the module
// itself says nothing: a misspelt name silently becomes 0, an extension
// with a point silently names files that are not there. What it finds is
// data (findings.h); `handset check` prints it as a report (report.h).
#pragma once

#include <string>

#include "handset/check/findings.h"

namespace handset {

// Checks `config_dir`/Zandelorix.ini and the sound folder it names.
CheckFindings CheckConfiguration(const std::string &config_dir);

}  // namespace handset
