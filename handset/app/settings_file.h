// zandelorix.conf: what the handset itself is told, beside Zandelorix.ini
// (which is the module's): the volume, quiet hours, the sources of silent
// mode and camera, the window's key timing. Every mode reads it from the
// configuration folder; the command line wins over it.
//
// One setting a line, `key = value`; blank lines and lines whose first
// character that is no blank is `#` are comments, and so is what follows
// a `#` after a blank. Each key is the long option of the same name
// without its dashes, and takes what that option takes:
//
//   volume = 7                    --volume 7
//   quiet-hours = 23:00-07:00     --quiet-hours 23:00-07:00 (or off)
//   dnd-bus = off                 --no-dnd-bus (on: followed, the default)
//   dnd-gnome = off               --no-dnd-gnome
//   camera-devices = /dev/video*  --camera-devices /dev/video* (off: --no-camera-devices)
//   long-press = 600ms            --long-press 600ms
//   repeat = 200ms                --repeat 200ms
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "handset/app/options.h"

namespace handset {

constexpr char kSettingsFileName[] = "zandelorix.conf";
// Far more than any such file needs; a larger one is refused unread.
constexpr uint64_t kMaxSettingsFileBytes = 64 * 1024;

struct SettingLine {
    std::string key;    // "quiet-hours"
    std::string value;  // "23:00-07:00", blanks and comment removed
    int line = 0;
};

struct SettingsFile {
    std::string path;                // "" when there was no file
    std::vector<SettingLine> lines;  // in the file's order, each key once

    const SettingLine *Find(const std::string &key) const;
};

// The keys the file takes, in the order of the table of options.
const std::vector<std::string> &SettingKeys();

// Reads `text` as the file `path`. False with "PATH:LINE: what is wrong"
// in `error` for the first line that is wrong; `settings` is then as it was.
bool ParseSettingsFile(const std::string &text, const std::string &path, SettingsFile &settings,
                       std::string &error);

// dir/zandelorix.conf. A file that is not there gives no settings and is
// no error; one that cannot be read or is malformed is, said in `error`.
bool ReadSettingsFile(const std::string &dir, SettingsFile &settings, std::string &error);

// The options of a run: the file's settings, then the command line's
// options over them (`command_line`, as ParseOptions read `args`). False
// with `error` only when the command line itself is wrong.
bool OptionsWithSettings(const SettingsFile &settings, const std::vector<std::string> &args,
                         Options &options, std::string &error);

// Whether the command line gave an option that wins over `key`.
bool CommandLineHolds(const Options &command_line, const std::string &key);

// What differs between two readings of the file, one line each:
// "quiet-hours 23:00-07:00 -> 22:00-06:00", "volume (none) -> 5".
std::vector<std::string> SettingsChanges(const SettingsFile &before, const SettingsFile &after);

}  // namespace handset
