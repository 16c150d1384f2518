#include "handset/resident/gnome_banners.h"

#include <gio/gio.h>

namespace handset {

namespace {

constexpr char kSchema[] = "org.gnome.desktop.notifications";
constexpr char kKey[] = "show-banners";

}  // namespace

std::unique_ptr<GnomeBannersWatch> GnomeBannersWatch::Open(Changed changed,
                                                           std::string &why_not) {
    GSettingsSchemaSource *schemas = g_settings_schema_source_get_default();
    GSettingsSchema *schema =
        schemas ? g_settings_schema_source_lookup(schemas, kSchema, TRUE) : nullptr;
    if (schema == nullptr || !g_settings_schema_has_key(schema, kKey)) {
        if (schema) g_settings_schema_unref(schema);
        why_not = std::string("no GSettings schema ") + kSchema + " with " + kKey;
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

bool GnomeBannersWatch::Read() const { return !g_settings_get_boolean(settings_, kKey); }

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
