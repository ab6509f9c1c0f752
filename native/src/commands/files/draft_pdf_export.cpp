#include "commands/files/draft_pdf_export.h"

#include <span>

#include "commands/files/selected_export.h"
#include "document_export/draft_pdf.h"

namespace pelmiran {

CommandAnswer serve_export_draft_pdf(CommandContext& ctx) {
    auto pdf = document_export::render_draft_pdf(ctx.arg("document"));
    if (!pdf) return CommandAnswer::failure(pdf.error());
    const std::string& bytes = pdf.value();
    if (bytes.size() > kMaxSelectedExportBytes)
        return CommandAnswer::failure("Export exceeds the 100 MiB limit");
    auto written = write_selected_export(
        *ctx.state, ctx.window_label, ctx.text_arg("path"),
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!written) return CommandAnswer::failure(written.error());
    return CommandAnswer::success_record(std::move(written).value());
}

}  // namespace pelmiran
