#include "host/web_window.h"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app_log.h"
#include "commands/files/selected_export.h"
#include "fs_util/owner_only.h"
#include "host/desktop_integration.h"
#include "invoke_key.h"
#include "router.h"
#include "spell_checking.h"
#include "window_state.h"

namespace pelmiran::embedded {
std::span<const EmbeddedFile> host_scripts();
}

namespace pelmiran::host {

namespace {

#if PELMIRAN_TEST_TOOLING
// Automation mode only (see the constructor): the page's print() in each frame, as a message.
constexpr const char* kAutomationPrintScript =
    "(() => {"
    "  const channel = window.webkit && window.webkit.messageHandlers.pelmiran_print;"
    "  if (!channel) return;"
    "  window.print = function print() {"
    "    channel.postMessage(JSON.stringify({ subframe: window !== window.top,"
    "      title: document.title }));"
    "  };"
    "})();";
#endif

// The drafting pad's editor asks for spelling checks; WebKit checks nothing until the context
// has languages.
void enable_spell_checking(WebKitWebContext* context) {
    std::vector<std::string> languages =
        spell_checking_languages(hunspell_dictionaries_in(system_hunspell_folders()));
    std::vector<const gchar*> names;
    for (const auto& language : languages) names.push_back(language.c_str());
    names.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    webkit_web_context_set_spell_checking_languages(context, names.data());
}

constexpr std::string_view kChannel = "pelmiran";
// Sent only by the page bridge script, for presses on the page's drag region; the script
// refuses the name from page code, and it is no command of the table.
constexpr std::string_view kWindowRequest = "host:window";
// Sent only by the page bridge script, ahead of the call that carries a byte argument. Without
// "data" it announces the upload ({"upload": n, "total": bytes}) and is answered with the
// one-time address the page posts the bytes to, as request bodies on the application's own
// scheme (null where this WebKit hands no request body to the scheme handler). With "data" it
// is one slice of the bytes as base64 text, the older road kept for that case. The call then
// names its uploads in the message member "uploads" ({"contents": n}).
constexpr std::string_view kBytesUpload = "host:bytes";
// Path of the upload addresses, followed by the upload's one-time token; each body is posted to
// the address followed by "/<offset>". No embedded file starts with a dot.
constexpr std::string_view kBytesPath = "/.host-bytes/";
// Script messages carry text slowly (about a second per few MiB in this WebKit); request bodies
// travel as bytes, so only the request bodies' road meets the export's speed.
#if WEBKIT_CHECK_VERSION(2, 36, 0)
constexpr bool kRequestBodies = true;
#else
constexpr bool kRequestBodies = false;
#endif
constexpr std::size_t kMaxUnanswered = 256;

std::string page_bridge_script(const std::string& key) {
    std::string script;
    for (const auto& f : embedded::host_scripts())
        if (f.path == "page_bridge.js") script = std::string(f.data);
    const std::string_view placeholder = "@@INVOKE_KEY@@";
    auto at = script.find(placeholder);
    if (at != std::string::npos) script.replace(at, placeholder.size(), key);
    return script;
}

// Defines window.__PELMIRAN_RUNTIME_SETTINGS__ before any page script runs: a frozen object of
// texts that the page can neither change nor replace. JSON text is a JavaScript expression.
std::string runtime_settings_script(const Json& settings) {
    return "(function () { 'use strict'; Object.defineProperty(window, "
           "'__PELMIRAN_RUNTIME_SETTINGS__', { value: Object.freeze(" +
           json_text(settings) +
           "), writable: false, configurable: false, enumerable: false }); })();";
}

const char* mime_type(std::string_view path) {
    auto ends = [&](std::string_view ext) {
        return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
    };
    if (ends(".html")) return "text/html";
    if (ends(".js") || ends(".mjs")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".json")) return "application/json";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".ico")) return "image/x-icon";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".woff")) return "font/woff";
    if (ends(".wasm")) return "application/wasm";
    return "application/octet-stream";
}

// An answer travelling from a runtime thread back to the main loop.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    std::string text;
};

