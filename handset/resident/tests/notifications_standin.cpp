// A stand-in for the desktop's notifications service, for the resident
// clock's tests: owns org.freedesktop.Notifications on the session bus and
// offers its Inhibited property, changed by lines on standard input:
//   inhibit on|off   set it and send PropertiesChanged
//   forge on|off     send PropertiesChanged from another connection, which
//                    does not own the name; then ping the last client that
//                    asked for the property, so that once "forged" is
//                    printed that client has seen the signal
//   malformed SHAPE  send a PropertiesChanged not of sa{sv}as, or with
//                    Inhibited not a boolean: int-keys (sa{iv}as, the key
//                    a number), bare-value (sa{sb}as, no variant) or
//                    string-value (Inhibited the string "yes")
//   get-answers-string   answer Get with a string in place of the boolean
//   invalidate       send PropertiesChanged naming Inhibited without its
//                    value, so that clients ask for it
//   quit             leave (so does the end of standard input)
// It prints "ready" once it owns the name, then one line per command done.
#include <dbus/dbus.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";

bool g_inhibited = false;
bool g_get_answers_string = false;
std::string g_last_client;

// Inhibited's value in its variant: a boolean, or the string "yes".
void AppendInhibited(DBusMessageIter *it, bool value, bool as_string = false) {
    DBusMessageIter variant;
    dbus_bool_t b = value ? TRUE : FALSE;
    const char *text = "yes";
    dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, as_string ? "s" : "b", &variant);
    if (as_string) {
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &text);
    } else {
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &b);
    }
    dbus_message_iter_close_container(it, &variant);
}

// One entry of the changed properties: Inhibited, in the shape named.
void AppendEntry(DBusMessageIter *dict, const std::string &shape, bool value) {
    DBusMessageIter entry;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    const char *key = "Inhibited";
    dbus_int32_t number = 1;
    if (shape == "int-keys") {
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &number);
    } else {
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    }
    dbus_bool_t b = value ? TRUE : FALSE;
    if (shape == "bare-value") {
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_BOOLEAN, &b);
    } else {
        AppendInhibited(&entry, value, shape == "string-value");
    }
    dbus_message_iter_close_container(dict, &entry);
}

// PropertiesChanged with Inhibited's value in the shape named ("" for
// the one it should have, "none" for no value, only its name).
void SendChanged(DBusConnection *bus, bool value, const std::string &shape = "") {
    DBusMessage *signal = dbus_message_new_signal(kPath, kProperties, "PropertiesChanged");
    DBusMessageIter it, dict, names;
    dbus_message_iter_init_append(signal, &it);
    const char *interface = kService;
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &interface);
    const char *entry_type = shape == "int-keys" ? "{iv}" : shape == "bare-value" ? "{sb}" : "{sv}";
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, entry_type, &dict);
    if (shape != "none") AppendEntry(&dict, shape, value);
    dbus_message_iter_close_container(&it, &dict);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &names);
    const char *name = "Inhibited";
    if (shape == "none") dbus_message_iter_append_basic(&names, DBUS_TYPE_STRING, &name);
    dbus_message_iter_close_container(&it, &names);
    dbus_connection_send(bus, signal, nullptr);
    dbus_message_unref(signal);
    dbus_connection_flush(bus);
}

DBusHandlerResult OnMessage(DBusConnection *bus, DBusMessage *call, void *) {
    bool get = dbus_message_is_method_call(call, kProperties, "Get");
    bool get_all = dbus_message_is_method_call(call, kProperties, "GetAll");
    if ((!get && !get_all) || std::strcmp(dbus_message_get_path(call) ?: "", kPath) != 0) {
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    g_last_client = dbus_message_get_sender(call) ?: "";
    const char *interface = nullptr, *property = nullptr;
    DBusMessage *reply = nullptr;
    if (get &&
        dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                              &property, DBUS_TYPE_INVALID) &&
        std::strcmp(interface, kService) == 0 && std::strcmp(property, "Inhibited") == 0) {
        reply = dbus_message_new_method_return(call);
        DBusMessageIter it;
        dbus_message_iter_init_append(reply, &it);
        AppendInhibited(&it, g_inhibited, g_get_answers_string);
    } else if (get_all) {
        reply = dbus_message_new_method_return(call);
        DBusMessageIter it, dict, entry;
        dbus_message_iter_init_append(reply, &it);
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
        dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        const char *key = "Inhibited";
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        AppendInhibited(&entry, g_inhibited);
        dbus_message_iter_close_container(&dict, &entry);
        dbus_message_iter_close_container(&it, &dict);
    } else {
        reply = dbus_message_new_error(call, "org.freedesktop.DBus.Error.UnknownProperty",
                                       "no such property");
    }
    dbus_connection_send(bus, reply, nullptr);
    dbus_message_unref(reply);
    dbus_connection_flush(bus);
    return DBUS_HANDLER_RESULT_HANDLED;
}

// From a connection that owns nothing: the clock must not believe it.
bool Forge(bool value) {
    DBusConnection *other = dbus_bus_get_private(DBUS_BUS_SESSION, nullptr);
    if (other == nullptr) return false;
    SendChanged(other, value);
    bool seen = false;
    if (!g_last_client.empty()) {
        DBusMessage *ping = dbus_message_new_method_call(g_last_client.c_str(), "/",
                                                         "org.freedesktop.DBus.Peer", "Ping");
        DBusMessage *reply = dbus_connection_send_with_reply_and_block(other, ping, 10000, nullptr);
        dbus_message_unref(ping);
        seen = reply != nullptr;
        if (reply) dbus_message_unref(reply);
    }
    dbus_connection_close(other);
    dbus_connection_unref(other);
    return seen;
}

}  // namespace

int main() {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "standin: no session bus: %s\n", error.message);
        return 1;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    if (dbus_bus_request_name(bus, kService, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::fprintf(stderr, "standin: cannot own %s\n", kService);
        return 1;
    }
    dbus_connection_add_filter(bus, OnMessage, nullptr, nullptr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("ready\n");
    int bus_fd = -1;
    dbus_connection_get_unix_fd(bus, &bus_fd);
    std::string input;
    for (;;) {
        while (dbus_connection_dispatch(bus) == DBUS_DISPATCH_DATA_REMAINS) {
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {bus_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) dbus_connection_read_write(bus, 0);
        if (!fds[0].revents) continue;
        char chunk[256];
        ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) break;
        input.append(chunk, static_cast<size_t>(n));
        size_t newline;
        while ((newline = input.find('\n')) != std::string::npos) {
            std::string line = input.substr(0, newline);
            input.erase(0, newline + 1);
            if (line == "quit") return 0;
            bool on = line.size() > 3 && line.compare(line.size() - 3, 3, " on") == 0;
            if (line.rfind("inhibit ", 0) == 0) {
                g_inhibited = on;
                SendChanged(bus, on);
                std::printf("inhibited %s\n", on ? "on" : "off");
            } else if (line.rfind("forge ", 0) == 0) {
                std::printf(Forge(on) ? "forged\n" : "forge failed\n");
            } else if (line.rfind("malformed ", 0) == 0) {
                SendChanged(bus, true, line.substr(10));
                std::printf("sent %s\n", line.substr(10).c_str());
            } else if (line == "get-answers-string") {
                g_get_answers_string = true;
                std::printf("get answers a string\n");
            } else if (line == "invalidate") {
                SendChanged(bus, g_inhibited, "none");
                std::printf("invalidated\n");
            }
        }
    }
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return 0;
}
