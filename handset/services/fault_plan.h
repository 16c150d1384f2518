// Faults the tests inject into the handset's own services, to see the
// module come through them: the reliability tests give the handset
// `--fault PLAN`, the fuzzers put the plan in the handset's settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handset/services/clock.h"

namespace handset {

struct FaultPlan {
    bool mem_alloc_fails = false;    // mem-alloc-fails: MemAlloc gives null
    bool file_status_fails = false;  // file-status-fails: FileStatus gives -1
    bool file_read_short = false;    // file-read-short: FileRead reads half the bytes asked
    // wall-clock=SECONDS: the clock that follows the local time reads a
    // wall clock of the test's, from SECONDS since the epoch, on which time
    // passes as fast as the machine allows; to it happen, at an elapsed
    // time AFTER, wall-step=AFTER:BY (BY signed, "-1h"), suspend=AFTER:FOR
    // and stall=AFTER:FOR; wall-drift=PPM (signed, at most 1000) has it
    // gain PPM microseconds a second on the elapsed time.
    std::optional<int64_t> wall_clock_start_s;
    std::vector<ClockEvent> clock_events;
    int64_t wall_drift_ppm = 0;

    bool operator==(const FaultPlan &other) const;
};

// "mem-alloc-fails,file-read-short": the faults by name, separated by
// commas. nullopt, with `error`, for a name that is none of them or a
// value that does not read.
std::optional<FaultPlan> ParseFaultPlan(std::string_view text, std::string &error);
// The plan as ParseFaultPlan reads it; "" for none.
std::string FaultPlanText(const FaultPlan &plan);
// The names, for messages: "mem-alloc-fails, file-status-fails, file-read-short, ...".
std::string FaultNames();

}  // namespace handset