gboolean send_reply(gpointer data) {
    auto* p = static_cast<PendingReply*>(data);
    JSCValue* value = jsc_value_new_string(p->js, p->text.c_str());
    webkit_script_message_reply_return_value(p->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(p->reply);
    g_object_unref(p->js);
    delete p;
    return G_SOURCE_REMOVE;
}

void answer_from_any_thread(WebKitScriptMessageReply* reply, JSCContext* js,
                            CommandAnswer&& answer) {
    auto* p = new PendingReply{reply, js, answer_envelope_text(std::move(answer))};
    g_idle_add_full(G_PRIORITY_DEFAULT, send_reply, p, nullptr);
}

}  // namespace

void PageEventSink::emit_event(std::string_view name, const Json& payload) {
    std::string script = "window.__PELMIRAN_EVENT__ && window.__PELMIRAN_EVENT__(" +
                         json_text(Json(std::string(name))) + "," + json_text(payload) + ");";
    struct Pending {
        PageEventSink* sink;
        std::string script;
    };
    auto* p = new Pending{this, std::move(script)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Pending*>(data);
            if (p->sink->window_) p->sink->window_->deliver_event(p->script);
            delete p;
            return G_SOURCE_REMOVE;
        },
        p, nullptr);
}

namespace {

// The page reads this marker once and knows its display was restarted after its web process
// stopped (web/src/lib/desktop/displayRestart.ts).
constexpr std::string_view kDisplayRestartedQuery = "display=restarted";
constexpr std::string_view kDisplayStoppedAgainTitle = "Pelmiran's display stopped again";
constexpr std::string_view kDisplayStoppedAgainText =
    "The display stopped twice within a minute. Restart it to go on where you were, or quit "
    "Pelmiran. Your last checkpoint is kept either way.";

// WebKit's storage and cache hold what the page kept (its local storage, cached matter
// views): the owner's alone, also what an earlier run left readable to others.
void keep_web_data_private(WebKitWebContext* web_context) {
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(web_context);
    if (data == nullptr) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const gchar* folders[] = {webkit_website_data_manager_get_base_data_directory(data),
                              webkit_website_data_manager_get_base_cache_directory(data)};
    G_GNUC_END_IGNORE_DEPRECATIONS
    for (const gchar* folder : folders) {
        if (folder == nullptr || *folder == '\0') continue;
        if (create_owner_only_folders(folder)) continue;
        (void)narrow_tree_to_owner(folder);
    }
}

}  // namespace

WebWindow::WebWindow(const AppContext& context, const WindowConfig& config, AppServices& app,
                     std::string invoke_key, HostOptions options)
    : context_(context),
      config_(config),
      app_(app),
      invoke_key_(std::move(invoke_key)),
      options_(options),
      request_bodies_(kRequestBodies) {
    // The page's website data and cache live under the application's own folders.
    WebKitWebsiteDataManager* data = make_website_data_manager(context_.identifier);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    keep_web_data_private(web_context_);
#if !PELMIRAN_TEST_TOOLING
    // The web process runs in its bubblewrap sandbox wherever one can be made.
    if (web_process_sandbox_available()) webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
#endif
#if PELMIRAN_TEST_TOOLING
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started),
                         this);
    }
#endif
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, context_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, context_.scheme.c_str());
    webkit_web_context_register_uri_scheme(web_context_, context_.scheme.c_str(), on_scheme_request,
                                           this, nullptr);

    content_ = webkit_user_content_manager_new();
    g_signal_connect(content_, "script-message-with-reply-received::pelmiran",
                     G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_, std::string(kChannel).c_str(), nullptr);
