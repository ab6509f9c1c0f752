#pragma once
// The main window: a GTK window holding one web view that shows the embedded front end from
// the application's own scheme and talks to the native side only through the page bridge.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app_context.h"
#include "app_services.h"
#include "byte_uploads.h"
#include "event_sink.h"
#include "host/plugins.h"

namespace pelmiran::host {

struct HostOptions {
    bool automation = false;
    // Test-hook builds only: the page's AI settings from --runtime-settings (an object of
    // texts), or null.
    Json runtime_settings = nullptr;
};

class WebWindow;

// Delivers native events to the page on the GTK main loop.
class PageEventSink final : public EventSink {
  public:
    void attach(WebWindow* window) { window_ = window; }
    void emit_event(std::string_view name, const Json& payload) override;

  private:
    WebWindow* window_ = nullptr;
};

class WebWindow {
  public:
    WebWindow(const AppContext& context, const WindowConfig& config, AppServices& app,
              std::string invoke_key, HostOptions options);
    ~WebWindow();

    GtkWidget* widget() const { return window_; }
    WebKitWebView* view() const { return view_; }
    const std::string& label() const { return config_.label; }

    void show();
    PluginCommands& plugins() { return *plugins_; }
    // Automation mode only: answers the page's "pelmiran_test" messages.
    void set_test_hook(std::function<Json(const Json&)> hook) { test_hook_ = std::move(hook); }
    // Runs on the main loop only.
    void deliver_event(const std::string& script);
    // Runs once, on the main loop, when the page has first finished loading.
    void set_on_first_load(std::function<void()> callback) { on_first_load_ = std::move(callback); }
    // How often the page's drag region asked to move the window or to toggle maximise.
    struct WindowRequests {
        int moves = 0;
        int maximize_toggles = 0;
        // Print requests of the page, counted instead of shown in automation mode, and the
        // frame of the last one (whether it was a subframe, and its document's title).
        int prints = 0;
        bool last_print_subframe = false;
        std::string last_print_title;
    };
    const WindowRequests& window_requests() const { return window_requests_; }
    // Automation mode only: the answer ("restart" or "quit") the next display-restart dialog
    // takes once it has been shown for a moment, and how many such dialogs have been shown.
    void pre_answer_display_dialog(std::string answer) { display_answer_ = std::move(answer); }
    int display_dialogs() const { return display_dialogs_; }
    // Automation mode only: off sends byte arguments as base64 slices in script messages, the
    // road of a WebKit that hands no request body to the scheme handler.
    void set_request_bodies(bool on);

  private:
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                      gpointer self);
    static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* session,
                                                        gpointer self);
    static void on_view_close(WebKitWebView* view, gpointer self);
    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer self);
    static void on_display_dialog_response(GtkDialog* dialog, gint response, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer self);
    static gboolean on_automation_print(WebKitUserContentManager* manager, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer self);

    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void receive_body(WebKitURISchemeRequest* request, std::string_view where);
    std::unique_ptr<UploadFile> open_upload_file(const Json& args);
    void handle_window_request(const Json& args);
    bool page_is_local() const;
    // The page's address, with the marker that tells it the display was restarted.
    std::string page_address(bool restarted) const;
    void restart_display();
    void ask_after_second_stop();
    bool allowed_address(const char* uri) const;

    const AppContext& context_;
    WindowConfig config_;
    AppServices& app_;
    std::string invoke_key_;
    HostOptions options_;
    WebKitWebContext* web_context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    // Calls that carried a missing or wrong key: held, never answered, so the caller's
    // promise never settles. Bounded so a misbehaving page cannot grow it without end.
    std::deque<WebKitScriptMessageReply*> unanswered_;
    std::function<Json(const Json&)> test_hook_;
    std::function<void()> on_first_load_;
    std::unique_ptr<PluginCommands> plugins_;
    WindowRequests window_requests_;
    // Byte arguments the page bridge sends ahead of their call; dropped when a page loads.
    ByteUploads uploads_;
    guint spell_checking_source_ = 0;
    bool request_bodies_;
    // When the web process last stopped on its own; a second stop within a minute asks the
    // lawyer instead of reloading again, so a page that kills its process cannot loop.
    std::optional<std::chrono::steady_clock::time_point> last_display_stop_;
    GtkWidget* display_dialog_ = nullptr;
    std::string display_answer_;
    int display_dialogs_ = 0;
};

}  // namespace pelmiran::host
