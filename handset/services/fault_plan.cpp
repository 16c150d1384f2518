/*
 * Turns a fault plan from text into a FaultPlan and back, driven by tables that pair each name
 * with the member or clock event it sets. ParseFaultPlan cuts the text at commas; a bare name sets
 * a flag through a member pointer, and an item with = goes to ReadValued, which checks the number
 * or the two durations. FaultPlanText and FaultNames walk the same tables, so a new row in one of
 * them reaches parsing, printing and the error messages together. A single bad item rejects the
 * whole plan.
 */
#include "handset/services/fault_plan.h"

namespace handset {
namespace {

struct NamedFault {
    const char *name;
    bool FaultPlan::*fault;
};

// Parsing, comparison, printing and the list of names all loop over this table, so a flag of
// FaultPlan without a row here could not be set from text and would be left out of operator==.
constexpr NamedFault kFaults[] = {
    {"mem-alloc-fails", &FaultPlan::mem_alloc_fails},
    {"file-status-fails", &FaultPlan::file_status_fails},
    {"file-read-short", &FaultPlan::file_read_short},
};

struct NamedClockEvent {
    const char *name;
    ClockEvent::Kind kind;
    bool signed_span;  // a step goes either way; a suspend or stall only forward
};

constexpr NamedClockEvent kClockEvents[] = {
    {"wall-step", ClockEvent::Step, true},
    {"suspend", ClockEvent::Suspend, false},
    {"stall", ClockEvent::Stall, false},
};

constexpr char kWallClock[] = "wall-clock";
constexpr char kWallDrift[] = "wall-drift";
constexpr int64_t kMaxDriftPpm = 1000;

// "+1", "-12", "3": a drift of at most kMaxDriftPpm either way.
std::optional<int64_t> Drift(std::string_view text) {
    bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    // The sign is already gone, so four digits are enough for 1000 and std::stoll cannot overflow.
    // A sign alone leaves nothing and is refused; "1001" passes here and fails the range test
    // below.
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    int64_t ppm = std::stoll(std::string(text));
    if (ppm > kMaxDriftPpm) return std::nullopt;
    return negative ? -ppm : ppm;
}

// The longest span of a clock event, either way: a year, which the test
// clocks (microseconds in 64 bits) hold many times over, also added up.
constexpr int64_t kMaxSpanMs = 365 * kMsPerDay;

std::optional<int64_t> Span(std::string_view text, bool allow_sign) {
    // Where no sign is allowed, it stays in the text and is left to ParseDuration.
    bool negative = allow_sign && !text.empty() && text.front() == '-';
    if (allow_sign && !text.empty() && (text.front() == '-' || text.front() == '+')) {
        text.remove_prefix(1);
    }
    std::optional<int64_t> ms = ParseDuration(text);
    // The limit is tested on the size without its sign, so it holds the same way in both
    // directions.
    if (!ms || *ms > kMaxSpanMs) return std::nullopt;
    return negative ? -*ms : *ms;
}

std::string NoFault(std::string_view item) {
    return "no fault \"" + std::string(item) + "\"; the faults are " + FaultNames();
}

// NAME=VALUE into the plan; false, with `error`, when it is none of the
// valued faults or its value does not read.
bool ReadValued(std::string_view item, FaultPlan &plan, std::string &error) {
    size_t equals = item.find('=');
    // Relies on the caller having found an = in the item. The split is at the first one, so any
    // later = belongs to the value.
    std::string_view name = item.substr(0, equals), value = item.substr(equals + 1);
    if (name == kWallClock) {
        // Twelve digits at most keep std::stoll well inside 64 bits. A repeated wall-clock item
        // replaces the earlier value.
        if (value.empty() || value.size() > 12 ||
            value.find_first_not_of("0123456789") != std::string_view::npos) {
            error = NoFault(item);
            return false;
        }
        plan.wall_clock_start_s = std::stoll(std::string(value));
        return true;
    }
    if (name == kWallDrift) {
        std::optional<int64_t> ppm = Drift(value);
        if (!ppm) {
            error = NoFault(item);
            return false;
        }
        plan.wall_drift_ppm = *ppm;
        return true;
    }
    for (const NamedClockEvent &e : kClockEvents) {
        if (name != e.name) continue;
        size_t colon = value.find(':');
        // Both stay empty when there is no colon, so "stall=10s" ends in the same message as a
        // duration that does not read.
        std::optional<int64_t> after, by;
        if (colon != std::string_view::npos) {
            // AFTER is an elapsed time and takes no sign. For "wall-step=10s:-1h" the colon is at
            // 3, giving 10000 ms and -3600000 ms.
            after = Span(value.substr(0, colon), false);
            by = Span(value.substr(colon + 1), e.signed_span);
        }
        if (!after || !by) {
            error = "fault \"" + std::string(item) + "\": " + e.name +
                    (e.signed_span ? "=AFTER:BY" : "=AFTER:FOR") +
                    " wants two durations such as 10s:" + (e.signed_span ? "-1h" : "1h") +
                    ", each at most 365 days";
            return false;
        }
        // Events add up in the order of the text, unlike the single wall-clock and wall-drift
        // values, and the same kind may come more than once.
        plan.clock_events.push_back({e.kind, *after, *by});
        return true;
    }
    error = NoFault(item);
    return false;
}

}  // namespace

bool FaultPlan::operator==(const FaultPlan &other) const {
    for (const NamedFault &f : kFaults) {
        if (this->*f.fault != other.*f.fault) return false;
    }
    // The clock events are compared in order, so the same events listed differently make unequal
    // plans.
    return wall_clock_start_s == other.wall_clock_start_s && clock_events == other.clock_events &&
           wall_drift_ppm == other.wall_drift_ppm;
}

std::optional<FaultPlan> ParseFaultPlan(std::string_view text, std::string &error) {
    FaultPlan plan;
    // Without this, the empty text would be looked up as a fault with an empty name and refused.
    if (text.empty()) return plan;
    for (;;) {
        size_t comma = text.find(',');
        std::string_view name = text.substr(0, comma);
        if (name.find('=') != std::string_view::npos) {
            if (!ReadValued(name, plan, error)) return std::nullopt;
        } else {
            const NamedFault *known = nullptr;
            for (const NamedFault &f : kFaults) {
                if (name == f.name) known = &f;
            }
            // An empty item ends here as well, so "mem-alloc-fails," and two commas in a row are
            // errors.
            if (known == nullptr) {
                error = NoFault(name);
                return std::nullopt;
            }
            plan.*known->fault = true;
        }
        // Leaving only after an item without a comma behind it means that a trailing comma still
        // brings one more, empty, item to check.
        if (comma == std::string_view::npos) return plan;
        text = text.substr(comma + 1);
    }
}

std::string FaultPlanText(const FaultPlan &plan) {
    std::string text;
    auto add = [&text](const std::string &item) { text += (text.empty() ? "" : ",") + item; };
    for (const NamedFault &f : kFaults) {
        if (plan.*f.fault) add(f.name);
    }
    // Tested for being set, not for zero, so a clock that starts at 0 is printed; a drift of 0 is
    // the default and is left out.
    if (plan.wall_clock_start_s)
        add(std::string(kWallClock) + "=" + std::to_string(*plan.wall_clock_start_s));
    if (plan.wall_drift_ppm != 0)
        add(std::string(kWallDrift) + "=" + std::to_string(plan.wall_drift_ppm));
    for (const ClockEvent &event : plan.clock_events) {
        for (const NamedClockEvent &e : kClockEvents) {
            if (e.kind != event.kind) continue;
            // Spans are written in milliseconds whatever unit they were given in: "suspend=10s:1h"
            // comes back as "suspend=10000ms:3600000ms".
            add(std::string(e.name) + "=" + std::to_string(event.after_ms) +
                "ms:" + std::to_string(event.by_ms) + "ms");
        }
    }
    return text;
}

std::string FaultNames() {
    std::string names;
    for (const NamedFault &f : kFaults) names += (names.empty() ? "" : ", ") + std::string(f.name);
    names += std::string(", ") + kWallClock + "=SECONDS, " + kWallDrift + "=PPM";
    for (const NamedClockEvent &e : kClockEvents) {
        names += std::string(", ") + e.name + (e.signed_span ? "=AFTER:BY" : "=AFTER:FOR");
    }
    return names;
}

}  // namespace handset
