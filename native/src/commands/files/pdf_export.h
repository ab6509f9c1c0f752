#pragma once
// The PDFs the page has the host write from its layout form (document_export/layout_form.h):
// export_draft_pdf, an ordinary (non-controlled) draft, and export_invoice_pdf, an invoice with
// its own header and footer. Each is laid out by the one document writer and written as the
// selected export is: only where the native save dialog granted, replacing the file whole. The
// answer is the selected export's record with the number of pages and what could not be
// printed. list_document_fonts names the faces a document may be set in.
#include "commands/command_table.h"

namespace pelmiran {

CommandAnswer serve_export_draft_pdf(CommandContext& ctx);
CommandAnswer serve_export_invoice_pdf(CommandContext& ctx);
CommandAnswer serve_list_document_fonts(CommandContext& ctx);

}  // namespace pelmiran
