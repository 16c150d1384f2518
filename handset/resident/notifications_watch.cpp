/*
 * Follows a boolean property of the desktop's notification service over D-Bus without blocking the
 * event loop. Connect starts a thread that opens the connection and signals a pipe; the loop polls
 * that pipe, then the bus descriptor in its place. Once the bus is taken the calls run in a chain:
 * Hello, the match rules with GetNameOwner, then Get for the property, after which signals keep it
 * current. Handle sorts the incoming messages, and Report passes on only real changes. A failed
 * connect or Hello ends the watch, while a later call left unanswered is merely logged.
 */
#include "handset/resident/notifications_watch.h"

#include <dbus/dbus.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace handset {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
constexpr char kBus[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
constexpr char kChangedSignature[] = "sa{sv}as";

// A header field a message lacks, such as its sender, comes from libdbus as null, and null matches
// nothing here.
bool Is(const char *a, const char *b) { return a != nullptr && std::strcmp(a, b) == 0; }

bool IsError(DBusMessage *message) {
    return dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_ERROR;
}

// The type of what `it` holds, looking into a variant: "b", "s", "a{sv}".
std::string HeldType(DBusMessageIter *it) {
    // Works on a copy, so the caller's iterator keeps its place. For a variant holding a string
    // the result is "s", not "v".
    DBusMessageIter inner = *it;
    if (dbus_message_iter_get_arg_type(it) == DBUS_TYPE_VARIANT)
        dbus_message_iter_recurse(it, &inner);
    char *signature = dbus_message_iter_get_signature(&inner);
    std::string type = signature != nullptr ? signature : "";
    dbus_free(signature);
    return type;
}

// The boolean inside a variant at `it`.
bool VariantBool(DBusMessageIter *it, bool &value) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_VARIANT) return false;
    DBusMessageIter inner;
    dbus_message_iter_recurse(it, &inner);
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_BOOLEAN) return false;
    // libdbus writes a 32-bit dbus_bool_t, so reading straight into a C++ bool would write past
    // it.
    dbus_bool_t b = FALSE;
    dbus_message_iter_get_basic(&inner, &b);
    value = b != FALSE;
    return true;
}

// The string at `it`; "" for anything else.
std::string StringAt(DBusMessageIter *it) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRING) return "";
    const char *text = nullptr;
    dbus_message_iter_get_basic(it, &text);
    return text != nullptr ? text : "";
}

