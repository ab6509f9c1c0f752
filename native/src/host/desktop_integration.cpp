#include "host/desktop_integration.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <gtk/gtk.h>

#include "app_log.h"

namespace pelmiran::host {

namespace fs = std::filesystem;

namespace {

fs::path xdg_folder(const char* variable, const char* below_home) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    fs::path base = home != nullptr && home[0] == '/' ? home : g_get_home_dir();
    return base / below_home;
}

// Moves `old_folder` to `new_folder` once: only when the new one does not exist yet.
void move_once(const fs::path& old_folder, const fs::path& new_folder) {
    std::error_code ec;
    if (fs::exists(new_folder, ec) || !fs::is_directory(old_folder, ec)) return;
    fs::create_directories(new_folder.parent_path(), ec);
    fs::rename(old_folder, new_folder, ec);
    if (ec)
        log_warn("Could not move " + old_folder.string() + " to " + new_folder.string() + ": " +
                 ec.message());
}

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";

// The portal's color-scheme: 1 prefers dark, 2 prefers light, 0 (or anything else) no preference.
void show_color_scheme(GVariant* value) {
    // Read answers the value inside one more variant than the signal does.
    while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    if (value == nullptr) return;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     g_variant_get_uint32(value) == 1 ? TRUE : FALSE, nullptr);
    g_variant_unref(value);
}

}  // namespace

void follow_desktop_color_scheme() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return;
    g_dbus_connection_signal_subscribe(
        bus, kPortalName, kPortalSettings, "SettingChanged", kPortalPath, kAppearance,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
            GVariant* parameters, gpointer) {
            const gchar* name_space = nullptr;
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
            if (g_strcmp0(key, "color-scheme") == 0) {
                show_color_scheme(value);
            } else if (value != nullptr) {
                g_variant_unref(value);
            }
        },
        nullptr, nullptr);
    g_dbus_connection_call(
        bus, kPortalName, kPortalPath, kPortalSettings, "Read",
        g_variant_new("(ss)", kAppearance, "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
            GVariant* answer =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (answer == nullptr) return;
            GVariant* value = nullptr;
            g_variant_get(answer, "(v)", &value);
            g_variant_unref(answer);
            show_color_scheme(value);
        },
        nullptr);
    // The connection is kept for the life of the process: the subscription listens on it.
}

fs::path user_data_folder() {
    return xdg_folder("XDG_DATA_HOME", ".local/share");
}

fs::path user_cache_folder() {
    return xdg_folder("XDG_CACHE_HOME", ".cache");
}

fs::path user_config_folder() {
    return xdg_folder("XDG_CONFIG_HOME", ".config");
}

void adopt_desktop_identity_before_gtk(const std::string& identifier) {
    g_set_prgname(identifier.c_str());
    const fs::path enchant = user_config_folder() / identifier / "enchant";
    g_setenv("ENCHANT_CONFIG_DIR", enchant.c_str(), TRUE);
    // The web process's graphics driver keeps its shader cache under ours too (unless the user
    // chose a folder for it).
    const fs::path cache = user_cache_folder() / identifier;
    g_setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), FALSE);
}

fs::path local_icon_folder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    fs::path icons = exe.parent_path().parent_path() / "share" / "icons";
    // An installed copy's icons are the theme's already.
    if (icons == fs::path("/usr/share/icons") || !fs::is_directory(icons, ec)) return {};
    return icons;
}

void adopt_desktop_identity(const std::string& identifier, const std::string& product_name) {
    g_set_application_name(product_name.c_str());
    gdk_set_program_class(product_name.c_str());
    if (auto icons = local_icon_folder(); !icons.empty())
        gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icons.c_str());
    gtk_window_set_default_icon_name(identifier.c_str());
}

WebKitWebsiteDataManager* make_website_data_manager(const std::string& identifier) {
    const fs::path data = user_data_folder() / identifier / "webkit";
    const fs::path cache = user_cache_folder() / identifier / "webkit";
    // WebKit's defaults were <data>/<program> and <cache>/<program>.
    move_once(user_data_folder() / "pelmiran", data);
    move_once(user_cache_folder() / "pelmiran", cache);
    return WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr));
}

bool web_process_sandbox_available() {
    gchar* bwrap = g_find_program_in_path("bwrap");
    if (bwrap == nullptr) return false;
    const gchar* argv[] = {bwrap,  "--unshare-all", "--ro-bind", "/",    "/",    "--dev",
                           "/dev", "--proc",        "/proc",     "true", nullptr};
    gint status = 1;
    gboolean ran =
        g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                     GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                     nullptr, nullptr, nullptr, &status, nullptr);
    g_free(bwrap);
    return ran && g_spawn_check_wait_status(status, nullptr);
}

}  // namespace pelmiran::host
