// Headless command runner for integration tests: builds the same managed states and routes
// through the same router and command table as the application, without a window.
//
// Standard input: JSON Lines, each {"command": name, "args": {...}, "window": label}, or a
// harness line {"grant": path, "dialog": "open"|"save"} (a path the user picked in a native
// dialog) or {"destroyWindow": label} (the window-destroyed clean-up). Standard output: one
// line per input, {"ok": value} or {"error": value}, plus {"event": name, "payload": value}
// lines for events the commands send to the page.
//
// Test builds also take --trust-bundle FILE: the file's bytes, read once at start, stand in
// for the built-in trust bundle text for the whole process (still parsed at every
// verification, so a malformed file answers the verifier's bundle texts); and
// --manual-document-jobs: no command wakes the document worker, so extraction jobs move only
// when run_next_document_job is called (for the tests of the job commands themselves).
//
// The document worker goes on between lines: its events are printed as they come; at the end
// of input a job still running stops where it stands, as when the application closes.
#include <unistd.h>
#include <cstdio>

#include <cerrno>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app_log.h"
#include "app_services.h"
#include "app_start.h"
#include "commands/command_args.h"
#include "document_foundation/document_worker.h"
#include "fs_util/owner_only.h"
#include "fs_util/posix_file.h"
#include "json/byte_array_parse.h"
#include "json/json.h"
#include "managed_states.h"
#include "native_services/native_picker_grants.h"
#include "repositories/controlled_drafting/trust_bundle.h"
#include "router.h"
#include "secure_storage/key_vault.h"
#include "task_runtime.h"
#include "window_state.h"

