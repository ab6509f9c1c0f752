#include "commands/files/searchable_pdf_export.h"

#include "commands/files/selected_export.h"
#include "document_foundation/command_support.h"
#include "document_foundation/confined_pages.h"
#include "document_foundation/operations/page_views.h"
#include "native_services/native_picker_grants.h"
#include "workspace/approval.h"

namespace pelmiran {

using document_foundation::command_failed;

CommandAnswer serve_export_searchable_pdf(CommandContext& ctx) {
    const std::string& workspace_path = ctx.text_arg("workspacePath");
    const std::string& version_id = ctx.text_arg("documentVersionId");
    const std::string& path = ctx.text_arg("path");
    auto workspace =
        require_approved_workspace(*ctx.state->authorizations, ctx.window_label, workspace_path);
    if (!workspace.ok()) return command_failed(workspace.error());
    // A path the save dialog never gave this window is refused before the stored file is read;
    // the grant itself is used by the export road below.
    if (!peek_native_picker_path(ctx.state->grants, ctx.window_label, path, PickerDialog::Save))
        return command_failed("Export path was not approved by the native save dialog");
    Result<document_foundation::SearchableSource> source = Err(std::string());
    {
        // The reads, the opening and the hash check of the stored file hold the connection; the
        // writing of the PDF does not.
        auto locked = document_foundation::lock_document_connection(ctx, workspace_path);
        if (!locked.ok()) return command_failed(locked.error());
        source = document_foundation::open_searchable_source(locked->db(), workspace.value(),
                                                             version_id);
    }
    if (!source.ok()) return command_failed(source.error());
    document_foundation::SearchablePdf counts;
    auto written = write_selected_export_streamed(
        *ctx.state, ctx.window_label, path, [&](const ExportSink& sink) -> Status {
            PELMIRAN_TRY_ASSIGN(counts, document_foundation::searchable_pdf_confined(
                                            source->pages.file.get(), source->pages.extension,
                                            source->layers, sink));
            return Ok();
        });
    if (!written.ok()) return command_failed(written.error());
    OrderedJson out = std::move(written).value();
    out["pages"] = counts.pages;
    out["pages_with_text"] = counts.pages_with_text;
    return CommandAnswer::success_record(std::move(out));
}

}  // namespace pelmiran
