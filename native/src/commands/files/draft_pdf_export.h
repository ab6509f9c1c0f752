#pragma once
// export_draft_pdf: an ordinary (non-controlled) draft written as a PDF, laid out here from the
// paragraphs the page sends, to the file the lawyer chose in the native save dialog. The write
// is the selected export's own: only where that dialog granted, replacing the file whole.
#include "commands/command_table.h"

namespace pelmiran {

CommandAnswer serve_export_draft_pdf(CommandContext& ctx);

}  // namespace pelmiran