// NOT_YET_HANDLED passes the message on to libdbus's further handling, which answers an unclaimed
// method call with an error.
DBusHandlerResult Filter(DBusConnection *, DBusMessage *message, void *watch) {
    return static_cast<NotificationsWatch *>(watch)->Handle(message)
               ? DBUS_HANDLER_RESULT_HANDLED
               : DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

dbus_bool_t AddWatchTo(DBusWatch *watch, void *owner) {
    static_cast<NotificationsWatch *>(owner)->AddWatch(watch);
    // FALSE would tell libdbus that memory ran out and make setting the watch functions fail.
    return TRUE;
}

void RemoveWatchFrom(DBusWatch *watch, void *owner) {
    static_cast<NotificationsWatch *>(owner)->RemoveWatch(watch);
}

void CloseConnection(DBusConnection *bus) {
    // A private connection has to be closed before its last reference is dropped; libdbus does not
    // do it on unref.
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
}

// The session bus of the environment, or the user's bus in
// XDG_RUNTIME_DIR; never one started for us (no autolaunch).
std::string SessionBusAddress() {
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0') return address;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return "";
    std::string socket = std::string(runtime) + "/bus";
    struct stat info;
    // Checked here so that a missing bus is reported by Connect at once, not later by the thread.
    if (stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return "";
    // An address gives characters such as commas and semicolons a meaning of their own, so the
    // path is escaped. A runtime directory of /run/user/1000 gives unix:path=/run/user/1000/bus.
    char *escaped = dbus_address_escape_value(socket.c_str());
    if (escaped == nullptr) return "";
    std::string user_bus = std::string("unix:path=") + escaped;
    dbus_free(escaped);
    return user_bus;
}

std::string WithinText() {
    return "within " + std::to_string(NotificationsWatch::kAnswerWithinMs / 1000) + " s";
}

}  // namespace

// The connect, which can block (a listener whose queue is full, a TCP
// address that does not answer), made on a thread of its own. The thread
// keeps its share, so a clock that stops waiting for it leaves it to end
// and close what it opened.
struct NotificationsWatch::Opening {
    // Guards bus and error, which the connecting thread writes and the loop's thread reads.
    std::mutex mutex;
    DBusConnection *bus = nullptr;  // opened, and not taken yet
    std::string error;
    int done[2] = {-1, -1};  // a pipe: a byte once the connect is over

    Opening() {
        if (pipe2(done, O_CLOEXEC | O_NONBLOCK) != 0) done[0] = done[1] = -1;
    }
    // Runs on whichever thread drops the last share. If the watch gave up first, that is the
    // connecting thread, and a connection that came too late is closed here.
    ~Opening() {
        if (bus != nullptr) CloseConnection(bus);
        for (int fd : done) {
            if (fd >= 0) close(fd);
        }
    }
    void Open(const std::string &address) {
        DBusError failure;
        dbus_error_init(&failure);
        // A private connection can be closed by its owner, which a shared one may not be. Opening
        // it this way does not register it with the bus, so Hello is sent later by TakeOpenedBus.
        DBusConnection *opened = dbus_connection_open_private(address.c_str(), &failure);
        {
            std::lock_guard<std::mutex> hold(mutex);
            bus = opened;
            if (opened == nullptr) error = failure.message ? failure.message : "no reason given";
        }
        dbus_error_free(&failure);
        char byte = 1;
        // Written after the result is stored, so whoever sees the pipe readable finds bus or error
        // filled in. The thread's own share keeps the read end open, so the write cannot meet a
        // closed pipe even when the watch is gone.
        ssize_t ignored = write(done[1], &byte, 1);
        (void)ignored;
    }
};

std::unique_ptr<NotificationsWatch> NotificationsWatch::Connect(HandsetClock &clock,
                                                                Changed changed, Log log,
                                                                std::string &error) {
    std::string address = SessionBusAddress();
    if (address.empty()) {
        error = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
        return nullptr;
    }
    auto opening = std::make_shared<Opening>();
    if (opening->done[0] < 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return nullptr;
    }
    dbus_threads_init_default();  // the connection is opened on one thread, used on another
    try {
        // The thread holds copies of the share and the address and no pointer to the watch, so the
        // watch may be destroyed while the connect still blocks.
        std::thread([opening, address] { opening->Open(address); }).detach();
    } catch (const std::system_error &failure) {
        error = std::string("cannot start a thread to connect: ") + failure.what();
        return nullptr;
    }
    std::unique_ptr<NotificationsWatch> watch(
        new NotificationsWatch(clock, std::move(changed), std::move(log)));
    watch->opening_ = std::move(opening);
    watch->opening_due_ms_ = watch->DueFromNow();
    return watch;
}

NotificationsWatch::NotificationsWatch(HandsetClock &clock, Changed changed, Log log)
    : clock_(clock), changed_(std::move(changed)), log_(std::move(log)) {}

NotificationsWatch::~NotificationsWatch() { CloseBus(); }

int64_t NotificationsWatch::DueFromNow() const {
    // The limit is real time but due times are on the handset clock, so it is scaled by the
    // clock's speed: at a speed of 60, 10000 ms becomes 600000 ms ahead.
    return clock_.Now() +
           static_cast<int64_t>(static_cast<double>(kAnswerWithinMs) * clock_.Speed());
}

void NotificationsWatch::CloseBus() {
    if (bus_ == nullptr) return;
    // The filter and the watch functions carry a pointer to this object, so both are taken off
    // before the connection is released. The same function and pointer that were added must be
    // named for the filter to be found.
    dbus_connection_remove_filter(bus_, Filter, this);
    dbus_connection_set_watch_functions(bus_, nullptr, nullptr, nullptr, nullptr, nullptr);
    CloseConnection(bus_);
    bus_ = nullptr;
    watches_.clear();
    // With nothing awaited, Deadline has no due time left to return from these calls.
    hello_ = owner_call_ = inhibited_call_ = {};
}

void NotificationsWatch::RemoveWatch(DBusWatch *watch) {
    watches_.erase(std::remove(watches_.begin(), watches_.end(), watch), watches_.end());
}

int NotificationsWatch::Fd() const {
    // The pipe's read end while connecting, the bus descriptor afterwards, and -1 once the bus is
    // left, so the loop must not keep an earlier value.
    if (opening_) return opening_->done[0];
    int fd = -1;
    if (bus_ != nullptr && !dbus_connection_get_unix_fd(bus_, &fd)) fd = -1;
    return fd;
}

// Messages queued (an answer libdbus gave by itself while it dispatched, such
// as to a Ping), or what the connection's watches ask for (its greeting).
bool NotificationsWatch::WantsToWrite() const {
    if (bus_ == nullptr || opening_) return false;
    return dbus_connection_has_messages_to_send(bus_) ||
           std::any_of(watches_.begin(), watches_.end(), [](DBusWatch *watch) {
               return dbus_watch_get_enabled(watch) &&
                      (dbus_watch_get_flags(watch) & DBUS_WATCH_WRITABLE) != 0;
           });
}

bool NotificationsWatch::OnReadable(int64_t, EventLoop &) {
    if (opening_) return TakeOpenedBus();
    if (bus_ == nullptr) return false;
    dbus_connection_read_write(bus_, 0);  // no wait: the loop polled
    // One read can bring in several messages, and each dispatch hands on one, through Filter to
    // Handle. Stopping early would leave messages queued in libdbus with nothing new on the
    // descriptor to wake the loop.
    while (dbus_connection_dispatch(bus_) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    // OnHello only notes its trouble, since closing the connection there would release it in the
    // middle of its own dispatch. Here dispatch has returned and it can be closed.
    if (!trouble_.empty()) {
        GiveUp(trouble_);
        return false;
    }
    if (dbus_connection_get_is_connected(bus_)) return true;
    log_("the session bus closed: do-not-disturb is no longer followed");
    CloseBus();
    // Otherwise a do-not-disturb last reported as on would stay on with no one left to end it.
    Report(false);
    return false;
}

bool NotificationsWatch::TakeOpenedBus() {
    DBusConnection *bus = nullptr;
    std::string error;
    {
        std::lock_guard<std::mutex> hold(opening_->mutex);
        // The swap takes over the connection and leaves null behind, so that ~Opening does not
        // close it as well.
        std::swap(bus, opening_->bus);
        error = opening_->error;
    }
    // After the lock is released, since this may destroy the mutex. It also moves Fd from the pipe
    // to the bus.
    opening_.reset();
    if (bus == nullptr) {
        GiveUp("cannot join the session bus: " + error);
        return false;
    }
    bus_ = bus;
    // With FALSE a lost connection leaves the process running, and OnReadable finds it closed.
    dbus_connection_set_exit_on_disconnect(bus_, FALSE);
    if (!dbus_connection_set_watch_functions(bus_, AddWatchTo, RemoveWatchFrom, nullptr, this,
                                             nullptr) ||
        !dbus_connection_add_filter(bus_, Filter, this, nullptr)) {
        GiveUp("out of memory");
        return false;
    }
    // The bus expects Hello as the first message of a connection and assigns its unique name in
    // reply, so match rules and questions wait for OnHello.
    Call(hello_, "Hello", dbus_message_new_method_call(kBus, kBusPath, kBus, "Hello"));
    return true;
}

void NotificationsWatch::GiveUp(const std::string &why) {
    // A thread still blocked in its connect keeps its own share, so letting go here does not wait
    // for it.
    opening_.reset();
    CloseBus();
    log_(std::string(kNotFollowed) + why);
    Report(false);
}

std::optional<int64_t> NotificationsWatch::Deadline() const {
    std::optional<int64_t> earliest;
    if (opening_) earliest = opening_due_ms_;
    // The earliest of the due times in use: with GetNameOwner due at 12000 and Get at 15000 the
    // loop is asked to wake at 12000.
    for (const Awaited *awaited : {&hello_, &owner_call_, &inhibited_call_}) {
        if (awaited->method != nullptr && (!earliest || awaited->due_ms < *earliest)) {
            earliest = awaited->due_ms;
        }
    }
    return earliest;
}

void NotificationsWatch::OnDeadline(int64_t now_ms, EventLoop &) {
    if (opening_ && now_ms >= opening_due_ms_) {
        return GiveUp("the session bus did not take the connection " + WithinText());
    }
    if (hello_.method != nullptr && now_ms >= hello_.due_ms) {
        return GiveUp("the session bus did not answer " + WithinText());
    }
    // Unlike a missing Hello, this does not end the watch: the call is forgotten and signals are
    // still followed. A late answer then matches nothing, and AskInhibited is free to ask again.
    for (Awaited *awaited : {&owner_call_, &inhibited_call_}) {
        if (awaited->method == nullptr || now_ms < awaited->due_ms) continue;
        SayOnce(std::string("no answer to ") + awaited->method,
                std::string("no answer to ") + awaited->method + " on the session bus " +
                    WithinText() + " (logged once)");
        *awaited = {};
    }
}

void NotificationsWatch::OnClockStep(int64_t, int64_t step_ms) {
    // Due times move with the clock, so the remaining wait stays the same. Without this a step of
    // one hour forward would expire each call at once. Entries not in use move too, without
    // effect, since their due time is set anew before it is read.
    opening_due_ms_ += step_ms;
    for (Awaited *awaited : {&hello_, &owner_call_, &inhibited_call_}) awaited->due_ms += step_ms;
}

bool NotificationsWatch::Awaited::Answers(DBusMessage *reply) const {
    return method != nullptr && dbus_message_get_reply_serial(reply) == serial;
}

// Sent without waiting: libdbus writes it as the descriptor takes it.
void NotificationsWatch::Call(Awaited &awaited, const char *method, DBusMessage *call) {
    // Cleared first, so a call that could not be built or sent leaves nothing awaited and no
    // deadline.
    awaited = {};
    if (call == nullptr) return;
    dbus_uint32_t serial = 0;
    // The serial that libdbus gives the message on sending is what Answers later compares with the
    // reply. A queued message holds its own reference, so ours is dropped below whether or not the
    // send succeeded.
    if (dbus_connection_send(bus_, call, &serial)) awaited = {method, serial, DueFromNow()};
    dbus_message_unref(call);
}

void NotificationsWatch::AskOwner() {
    DBusMessage *call = dbus_message_new_method_call(kBus, kBusPath, kBus, "GetNameOwner");
    const char *name = kService;
    if (call != nullptr) dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    Call(owner_call_, "GetNameOwner", call);
}

// One question at a time: the answer to one asked already tells this
// change too, since the owner answers after what it sent before.
void NotificationsWatch::AskInhibited() {
    if (inhibited_call_.method != nullptr) return;
    // Addressed to the owner's unique name, not the service name, so the reply's sender can be
    // compared with owner_ and a successor does not answer in its place.
    DBusMessage *call = dbus_message_new_method_call(owner_.c_str(), kPath, kProperties, "Get");
    const char *interface = kService;
    const char *property = "Inhibited";
    if (call != nullptr) {
        dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                 DBUS_TYPE_INVALID);
    }
    Call(inhibited_call_, "Get", call);
}

void NotificationsWatch::Report(bool inhibited) {
    // It starts as false, so a first answer of false is not reported. The new value is stored
    // before the callback runs.
    if (inhibited == inhibited_) return;
    inhibited_ = inhibited;
    changed_(inhibited);
}

void NotificationsWatch::SayOnce(const std::string &kind, const std::string &text) {
    // The kind is the key and leaves out details such as the sender, so messages that differ only
    // in those are not logged again.
    if (said_.insert(kind).second) log_(text);
}

void NotificationsWatch::Malformed(DBusMessage *message, const char *what,
                                   const std::string &detail) {
    const char *sender = dbus_message_get_sender(message);
    SayOnce(std::string("malformed ") + what, std::string("ignored a malformed ") + what +
                                                  " from " + (sender ? sender : "the bus") + ": " +
                                                  detail + " (logged once)");
}

bool NotificationsWatch::Shaped(DBusMessage *message, const char *signature, const char *what) {
    // The readers step through arguments and recurse into containers by position, which libdbus
    // allows only on the right types, so the whole signature is compared before they start.
    if (dbus_message_has_signature(message, signature)) return true;
    Malformed(message, what,
              std::string("signature \"") + dbus_message_get_signature(message) +
                  "\", expected \"" + signature + "\"");
    return false;
}

bool NotificationsWatch::Handle(DBusMessage *message) {
    int type = dbus_message_get_type(message);
    const char *sender = dbus_message_get_sender(message);
    if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
        // An answer counts from the one asked only.
        if (hello_.Answers(message) && Is(sender, kBus)) {
            // The slot is emptied before the handler runs, so its deadline is gone and the answer
            // is taken only once.
            hello_ = {};
            OnHello(message);
        } else if (owner_call_.Answers(message) && Is(sender, kBus)) {
            owner_call_ = {};
            OnOwner(message);
        } else if (inhibited_call_.Answers(message) && Is(sender, owner_.c_str())) {
            inhibited_call_ = {};
            OnInhibited(message);
        } else {
            return false;
        }
        return true;
    }
    if (type != DBUS_MESSAGE_TYPE_SIGNAL) return false;
    if (dbus_message_is_signal(message, kBus, "NameOwnerChanged") && Is(sender, kBus)) {
        return OnOwnerChanged(message);
    }
    // The match rule names no sender, so another program's signal for the same path and interface
    // can arrive. The sender must be the present owner, and while the service is absent none is
    // accepted.
    if (dbus_message_is_signal(message, kProperties, "PropertiesChanged") && !owner_.empty() &&
        Is(sender, owner_.c_str()) && Is(dbus_message_get_path(message), kPath)) {
        return OnPropertiesChanged(message);
    }
    return false;
}

