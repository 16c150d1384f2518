#include "handset/resident/notifications_watch.h"

#include <dbus/dbus.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace handset {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
constexpr char kBus[] = "org.freedesktop.DBus";

bool Is(const char *a, const char *b) { return a != nullptr && std::strcmp(a, b) == 0; }

// The boolean inside a variant at `it`.
bool VariantBool(DBusMessageIter *it, bool &value) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_VARIANT) return false;
    DBusMessageIter inner;
    dbus_message_iter_recurse(it, &inner);
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_BOOLEAN) return false;
    dbus_bool_t b = FALSE;
    dbus_message_iter_get_basic(&inner, &b);
    value = b != FALSE;
    return true;
}

// The first string argument, or "".
std::string FirstString(DBusMessage *message) {
    const char *text = nullptr;
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
        return "";
    }
    return text;
}

DBusHandlerResult Filter(DBusConnection *, DBusMessage *message, void *watch) {
    return static_cast<NotificationsWatch *>(watch)->Handle(message)
               ? DBUS_HANDLER_RESULT_HANDLED
               : DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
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
    if (stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return "";
    char *escaped = dbus_address_escape_value(socket.c_str());
    if (escaped == nullptr) return "";
    std::string user_bus = std::string("unix:path=") + escaped;
    dbus_free(escaped);
    return user_bus;
}

}  // namespace

std::unique_ptr<NotificationsWatch> NotificationsWatch::Connect(Changed changed, Log log,
                                                               std::string &error) {
    std::string address = SessionBusAddress();
    if (address.empty()) {
        error = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
        return nullptr;
    }
    DBusError failure;
    dbus_error_init(&failure);
    DBusConnection *bus = dbus_connection_open_private(address.c_str(), &failure);
    if (bus != nullptr && !dbus_bus_register(bus, &failure)) {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
        bus = nullptr;
    }
    if (bus == nullptr) {
        error = "cannot join the session bus: " +
                std::string(failure.message ? failure.message : "no reason given");
        dbus_error_free(&failure);
        return nullptr;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    std::unique_ptr<NotificationsWatch> watch(
        new NotificationsWatch(bus, std::move(changed), std::move(log)));
    if (!dbus_connection_get_unix_fd(bus, &watch->fd_)) {
        error = "the session bus connection has no descriptor";
        return nullptr;
    }
    dbus_connection_add_filter(bus, Filter,
                               watch.get(), nullptr);
    // No reply awaited for the rules: the bus takes them in order, before
    // the question that follows.
    dbus_bus_add_match(bus,
                       "type='signal',sender='org.freedesktop.DBus',"
                       "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                       "arg0='org.freedesktop.Notifications'",
                       nullptr);
    dbus_bus_add_match(bus,
                       "type='signal',interface='org.freedesktop.DBus.Properties',"
                       "member='PropertiesChanged',path='/org/freedesktop/Notifications',"
                       "arg0='org.freedesktop.Notifications'",
                       nullptr);
    watch->AskOwner();
    return watch;
}

NotificationsWatch::NotificationsWatch(DBusConnection *bus, Changed changed, Log log)
    : bus_(bus), changed_(std::move(changed)), log_(std::move(log)) {}

NotificationsWatch::~NotificationsWatch() {
    dbus_connection_remove_filter(bus_, Filter,
                                  this);
    dbus_connection_close(bus_);
    dbus_connection_unref(bus_);
}

uint32_t NotificationsWatch::Send(DBusMessage *message) {
    dbus_uint32_t serial = 0;
    if (message != nullptr) {
        dbus_connection_send(bus_, message, &serial);
        dbus_message_unref(message);
        dbus_connection_flush(bus_);
    }
    return serial;
}

void NotificationsWatch::AskOwner() {
    DBusMessage *call =
        dbus_message_new_method_call(kBus, "/org/freedesktop/DBus", kBus, "GetNameOwner");
    const char *name = kService;
    dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    owner_call_ = Send(call);
}

void NotificationsWatch::AskInhibited() {
    DBusMessage *call =
        dbus_message_new_method_call(owner_.c_str(), kPath, kProperties, "Get");
    const char *interface = kService;
    const char *property = "Inhibited";
    dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                             DBUS_TYPE_INVALID);
    inhibited_call_ = Send(call);
}

