// The PDF rendering of an approved controlled draft: its headings centred in bold, its
// paragraphs justified, on the shared writer's A4 pages with one-inch margins, double-spaced,
// the page number centred below.
#include "document_export/pdf_writer.h"
#include "repositories/controlled_drafting/render.h"

namespace pelmiran::controlled_drafting {

Result<document_export::WrittenPdf> render_controlled_pdf(std::string_view version_id,
                                                          std::string_view content_hash,
                                                          std::string_view content,
                                                          const ControlledPdfSetting& setting) {
    using namespace document_export;
    DocumentLayout layout;
    layout.title = "Controlled legal draft";
    layout.subject = std::string(version_id);
    layout.keywords = std::string(content_hash);
    layout.author = setting.author;
    layout.created = setting.created;
    layout.font = setting.font;
    layout.footer.center = "{page}";
    for (DraftBlock& block : draft_blocks(content)) {
        Block b;
        b.paragraph.runs.push_back(
            {layout.keep(std::move(block.text)), block.heading, false, false});
        b.paragraph.align = block.heading ? Align::Center : Align::Justify;
        b.paragraph.keep_with_next = block.heading;
        layout.blocks.push_back(std::move(b));
    }
    return write_pdf(layout);
}

}  // namespace pelmiran::controlled_drafting
