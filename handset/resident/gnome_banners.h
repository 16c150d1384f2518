// Do-not-disturb as GNOME keeps it: org.gnome.desktop.notifications
// show-banners false, read through GSettings. Only where the schema is
// installed; the handset's loop gives GLib's main context a turn at each
// tick, which is when the settings backend notices a change.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "handset/loop/event_loop.h"

struct _GSettings;

namespace handset {

class GnomeBannersWatch : public HandsetObserver {
public:
    using Changed = std::function<void(bool banners_off)>;

    // nullptr, with `why_not`, where GNOME's notification settings are not
    // installed, or their show-banners is no boolean.
    static std::unique_ptr<GnomeBannersWatch> Open(Changed changed, std::string &why_not);
    ~GnomeBannersWatch() override;

    bool BannersOff() const { return off_; }
    void OnClockTick(int64_t now_ms) override;

private:
    GnomeBannersWatch(_GSettings *settings, Changed changed);
    bool Read() const;

    _GSettings *settings_;
    Changed changed_;
    bool off_ = false;
};

}  // namespace handset