// Joined: the rules go first, and the bus takes them in order, before
// the question that follows.
void NotificationsWatch::OnHello(DBusMessage *reply) {
    if (IsError(reply)) {
        trouble_ = std::string("the session bus refused the connection (") +
                   dbus_message_get_error_name(reply) + ")";
        return;
    }
    // A null error makes libdbus send the rule without waiting for the bus to confirm it; passing
    // an error would block. Were the owner asked for before the rules, a change between its answer
    // and the first rule would be missed.
    dbus_bus_add_match(bus_,
                       "type='signal',sender='org.freedesktop.DBus',"
                       "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                       "arg0='org.freedesktop.Notifications'",
                       nullptr);
    dbus_bus_add_match(bus_,
                       "type='signal',interface='org.freedesktop.DBus.Properties',"
                       "member='PropertiesChanged',path='/org/freedesktop/Notifications',"
                       "arg0='org.freedesktop.Notifications'",
                       nullptr);
    AskOwner();
}

void NotificationsWatch::OnOwner(DBusMessage *reply) {
    // Emptied first, so an error or a malformed answer leaves the service marked absent until
    // NameOwnerChanged names an owner.
    owner_.clear();
    // An error: no such service yet.
    if (IsError(reply) || !Shaped(reply, "s", "answer to GetNameOwner")) return;
    DBusMessageIter it;
    dbus_message_iter_init(reply, &it);
    owner_ = StringAt(&it);
    if (!owner_.empty()) AskInhibited();
}

