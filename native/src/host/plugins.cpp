#include "host/plugins.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gio/gdesktopappinfo.h>
#include <libnotify/notify.h>

#include "app_log.h"
#include "commands/command_args.h"
#include "fs_util/owner_only.h"
#include "host/updater.h"
#include "native_services/native_picker_grants.h"

namespace pelmiran::host {

namespace {

// Plugin arguments come either inside "options" or at the top level.
const Json& options_of(const Json& args) {
    static const Json empty = Json::object();
    if (!args.is_object()) return empty;
    auto it = args.find("options");
    if (it != args.end() && it->is_object()) return *it;
    return args;
}

std::optional<std::string> text_member(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool bool_member(const Json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A case-insensitive glob for one extension; extensions with anything but letters and digits
// are skipped so a filter can never widen into another pattern.
std::optional<std::string> extension_pattern(const std::string& extension) {
    if (extension == "*") return std::string("*");
    if (extension.empty()) return std::nullopt;
    std::string pattern = "*.";
    for (unsigned char c : extension) {
        if (!std::isalnum(c)) return std::nullopt;
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const Json& options) {
    auto filters = options.find("filters");
    if (filters == options.end() || !filters->is_array()) return;
    for (const auto& entry : *filters) {
        if (!entry.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_member(entry, "name").value_or("").c_str());
        if (auto exts = entry.find("extensions"); exts != entry.end() && exts->is_array())
            for (const auto& ext : *exts)
                if (ext.is_string())
                    if (auto pattern = extension_pattern(ext.get<std::string>()))
                        gtk_file_filter_add_pattern(filter, pattern->c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

std::string take_text(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

Json system_locale() {
    const gchar* const* names = g_get_language_names();
    if (names == nullptr || names[0] == nullptr) return nullptr;
    std::string name = names[0];
    if (name == "C" || name == "POSIX") return nullptr;
    name = name.substr(0, name.find_first_of(".@"));
    for (auto& c : name)
        if (c == '_') c = '-';
    return name;
}

Json os_fact(std::string_view command) {
    struct utsname u {};
    uname(&u);
    if (command == "platform" || command == "os_type") return "linux";
    if (command == "family") return "unix";
    if (command == "arch") return std::string(u.machine);
    if (command == "version") return std::string(u.release);
    if (command == "exe_extension") return "";
    return system_locale();  // "locale"
}

// Starts a fresh copy of this program with the same arguments.
Status spawn_self() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t at = 0; at < raw.size();) {
        auto end = raw.find('\0', at);
        if (end == std::string::npos) end = raw.size();
        args.push_back(raw.substr(at, end - at));
        at = end + 1;
    }
    if (args.empty()) return Err("Unable to read this program's arguments");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    std::string self = running_executable_path();
    if (self.empty()) return Err("Unable to find this program's executable");
    argv[0] = self.data();
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                       &error)) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return Err("Unable to restart: " + message);
    }
    return Ok();
}

}  // namespace

const std::string& running_executable_path() {
    static const std::string path = take_text(g_file_read_link("/proc/self/exe", nullptr));
    return path;
}

void end_process(int status) {
    flush_app_log();
    std::_Exit(status);
}

bool external_url_allowed(std::string_view url) {
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return false;
    GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return false;
    std::string scheme = lower(g_uri_get_scheme(uri));
    const char* host = g_uri_get_host(uri);
    bool allowed = ((scheme == "http" || scheme == "https") && host != nullptr && *host != '\0') ||
                   scheme == "mailto";
    g_uri_unref(uri);
    return allowed;
}

namespace {

// One plugin call on its way to its handler: the call itself (answered exactly once) and the
// command's name within its plugin.
struct PluginRequest {
    CommandCall call;
    std::string command;

    const Json& options() const { return options_of(call.args); }
    void ok(Json value) { call.reply(CommandAnswer::success(std::move(value))); }
    void fail(const std::string& message) { call.reply(CommandAnswer::failure(message)); }
};

void write_clipboard_text(PluginCommands&, PluginRequest& r) {
    auto text = text_member(r.options(), "text");
    if (!text) return r.fail("Clipboard text must be a string");
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->c_str(),
                           static_cast<gint>(text->size()));
    r.ok(nullptr);
}

// The browser or mail program is the lawyer's, started with the umask they started this
// application with, not the owner-only one of the application's own files.
bool launch_with_lawyers_umask(const std::string& url, GError** error) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    const std::string scheme = uri ? lower(g_uri_get_scheme(uri)) : std::string();
    if (uri) g_uri_unref(uri);
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme.c_str());
    if (handler == nullptr || !G_IS_DESKTOP_APP_INFO(handler)) {
        if (handler) g_object_unref(handler);
        return g_app_info_launch_default_for_uri(url.c_str(), nullptr, error);
    }
    GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        G_DESKTOP_APP_INFO(handler), &uris, nullptr, G_SPAWN_SEARCH_PATH,
        [](gpointer) { restore_started_umask(); }, nullptr, nullptr, nullptr, error);
    g_object_unref(handler);
    return launched;
}

