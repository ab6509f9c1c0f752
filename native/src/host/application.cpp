#include "host/application.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "app_context.h"
#include "app_log.h"
#include "app_services.h"
#include "app_start.h"
#include "fs_util/owner_only.h"
#include "fs_util/posix_file.h"
#include "host/deadline_reminders.h"
#include "host/desktop_integration.h"
#include "host/single_instance.h"
#include "host/tray.h"
#include "host/updater.h"
#include "host/web_window.h"
#include "invoke_key.h"
#include "json/json.h"
#include "launch_options.h"
#include "managed_states.h"
#include "native_services/login_autostart.h"
#include "native_services/native_picker_grants.h"
#include "native_state.h"
#include "router.h"
#include "sign_in_server.h"
#include "task_runtime.h"
#include "updater/update_manifest.h"
#include "window_state.h"

namespace pelmiran::embedded {
std::span<const EmbeddedFile> web_assets();
std::span<const EmbeddedFile> host_config();
}  // namespace pelmiran::embedded

namespace pelmiran::host {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

[[noreturn]] void stop(const std::string& message, int status = 1) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

// A framework plugin: its name and the configuration object it was given.
struct Plugin {
    std::string name;
    Json config;
};

struct Hooks {
    std::function<Status()> setup;
    std::function<void(WebWindow&, bool destroyed)> window_event;
};

// What the builder collects before the application is built.
struct Builder {
    std::string invoke_key;
    ManagedStates states;
    std::vector<Plugin> plugins;
    Hooks hooks;
};

struct ContextJob {
    std::optional<Result<AppContext>> result;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    job->result.emplace(build_generated_context(embedded::host_config(), embedded::web_assets()));
    return nullptr;
}

// The generated context is built once, on its own thread with an 8 MiB stack.
AppContext build_context_on_thread() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) stop("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.result || !job.result->ok())
        stop("the generated context failed during creation: " +
                 (job.result ? job.result->error() : std::string("no result")),
             101);
    return std::move(job.result->value());
}

// Runs once when the event loop is ready.
Status setup_application(const AppContext& context, EventSink& events, Tray& tray) {
    // The dialog grants are recorded by the dialog commands themselves, as each answer comes.
    // The tray: its menu and status-bar item. No tray host is not a failure.
    if (auto s = tray.create(); !s) return s;
    // The loopback sign-in server, on a plain thread of its own for the life of the process;
    // tokens it accepts reach the page as the "auth-session" event.
    // Its trusted web origin is the cloud origin of this build's settings, as the page's.
    SignInServerSettings sign_in;
    if (auto origin = context.setting("PELMIRAN_CLOUD_ORIGIN"); !origin.empty())
        sign_in.cloud_web_origin = origin;
    try {
        std::thread([&events, sign_in] {
            run_loopback_auth_server(sign_in, [&events](const TokenBody& tokens) {
                events.emit_event("auth-session", auth_session_payload(tokens));
            });
        }).detach();
    } catch (const std::system_error&) {
        stop("failed to spawn thread");
    }
    // Logging: standard output and a size-limited file in the application's log folder.
    auto folder = default_log_folder(context.identifier);
    if (!folder.ok()) return Err(folder.error());
    return init_app_logging(folder.value(), context.product_name);
}

void handle_window_event(ManagedStates& states, WebWindow& window, bool destroyed) {
    if (!destroyed) return;
    // Failures are logged by the clean-up itself, one warning for each step that failed.
    (void)revoke_destroyed_window_state(states.get<NativeState>(), window.label());
}

}  // namespace

