/*
 * Serves the two commands for a run's local context. Both decode their argument, check the
 * identifiers in it, and only then call the run-context service with the window's workspace.
 * Refusals from the first two steps are invalid-args texts; errors from the service become native
 * error objects.
 */
#include "commands/run_context.h"

#include <string>

#include "native_error.h"
#include "run_context/assembler.h"
#include "run_context/context_request.h"
#include "run_context/input_revisions.h"

namespace pelmiran {

namespace {

CommandAnswer failed(const std::string& message) {
    return CommandAnswer::failure(native_error_json(native_command_failed(message)));
}

}  // namespace

CommandAnswer serve_resolve_local_input_revisions(CommandContext& ctx) {
    // A malformed list is the framework's refusal, before the workspace is touched.
    auto revisions = run_context::decode_input_revisions(ctx.arg("revisions"));
    // Identifiers are checked only on a decoded list. A bad one replaces the list with an error,
    // so the single test below answers both kinds of refusal.
    if (revisions.ok())
        if (Status ids = check_identifier_members(revisions.value()); !ids.ok())
            revisions = Err(ids.error());
    if (!revisions.ok())
        return CommandAnswer::failure(
            invalid_args_text(run_context::kResolveCommand, "revisions", revisions.error()));
    auto resolved = run_context::resolve_local_input_revisions(
        *ctx.state, ctx.app.keys, ctx.window_label, ctx.text_arg("workspacePath"),
        ctx.text_arg("matterId"), std::move(revisions.value()));
    if (!resolved.ok()) return failed(resolved.error());
    // Records keep the order of the resolved list; an empty list answers an empty array, not null.
    OrderedJson out = OrderedJson::array();
    for (const auto& entry : resolved.value())
        out.push_back(run_context::input_revision_record(entry));
    return CommandAnswer::success_record(std::move(out));
}

CommandAnswer serve_assemble_local_context(CommandContext& ctx) {
    auto request = run_context::decode_context_request(ctx.arg("request"));
    // The run and request ids come back in the manifest and the selections' ids name its
    // items, so each follows the identifier rule.
    if (request.ok())
        if (Status ids = check_identifier_members(request.value()); !ids.ok())
            request = Err(ids.error());
    if (!request.ok())
        return CommandAnswer::failure(
            invalid_args_text(run_context::kAssembleCommand, "request", request.error()));
    auto context = run_context::assemble_local_context(
        *ctx.state, ctx.app.keys, ctx.window_label, ctx.text_arg("workspacePath"), request.value());
    // By now the request was well formed, so this is a failed command, not an invalid argument.
    if (!context.ok()) return failed(context.error());
    return CommandAnswer::success(std::move(context.value()));
}

}  // namespace pelmiran