#if PELMIRAN_TEST_TOOLING
    if (options_.automation) {
        // Test tooling only: a bare echo channel, the baseline of the bridge benchmark.
        g_signal_connect(content_, "script-message-with-reply-received::pelmiran_echo",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                             webkit_script_message_reply_return_value(reply, value);
                             return TRUE;
                         }),
                         nullptr);
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content_, "pelmiran_echo", nullptr);
        // Test tooling only: the same echo, answered the way a command's answer travels: the
        // text goes to a thread of the blocking pool and comes back on the main loop. It shows
        // how much of the bridge's round trip the two thread hand-offs take.
        g_signal_connect(
            content_, "script-message-with-reply-received::pelmiran_echo_threads",
            G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                char* raw = jsc_value_to_string(value);
                std::string text = raw ? raw : "";
                g_free(raw);
                JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
                webkit_script_message_reply_ref(reply);
                static_cast<WebWindow*>(self)->app_.runtime.spawn_blocking(
                    [reply, js, text = std::move(text)]() mutable {
                        auto* p = new PendingReply{reply, js, std::move(text)};
                        g_idle_add_full(G_PRIORITY_DEFAULT, send_reply, p, nullptr);
                    });
                return TRUE;
            }),
            this);
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content_, "pelmiran_echo_threads", nullptr);
        // Test tooling only: asks the native side to send an event to the page from a runtime
        // thread, as the sign-in server and deep links do.
        g_signal_connect(
            content_, "script-message-with-reply-received::pelmiran_emit",
            G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                char* raw = jsc_value_to_string(value);
                auto parsed = parse_json(raw ? raw : "");
                g_free(raw);
                if (parsed.ok() && parsed->is_object()) {
                    auto& app = static_cast<WebWindow*>(self)->app_;
                    app.runtime.spawn([&app, event = parsed.value()] {
                        app.events.emit_event(event.value("event", ""),
                                              event.value("payload", Json()));
                    });
                }
                JSCValue* done = jsc_value_new_null(jsc_value_get_context(value));
                webkit_script_message_reply_return_value(reply, done);
                g_object_unref(done);
                return TRUE;
            }),
            this);
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content_, "pelmiran_emit", nullptr);
        // Test tooling only: window and tray actions, and dialog answers given in advance.
        g_signal_connect(
            content_, "script-message-with-reply-received::pelmiran_test",
            G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                auto* window = static_cast<WebWindow*>(self);
                char* raw = jsc_value_to_string(value);
                auto parsed = parse_json(raw ? raw : "");
                g_free(raw);
                Json answer = nullptr;
                if (parsed.ok() && window->test_hook_) answer = window->test_hook_(parsed.value());
                JSCValue* out =
                    jsc_value_new_string(jsc_value_get_context(value), json_text(answer).c_str());
                webkit_script_message_reply_return_value(reply, out);
                g_object_unref(out);
                return TRUE;
            }),
            this);
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content_, "pelmiran_test", nullptr);
        // Test tooling only: WebKit drops window.print() inside the web process whenever the
        // page is controlled by automation, so the view's "print" signal never comes and a
        // test cannot see that the page asked to print. In every frame, print() is replaced by
        // a message that the host counts; as under automation before, no dialog opens.
        g_signal_connect(content_, "script-message-with-reply-received::pelmiran_print",
                         G_CALLBACK(on_automation_print), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content_, "pelmiran_print", nullptr);
        WebKitUserScript* print_script =
            webkit_user_script_new(kAutomationPrintScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, print_script);
        webkit_user_script_unref(print_script);
    }
