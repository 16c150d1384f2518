// The program's exit statuses, the same for every command and front end
// (zandelorix(1), EXIT STATUS). 0 is a normal end; `handset check` has its
// own scale for what it finds (CheckExit, app/check_command.h).
#pragma once

namespace handset {

// The module could not be loaded or crashed, or a command failed.
constexpr int kExitFailed = 1;
// Bad usage or settings: starting again the same way cannot help (the
// user unit does not restart on it).
constexpr int kExitUsage = 2;
// Standard output or the trace could not be written whole.
constexpr int kExitOutputLost = 3;

}  // namespace handset
