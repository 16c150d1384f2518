// The command line's choices for the resident clock and quiet hours.
#pragma once

#include <optional>
#include <string>

#include "handset/resident/quiet_hours.h"

namespace handset {

constexpr char kDefaultCaptureDevices[] = "/dev/video*";

struct ResidentOptions {
    bool forced = false;                                   // --resident
    std::optional<QuietHours> quiet_hours;                 // --quiet-hours
    bool follow_bus_dnd = true;                            // --no-dnd-bus
    bool follow_gnome_dnd = true;                          // --no-dnd-gnome
    bool watch_capture_devices = true;                     // --no-camera-devices
    std::string capture_devices = kDefaultCaptureDevices;  // --camera-devices
};

}  // namespace handset
