// The configuration as a run of the handset takes it, read once at the
// start. The module reads Zandelorix.ini without a word, so the handset
// says what will keep it on its defaults or leave it silent, and the front
// ends show what it makes of the same text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace handset {

constexpr char kConfigFileName[] = "Zandelorix.ini";

struct RunConfiguration {
    std::string text;                   // as the module will read it; "" when it reads none
    std::vector<std::string> warnings;  // each said once, at the start
    std::string missing_sound_folder;   // where PlaySound will find nothing, or ""
};

// `largest_block` is the largest block MemAlloc gives the module now, of
// `block_source` ("the handset's memory"): a file that does not fit in it
// with its terminator leaves the module on its defaults.
RunConfiguration ReadRunConfiguration(const std::string &config_dir, uint64_t largest_block,
                                      const std::string &block_source);

// A file in `dir` named `name` in other letter case ("zandelorix.ini"), if
// there is one and no file of that very name.
std::optional<std::string> OtherCaseFile(const std::string &dir, const std::string &name);

// Why the module reading `size` bytes into one block of `block_source`, at
// most `largest_block` bytes, keeps its defaults; "" when the file fits.
std::string TooLargeForTheBlock(uint64_t size, uint64_t largest_block,
                                const std::string &block_source);

}  // namespace handset
