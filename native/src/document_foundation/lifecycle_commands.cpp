#include "document_foundation/lifecycle_commands.h"

#include <string>

#include "document_foundation/command_support.h"
#include "document_foundation/inputs.h"
#include "document_foundation/operations/consistency.h"
#include "document_foundation/operations/review_queue.h"
#include "document_foundation/operations/tombstone.h"
#include "document_foundation/operations/version_export.h"
#include "native_error.h"
#include "native_services/native_picker_grants.h"
#include "workspace/approval.h"

namespace pelmiran::document_foundation {

CommandAnswer serve_list_document_reviews(CommandContext& ctx) {
    auto input =
        read_document_input<ReviewQueryInput>(kListDocumentReviewsCommand, ctx.arg("input"));
    if (!input.ok()) return CommandAnswer::failure(input.error());
    auto locked = lock_document_connection(ctx, input->workspace_path);
    if (!locked.ok()) return command_failed(locked.error());
    auto list = list_matter_reviews(locked->db(), input->matter_id);
    if (!list.ok()) return command_failed(list.error());
    return CommandAnswer::success_record(std::move(list).value());
}

CommandAnswer serve_resolve_document_review(CommandContext& ctx) {
    auto input =
        read_document_input<ReviewDecisionInput>(kResolveDocumentReviewCommand, ctx.arg("input"));
    if (!input.ok()) return CommandAnswer::failure(input.error());
    // Before anything else: a word that is no decision never opens the workspace.
    if (!is_review_decision(input->status))
        return command_failed("Document review status must be resolved or dismissed");
    auto locked = lock_document_connection(ctx, input->workspace_path);
    if (!locked.ok()) return command_failed(locked.error());
    auto revision = decide_review(
        *locked->handle, {std::move(input->matter_id), std::move(input->document_version_id),
                          std::move(input->status), input->expected_revision});
    if (!revision.ok()) return CommandAnswer::failure(native_error_json(revision.take_error()));
    return CommandAnswer::success(Json(revision.value()));
}

CommandAnswer serve_tombstone_document_version(CommandContext& ctx) {
    auto input =
        read_document_input<DeleteInput>(kTombstoneDocumentVersionCommand, ctx.arg("input"));
    if (!input.ok()) return CommandAnswer::failure(input.error());
    auto workspace = require_approved_workspace(*ctx.state->authorizations, ctx.window_label,
                                                input->workspace_path);
    if (!workspace.ok()) return command_failed(workspace.error());
    // Held to the answer, file moves included: no other command of this workspace connection
    // sees the bytes in the trash before the rows say so.
    auto locked = lock_document_connection(ctx, input->workspace_path);
    if (!locked.ok()) return command_failed(locked.error());
    auto revision = tombstone_version(*locked->handle, workspace.value(),
                                      input->document_version_id, input->expected_revision);
    if (!revision.ok()) return CommandAnswer::failure(native_error_json(revision.take_error()));
    return CommandAnswer::success(Json(revision.value()));
}

CommandAnswer serve_validate_document_consistency(CommandContext& ctx) {
    const std::string path = ctx.arg("workspacePath").get<std::string>();
    auto workspace = require_approved_workspace(*ctx.state->authorizations, ctx.window_label, path);
    if (!workspace.ok()) return command_failed(workspace.error());
    // Held through the hashing of every live custody file: no import or tombstone of this
    // connection changes the store half-way through the check.
    auto locked = lock_document_connection(ctx, path);
    if (!locked.ok()) return command_failed(locked.error());
    auto report = check_document_consistency(locked->db(), workspace.value());
    if (!report.ok()) return command_failed(report.error());
    return CommandAnswer::success_record(consistency_report_json(report.value()));
}

CommandAnswer serve_export_document_version(CommandContext& ctx) {
    auto input =
        read_document_input<VersionPathInput>(kExportDocumentVersionCommand, ctx.arg("input"));
    if (!input.ok()) return CommandAnswer::failure(input.error());
    auto workspace = require_approved_workspace(*ctx.state->authorizations, ctx.window_label,
                                                input->workspace_path);
    if (!workspace.ok()) return command_failed(workspace.error());
    // Before the claim, so a call without a destination uses up no grant.
    if (!input->destination_path) return command_failed("Export requires a destination path");
    // Only a path the save dialog granted: an open grant was given to read a file, never to
    // overwrite it.
    auto destination = claim_native_picker_path(ctx.state->grants, ctx.window_label,
                                                *input->destination_path, PickerDialog::Save);
    if (!destination.ok()) return command_failed(destination.error());
    auto locked = lock_document_connection(ctx, input->workspace_path);
    if (!locked.ok()) return command_failed(locked.error());
    auto exported = export_version(locked->db(), workspace.value(), input->document_version_id,
                                   destination.value());
    if (!exported.ok()) return command_failed(exported.error());
    return CommandAnswer::success_record(exported_version_json(exported.value()));
}

}  // namespace pelmiran::document_foundation
