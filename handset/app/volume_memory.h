// The volume the keys set, kept across restarts in the XDG state folder:
// $XDG_STATE_HOME/zandelorix/volume, else ~/.local/state/zandelorix/volume,
// one line with the level. Only a run on the local time keeps it (the
// resident clock, the terminal, the window): a run on a simulated clock
// (--clock, --speed, --virtual) is a try-out or a test and leaves it alone.
#pragma once

#include <optional>
#include <string>

#include "handset/loop/event_loop.h"

namespace handset {

// The file, or "" when neither XDG_STATE_HOME (an absolute path) nor HOME
// is set.
std::string VolumeStatePath();

// The level kept at `path`; nullopt when there is none. A file that holds
// no level is said in `warning` and counts as none.
std::optional<int> ReadRememberedVolume(const std::string &path, std::string &warning);

// Keeps `level` at `path`, its folder made if need be (0700), the file
// replaced whole. False with `error` when it could not be written.
bool RememberVolume(const std::string &path, int level, std::string &error);

// The level a run starts at: --volume, else the one kept, else
// zandelorix.conf's, else the top level.
int StartingVolume(std::optional<int> option, std::optional<int> remembered,
                   std::optional<int> settings);

// Keeps each level the keys set; says once when it cannot.
class VolumeMemory : public HandsetObserver {
public:
    VolumeMemory(std::string path, Warn warn) : path_(std::move(path)), warn_(std::move(warn)) {}
    void OnVolumeChanged(int64_t now_ms, int level) override;

private:
    std::string path_;
    Warn warn_;
    bool warned_ = false;
};

}  // namespace handset
