#pragma once
// `import_document`: one file from disk into the custody of a matter, as a new document or a
// new version of one the matter holds.
#include "command_interface.h"

namespace pelmiran::document_foundation {

inline constexpr std::string_view kImportCommand = "import_document";

// Argument `input` (an ImportInput). Answers the DocumentImportResult record, or a NativeError:
// NATIVE_COMMAND_FAILED for the command's own checks, DOCUMENT_FOUNDATION_FAILED for the
// worker's failures, REVISION_CONFLICT with `currentRevision`.
CommandAnswer serve_import_document(CommandContext& ctx);

}  // namespace pelmiran::document_foundation
