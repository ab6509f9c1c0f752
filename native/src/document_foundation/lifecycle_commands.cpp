#include "document_foundation/lifecycle_commands.h"

#include <string>

#include "document_foundation/command_support.h"
#include "document_foundation/inputs.h"
#include "document_foundation/operations/review_queue.h"
#include "native_error.h"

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

}  // namespace pelmiran::document_foundation
