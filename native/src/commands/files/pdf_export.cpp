#include "commands/files/pdf_export.h"

#include <span>

#include "commands/files/selected_export.h"
#include "document_export/layout_form.h"
#include "document_export/pdf_writer.h"

namespace pelmiran {

namespace {

CommandAnswer export_pdf(CommandContext& ctx, const document_export::FormDefaults& defaults) {
    auto layout = document_export::read_layout_form(ctx.arg("document"), defaults);
    if (!layout) return CommandAnswer::failure(layout.error());
    auto pdf = document_export::write_pdf(layout.value());
    if (!pdf) return CommandAnswer::failure(pdf.error());
    const std::string& bytes = pdf.value().bytes;
    if (bytes.size() > kMaxSelectedExportBytes)
        return CommandAnswer::failure("Export exceeds the 100 MiB limit");
    auto written = write_selected_export(
        *ctx.state, ctx.window_label, ctx.text_arg("path"),
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!written) return CommandAnswer::failure(written.error());
    OrderedJson record = std::move(written).value();
    record["pages"] = pdf.value().pages;
    OrderedJson unprinted = OrderedJson::array();
    for (const auto& u : pdf.value().unprinted)
        unprinted.push_back(
            {{"script", u.script}, {"characters", u.characters}, {"message", u.message}});
    record["unprinted"] = std::move(unprinted);
    return CommandAnswer::success_record(std::move(record));
}

}  // namespace

CommandAnswer serve_export_draft_pdf(CommandContext& ctx) {
    return export_pdf(ctx, document_export::draft_form());
}

CommandAnswer serve_export_invoice_pdf(CommandContext& ctx) {
    return export_pdf(ctx, document_export::invoice_form());
}

CommandAnswer serve_list_document_fonts(CommandContext&) {
    Json families = Json::array();
    for (const std::string& family : document_export::body_font_families())
        families.push_back(family);
    return CommandAnswer::success(
        {{"families", std::move(families)}, {"default", document_export::kDefaultBodyFont}});
}

}  // namespace pelmiran
