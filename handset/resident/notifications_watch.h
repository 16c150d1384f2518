// Do-not-disturb as the session bus tells it: the Inhibited property of
// org.freedesktop.Notifications, read when the service appears and
// followed by its PropertiesChanged signals. Only the service's present
// owner is believed; the bus's own NameOwnerChanged says who that is.
//
// Through libdbus: its connection is one descriptor the handset's loop
// polls, with no thread and no main loop of its own, and it needs nothing
// but the bus (no systemd).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "handset/loop/event_loop.h"

struct DBusConnection;
struct DBusMessage;

namespace handset {

class NotificationsWatch : public InputSource {
public:
    using Changed = std::function<void(bool inhibited)>;
    using Log = std::function<void(const std::string &)>;

    // On the session bus of DBUS_SESSION_BUS_ADDRESS; nullptr with `error`
    // when there is none.
    static std::unique_ptr<NotificationsWatch> Connect(Changed changed, Log log,
                                                       std::string &error);
    ~NotificationsWatch() override;

    int Fd() const override { return fd_; }
    bool OnReadable(int64_t now_ms, EventLoop &loop) override;

    // A message the bus delivered; false when it is none of ours.
    bool Handle(DBusMessage *message);

private:
    NotificationsWatch(DBusConnection *bus, Changed changed, Log log);
    void AskOwner();
    void AskInhibited();
    void Report(bool inhibited);
    uint32_t Send(DBusMessage *message);

    DBusConnection *bus_;
    Changed changed_;
    Log log_;
    int fd_ = -1;
    std::string owner_;  // the service's unique name, "" while absent
    uint32_t owner_call_ = 0, inhibited_call_ = 0;
    bool inhibited_ = false;
    bool told_no_property_ = false;
};

}  // namespace handset
