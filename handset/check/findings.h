// What the configuration check finds, as data: each setting as the module
// takes it, and each warning and note beside what it is about. The report
// (report.h) prints it for `handset check`; a reload takes the warnings
// alone. Every text here is printable: what comes from the file is quoted
// or cut where it is found.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "handset/check/module_view.h"

namespace handset {

enum class Severity { Note, Warning };

struct Finding {
    Severity severity;
    std::string text;
    // The recording it is about ("05.wav"; the first of several that are
    // one recording), "" when it is about no one recording.
    std::string recording;
};

// One setting as the module takes it, and what is found about its value.
struct SettingFindings {
    SettingKey key;
    std::string shown;    // the value as the file writes it; "(missing)"
    std::string meaning;  // what the module makes of it
    std::vector<Finding> findings;

    void Warn(std::string text, std::string recording = "") {
        findings.push_back({Severity::Warning, std::move(text), std::move(recording)});
    }
    void Note(std::string text) { findings.push_back({Severity::Note, std::move(text), ""}); }
    bool HasWarning() const;
};

// A key combination as the module tests key events against it.
struct CombinationFindings {
    std::string codes;  // "PLAY SHORT_PRESS", "0x0 0x77"
    std::string keyed;  // how the keyboard gives it, or that nothing does
};

enum class CheckOutcome { AllWell, Warnings, Unreadable };

struct CheckFindings {
    std::string folder;  // the configuration folder, resolved
    // Why Zandelorix.ini cannot be read and what the module does without
    // it; nothing else is found then.
    std::optional<std::string> unreadable;
    std::vector<Finding> file;              // about the file as a whole: its size, a NUL byte
    std::vector<SettingFindings> settings;  // every setting, in the module's order
    std::vector<Finding> lines;             // keys of the file the module does not read as written
    CombinationFindings play, exit;
    std::vector<Finding> combinations;
    std::vector<int> announced_minutes;  // of an hour, by the schedule
    std::vector<std::string> held_back;  // what holds the schedule back: "in silent mode"

    // The warnings in the order of the report.
    std::vector<const Finding *> Warnings() const;
    CheckOutcome Outcome() const;
};

}  // namespace handset