void NotificationsWatch::OnInhibited(DBusMessage *reply) {
    if (IsError(reply)) {
        SayOnce("no Inhibited", std::string(kService) + " has no Inhibited property");
        // Only the property is missing: the owner is kept, and a later PropertiesChanged can still
        // turn it on.
        Report(false);
        return;
    }
    if (!Shaped(reply, "v", "answer to Get Inhibited")) return;
    DBusMessageIter it;
    dbus_message_iter_init(reply, &it);
    bool value = false;
    // A value of another type leaves the last reported state as it was.
    if (!VariantBool(&it, value)) {
        return Malformed(reply, "answer to Get Inhibited",
                         "Inhibited of type \"" + HeldType(&it) + "\", expected \"b\"");
    }
    Report(value);
}

bool NotificationsWatch::OnOwnerChanged(DBusMessage *signal) {
    if (!Shaped(signal, "sss", "NameOwnerChanged")) return true;
    DBusMessageIter it;
    dbus_message_iter_init(signal, &it);
    if (StringAt(&it) != kService) return false;
    // The arguments are the name, its old owner and its new one, so two steps reach the new owner.
    // Old ":1.20" and new ":1.45" make owner_ ":1.45"; an empty new owner means the service has
    // left the bus.
    dbus_message_iter_next(&it);
    dbus_message_iter_next(&it);
    owner_ = StringAt(&it);
    // It also lets AskInhibited below send its question, which it would skip while the former
    // owner's answer was still awaited.
    inhibited_call_ = {};  // what the one before would answer counts no more
    if (owner_.empty()) {
        Report(false);  // the service went, and its do-not-disturb with it
    } else {
        // When one owner directly follows another, the last reported state holds until the new one
        // answers.
        AskInhibited();
    }
    return true;
}

