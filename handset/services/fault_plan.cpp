#include "handset/services/fault_plan.h"

namespace handset {
namespace {

struct NamedFault {
    const char *name;
    bool FaultPlan::*fault;
};

constexpr NamedFault kFaults[] = {
    {"mem-alloc-fails", &FaultPlan::mem_alloc_fails},
    {"file-status-fails", &FaultPlan::file_status_fails},
    {"file-read-short", &FaultPlan::file_read_short},
};

}  // namespace

bool FaultPlan::operator==(const FaultPlan &other) const {
    for (const NamedFault &f : kFaults) {
        if (this->*f.fault != other.*f.fault) return false;
    }
    return true;
}

std::optional<FaultPlan> ParseFaultPlan(std::string_view text, std::string &error) {
    FaultPlan plan;
    if (text.empty()) return plan;
    for (;;) {
        size_t comma = text.find(',');
        std::string_view name = text.substr(0, comma);
        const NamedFault *known = nullptr;
        for (const NamedFault &f : kFaults) {
            if (name == f.name) known = &f;
        }
        if (known == nullptr) {
            error = "no fault \"" + std::string(name) + "\"; the faults are " + FaultNames();
            return std::nullopt;
        }
        plan.*known->fault = true;
        if (comma == std::string_view::npos) return plan;
        text = text.substr(comma + 1);
    }
}

std::string FaultPlanText(const FaultPlan &plan) {
    std::string text;
    for (const NamedFault &f : kFaults) {
        if (plan.*f.fault) text += (text.empty() ? "" : ",") + std::string(f.name);
    }
    return text;
}

std::string FaultNames() {
    std::string names;
    for (const NamedFault &f : kFaults) names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

}  // namespace handset
