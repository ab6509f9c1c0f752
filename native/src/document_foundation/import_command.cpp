#include "document_foundation/import_command.h"

#include <exception>
#include <optional>
#include <string>

#include "document_foundation/command_support.h"
#include "document_foundation/document_worker.h"
#include "document_foundation/inputs.h"
#include "document_foundation/operations/custody_import.h"
#include "document_foundation/operations/shared.h"
#include "native_error.h"
#include "native_services/native_picker_grants.h"
#include "native_services/service_connection.h"
#include "secure_storage/key_vault.h"
#include "workspace/approval.h"

namespace fs = std::filesystem;

namespace pelmiran::document_foundation {

CommandAnswer serve_import_document(CommandContext& ctx) {
    auto input = read_document_input<ImportInput>(kImportCommand, ctx.arg("input"));
    if (!input.ok()) return CommandAnswer::failure(input.error());
    NativeState& state = *ctx.state;

    auto workspace =
        require_approved_workspace(*state.authorizations, ctx.window_label, input->workspace_path);
    if (!workspace.ok()) return command_failed(workspace.error());

    auto source = inspect_import_source(input->source_path);
    if (!source.ok()) return command_failed(source.error());
    // Inside the approved folder on whole components, byte for byte: a differently cased
    // sibling ("Case-old", "case") is another folder here and needs the dialog's grant.
    if (!lies_below(source->canonical, workspace.value())) {
        auto claimed = claim_native_picker_path(state.grants, ctx.window_label,
                                                source->canonical.native(), PickerDialog::Open);
        if (!claimed.ok())
            return command_failed(
                "Import source must be inside the active workspace or selected with the native "
                "file picker");
    }

    // The connection's lock is held from here to the answer, across the copy and the commit.
    auto locked = lock_document_connection(ctx, input->workspace_path);
    if (!locked.ok()) {
        if (locked.is(ErrorCode::ConnectionBroken))
            return failed("DOCUMENT_FOUNDATION_FAILED", locked.error());
        return command_failed(locked.error());
    }

    std::optional<ImportOutcome> outcome;
    try {
        outcome.emplace(run_custody_import(workspace.value(), input.value(), *locked->handle));
    } catch (const std::exception& e) {
        return command_failed(std::string("Document import task failed: ") + e.what());
    }
    if (!outcome->ok())
        return CommandAnswer::failure(native_error_json(outcome->failure().native_error()));
    locked->lock.unlock();
    // Its extraction starts now, whether or not the page asks for it.
    wake_document_worker(ctx, workspace.value());
    return CommandAnswer::success_record(import_result_json(outcome->value()));
}

}  // namespace pelmiran::document_foundation
