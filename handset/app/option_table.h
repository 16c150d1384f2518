// The options of a run, written once: ParseOptions reads this table,
// --help and zandelorix(1)'s OPTIONS are made from it, and zandelorix.conf's
// keys are the rows that name one. An option cannot be parsed without its
// help and its page.
#pragma once

#include <string>
#include <vector>

namespace handset {

struct Options;

// The headings --help and the man page list the options under, in order.
enum class OptionGroup { Clock, Handset, Events, FrontEnd, Resident, Testing, About };
const char *GroupHeading(OptionGroup group);

// What a line of zandelorix.conf whose key is a row's `setting` stands
// for: `key = value` is the option with that value; `key = off` the option
// alone, for a row that turns something off.
enum class SettingUse { Value, Off };

// Takes the option `name` and its value ("" for a switch, or --trace
// alone) into `options`; false with `error` when the value is wrong.
using TakeOption = bool(const std::string &name, const std::string &value, Options &options,
                        std::string &error);

struct OptionRow {
    const char *name;        // "--clock"
    const char *value_name;  // "HH:MM[:SS]"; nullptr for a switch
    OptionGroup group;
    TakeOption *take;
    // --help's text, wrapped there; "\n" starts a line of its own, kept as
    // it is written when it starts with blanks.
    const char *help;
    // zandelorix(1)'s text: `bold` for what is typed, <italic> for what
    // stands for something; the rest is plain text.
    const char *manual;
    const char *setting = nullptr;  // zandelorix.conf's key
    SettingUse setting_use = SettingUse::Value;
    const char *alias = nullptr;  // "-h"
    // The value is optional, so it comes after "=" alone: --trace[=FILE].
    bool value_attached = false;
};

// Every row: the run's own, then the resident clock's.
const std::vector<OptionRow> &OptionTable();
const std::vector<OptionRow> &RunOptionRows();       // options.cpp
const std::vector<OptionRow> &ResidentOptionRows();  // resident_args.cpp
// The row of "--name" or of its alias; nullptr for none.
const OptionRow *FindOption(const std::string &name);

// How the option is written with its value: "--clock HH:MM[:SS]",
// "--trace[=FILE]", "--virtual".
std::string Spelled(const OptionRow &row);

// The column where help texts begin, the commands' too.
constexpr size_t kHelpColumn = 23;
// One entry of --help: `left` (the option, or a command's usage) and its
// text from kHelpColumn, wrapped to the width of a terminal.
std::string HelpEntry(const std::string &left, const std::string &text);
// The options of --help, under their headings.
std::string OptionsHelp();
// zandelorix(1)'s OPTIONS, in roff: a subsection per group.
std::string OptionsManual();

}  // namespace handset
