#pragma once
// Routes one call from the page to its command. The router holds no state and does no work of
// its own: it starts the command as a task on the runtime and returns at once; the task answers
// through the call's reply channel exactly once.
#include <functional>
#include <optional>
#include <string>

#include "app_services.h"
#include "commands/command_table.h"

namespace pelmiran {

struct CommandCall {
    std::string name;
    Json args = Json::object();
    bool bytes_payload = false;  // the call carried raw bytes instead of a JSON object
    // The text of args.envelope, taken out of the message by the call reader (`args` then
    // holds null there); read by the argument of type Envelope.
    std::optional<RawMember> envelope;
    std::string window_label = "main";
    // Byte arguments the host received as files (their slots in `args` hold empty binary
    // values).
    UploadFiles upload_files;
    // Called exactly once, from a runtime thread.
    std::function<void(CommandAnswer)> reply;
};

// True when the name is a command and its task was started; false (the call untouched and
// unanswered) when the name is not in the table.
bool route_command(AppServices& app, CommandCall& call);

// The framework's side: routes the call, or answers "Command … not found" itself.
void deliver_command(AppServices& app, CommandCall call);

// Runs one command in the calling thread: argument reading, states, body. Used by the routed
// task; exposed for tests that check a row without a runtime.
CommandAnswer run_command(AppServices& app, const CommandRow& row, CommandCall& call);

// answer_envelope_text's bytes from an answer that is no longer needed, for the places that
// send it on: a text answer becomes the envelope in its own buffer instead of being copied
// into a new one (a large answer is megabytes).
std::string answer_envelope_text(CommandAnswer&& answer);

}  // namespace pelmiran
