#include "host/single_instance.h"

#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include "app_log.h"

namespace pelmiran::host {

namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;

}  // namespace

bool SingleInstance::forward_to_running(const std::vector<std::string>& urls) {
    GSocketClient* client = g_socket_client_new();
    GSocketAddress* address = g_unix_socket_address_new(socket_path_.c_str());
    GSocketConnection* connection =
        g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
    g_object_unref(address);
    g_object_unref(client);
    if (connection == nullptr) return false;
    std::string message;
    for (const auto& url : urls) message += url + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    gsize written = 0;
    bool sent = message.empty() || g_output_stream_write_all(out, message.data(), message.size(),
                                                             &written, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
    return sent;
}

void SingleInstance::listen() {
    // Nothing answers on the path: whatever is left there is a stale socket of an ended run.
    unlink(socket_path_.c_str());
    GSocketService* service = g_socket_service_new();
    GSocketAddress* address = g_unix_socket_address_new(socket_path_.c_str());
    GError* error = nullptr;
    gboolean added =
        g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
    g_object_unref(address);
    if (!added) {
        log_warn(std::string("Single-instance socket unavailable: ") +
                 (error ? error->message : "unknown error"));
        if (error) g_error_free(error);
        g_object_unref(service);
        return;
    }
    g_signal_connect(
        service, "incoming",
        G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*,
                       gpointer data) -> gboolean {
            auto* self = static_cast<SingleInstance*>(data);
            // Only this user's own launches are heard.
            GCredentials* peer =
                g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
            bool same_user = peer && g_credentials_get_unix_user(peer, nullptr) == getuid();
            if (peer) g_object_unref(peer);
            if (!same_user) return TRUE;
            GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
            std::string message(kMaxMessage, '\0');
            gsize read = 0;
            g_input_stream_read_all(in, message.data(), message.size(), &read, nullptr, nullptr);
            message.resize(read);
            std::vector<std::string> lines;
            for (std::size_t at = 0; at < message.size();) {
                auto end = message.find('\n', at);
                if (end == std::string::npos) end = message.size();
                lines.push_back(message.substr(at, end - at));
                at = end + 1;
            }
            self->on_urls_(deep_link_arguments(lines, self->schemes_));
            return TRUE;
        }),
        this);
    g_socket_service_start(service);
}

}  // namespace pelmiran::host