#endif
    std::string script = page_bridge_script(invoke_key_);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // Overwrite the only copy outside the page's closure that is not needed any more.
    std::fill(script.begin(), script.end(), '\0');
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);
    if (options_.runtime_settings.is_object()) {
        // A frozen value the end-to-end page build reads in place of its built-in AI settings.
        std::string settings_script = runtime_settings_script(options_.runtime_settings);
        WebKitUserScript* settings_user_script =
            webkit_user_script_new(settings_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, settings_user_script);
        webkit_user_script_unref(settings_user_script);
    }

    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content_,
        "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "print", G_CALLBACK(on_print), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
    GdkGeometry hints{};
    hints.min_width = config_.min_width;
    hints.min_height = config_.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(GTK_WINDOW(window_), config_.decorations);
    gtk_window_set_resizable(GTK_WINDOW(window_), config_.resizable);
    gtk_window_set_deletable(GTK_WINDOW(window_), config_.closable);
    gtk_window_set_keep_above(GTK_WINDOW(window_), config_.always_on_top);
    if (config_.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    plugins_ = std::make_unique<PluginCommands>(
        GTK_WINDOW(window_), app_.states.get<NativeState>().grants, options_.automation);

    webkit_web_view_load_uri(view_, page_address(false).c_str());
    // Loading the dictionaries takes a few hundred milliseconds of the main loop: done once the
    // page has begun to load, beside the web process's start, not before it. Nobody types into
    // the page before it has loaded; WebKit hands the new setting to its web processes.
    spell_checking_source_ = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer self_ptr) -> gboolean {
            auto* self = static_cast<WebWindow*>(self_ptr);
            self->spell_checking_source_ = 0;
            enable_spell_checking(self->web_context_);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

std::string WebWindow::page_address(bool restarted) const {
    std::string address = context_.origin() + (config_.url.empty() ? "/" : config_.url);
    if (restarted)
        address += std::string(address.find('?') == std::string::npos ? "?" : "&") +
                   std::string(kDisplayRestartedQuery);
    return address;
}

WebWindow::~WebWindow() {
    if (spell_checking_source_ != 0) g_source_remove(spell_checking_source_);
    for (auto* reply : unanswered_) webkit_script_message_reply_unref(reply);
    if (content_) g_object_unref(content_);
    if (web_context_) g_object_unref(web_context_);
}

void WebWindow::show() {
    if (config_.maximized) gtk_window_maximize(GTK_WINDOW(window_));
    if (config_.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
    if (config_.visible) gtk_widget_show_all(window_);
    if (config_.focus) gtk_window_present(GTK_WINDOW(window_));
}

void WebWindow::set_request_bodies(bool on) {
    request_bodies_ = on && kRequestBodies;
}

void WebWindow::deliver_event(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool WebWindow::allowed_address(const char* uri) const {
    if (uri == nullptr) return false;
    const std::string prefix = context_.origin() + "/";
    return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

bool WebWindow::page_is_local() const {
    return allowed_address(webkit_web_view_get_uri(view_));
}

void WebWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<WebWindow*>(self_ptr);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.rfind(kBytesPath, 0) == 0)
        return self->receive_body(request, path.substr(kBytesPath.size()));
    if (path.empty() || path == "/") path = "/index.html";
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto it = self->context_.assets.find(path);
    bool found = it != self->context_.assets.end() && self->allowed_address(uri);

    std::string_view body = found ? it->second : std::string_view("Not Found");
    GInputStream* stream =
        g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, found ? 200 : 404, found ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, found ? mime_type(path) : "text/plain");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The header list replaces the response's own type, and with "nosniff" a style sheet
    // without its type is never applied: the type goes into the list as well.
    soup_message_headers_append(headers, "Content-Type", found ? mime_type(path) : "text/plain");
    soup_message_headers_append(headers, "Content-Security-Policy",
                                content_security_policy(self->context_, path).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self_ptr) {
    static_cast<WebWindow*>(self_ptr)->handle_message(value, reply);
    return TRUE;
}

void WebWindow::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Anything that is not a well-formed call with the right key is dropped without an answer
    // and without a log line: the key must never appear anywhere outside the page's closure.
    auto drop = [&] {
        webkit_script_message_reply_ref(reply);
        unanswered_.push_back(reply);
        if (unanswered_.size() > kMaxUnanswered) {
            webkit_script_message_reply_unref(unanswered_.front());
            unanswered_.pop_front();
        }
    };
    if (!jsc_value_is_string(value)) return drop();
    char* raw = jsc_value_to_string(value);
    auto parsed =
        parse_call_message(raw ? std::string_view(raw) : std::string_view(), kCallMessagePaths);
    g_free(raw);
    if (!parsed.ok() || !parsed->value.is_object()) return drop();
    Json& message = parsed->value;
    auto key = message.find("key");
    auto cmd = message.find("cmd");
    if (key == message.end() || !key->is_string() || cmd == message.end() || !cmd->is_string())
        return drop();
    if (!invoke_key_matches(invoke_key_, key->get_ref<const std::string&>())) return drop();

    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);

    CommandCall call;
    call.name = cmd->get<std::string>();
    call.window_label = config_.label;
    call.bytes_payload = message.value("bytes", false);
    if (auto args = message.find("args"); args != message.end()) call.args = std::move(*args);
    call.envelope = std::move(parsed->raw);
    call.reply = [reply, js](CommandAnswer answer) {
        answer_from_any_thread(reply, js, std::move(answer));
    };

    if (call.name == kBytesUpload) {
        auto received = uploads_.receive(call.args, request_bodies_, [this](const Json& args) {
            return open_upload_file(args);
        });
        if (received && received->is_string())
            received.value() =
                context_.origin() + std::string(kBytesPath) + received->get<std::string>();
        call.reply(received ? CommandAnswer::success(std::move(received.value()))
                            : CommandAnswer::failure(received.error()));
        return;
    }
    if (auto uploads = message.find("uploads"); uploads != message.end()) {
        if (auto attached = uploads_.attach(*uploads, call.args, &call.upload_files); !attached) {
            call.reply(CommandAnswer::failure(attached.error()));
            return;
        }
    }
    if (call.name == kWindowRequest) {
        handle_window_request(call.args);
        call.reply(CommandAnswer::success(nullptr));
        return;
    }
    if (call.name.rfind("plugin:", 0) == 0) {
        const bool local = page_is_local();
        if (!plugin_command_permitted(context_, config_.label, call.name, local)) {
            call.reply(CommandAnswer::failure(call.name + " not allowed on window \"" +
                                              config_.label + "\""));
            return;
        }
        plugins_->run(std::move(call));
        return;
    }
    deliver_command(app_, std::move(call));
}

