// The command line's options for the resident clock, quiet hours and
// --version, read for ParseOptions.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "handset/app/options.h"

namespace handset {

// nullopt when `arg` is none of them; else whether it was well given
// (`error` says why not). `value` reads the option's value, `no_value`
// refuses one.
std::optional<bool> ParseResidentOption(const std::string &arg,
                                        const std::function<bool(std::string &)> &value,
                                        const std::function<bool()> &no_value,
                                        Options &options, std::string &error);
// What they exclude, once all options are read.
bool CheckResidentOptions(const Options &options, std::string &error);
// Their lines of the help text.
std::string ResidentUsageText();

}  // namespace handset