// Interface, changed properties with their values, properties changed
// without them; each value's type checked again as it is read.
bool NotificationsWatch::OnPropertiesChanged(DBusMessage *signal) {
    if (!Shaped(signal, kChangedSignature, "PropertiesChanged")) return true;
    DBusMessageIter it, changes;
    dbus_message_iter_init(signal, &it);
    if (StringAt(&it) != kService) return false;
    dbus_message_iter_next(&it);
    dbus_message_iter_recurse(&it, &changes);
    // The iterator's type becomes invalid at the end of the array, so an empty dictionary skips
    // the loop.
    for (; dbus_message_iter_get_arg_type(&changes) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&changes)) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&changes, &entry);
        if (StringAt(&entry) != "Inhibited") continue;
        dbus_message_iter_next(&entry);
        bool value = false;
        if (VariantBool(&entry, value)) {
            Report(value);
        } else {
            Malformed(signal, "PropertiesChanged",
                      "Inhibited of type \"" + HeldType(&entry) + "\", expected \"b\"");
        }
    }
    // Named as changed without its value: ask for it.
    dbus_message_iter_next(&it);
    // The step above moved past the dictionary to the array of names, whose type was settled by
    // the signature check.
    DBusMessageIter names;
    dbus_message_iter_recurse(&it, &names);
    for (; dbus_message_iter_get_arg_type(&names) == DBUS_TYPE_STRING;
         dbus_message_iter_next(&names)) {
        // Should the name occur twice, the second call finds the first question still awaited and
        // sends nothing.
        if (StringAt(&names) == "Inhibited") AskInhibited();
    }
    return true;
}

}  // namespace handset
