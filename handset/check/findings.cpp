/*
 * Collects the warnings of a check in one fixed order and derives the outcome from them, with an
 * unreadable file outranking everything else. The pointers handed out lead into the CheckFindings
 * object itself, so they hold only while it lives and its vectors are left unchanged.
 */
#include "handset/check/findings.h"

#include <algorithm>

namespace handset {

namespace {

void AddWarnings(const std::vector<Finding> &findings, std::vector<const Finding *> &warnings) {
    for (const Finding &finding : findings) {
        if (finding.severity == Severity::Warning) warnings.push_back(&finding);
    }
}

}  // namespace

bool SettingFindings::HasWarning() const {
    return std::any_of(findings.begin(), findings.end(),
                       [](const Finding &f) { return f.severity == Severity::Warning; });
}

std::vector<const Finding *> CheckFindings::Warnings() const {
    std::vector<const Finding *> warnings;
    AddWarnings(file, warnings);
    for (const SettingFindings &setting : settings) AddWarnings(setting.findings, warnings);
    AddWarnings(lines, warnings);
    AddWarnings(combinations, warnings);
    return warnings;
}

CheckOutcome CheckFindings::Outcome() const {
    if (unreadable) return CheckOutcome::Unreadable;
    return Warnings().empty() ? CheckOutcome::AllWell : CheckOutcome::Warnings;
}

}  // namespace handset
