#include "document_foundation/query_commands.h"

#include <string>

#include "document_foundation/command_support.h"
#include "document_foundation/inputs.h"
#include "document_foundation/operations/exact_spans.h"
#include "document_foundation/operations/preview.h"
#include "document_foundation/operations/span_search.h"
#include "native_error.h"
#include "native_services/service_connection.h"
#include "secure_storage/key_vault.h"

namespace pelmiran::document_foundation {

namespace {

Result<LockedConnection> lock_connection(CommandContext& ctx, std::string_view workspace_path,
                                         LockErrorForm form = LockErrorForm::WithCause) {
    return lock_workspace_connection(*ctx.state, ctx.app.keys, ctx.window_label, workspace_path,
                                     form);
}

CommandAnswer record_answer(Result<OrderedJson> result) {
    if (!result.ok()) return command_failed(result.error());
    return CommandAnswer::success_record(std::move(result).value());
}

// An answer already written as JSON text.
CommandAnswer text_answer(Result<std::string> result) {
    if (!result.ok()) return command_failed(result.error());
    return CommandAnswer::success_text(std::move(result).value());
}

}  // namespace

CommandAnswer serve_list_document_versions(CommandContext& ctx) {
    auto input =
        read_document_input<DocumentQueryInput>(kListDocumentVersionsCommand, ctx.arg("input"));
    if (!input.ok()) return CommandAnswer::failure(input.error());
    auto locked = lock_connection(ctx, input->workspace_path);
    if (!locked.ok()) return command_failed(locked.error());
    return record_answer(list_document_version_summaries(locked->db(), input->document_id));
}

CommandAnswer serve_get_document_preview(CommandContext& ctx) {
    auto input =
        read_document_input<VersionPathInput>(kGetDocumentPreviewCommand, ctx.arg("input"));
    if (!input.ok()) return CommandAnswer::failure(input.error());
    auto locked = lock_connection(ctx, input->workspace_path);
    if (!locked.ok()) return command_failed(locked.error());
    return record_answer(read_document_preview(locked->db(), input->document_version_id));
}

CommandAnswer serve_search_document_spans(CommandContext& ctx) {
    auto input = read_document_input<SearchInput>(kSearchDocumentSpansCommand, ctx.arg("input"));
    if (!input.ok()) return CommandAnswer::failure(input.error());
    auto locked = lock_connection(ctx, input->workspace_path);
    if (!locked.ok()) return command_failed(locked.error());
    return text_answer(search_spans(locked->db(), {input->matter_id, input->query,
                                                   input->exact.value_or(false), input->limit}));
}

CommandAnswer serve_list_matter_intelligence_spans(CommandContext& ctx) {
    auto input = read_document_input<MatterSpanQueryInput>(kListMatterIntelligenceSpansCommand,
                                                           ctx.arg("input"));
    if (!input.ok()) return CommandAnswer::failure(input.error());
    auto locked = lock_connection(ctx, input->workspace_path, LockErrorForm::Bare);
    if (!locked.ok()) return command_failed(locked.error());
    auto spans = build_exact_spans(locked->db(), input.value());
    if (!spans.ok()) return command_failed(spans.error());
    return CommandAnswer::success_text(std::move(spans).value());
}

}  // namespace pelmiran::document_foundation
