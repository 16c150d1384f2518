/*
 * Supplies the resident clock's rows for the table of options, together with the functions that
 * carry them out. Each row points to a handler that writes into `options.resident`, or returns
 * false with the reason in `error`. CheckResidentOptions then judges the combination, which no
 * single handler can see.
 */
#include "handset/app/resident_args.h"

#include "handset/app/option_table.h"

namespace handset {

namespace {

using Name = const std::string &;
using Value = const std::string &;

// Field and value are template arguments, so each flag row gets a plain function pointer of its
// own with the signature the table expects. The `--no-...` rows pass false, `--resident` passes
// true.
template <bool ResidentOptions::*flag, bool to>
bool SetFlag(Name, Value, Options &options, std::string &) {
    options.resident.*flag = to;
    return true;
}

bool TakeQuietHours(Name, Value v, Options &options, std::string &error) {
    std::optional<QuietHours> &quiet_hours = options.resident.quiet_hours;
    if (v == "off") {  // over zandelorix.conf's
        quiet_hours.reset();
        return true;
    }
    // A span that does not parse leaves quiet hours empty, not at their earlier value; the false
    // result tells the caller to stop.
    quiet_hours = ParseQuietHours(v, error);
    return quiet_hours.has_value();
}

bool TakeCaptureDevices(Name, Value v, Options &options, std::string &error) {
    // The empty test comes first, as there is no first character to look at otherwise. "video*" is
    // refused, "/dev/video*" is taken.
    if (v.empty() || v[0] != '/') {
        error = "--camera-devices wants a pattern of absolute paths, such as /dev/video*";
        return false;
    }
    options.resident.capture_devices = v;
    return true;
}

constexpr OptionGroup kResident = OptionGroup::Resident;

}  // namespace

const std::vector<OptionRow> &ResidentOptionRows() {
    // Built on the first call and shared afterwards, so the returned reference stays valid. A null
    // second field marks an option that takes no value. Rows with SettingUse::Off carry a setting
    // name without the "no-": `--no-dnd-bus` goes with "dnd-bus".
    static const std::vector<OptionRow> rows = {
        {"--quiet-hours", "HH:MM-HH:MM", kResident, TakeQuietHours,
         "silent mode each day in this span of the handset clock (23:00-07:00 crosses "
         "midnight); off: none",
         "Silent mode each day in this span of the handset clock; its start belongs to "
         "it, its end does not, and it may cross midnight (`23:00-07:00`). `off` for none, "
         "over <zandelorix.conf>'s.",
         "quiet-hours"},
        {"--resident", nullptr, kResident, SetFlag<&ResidentOptions::forced, true>,
         "run as the resident clock even at a terminal (it is one when started with no "
         "terminal, no --script, --virtual or --for): control socket, desktop states",
         "Runs as the resident clock even at a terminal; see `RESIDENT CLOCK`."},
        {"--no-dnd-bus", nullptr, kResident, SetFlag<&ResidentOptions::follow_bus_dnd, false>,
         "do not follow do-not-disturb of the session bus (org.freedesktop.Notifications "
         "Inhibited)",
         "Silent mode does not follow the do-not-disturb of the session bus, the "
         "`Inhibited` property of `org.freedesktop.Notifications`.",
         "dnd-bus", SettingUse::Off},
        {"--no-dnd-gnome", nullptr, kResident, SetFlag<&ResidentOptions::follow_gnome_dnd, false>,
         "do not follow GNOME's show-banners setting",
         "Silent mode does not follow GNOME's `show-banners` setting.", "dnd-gnome",
         SettingUse::Off},
        {"--no-camera-devices", nullptr, kResident,
         SetFlag<&ResidentOptions::watch_capture_devices, false>,
         "do not count a held capture device as the camera",
         "No capture device held open counts as the camera application in front.", "camera-devices",
         SettingUse::Off},
        {"--camera-devices", "PATTERN", kResident, TakeCaptureDevices,
         "the capture devices (default /dev/video*)",
         "The capture devices that count as the camera application in front while a "
         "process holds one open, a shell pattern of absolute paths (default "
         "</dev/video*>).",
         "camera-devices"},
    };
    return rows;
}

// Works on the finished options because `--virtual` may come before or after `--resident`, and a
// handler would see only what preceded it.
bool CheckResidentOptions(const Options &options, std::string &error) {
    if (options.resident.forced && options.is_virtual) {
        error = "--resident needs a clock that keeps time, not --virtual";
        return false;
    }
    return true;
}

}  // namespace handset