void open_external(PluginCommands&, PluginRequest& r) {
    // The address comes from the page: only web and mail links reach the system, never a
    // file, a program or another scheme's handler.
    auto url = text_member(r.options(), "url");
    if (!url) url = text_member(r.options(), "path");
    if (!url || !external_url_allowed(*url))
        return r.fail("Only http, https and mailto addresses can be opened");
    GError* error = nullptr;
    if (!launch_with_lawyers_umask(*url, &error)) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return r.fail("Unable to open the address: " + message);
    }
    r.ok(nullptr);
}

void notify(PluginCommands&, PluginRequest& r) {
    auto title = text_member(r.options(), "title");
    if (!title) return r.fail("A notification needs a title");
    if (!notify_is_initted() && !notify_init(g_get_application_name()))
        return r.fail("Notifications are unavailable");
    auto body = text_member(r.options(), "body");
    // The program name is the application id: the desktop entry's name and the icon's.
    const char* app_id = g_get_prgname();
    NotifyNotification* note =
        notify_notification_new(title->c_str(), body ? body->c_str() : nullptr, app_id);
    if (app_id != nullptr)
        notify_notification_set_hint(note, "desktop-entry", g_variant_new_string(app_id));
    GError* error = nullptr;
    gboolean shown = notify_notification_show(note, &error);
    g_object_unref(note);
    if (!shown) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return r.fail("Unable to show the notification: " + message);
    }
    r.ok(nullptr);
}

void answer_os_fact(PluginCommands&, PluginRequest& r) {
    r.ok(os_fact(r.command));
}

}  // namespace

void PluginCommands::run(CommandCall call) {
    const std::string name = call.name.substr(std::string_view("plugin:").size());
    const auto bar = name.find('|');
    const std::string plugin = name.substr(0, bar);
    const std::string command = bar == std::string::npos ? "" : name.substr(bar + 1);

    using Serve = void (*)(PluginCommands&, PluginRequest&);
    struct Route {
        std::string_view plugin;
        std::string_view command;  // "*": every command of the plugin
        Serve serve;
    };
    // The plugin commands the host serves; the page may call only those config/permissions.json
    // grants its window. Anything else is answered as a command that does not exist.
    static const Route kRoutes[] = {
        {"dialog", "open",
         [](PluginCommands& self, PluginRequest& r) {
             self.file_dialog(std::move(r.call), false);
         }},
        {"dialog", "save",
         [](PluginCommands& self, PluginRequest& r) { self.file_dialog(std::move(r.call), true); }},
        {"dialog", "message",
         [](PluginCommands& self, PluginRequest& r) { self.message_dialog(std::move(r.call)); }},
        {"clipboard-manager", "write_text", write_clipboard_text},
        {"shell", "open", open_external},
        {"notification", "is_permission_granted",
         [](PluginCommands&, PluginRequest& r) { r.ok(true); }},
        {"notification", "request_permission",
         [](PluginCommands&, PluginRequest& r) { r.ok("granted"); }},
        {"notification", "permission_state",
         [](PluginCommands&, PluginRequest& r) { r.ok("granted"); }},
        {"notification", "check_permissions",
         [](PluginCommands&, PluginRequest& r) { r.ok("granted"); }},
        {"notification", "notify", notify},
        {"notification", "show", notify},
        {"os", "platform", answer_os_fact},
        {"os", "os_type", answer_os_fact},
        {"os", "family", answer_os_fact},
        {"os", "arch", answer_os_fact},
        {"os", "version", answer_os_fact},
        {"os", "exe_extension", answer_os_fact},
        {"os", "locale", answer_os_fact},
        {"process", "exit",
         [](PluginCommands&, PluginRequest& r) {
             const Json& options = r.options();
             auto code = options.find("code");
             end_process(code != options.end() && code->is_number_integer() ? code->get<int>() : 0);
         }},
        {"process", "restart",
         [](PluginCommands&, PluginRequest& r) {
             if (auto s = spawn_self(); !s) return r.fail(s.error());
             end_process(0);
         }},
        {"updater", "*",
         [](PluginCommands& self, PluginRequest& r) {
             if (self.updater_) return self.updater_->run(r.command, std::move(r.call));
             r.fail("The updater is not available");
         }},
        {"window", "minimize",
         [](PluginCommands& self, PluginRequest& r) {
             gtk_window_iconify(self.window_);
             r.ok(nullptr);
         }},
        {"window", "maximize",
         [](PluginCommands& self, PluginRequest& r) {
             gtk_window_maximize(self.window_);
             r.ok(nullptr);
         }},
        {"window", "unmaximize",
         [](PluginCommands& self, PluginRequest& r) {
             gtk_window_unmaximize(self.window_);
             r.ok(nullptr);
         }},
        {"window", "internal_toggle_maximize",
         [](PluginCommands& self, PluginRequest& r) {
             if (gtk_window_is_maximized(self.window_))
                 gtk_window_unmaximize(self.window_);
             else
                 gtk_window_maximize(self.window_);
             r.ok(nullptr);
         }},
        // A close request, as the title bar's button makes: the window hides.
        {"window", "close",
         [](PluginCommands& self, PluginRequest& r) {
             gtk_window_close(self.window_);
             r.ok(nullptr);
         }},
        {"window", "is_maximized",
         [](PluginCommands& self, PluginRequest& r) {
             r.ok(gtk_window_is_maximized(self.window_) != 0);
         }},
        {"event", "listen",
         [](PluginCommands& self, PluginRequest& r) { r.ok(self.next_listener_++); }},
        {"event", "unlisten", [](PluginCommands&, PluginRequest& r) { r.ok(nullptr); }},
        // The host sends no HTTP request for the page: with no address scope to check a
        // request against, every one is refused before anything leaves, and the page's own
        // fetch (under its content security policy) takes over. A refusal is never a
        // half-sent request.
        {"http", "*",
         [](PluginCommands&, PluginRequest& r) {
             r.fail("HTTP requests through the host are not allowed");
         }},
    };

    for (const Route& route : kRoutes) {
        if (route.plugin != plugin || (route.command != "*" && route.command != command)) continue;
        PluginRequest request{std::move(call), command};
        return route.serve(*this, request);
    }
    call.reply(CommandAnswer::failure(command_not_found_text(call.name)));
}

