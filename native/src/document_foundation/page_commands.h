#pragma once
// The picture of one page of a stored document, drawn by the helper from the custody file, for
// the lawyer to read beside the text recognised from it.
#include "command_interface.h"

namespace pelmiran::document_foundation {

// Arguments `workspacePath`, `documentVersionId`, `page` (from 1): {"documentVersionId","page",
// "width","height","mimeType","dataUrl"}, the picture a PNG in a data URL. Nothing is written:
// the picture goes to the page only.
CommandAnswer serve_get_document_page_image(CommandContext& ctx);

}  // namespace pelmiran::document_foundation
