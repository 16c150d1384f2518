// The configuration a run starts with: --config-dir, or the default
// folder, where the first run writes the example configuration.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace handset {

// examples/Zandelorix.ini, built into the program.
extern const char kExampleConfig[];
// The voice pack the example names on a first run: the Russian one.
extern const char kDefaultVoicePack[];

// `text` with its [SoundPath] naming `folder` (added when it has none):
// only the value the module reads is replaced, every other byte kept.
std::string WithSoundPath(const std::string &text, const std::string &folder);

enum class WriteOutcome { Written, Exists, Failed };
// The example configuration naming the voice pack folder `pack_dir`, as
// dir/Zandelorix.ini; an existing file is replaced only when `replace`.
WriteOutcome WriteExampleConfig(const std::string &dir, const std::string &pack_dir, bool replace,
                                std::string &error);

// The configuration folder of a run. `given` (--config-dir) must be a
// folder: false with "no such folder" in `error`, a usage error. Without
// it the default folder, where the example is written when it holds no
// Zandelorix.ini yet (said in one line on standard error).
bool GivenConfigDir(const std::string &given, std::string &dir, std::string &error);
bool PrepareConfigDir(const std::optional<std::string> &given, std::string &dir,
                      std::string &error);

constexpr char kInitUsage[] = "init [--voice PACK] [--config-dir DIR] [--force]";
// zandelorix init [--voice PACK] [--config-dir DIR] [--force]
int RunInitCommand(const std::vector<std::string> &args);

}  // namespace handset