void PluginCommands::answer_picked(const CommandCall& call, const Json& picked, bool save) {
    // Each picked path is granted as the dialog answers; a path that cannot be granted is
    // still answered, and a later claim of it fails in the claiming command.
    auto grant = [&](const Json& path) {
        if (path.is_string())
            (void)record_native_picker_grant(grants_, path.get<std::string>(),
                                             save ? PickerDialog::Save : PickerDialog::Open);
    };
    if (picked.is_array())
        for (const auto& path : picked) grant(path);
    else
        grant(picked);
    call.reply(CommandAnswer::success(picked));
}

void PluginCommands::file_dialog(CommandCall call, bool save) {
    if (automation_) {
        const Json asked = options_of(call.args);
        last_dialog_ =
            Json{{"save", save},
                 {"title", text_member(asked, "title").value_or("")},
                 {"defaultPath", text_member(asked, "defaultPath").value_or("")},
                 {"filters", asked.is_object() && asked.contains("filters") ? asked["filters"]
                                                                            : Json::array()}};
    }
    if (!next_dialog_answers_.empty()) {
        Json answer = std::move(next_dialog_answers_.front());
        next_dialog_answers_.pop_front();
        return answer_picked(call, answer, save);
    }
    const Json options = options_of(call.args);
    const bool directory = !save && bool_member(options, "directory");
    const bool multiple = !save && bool_member(options, "multiple");
    const std::string title = text_member(options, "title").value_or("");
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), window_, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (!directory) add_filters(chooser, options);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (auto path = text_member(options, "defaultPath"); path && !path->empty()) {
            std::string base = take_text(g_path_get_basename(path->c_str()));
            std::string folder = take_text(g_path_get_dirname(path->c_str()));
            if (g_path_is_absolute(path->c_str()) &&
                g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(chooser, folder.c_str());
            if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(chooser, path->c_str());
            else
                gtk_file_chooser_set_current_name(chooser, base.c_str());
        }
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

    struct Pending {
        PluginCommands* self;
        CommandCall call;
        bool save;
        bool multiple;
    };
    auto* pending = new Pending{this, std::move(call), save, multiple};
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         auto* p = static_cast<Pending*>(data);
                         Json picked = nullptr;
                         GtkFileChooser* c = GTK_FILE_CHOOSER(d);
                         if (response == GTK_RESPONSE_ACCEPT) {
                             if (p->multiple) {
                                 picked = Json::array();
                                 GSList* names = gtk_file_chooser_get_filenames(c);
                                 for (GSList* n = names; n; n = n->next)
                                     picked.push_back(std::string(static_cast<char*>(n->data)));
                                 g_slist_free_full(names, g_free);
                             } else if (gchar* name = gtk_file_chooser_get_filename(c)) {
                                 picked = take_text(name);
                             }
                         }
                         p->self->answer_picked(p->call, picked, p->save);
                         delete p;
                         g_object_unref(d);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void PluginCommands::message_dialog(CommandCall call) {
    const Json& options = options_of(call.args);
    std::string kind = text_member(options, "kind").value_or("info");
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                          : kind == "error" ? GTK_MESSAGE_ERROR
                                            : GTK_MESSAGE_INFO;
    GtkWidget* dialog =
        gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                               text_member(options, "message").value_or("").c_str());
    if (auto title = text_member(options, "title"))
        gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
    auto* pending = new CommandCall(std::move(call));
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto* c = static_cast<CommandCall*>(data);
                         c->reply(CommandAnswer::success(response == GTK_RESPONSE_OK));
                         delete c;
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    gtk_widget_show(dialog);
}

}  // namespace pelmiran::host
