// Headless command runner for integration tests: builds the same managed states and routes
// through the same router and command table as the application, without a window.
//
// Standard input: JSON Lines, each {"command": name, "args": {...}, "window": label}, or a
// harness line {"grant": path, "dialog": "open"|"save"} (a path the user picked in a native
// dialog) or {"destroyWindow": label} (the window-destroyed clean-up). Standard output: one
// line per input, {"ok": value} or {"error": value}, plus {"event": name, "payload": value}
// lines for events the commands send to the page.
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "app_log.h"
#include "app_services.h"
#include "app_start.h"
#include "json/json.h"
#include "managed_states.h"
#include "router.h"
#include "secure_storage/key_vault.h"
#include "task_runtime.h"
#include "window_state.h"

namespace {

using namespace pelmiran;

std::mutex g_out;

void write_line(const Json& line) {
    std::lock_guard lock(g_out);
    std::string text = json_text(line);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class PrintingEventSink final : public EventSink {
  public:
    void emit_event(std::string_view name, const Json& payload) override {
        write_line({{"event", std::string(name)}, {"payload", payload}});
    }
};

Json answer_line(bool ok, Json value) {
    Json line = Json::object();
    line[ok ? "ok" : "error"] = std::move(value);
    return line;
}

Json run_line(AppServices& app, const Json& input) {
    if (!input.is_object()) return answer_line(false, "input line must be a JSON object");
    auto& state = app.states.get<NativeState>();
    if (auto grant = input.find("grant"); grant != input.end()) {
        std::string dialog = input.value("dialog", "");
        if (!grant->is_string() || (dialog != "open" && dialog != "save"))
            return answer_line(false, "grant needs a path and dialog \"open\" or \"save\"");
        auto s = record_native_picker_grant(state.grants, grant->get<std::string>());
        return s ? answer_line(true, nullptr) : answer_line(false, s.error());
    }
    if (auto label = input.find("destroyWindow"); label != input.end()) {
        if (!label->is_string()) return answer_line(false, "destroyWindow needs a window label");
        auto s = revoke_destroyed_window_state(state, label->get<std::string>());
        return s ? answer_line(true, nullptr) : answer_line(false, s.error());
    }
    auto command = input.find("command");
    if (command == input.end() || !command->is_string())
        return answer_line(false, "input line needs a \"command\" text");

    CommandCall call;
    call.name = command->get<std::string>();
    call.args = input.value("args", Json::object());
    call.window_label = input.value("window", std::string("main"));
    auto answer = std::make_shared<std::promise<CommandAnswer>>();
    auto done = answer->get_future();
    call.reply = [answer](CommandAnswer a) { answer->set_value(std::move(a)); };
    deliver_command(app, std::move(call));
    CommandAnswer a = done.get();
    return answer_line(a.ok, std::move(a.value));
}

}  // namespace

int main(int argc, char** argv) {
    bool memory_keystore = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--memory-keystore") == 0) {
            memory_keystore = true;
        } else {
            std::fprintf(stderr, "usage: pelmiran-invoke [--memory-keystore] < calls.jsonl\n");
            return 2;
        }
    }
    // Tests only: workspace keys live in this process instead of the Secret Service.
    if (memory_keystore) set_default_protected_key_store(std::make_shared<MemoryKeyStore>());

    init_stderr_logging();
    ManagedStates states;
    if (auto s =
            register_managed_states(states, std::make_shared<WorkspaceAuthorizationRegistry>());
        !s) {
        std::fprintf(stderr, "%s\n", s.error().c_str());
        return 1;
    }
    TaskRuntime runtime;
    PrintingEventSink events;
    AppServices app{states, runtime, events};

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto input = parse_json(line);
        write_line(input.ok() ? run_line(app, input.value())
                              : answer_line(false, "input line is not JSON: " + input.error()));
    }
    return 0;
}
