/*
 * Serves the run-outbox commands by passing their arguments to the outbox service and shaping what
 * it answers. The three writes share one template that reads the input, checks its identifiers,
 * runs the operation and answers a write result. The two recovery commands share a helper in which
 * finding no run is a success. The others call the service directly, and service errors leave in
 * the same native error form throughout.
 */
#include "commands/run_outbox.h"

#include "run_outbox/commands.h"

namespace pelmiran {
namespace {

using run_outbox::OutboxAnswer;

// The service already supplies a full NativeError, so it is written out as it is, without being
// wrapped in a general command failure.
CommandAnswer failure(const NativeError& error) {
    return CommandAnswer::failure(native_error_json(error));
}

// Reads `input` with its strict reader; a refusal is the framework's invalid-args text.
template <class Input, class Reader, class Run>
CommandAnswer serve_write(CommandContext& ctx, std::string_view command, Reader read, Run run) {
    // The reader's result carries both refusals: a failed identifier check overwrites it with an
    // error. The operation therefore runs only on input that passed both steps.
    auto input = read(ctx.arg("input"));
    // The run's ids are stored and answered back: each follows the identifier rule.
    if (input.ok())
        if (Status ids = check_identifier_members(input.value()); !ids.ok())
            input = Err(ids.error());
    if (!input.ok())
        return CommandAnswer::failure(invalid_args_text(command, "input", input.error()));
    // input stays owned by this function, and run receives a reference to it that is valid only
    // for this call.
    OutboxAnswer<run_outbox::OutboxWriteResult> answer = run(
        *ctx.state, ctx.app.keys, ctx.window_label, ctx.text_arg("workspacePath"), input.value());
    if (!answer.ok()) return failure(answer.error());
    return CommandAnswer::success_record(run_outbox::outbox_write_result_json(answer.value()));
}

// A recovered run as its generic JSON value, or null when there is nothing to resume.
CommandAnswer recovered(const OutboxAnswer<std::optional<run_outbox::RecoveredRunTask>>& answer) {
    if (!answer.ok()) return failure(answer.error());
    // Two layers are unwrapped in order: first the error, then the optional. Dereferencing the
    // optional below is valid only after both tests.
    if (!answer.value()) return CommandAnswer::success(Json(nullptr));
    return CommandAnswer::success(run_outbox::recovered_run_task_json(*answer.value()));
}

}  // namespace

CommandAnswer serve_create_run_outbox(CommandContext& ctx) {
    // The reader and the operation must belong to the same input type, as the reader's value is
    // passed straight to the operation. The lambda takes references, so it forwards the arguments
    // without copying them.
    return serve_write<run_outbox::CreateRunOutbox>(
        ctx, "create_run_outbox", run_outbox::read_create_run_outbox,
        [](auto&... a) { return run_outbox::create_run_outbox(a...); });
}

CommandAnswer serve_update_run_outbox(CommandContext& ctx) {
    return serve_write<run_outbox::UpdateRunOutbox>(
        ctx, "update_run_outbox", run_outbox::read_update_run_outbox,
        [](auto&... a) { return run_outbox::update_run_outbox(a...); });
}

CommandAnswer serve_transition_run_outbox(CommandContext& ctx) {
    return serve_write<run_outbox::TransitionRunOutbox>(
        ctx, "transition_run_outbox", run_outbox::read_transition_run_outbox,
        [](auto&... a) { return run_outbox::transition_run_outbox(a...); });
}

CommandAnswer serve_get_run_outbox(CommandContext& ctx) {
    auto answer = run_outbox::get_run_outbox(
        *ctx.state, ctx.app.keys, ctx.window_label, ctx.text_arg("workspacePath"),
        ctx.text_arg("desktopRequestId"), ctx.text_arg("matterId"));
    if (!answer.ok()) return failure(answer.error());
    return CommandAnswer::success_record(run_outbox::run_outbox_record_json(answer.value()));
}

CommandAnswer serve_list_run_outbox_events(CommandContext& ctx) {
    auto answer = run_outbox::list_run_outbox_events(
        *ctx.state, ctx.app.keys, ctx.window_label, ctx.text_arg("workspacePath"),
        ctx.text_arg("desktopRequestId"), ctx.text_arg("matterId"));
    if (!answer.ok()) return failure(answer.error());
    return CommandAnswer::success(std::move(answer.value()));
}

CommandAnswer serve_verify_run_outbox_chain(CommandContext& ctx) {
    auto answer = run_outbox::verify_run_outbox_chain(
        *ctx.state, ctx.app.keys, ctx.window_label, ctx.text_arg("workspacePath"),
        ctx.text_arg("desktopRequestId"), ctx.text_arg("matterId"));
    if (!answer.ok()) return failure(answer.error());
    // Whatever value the verification yields is answered as a success; only an error from the
    // service is a failure.
    return CommandAnswer::success(Json(answer.value()));
}

CommandAnswer serve_purge_run_outbox_private(CommandContext& ctx) {
    auto answer = run_outbox::purge_run_outbox_private(
        *ctx.state, ctx.app.keys, ctx.window_label, ctx.text_arg("workspacePath"),
        ctx.text_arg("desktopRequestId"), ctx.text_arg("matterId"));
    if (!answer.ok()) return failure(answer.error());
    // A purge has nothing to return, so null stands for success.
    return CommandAnswer::success(Json(nullptr));
}

CommandAnswer serve_recover_runtime_task(CommandContext& ctx) {
    // The service's answer is a temporary bound to the helper's const reference; it lives until
    // the helper has built the command answer.
    return recovered(run_outbox::recover_runtime_task(
        *ctx.state, ctx.app.keys, ctx.window_label, ctx.text_arg("workspacePath"),
        ctx.text_arg("matterId"), ctx.text_arg("taskType")));
}

CommandAnswer serve_recover_controlled_drafting_run(CommandContext& ctx) {
    // Unlike the recovery above, this one takes no task type from the caller.
    return recovered(run_outbox::recover_controlled_drafting_run(
        *ctx.state, ctx.app.keys, ctx.window_label, ctx.text_arg("workspacePath"),
        ctx.text_arg("matterId")));
}

}  // namespace pelmiran