// An export's bytes are written into a file beside the file the save dialog granted as they
// arrive, rather than held whole until its call comes.
std::unique_ptr<UploadFile> WebWindow::open_upload_file(const Json& args) {
    const auto at = args.find("for");
    if (at == args.end() || !at->is_object()) return nullptr;
    const Json& call = *at;
    const auto cmd = call.find("cmd");
    const auto name = call.find("name");
    const auto call_args = call.find("args");
    if (cmd == call.end() || *cmd != "write_selected_export" || name == call.end() ||
        *name != "contents" || call_args == call.end() || !call_args->is_object())
        return nullptr;
    const auto path = call_args->find("path");
    if (path == call_args->end() || !path->is_string()) return nullptr;
    return open_export_upload(app_.states.get<NativeState>(), config_.label,
                              path->get_ref<const std::string&>(),
                              args.at("total").get<std::size_t>());
}

namespace {

// The answer to one posted body: a short plain text.
void finish_body_request(WebKitURISchemeRequest* request, guint status, const char* reason,
                         std::string_view text) {
    GInputStream* stream = g_memory_input_stream_new_from_data(
        g_memdup2(text.data(), text.size()), static_cast<gssize>(text.size()), g_free);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
    webkit_uri_scheme_response_set_status(response, status, reason);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "text/plain; charset=utf-8");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

void WebWindow::receive_body(WebKitURISchemeRequest* request, std::string_view where) {
    auto finish = [&](guint status, const char* reason, std::string_view text) {
        finish_body_request(request, status, reason, text);
    };
    // Only this window's page posts here, to the address it was handed for an upload it
    // opened; anything else looks like any other missing file.
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!request_bodies_ || webkit_uri_scheme_request_get_web_view(request) != view_ ||
        method == nullptr || std::strcmp(method, "POST") != 0 || !page_is_local() ||
        !allowed_address(webkit_uri_scheme_request_get_uri(request)))
        return finish(404, "Not Found", "Not Found");
    // "<token>/<offset>": the offset in decimal digits, as the page bridge writes it.
    const std::size_t slash = where.find('/');
    const std::string_view token = where.substr(0, slash);
    const std::string_view digits =
        slash == std::string_view::npos ? std::string_view() : where.substr(slash + 1);
    std::size_t offset = 0;
    const auto [end, parsed] =
        std::from_chars(digits.data(), digits.data() + digits.size(), offset);
    if (digits.empty() || parsed != std::errc() || end != digits.data() + digits.size())
        return finish(404, "Not Found", "Not Found");
#if WEBKIT_CHECK_VERSION(2, 36, 0)
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    // A body written into a file is answered once it is written, back on the main loop.
    g_object_ref(request);
    auto written = [request] {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* held = static_cast<WebKitURISchemeRequest*>(data);
                finish_body_request(held, 200, "OK", "");
                g_object_unref(held);
                return G_SOURCE_REMOVE;
            },
            request, nullptr);
    };
    const auto received = uploads_.receive_body(
        token, offset,
        [body](std::uint8_t* into, std::size_t size) -> std::optional<std::size_t> {
            if (!body) return 0;  // an empty body
            gsize got = 0;
            GError* error = nullptr;
            const bool read = g_input_stream_read_all(body, into, size, &got, nullptr, &error);
            if (error) g_error_free(error);
            if (!read) return std::nullopt;
            return got;
        },
        written);
    if (received != ByteUploads::Body::Writing) g_object_unref(request);
    if (body) g_object_unref(body);
    if (received == ByteUploads::Body::Writing) return;
    if (received == ByteUploads::Body::Received) return finish(200, "OK", "");
    if (received == ByteUploads::Body::Refused)
        return finish(400, "Bad Request", kBytesNotAsAnnounced);
