/*
 * Registers the application id with GApplication and settles which of two roles this process
 * plays. If another process owns the id, the addresses go to it as an "open" call, or a bare
 * "activate" when there are none. Otherwise the two signals are connected here, and later launches
 * reach on_urls_ through them.
 */
#include "host/single_instance.h"

#include "app_log.h"

namespace pelmiran::host {

SingleInstance::~SingleInstance() {
    if (app_ != nullptr) g_object_unref(app_);
}

bool SingleInstance::forward_to_running(const std::vector<std::string>& urls) {
    // An invalid id would make gtk_application_new return null, so it is tested first and the
    // process runs alone.
    if (!g_application_id_is_valid(app_id_.c_str())) {
        log_warn("Single instance unavailable: " + app_id_ + " is no application id");
        return false;
    }
    app_ = gtk_application_new(app_id_.c_str(), G_APPLICATION_HANDLES_OPEN);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
        log_warn(std::string("Single instance unavailable: ") +
                 (error ? error->message : "unknown error"));
        if (error) g_error_free(error);
        return false;
    }
    GApplication* app = G_APPLICATION(app_);
    if (g_application_get_is_remote(app)) {
        if (urls.empty()) {
            g_application_activate(app);
        } else {
            std::vector<GFile*> files;
            for (const auto& url : urls) files.push_back(g_file_new_for_uri(url.c_str()));
            g_application_open(app, files.data(), static_cast<gint>(files.size()), "");
            for (auto* file : files) g_object_unref(file);
        }
        // The call above is only queued on the bus connection. The caller ends the process after
        // true, so without this flush the message could be lost.
        if (GDBusConnection* bus = g_application_get_dbus_connection(app))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        return true;
    }
    g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                         static_cast<SingleInstance*>(self)->on_urls_({});
                     }),
                     this);
    // GApplication emits "open" only because of G_APPLICATION_HANDLES_OPEN above. The handler
    // holds a raw `this`, so this object must outlive the signals.
    g_signal_connect(
        app, "open",
        G_CALLBACK(+[](GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
            auto* self = static_cast<SingleInstance*>(data);
            std::vector<std::string> given;
            for (gint i = 0; i < count; ++i) {
                gchar* uri = g_file_get_uri(files[i]);
                if (uri != nullptr) given.emplace_back(uri);
                g_free(uri);
            }
            self->on_urls_(deep_link_arguments(given, self->schemes_));
        }),
        this);
    return false;
}

}  // namespace pelmiran::host