int run_application(int argc, char** argv) {
    // Before any thread or file: what the application writes is its owner's alone.
    make_new_files_owner_only();
    HostOptions options;
    bool start_in_tray = false;
    // GTK's own options come off the line first (without opening a display); what is left is
    // ours and the links.
    if (!gtk_parse_args(&argc, &argv)) stop("error while running Pelmiran: bad GTK options", 2);
    {
        const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
        const std::string program = slash ? slash + 1 : (argc > 0 ? argv[0] : "pelmiran");
        auto launch = parse_launch_options(std::vector<std::string>(argv + 1, argv + argc), program,
                                           test_hook_build());
        if (!launch.ok()) stop(launch.error(), 2);
        options.automation = launch->automation;
        start_in_tray = launch->background;
#if PELMIRAN_TEST_TOOLING
        // Read once, now: the page receives this value for the life of the process.
        if (launch->runtime_settings_file) {
            auto settings = read_runtime_settings(*launch->runtime_settings_file);
            if (!settings.ok()) stop(program + ": " + settings.error(), 2);
            options.runtime_settings = std::move(settings.value());
        }
        if (launch->trust_bundle_file) {
            auto read = read_small_file(*launch->trust_bundle_file, 1 << 20, LinkRule::Follow);
            if (!read.ok())
                stop(program + ": " +
                         small_file_failure_text(*read.failure,
                                                 "trust bundle " + *launch->trust_bundle_file),
                     2);
            use_trust_bundle_for_tests(std::move(read.bytes));
        }
#endif
    }
    // Read now: an installed update replaces the file this names.
    (void)running_executable_path();

    // 1. The authorization registry, shared by NativeState and WorkspaceAuthorizer.
    auto registry = std::make_shared<WorkspaceAuthorizationRegistry>();

    // 2. The builder, with this process's invoke key.
    Builder builder;
    auto key = make_invoke_key();
    if (!key.ok()) stop("error while running Pelmiran: unable to create the invoke key");
    builder.invoke_key = std::move(key.value());

    // 3. Managed states, in their fixed order.
    if (auto s = register_managed_states(builder.states, registry); !s) stop(s.error());

    // 4. Plugins, in their fixed order; each receives its own configuration entry later, once
    //    the context is built.
    for (const char* name : {"fs", "dialog", "clipboard-manager", "shell", "notification", "os",
                             "process", "deep-link", "http"})
        builder.plugins.push_back({name, Json::object()});

    // 5.-7. Hooks and the router.
    std::unique_ptr<AppContext> context;
    std::unique_ptr<WebWindow> main_window;
    PageEventSink events;
    std::unique_ptr<GtkTrayWindow> tray_window;
    std::unique_ptr<Tray> tray;
    builder.hooks.setup = [&] { return setup_application(*context, events, *tray); };
    builder.hooks.window_event = [&](WebWindow& w, bool destroyed) {
        handle_window_event(builder.states, w, destroyed);
    };
    // The router: every application command is delivered through deliver_command (see
    // WebWindow), which looks the name up in the command table.

    // 8. The generated context.
    context = std::make_unique<AppContext>(build_context_on_thread());
    const char* plugin_keys[][2] = {{"deep-link", "deepLink"}, {"shell", "shell"}};
    for (auto& plugin : builder.plugins)
        for (auto& [name, key_name] : plugin_keys)
            if (plugin.name == name)
                plugin.config = context->plugins.value(key_name, Json::object());

    std::vector<std::string> schemes;
    if (auto deep = context->plugins.find("deepLink");
        deep != context->plugins.end() && deep->is_object())
        if (auto list = deep->find("schemes"); list != deep->end() && list->is_array())
            for (const auto& s : *list)
                if (s.is_string()) schemes.push_back(s.get<std::string>());
    // The deep links this process was started with: handed to a running instance, or, in the
    // first instance, sent to the page once it has loaded (a hand-off link that launches the
    // workstation must not lose its sign-in).
    const std::vector<std::string> launch_links =
        deep_link_arguments(std::vector<std::string>(argv + 1, argv + argc), schemes);

    // The program name is the application id before GTK starts, as the desktop knows it.
    adopt_desktop_identity_before_gtk(context->identifier);

    // 9. Build the application, known to the desktop by its id, name and icon.
    if (!gtk_init_check(&argc, &argv))
        stop("error while running Pelmiran: failed to initialize GTK (no display?)");
    adopt_desktop_identity(context->identifier, context->product_name);
    // A later launch hands its deep links to the running instance and ends (once GTK has
    // started: GtkApplication needs it). Automation runs (end-to-end tests, several at once)
    // stay independent.
    std::unique_ptr<SingleInstance> instance;
    if (!options.automation) {
        instance = std::make_unique<SingleInstance>(
            context->identifier, schemes, [&](const std::vector<std::string>& urls) {
                if (tray_window) reveal_tray_window(*tray_window);
                if (!urls.empty()) {
                    Json payload = Json::array();
                    for (const auto& url : urls) payload.push_back(url);
                    events.emit_event("deep-link://new-url", payload);
                }
            });
        if (instance->forward_to_running(launch_links)) {
            std::fflush(stdout);
            std::_Exit(0);
        }
    }
    follow_desktop_color_scheme();

    TaskRuntime runtime;
    AppServices app{builder.states, runtime, events, *default_protected_key_store()};
    for (const auto& config : context->windows) {
        if (config.label != "main") continue;
        main_window =
            std::make_unique<WebWindow>(*context, config, app, builder.invoke_key, options);
    }
    if (!main_window) stop("error while running Pelmiran: no main window configured");
    events.attach(main_window.get());
    if (!launch_links.empty()) {
        main_window->set_on_first_load([&events, launch_links] {
            Json payload = Json::array();
            for (const auto& url : launch_links) payload.push_back(url);
            events.emit_event("deep-link://new-url", payload);
        });
    }
    // The updater, with the manifest address and public key of this build.
    UpdaterSettings updater_settings;
    if (auto cfg = context->plugins.find("updater"); cfg != context->plugins.end()) {
        if (auto list = cfg->find("endpoints");
            list != cfg->end() && list->is_array() && !list->empty() && (*list)[0].is_string())
            updater_settings.manifest_url = (*list)[0].get<std::string>();
        updater_settings.public_key_base64 = cfg->value("pubkey", "");
    }
    if (auto running = updater::parse_version(context->version))
        updater_settings.running = *running;
    updater_settings.executable = running_executable_path();
    updater_settings.cache_folder = default_update_cache_folder(context->identifier);
    updater_settings.allow_loopback_http = test_hook_build();
    HostUpdater host_updater(std::move(updater_settings), events);
    main_window->plugins().set_updater(&host_updater);
    tray_window = std::make_unique<GtkTrayWindow>(main_window->widget());
    tray = std::make_unique<Tray>(
        *tray_window, [] { end_process(0); }, context->identifier, context->product_name,
        local_icon_folder().string());
    // The login autostart entry runs this executable, in the tray.
    set_autostart_identity({context->identifier, context->product_name, running_executable_path()});
    std::optional<std::chrono::system_clock::time_point> reminder_clock;
#if PELMIRAN_TEST_TOOLING
    if (options.runtime_settings.is_object())
        if (auto it = options.runtime_settings.find("DEADLINE_REMINDER_CLOCK");
            it != options.runtime_settings.end() && it->is_string()) {
            reminder_clock = parse_reminder_clock(it->get<std::string>());
            if (!reminder_clock)
                stop("runtime settings: DEADLINE_REMINDER_CLOCK is not a moment", 2);
        }
#endif
    DeadlineReminderHost reminders(
        builder.states.get<NativeState>(), app,
        [&] {
            if (tray_window) reveal_tray_window(*tray_window);
        },
        reminder_clock);
    // Closing the window only hides it; the tray brings it back.
    g_signal_connect(main_window->widget(), "delete-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                         gtk_widget_hide(widget);
                         return TRUE;
                     }),
                     nullptr);