#endif
    finish(404, "Not Found", "Not Found");
}

void WebWindow::handle_window_request(const Json& args) {
    const std::string action = args.is_object() ? args.value("action", "") : "";
    GtkWindow* window = GTK_WINDOW(window_);
    if (action == "begin-move") {
        // The window manager moves the window with the pointer from where it is now; the press
        // itself went to the web view, so its position is read from the pointer.
        gint x = 0;
        gint y = 0;
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
        if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
            gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
        ++window_requests_.moves;
    } else if (action == "toggle-maximize") {
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
        ++window_requests_.maximize_toggles;
    }
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self_ptr) {
    auto* self = static_cast<WebWindow*>(self_ptr);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        if (!self->allowed_address(webkit_uri_request_get_uri(request))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // the application has exactly one window
}

// A print request keeps the platform's own print dialog, which prints the frame that asked
// (the pad prints its print page from a frame of its own). Under automation WebKit does not
// send the page's requests here (pelmiran_print stands in for them); should one come anyway,
// no dialog may block the test run: it is counted and answered as handled.
gboolean WebWindow::on_print(WebKitWebView*, WebKitPrintOperation*, gpointer self) {
#if PELMIRAN_TEST_TOOLING
    auto* window = static_cast<WebWindow*>(self);
    if (!window->options_.automation) return FALSE;
    ++window->window_requests_.prints;
    return TRUE;
#else
    (void)self;
    return FALSE;
#endif
}

#if PELMIRAN_TEST_TOOLING
gboolean WebWindow::on_automation_print(WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer self) {
    auto& asked = static_cast<WebWindow*>(self)->window_requests_;
    ++asked.prints;
    char* raw = jsc_value_to_string(value);
    auto parsed = parse_json(raw ? raw : "");
    g_free(raw);
    const Json none = Json::object();
    const Json& frame = parsed.ok() && parsed->is_object() ? parsed.value() : none;
    auto subframe = frame.find("subframe");
    auto title = frame.find("title");
    asked.last_print_subframe =
        subframe != frame.end() && subframe->is_boolean() && subframe->get<bool>();
    asked.last_print_title =
        title != frame.end() && title->is_string() ? title->get<std::string>() : "";
    JSCValue* done = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, done);
    g_object_unref(done);
    return TRUE;
}

void WebWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self_ptr) {
    auto* self = static_cast<WebWindow*>(self_ptr);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->context_.product_name.c_str());
    webkit_application_info_set_version(info, self->context_.semver.major,
                                        self->context_.semver.minor, self->context_.semver.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

WebKitWebView* WebWindow::on_automation_create_web_view(WebKitAutomationSession*,
                                                        gpointer self_ptr) {
    return static_cast<WebWindow*>(self_ptr)->view_;
}
#endif

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<WebWindow*>(self_ptr);
    // A page that goes away leaves its unfinished uploads behind.
    if (event == WEBKIT_LOAD_STARTED) self->uploads_.clear();
    if (event != WEBKIT_LOAD_FINISHED || !self->on_first_load_) return;
    auto callback = std::move(self->on_first_load_);
    self->on_first_load_ = nullptr;
    callback();
}

void WebWindow::on_view_close(WebKitWebView*, gpointer self_ptr) {
    gtk_widget_destroy(static_cast<WebWindow*>(self_ptr)->window_);
}

// The view keeps the last frame of a web process that died and looks alive; only this signal
// tells. The page is loaded again, once, and comes back where it was with its checkpoint.
void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self_ptr) {
    auto* self = static_cast<WebWindow*>(self_ptr);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    log_warn(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                 ? "The display process exceeded its memory limit and was stopped"
                 : "The display process stopped unexpectedly");
    // Replies to the dead page's calls can never arrive: they are released, not kept for ever.
    for (auto* reply : self->unanswered_) webkit_script_message_reply_unref(reply);
    self->unanswered_.clear();
    if (self->display_dialog_ != nullptr) return;  // the lawyer is being asked already
    const auto now = std::chrono::steady_clock::now();
    if (self->last_display_stop_ && now - *self->last_display_stop_ < std::chrono::minutes(1))
        return self->ask_after_second_stop();
    self->last_display_stop_ = now;
    self->restart_display();
}

void WebWindow::restart_display() {
    log_info("Restarting the display");
    webkit_web_view_load_uri(view_, page_address(true).c_str());
}

void WebWindow::ask_after_second_stop() {
    log_warn("The display stopped twice within a minute; asking whether to restart it");
    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_WINDOW(window_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
        std::string(kDisplayStoppedAgainTitle).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             std::string(kDisplayStoppedAgainText).c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Quit", GTK_RESPONSE_CLOSE, "Restart",
                           GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_title(GTK_WINDOW(dialog), "Pelmiran");
    g_signal_connect(dialog, "response", G_CALLBACK(on_display_dialog_response), this);
    display_dialog_ = dialog;
    ++display_dialogs_;
    gtk_widget_show_all(dialog);
    if (!options_.automation || display_answer_.empty()) return;
    // Test tooling only: the answer given in advance, after the dialog has been on screen
    // long enough for a screenshot of it.
    g_timeout_add_seconds(
        3,
        [](gpointer self_ptr) -> gboolean {
            auto* self = static_cast<WebWindow*>(self_ptr);
            if (self->display_dialog_ == nullptr) return G_SOURCE_REMOVE;
            const gint response =
                self->display_answer_ == "quit" ? GTK_RESPONSE_CLOSE : GTK_RESPONSE_ACCEPT;
            self->display_answer_.clear();
            gtk_dialog_response(GTK_DIALOG(self->display_dialog_), response);
            return G_SOURCE_REMOVE;
        },
        this);
}

void WebWindow::on_display_dialog_response(GtkDialog* dialog, gint response, gpointer self_ptr) {
    auto* self = static_cast<WebWindow*>(self_ptr);
    self->display_dialog_ = nullptr;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response != GTK_RESPONSE_CLOSE) {
        // Restart, or the dialog closed without an answer (the harmless choice). A fresh minute
        // starts: the next stop reloads again before the lawyer is asked.
        self->last_display_stop_ = std::chrono::steady_clock::now();
        return self->restart_display();
    }
    // Quit: the window goes, and the application with it.
    log_info("The lawyer chose to quit after the display stopped twice");
    gtk_widget_destroy(self->window_);
}

}  // namespace pelmiran::host
