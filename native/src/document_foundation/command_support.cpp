#include "document_foundation/command_support.h"

#include "native_error.h"
#include "secure_storage/key_vault.h"

namespace pelmiran::document_foundation {

CommandAnswer failed(std::string_view code, std::string message) {
    return CommandAnswer::failure(
        native_error_json(native_error_with_message(code, std::move(message))));
}

CommandAnswer command_failed(std::string message) {
    return failed("NATIVE_COMMAND_FAILED", std::move(message));
}

const std::string& broken_lock_text() {
    static const std::string text = "Database lock error: " + std::string(kPoisonedLockText);
    return text;
}

Result<LockedConnection> lock_document_connection(CommandContext& ctx,
                                                  std::string_view workspace_path) {
    return lock_workspace_connection(*ctx.state, ctx.app.keys, ctx.window_label, workspace_path,
                                     broken_lock_text());
}

}  // namespace pelmiran::document_foundation
