/*
 * Lays out the findings as text, appending each part to one string in a fixed order: the file, the
 * settings, the stray lines, the combinations, the schedule and the count of warnings. An
 * unreadable file cuts this short, and its reason is then the whole report. Nothing is judged
 * here; the texts are printed as they were found.
 */
#include "handset/check/report.h"

#include <algorithm>

#include "handset/check/check_text.h"
#include "handset/check/run_configuration.h"

namespace handset {

namespace {

// The columns of a setting's line: key, value, meaning.
constexpr size_t kValueColumn = 25;
constexpr size_t kMeaningColumn = 45;
constexpr size_t kMinutesPerLine = 10;

void Findings(const std::vector<Finding> &findings, std::string &out) {
    for (const Finding &f : findings) {
        out += f.severity == Severity::Warning ? "      warning: " : "      ";
        out += f.text + "\n";
    }
}

void Setting(const SettingFindings &setting, std::string &out) {
    std::string line = "  ";
    line += SettingKeyText(setting.key);
    // Pads the key to the value column. A resize would also cut, but the longest key,
    // "[CheckNoSoundAutoPlay]", takes 24 characters with the indent and still leaves a space.
    line.resize(kValueColumn, ' ');
    line += setting.shown;
    // At least two spaces follow the value: one of 10 characters ends at 35 and is padded to 45,
    // one of 30 ends at 55 and pushes the meaning to 57.
    line.resize(std::max(line.size() + 2, kMeaningColumn), ' ');
    out += line + setting.meaning + "\n";
    Findings(setting.findings, out);
}

void Schedule(const CheckFindings &found, std::string &out) {
    out += "  Announced by the schedule in one hour: ";
    const std::vector<int> &minutes = found.announced_minutes;
    if (minutes.empty()) {
        out += "nothing\n";
        return;
    }
    out += "at second 0 of\n   ";
    for (size_t i = 0; i < minutes.size(); ++i) {
        // The first row is already open, hence i > 0. A step of one minute fills six rows of ten.
        if (i > 0 && i % kMinutesPerLine == 0) out += "\n   ";
        out += " hh:" + TwoDigits(minutes[i]);
    }
    out += "\n";
    std::string held;
    // The first reason follows "held back" after a space, and later ones are joined with "and".
    for (const std::string &reason : found.held_back)
        held += (held.empty() ? " " : " and ") + reason;
    if (!held.empty()) out += "  (held back" + held + ")\n";
}

}  // namespace

std::string CheckReport(const CheckFindings &found) {
    if (found.unreadable) return *found.unreadable + "\n";
    std::string out = std::string(kConfigFileName) + " in " + found.folder + "\n\n";
    Findings(found.file, out);
    if (!found.file.empty()) out += "\n";
    for (const SettingFindings &setting : found.settings) Setting(setting, out);
    Findings(found.lines, out);
    out += "\n";
    out += "  Play combination " + found.play.codes + ", " + found.play.keyed + "\n";
    out += "  Exit combination " + found.exit.codes + ", " + found.exit.keyed + "\n";
    Findings(found.combinations, out);
    Schedule(found, out);
    out += "\n";
    // Notes are printed above but not counted, so a report with notes alone still ends in "All
    // well."
    const size_t warnings = found.Warnings().size();
    if (warnings == 0) return out + "All well.\n";
    return out + Plural(warnings, "warning", "warnings") +
           ". The module starts all the same and reports nothing.\n";
}

}  // namespace handset
