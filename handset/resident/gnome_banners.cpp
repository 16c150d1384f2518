#include "handset/resident/gnome_banners.h"

#include <gio/gio.h>

namespace handset {

namespace {

constexpr char kSchema[] = "org.gnome.desktop.notifications";
constexpr char kKey[] = "show-banners";

// The key's type in the schema: "b" as GNOME has it.
std::string KeyType(GSettingsSchema *schema) {
    GSettingsSchemaKey *key = g_settings_schema_get_key(schema, kKey);
    const GVariantType *type = g_settings_schema_key_get_value_type(key);
    std::string text(g_variant_type_peek_string(type), g_variant_type_get_string_length(type));
    g_settings_schema_key_unref(key);
    return text;
}

}  // namespace

// A key of another type would be read as false, and with GLib's criticals:
// it is checked before anything is read.
std::unique_ptr<GnomeBannersWatch> GnomeBannersWatch::Open(Changed changed, std::string &why_not) {
    GSettingsSchemaSource *schemas = g_settings_schema_source_get_default();
    GSettingsSchema *schema =
        schemas ? g_settings_schema_source_lookup(schemas, kSchema, TRUE) : nullptr;
    if (schema == nullptr || !g_settings_schema_has_key(schema, kKey)) {
        if (schema) g_settings_schema_unref(schema);
        why_not = std::string("no GSettings schema ") + kSchema + " with " + kKey;
        return nullptr;
    }
    std::string type = KeyType(schema);
    if (type != "b") {
        g_settings_schema_unref(schema);
        why_not =
            std::string(kKey) + " of " + kSchema + " is of type \"" + type + "\", not a boolean";
        return nullptr;
    }
    GSettings *settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    std::unique_ptr<GnomeBannersWatch> watch(new GnomeBannersWatch(settings, std::move(changed)));
    watch->off_ = watch->Read();
    if (watch->off_) watch->changed_(true);
    return watch;
}

GnomeBannersWatch::GnomeBannersWatch(_GSettings *settings, Changed changed)
    : settings_(settings), changed_(std::move(changed)) {}

GnomeBannersWatch::~GnomeBannersWatch() { g_object_unref(settings_); }

// Banners off is do-not-disturb on; a value that is no boolean says nothing.
bool GnomeBannersWatch::Read() const {
    GVariant *value = g_settings_get_value(settings_, kKey);
    bool off = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(value);
    g_variant_unref(value);
    return off;
}

void GnomeBannersWatch::OnClockTick(int64_t) {
    // What the backend has seen (a file monitor, the settings daemon) comes
    // through the default main context; a bounded turn, never a wait.
    for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    bool off = Read();
    if (off == off_) return;
    off_ = off;
    changed_(off);
}

}  // namespace handset
