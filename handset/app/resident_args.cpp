#include "handset/app/resident_args.h"

namespace handset {

std::optional<bool> ParseResidentOption(const std::string &arg,
                                        const std::function<bool(std::string &)> &value,
                                        const std::function<bool()> &no_value,
                                        Options &options, std::string &error) {
    ResidentOptions &resident = options.resident;
    std::string v;
    if (arg == "--version") {
        options.version = true;
        return no_value();
    }
    if (arg == "--resident") {
        resident.forced = true;
        return no_value();
    }
    if (arg == "--quiet-hours") {
        if (!value(v)) return false;
        if (v == "off") {  // over zandelorix.conf's
            resident.quiet_hours.reset();
            return true;
        }
        resident.quiet_hours = ParseQuietHours(v, error);
        return resident.quiet_hours.has_value();
    }
    if (arg == "--no-dnd-bus") {
        resident.follow_bus_dnd = false;
        return no_value();
    }
    if (arg == "--no-dnd-gnome") {
        resident.follow_gnome_dnd = false;
        return no_value();
    }
    if (arg == "--no-camera-devices") {
        resident.watch_capture_devices = false;
        return no_value();
    }
    if (arg == "--camera-devices") {
        if (!value(v)) return false;
        if (v.empty() || v[0] != '/') {
            error = "--camera-devices wants a pattern of absolute paths, such as /dev/video*";
            return false;
        }
        resident.capture_devices = v;
        return true;
    }
    return std::nullopt;
}

bool CheckResidentOptions(const Options &options, std::string &error) {
    if (options.resident.forced && options.is_virtual) {
        error = "--resident needs a clock that keeps time, not --virtual";
        return false;
    }
    return true;
}

std::string ResidentUsageText() {
    return R"(Quiet hours and the resident clock:
  --quiet-hours HH:MM-HH:MM
                       silent mode each day in this span of the handset
                       clock (23:00-07:00 crosses midnight); off: none
  --resident           run as the resident clock even at a terminal (it is
                       one when started with no terminal, no --script,
                       --virtual or --for): control socket, desktop states
  --no-dnd-bus         do not follow do-not-disturb of the session bus
                       (org.freedesktop.Notifications Inhibited)
  --no-dnd-gnome       do not follow GNOME's show-banners setting
  --no-camera-devices  do not count a held capture device as the camera
  --camera-devices PATTERN
                       the capture devices (default /dev/video*)
  --version            show the program's and the module's versions
)";
}

}  // namespace handset
