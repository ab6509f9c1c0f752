#pragma once
// The one table of the application's named commands: name, argument keys, managed states,
// where the command runs and the function that serves it. Routing, argument reading, the
// headless runner and the tests that walk every command all read this table.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_services.h"
#include "commands/command_args.h"
#include "json/json.h"
#include "native_state.h"

namespace pelmiran {

// Managed states a command receives.
enum StateMask : unsigned {
    kNoState = 0,
    kApplication = 1,  // NativeApplication, the argument named "application"
    kNativeState = 2,  // NativeState, the argument named "state"
};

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
};

using ServeFn = CommandAnswer (*)(CommandContext&);

struct CommandRow {
    std::string_view name;
    std::vector<ArgSpec> args;
    unsigned states = kNoState;
    bool pool = false;  // main work runs on the blocking pool
    ServeFn serve = nullptr;
};

std::span<const CommandRow> command_table();
const CommandRow* find_command(std::string_view name);

}  // namespace pelmiran