namespace {

using namespace pelmiran;

std::mutex g_out;

void write_text_line(const std::string& text) {
    std::lock_guard lock(g_out);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void write_line(const Json& line) {
    write_text_line(json_text(line));
}

// Standard input, one line at a time, without ever holding a whole line: a call may carry a
// 100 MiB byte array, which the parser decodes as it reads.
class StdinLines {
  public:
    // A stream over the next line (its newline excluded), or nothing at the end of input.
    class Line : public std::streambuf {
      public:
        explicit Line(StdinLines& in) : in_(in) {}
        // Consumes what the parser left of the line.
        void drain() {
            while (underflow() != traits_type::eof()) setg(egptr(), egptr(), egptr());
        }
        bool blank() {
            for (int_type c; (c = sgetc()) != traits_type::eof(); sbumpc())
                if (c != ' ' && c != '\t' && c != '\r') return false;
            return true;
        }

      protected:
        int_type underflow() override {
            if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
            if (done_ || !in_.available()) return done_ = true, traits_type::eof();
            char* begin = in_.buf_.data() + in_.pos_;
            char* end = in_.buf_.data() + in_.end_;
            char* newline = static_cast<char*>(std::memchr(begin, '\n', end - begin));
            if (newline != nullptr) {
                done_ = true;
                end = newline;
                in_.pos_ = static_cast<std::size_t>(newline - in_.buf_.data()) + 1;
            } else {
                in_.pos_ = in_.end_;
            }
            setg(begin, begin, end);
            return begin == end ? traits_type::eof() : traits_type::to_int_type(*begin);
        }

      private:
        StdinLines& in_;
        bool done_ = false;
    };

    bool at_end() { return !available(); }

  private:
    bool available() {
        if (pos_ < end_) return true;
        ssize_t n;
        do n = ::read(0, buf_.data(), buf_.size());
        while (n < 0 && errno == EINTR);
        pos_ = 0;
        end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
        return end_ > 0;
    }

    std::vector<char> buf_ = std::vector<char>(1 << 20);
    std::size_t pos_ = 0, end_ = 0;
};

class PrintingEventSink final : public EventSink {
  public:
    void emit_event(std::string_view name, const Json& payload) override {
        write_line({{"event", std::string(name)}, {"payload", payload}});
    }
};

std::string answer_line(bool ok, Json value) {
    Json line = Json::object();
    line[ok ? "ok" : "error"] = std::move(value);
    return json_text(line);
}

// One output line for one input line.
std::string run_line(AppServices& app, Json& input, std::optional<RawMember>& envelope) {
    if (!input.is_object()) return answer_line(false, "input line must be a JSON object");
    auto& state = app.states.get<NativeState>();
    // Members are read only after their type is checked: a lookup of the wrong type would
    // throw and end the runner with every later line unanswered.
    if (auto grant = input.find("grant"); grant != input.end()) {
        const auto dialog_member = input.find("dialog");
        const std::string dialog = dialog_member != input.end() && dialog_member->is_string()
                                       ? dialog_member->get<std::string>()
                                       : std::string();
        if (!grant->is_string() || (dialog != "open" && dialog != "save"))
            return answer_line(false, "grant needs a path and dialog \"open\" or \"save\"");
        auto s =
            record_native_picker_grant(state.grants, grant->get<std::string>(),
                                       dialog == "save" ? PickerDialog::Save : PickerDialog::Open);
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

    std::string window = "main";
    if (auto member = input.find("window"); member != input.end()) {
        if (!member->is_string())
            return answer_line(false, "\"window\" must be a window label text");
        window = member->get<std::string>();
    }

    CommandCall call;
    call.name = command->get<std::string>();
    if (auto args = input.find("args"); args != input.end()) call.args = std::move(*args);
    call.envelope = std::move(envelope);
    call.window_label = std::move(window);
    auto answer = std::make_shared<std::promise<CommandAnswer>>();
    auto done = answer->get_future();
    call.reply = [answer](CommandAnswer a) { answer->set_value(std::move(a)); };
    deliver_command(app, std::move(call));
    return answer_envelope_text(done.get());
}

}  // namespace

#ifdef PELMIRAN_TEST_HOOKS
constexpr const char* kUsage =
    "usage: pelmiran-invoke [--memory-keystore] [--trust-bundle FILE] [--manual-document-jobs] "
    "< calls.jsonl\n";
#else
constexpr const char* kUsage = "usage: pelmiran-invoke [--memory-keystore] < calls.jsonl\n";
#endif

int main(int argc, char** argv) {
    // Before any thread or file: what the runner writes is its owner's alone, as in the app.
    pelmiran::make_new_files_owner_only();
    bool memory_keystore = false;
    const char* trust_bundle = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--memory-keystore") == 0) {
            memory_keystore = true;
#ifdef PELMIRAN_TEST_HOOKS
        } else if (std::strcmp(argv[i], "--trust-bundle") == 0 && i + 1 < argc && !trust_bundle) {
            trust_bundle = argv[++i];
        } else if (std::strcmp(argv[i], "--manual-document-jobs") == 0) {
            document_foundation::hold_document_workers_for_tests();
#endif
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
#ifdef PELMIRAN_TEST_HOOKS
    if (trust_bundle) {
        auto read = read_small_file(trust_bundle, 1 << 20, LinkRule::Follow);
        if (!read.ok()) {
            std::fprintf(stderr, "pelmiran-invoke: %s\n",
                         small_file_failure_text(*read.failure, "trust bundle file").c_str());
            return 2;
        }
        controlled_drafting::set_trust_bundle_text_for_tests(std::move(read.bytes));
    }
#endif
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
    AppServices app{states, runtime, events, *default_protected_key_store()};

    StdinLines in;
    while (!in.at_end()) {
        StdinLines::Line line(in);
        if (line.blank()) {
            line.drain();
            continue;
        }
        std::istream stream(&line);
        auto input = parse_call_message(stream, kCallMessagePaths);
        line.drain();
        if (!input.ok()) {
            write_text_line(answer_line(false, "input line is not JSON: " + input.error()));
            continue;
        }
        write_text_line(run_line(app, input->value, input->raw));
    }
    // A document still being read stops where it stands, as when the application closes, and
    // the workspace connections close with the states.
    document_foundation::close_document_workers();
    return 0;
}
