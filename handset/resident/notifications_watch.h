// Do-not-disturb as the session bus tells it: the Inhibited property of
// org.freedesktop.Notifications, read when the service appears and
// followed by its PropertiesChanged signals. Only the service's present
// owner is believed; the bus's own NameOwnerChanged says who that is.
//
// Through libdbus: its connection is one descriptor the handset's loop
// polls, with no main loop of its own, and it needs nothing but the bus
// (no systemd). Nothing waits for the bus: the connection is opened on a
// thread of its own (a connect can block), every call is sent without
// waiting and its answer awaited by a deadline, and each message is
// checked for its types before it is read; one that is malformed is
// ignored, and said once for its kind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "handset/loop/event_loop.h"

struct DBusConnection;
struct DBusMessage;
struct DBusWatch;

namespace handset {

class NotificationsWatch : public InputSource {
public:
    using Changed = std::function<void(bool inhibited)>;
    using Log = std::function<void(const std::string &)>;
    // Real time the bus has to take the connection and to answer a call.
    static constexpr int64_t kAnswerWithinMs = 10000;
    // What begins each line that says do-not-disturb is not followed.
    static constexpr char kNotFollowed[] = "do-not-disturb on the session bus is not followed: ";

    // Starts joining the session bus of DBUS_SESSION_BUS_ADDRESS (or the
    // user's bus); nullptr with `error` when there is none. What goes wrong
    // later is logged.
    static std::unique_ptr<NotificationsWatch> Connect(HandsetClock &clock, Changed changed,
                                                       Log log, std::string &error);
    ~NotificationsWatch() override;

    int Fd() const override;
    bool WantsToWrite() const override;
    bool OnReadable(int64_t now_ms, EventLoop &loop) override;
    std::optional<int64_t> Deadline() const override;
    void OnDeadline(int64_t now_ms, EventLoop &loop) override;
    void OnClockStep(int64_t now_ms, int64_t step_ms) override;

    // A message the bus delivered; false when it is none of ours.
    bool Handle(DBusMessage *message);
    // libdbus's watches on the connection's descriptor.
    void AddWatch(DBusWatch *watch) { watches_.push_back(watch); }
    void RemoveWatch(DBusWatch *watch);

private:
    struct Opening;
    // A call whose answer is awaited until `due_ms` on the handset clock.
    struct Awaited {
        const char *method = nullptr;  // nullptr: none awaited
        uint32_t serial = 0;
        int64_t due_ms = 0;
        bool Answers(DBusMessage *reply) const;
    };

    NotificationsWatch(HandsetClock &clock, Changed changed, Log log);
    int64_t DueFromNow() const;
    bool TakeOpenedBus();
    void CloseBus();
    // Logged, and the bus left for the rest of the run.
    void GiveUp(const std::string &why);
    void Call(Awaited &awaited, const char *method, DBusMessage *call);
    void AskOwner();
    void AskInhibited();
    void OnHello(DBusMessage *reply);
    void OnOwner(DBusMessage *reply);
    void OnInhibited(DBusMessage *reply);
    bool OnOwnerChanged(DBusMessage *signal);
    bool OnPropertiesChanged(DBusMessage *signal);
    // True when `message` has `signature`; else it is ignored, said once.
    bool Shaped(DBusMessage *message, const char *signature, const char *what);
    void Malformed(DBusMessage *message, const char *what, const std::string &detail);
    void SayOnce(const std::string &kind, const std::string &text);
    void Report(bool inhibited);

    HandsetClock &clock_;
    Changed changed_;
    Log log_;
    std::shared_ptr<Opening> opening_;  // until the connection is made
    int64_t opening_due_ms_ = 0;
    DBusConnection *bus_ = nullptr;
    std::vector<DBusWatch *> watches_;
    Awaited hello_, owner_call_, inhibited_call_;
    std::string owner_;  // the service's unique name, "" while absent
    bool inhibited_ = false;
    std::string trouble_;         // why to leave the bus, found while it dispatched
    std::set<std::string> said_;  // the kinds of trouble logged already
};

}  // namespace handset
