// The configuration check's findings as `handset check` prints them: a
// line per setting (key, value, what the module makes of it) with its
// warnings and notes under it, the combinations, the schedule of an hour,
// and how many warnings there are.
#pragma once

#include <string>

#include "handset/check/findings.h"

namespace handset {

// The report for standard output; for a file that cannot be read, why,
// for standard error.
std::string CheckReport(const CheckFindings &found);

}  // namespace handset
