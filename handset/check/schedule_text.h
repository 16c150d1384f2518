// The schedule and what holds it back, as the status and the resident
// clock's `status` say them.
#pragma once

#include <cstdint>
#include <string>

#include "handset/check/module_view.h"

namespace handset {

// "every 15 minutes", "every full hour", "no schedule".
std::string ScheduleText(int32_t auto_play_time);
// "held back: silent mode, camera" for the next scheduled announcement in
// these modes, or "" when nothing holds it back.
std::string HeldBackText(const ModuleView &view, bool silent, bool camera);

}  // namespace handset