void NotificationsWatch::Report(bool inhibited) {
    if (inhibited == inhibited_) return;
    inhibited_ = inhibited;
    changed_(inhibited);
}

bool NotificationsWatch::OnReadable(int64_t, EventLoop &) {
    dbus_connection_read_write(bus_, 0);
    while (dbus_connection_dispatch(bus_) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    if (dbus_connection_get_is_connected(bus_)) return true;
    log_("the session bus closed: do-not-disturb is no longer followed");
    Report(false);
    fd_ = -1;
    return false;
}

bool NotificationsWatch::Handle(DBusMessage *message) {
    int type = dbus_message_get_type(message);
    uint32_t reply_to = dbus_message_get_reply_serial(message);
    if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
        bool failed = type == DBUS_MESSAGE_TYPE_ERROR;
        if (reply_to != 0 && reply_to == owner_call_) {
            owner_call_ = 0;
            owner_ = failed ? "" : FirstString(message);  // an error: no such service yet
            if (!owner_.empty()) AskInhibited();
            return true;
        }
        if (reply_to != 0 && reply_to == inhibited_call_) {
            inhibited_call_ = 0;
            DBusMessageIter it;
            bool value = false;
            if (failed || !dbus_message_iter_init(message, &it) || !VariantBool(&it, value)) {
                if (!told_no_property_) log_(std::string(kService) + " has no Inhibited property");
                told_no_property_ = true;
            }
            Report(value);
            return true;
        }
        return false;
    }
    if (type != DBUS_MESSAGE_TYPE_SIGNAL) return false;
    if (dbus_message_is_signal(message, kBus, "NameOwnerChanged") &&
        Is(dbus_message_get_sender(message), kBus)) {
        const char *name = nullptr, *before = nullptr, *after = nullptr;
        if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                                   &before, DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID) ||
            !Is(name, kService)) {
            return false;
        }
        owner_ = after;
        if (owner_.empty()) {
            Report(false);  // the service went, and its do-not-disturb with it
        } else {
            AskInhibited();
        }
        return true;
    }
    if (dbus_message_is_signal(message, kProperties, "PropertiesChanged") &&
        !owner_.empty() && Is(dbus_message_get_sender(message), owner_.c_str()) &&
        Is(dbus_message_get_path(message), kPath)) {
        DBusMessageIter it, changes;
        if (!dbus_message_iter_init(message, &it) ||
            dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) {
            return false;
        }
        const char *interface = nullptr;
        dbus_message_iter_get_basic(&it, &interface);
        if (!Is(interface, kService) || !dbus_message_iter_next(&it) ||
            dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) {
            return false;
        }
        dbus_message_iter_recurse(&it, &changes);
        while (dbus_message_iter_get_arg_type(&changes) == DBUS_TYPE_DICT_ENTRY) {
            DBusMessageIter entry;
            dbus_message_iter_recurse(&changes, &entry);
            const char *key = nullptr;
            dbus_message_iter_get_basic(&entry, &key);
            bool value = false;
            if (Is(key, "Inhibited") && dbus_message_iter_next(&entry) &&
                VariantBool(&entry, value)) {
                Report(value);
            }
            dbus_message_iter_next(&changes);
        }
        // Named as changed without its value: ask for it.
        if (dbus_message_iter_next(&it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
            DBusMessageIter names;
            dbus_message_iter_recurse(&it, &names);
            while (dbus_message_iter_get_arg_type(&names) == DBUS_TYPE_STRING) {
                const char *name = nullptr;
                dbus_message_iter_get_basic(&names, &name);
                if (Is(name, "Inhibited")) AskInhibited();
                dbus_message_iter_next(&names);
            }
        }
        return true;
    }
    return false;
}

}  // namespace handset