#if PELMIRAN_TEST_TOOLING
    if (options.automation) {
        // Test tooling only: drives the window and the tray as a person would.
        main_window->set_test_hook([&](const Json& request) -> Json {
            std::string action = request.value("action", "");
            GtkWidget* w = main_window->widget();
            if (action == "close") gtk_window_close(GTK_WINDOW(w));
            if (action == "tray-menu") tray->menu_event(request.value("id", ""));
            if (action == "tray-click") tray->icon_event({});
            if (action == "dialog-answer")
                main_window->plugins().pre_answer_dialog(request.value("answer", Json()));
            if (action == "window-requests") {
                const auto& asked = main_window->window_requests();
                return Json{{"moves", asked.moves}, {"maximizeToggles", asked.maximize_toggles}};
            }
            if (action == "print-requests") {
                const auto& asked = main_window->window_requests();
                Json answer{{"count", asked.prints}, {"last", nullptr}};
                if (asked.prints > 0)
                    answer["last"] = Json{{"subframe", asked.last_print_subframe},
                                          {"title", asked.last_print_title}};
                return answer;
            }
            if (action == "last-dialog") return main_window->plugins().last_dialog();
            if (action == "display-dialog-answer")
                main_window->pre_answer_display_dialog(request.value("answer", "restart"));
            if (action == "display-dialogs") return main_window->display_dialogs();
            if (action == "note")
                log_info("Test note: " + json_text(request.value("note", Json())));
            if (action == "byte-requests")
                main_window->set_request_bodies(request.value("on", true));
            if (action == "picker-grants") {
                auto& grants = builder.states.get<NativeState>().grants;
                std::lock_guard lock(grants.mutex);
                Json list = Json::array();
                if (auto it = grants.grants.find(std::string(kNativePickerOwner));
                    it != grants.grants.end())
                    for (const auto& grant : it->second)
                        list.push_back(
                            {grant.path, grant.dialog == PickerDialog::Save ? "save" : "open"});
                return list;
            }
            return Json{{"visible", gtk_widget_get_visible(w) != 0}};
        });
    }
#endif
    struct DestroyData {
        Builder* builder;
        WebWindow* window;
    };
    g_signal_connect_data(
        main_window->widget(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto* d = static_cast<DestroyData*>(data);
            d->builder->hooks.window_event(*d->window, true);
            gtk_main_quit();
        }),
        new DestroyData{&builder, main_window.get()},
        [](gpointer data, GClosure*) { delete static_cast<DestroyData*>(data); }, GConnectFlags(0));
    // Started with the session, the application waits in the tray until it is called.
    if (!start_in_tray) main_window->show();
    // Under automation the reminders run only on a clock the test sets, so a test that is
    // about something else never receives them.
    if (!options.automation || reminder_clock) reminders.start();

    // 10. The event loop; the setup hook runs once when it is ready.
    struct SetupData {
        Builder* builder;
    };
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* b = static_cast<SetupData*>(data)->builder;
            if (auto s = b->hooks.setup(); !s)
                stop("Failed to setup app: error encountered during setup hook: " + s.error());
            return G_SOURCE_REMOVE;
        },
        new SetupData{&builder}, [](gpointer data) { delete static_cast<SetupData*>(data); });
    gtk_main();

    // The process ends here, also while commands are still running.
    events.attach(nullptr);
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace pelmiran::host
