#pragma once
// What a serving function sees of the command framework: the context it is called with, the
// answer it gives, and the framework's own refusal texts. It sits below commands/, so the work
// of any layer up to the application services can serve its commands beside itself; the table
// of commands (commands/command_table.h) and the argument reader (commands/command_args.h)
// build on it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_services.h"
#include "json/json.h"
#include "native_state.h"
#include "repositories/wire/wire_value.h"

namespace pelmiran {

struct CommandAnswer {
    bool ok = true;
    Json value;  // the success value, or the failure value exactly as the page receives it
    // A success record whose members must reach the page in their written order; when set it
    // is the answer and `value` is unused.
    std::optional<OrderedJson> record;
    // A success value already written as compact JSON text (a large query answer, written
    // row by row); when set it is the answer, spliced in unchanged.
    std::optional<std::string> text;

    static CommandAnswer success(Json v) {
        return {true, std::move(v), std::nullopt, std::nullopt};
    }
    static CommandAnswer success_record(OrderedJson v) {
        return {true, Json(), std::move(v), std::nullopt};
    }
    static CommandAnswer success_text(std::string v) {
        return {true, Json(), std::nullopt, std::move(v)};
    }
    static CommandAnswer failure(Json v) {
        return {false, std::move(v), std::nullopt, std::nullopt};
    }
};

// The answer as the page receives it: {"ok": value} or {"error": value}.
std::string answer_envelope_text(const CommandAnswer& answer);

struct CommandRow;

// What a serving function receives: its arguments (read and type-checked, in the row's
// order; absent optional members are null), the calling window and the marked states.
struct CommandContext {
    const CommandRow& row;
    std::vector<Json> args;
    std::string window_label;
    NativeApplication* application = nullptr;
    NativeState* state = nullptr;
    AppServices& app;
    // The argument of type Envelope, when the row has one (its slot in `args` is null).
    wire::WireValue envelope;

    const Json& arg(std::string_view key) const;
    // The argument of a Text column; the framework has checked its type before the call.
    const std::string& text_arg(std::string_view key) const {
        return arg(key).get_ref<const std::string&>();
    }
};

// The framework's failure texts. They reach the page unchanged as plain strings.
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reader_message);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string command_not_found_text(std::string_view command);

// Path arguments are named "path" or end in "Path" (workspacePath, backupPath, recoveryPath,
// destinationPath, ...). A text argument of that kind holding a NUL byte is refused with
// kPathHoldsNul (fs_util/posix_file.h) before the command sees it.
bool is_path_argument(std::string_view key);

}  // namespace pelmiran
