#pragma once
// "Export searchable PDF": a scanned document's own pages with the words recognised from them
// laid over each page as invisible text, written where the save dialog granted.
#include "commands/command_table.h"

namespace pelmiran {

// Arguments `workspacePath`, `documentVersionId`, `path` (granted by the save dialog): the
// selected export's record {"path","bytes_written","fingerprint"} and "pages" (of the PDF) and
// "pages_with_text" (of them, the pages that got recognised words).
CommandAnswer serve_export_searchable_pdf(CommandContext& ctx);

}  // namespace pelmiran
