// The PDF rendering of an approved controlled draft: its headings centred in bold, its
// paragraphs justified, on the shared writer's A4 pages with one-inch margins.
#include "document_export/pdf_layout.h"
#include "repositories/controlled_drafting/render.h"

namespace pelmiran::controlled_drafting {

Result<std::string> render_controlled_pdf(std::string_view version_id,
                                          std::string_view content_hash, std::string_view content) {
    using namespace document_export;
    std::vector<PdfParagraph> paragraphs;
    for (DraftBlock& block : draft_blocks(content)) {
        PdfParagraph paragraph;
        paragraph.runs.push_back({std::move(block.text), block.heading, false, false});
        paragraph.align = block.heading ? PdfAlign::Center : PdfAlign::Justify;
        paragraph.keep_with_next = block.heading;
        paragraphs.push_back(std::move(paragraph));
    }
    return render_pdf(
        paragraphs, PdfPageLayout{},
        {"Controlled legal draft", std::string(version_id), std::string(content_hash)});
}

}  // namespace pelmiran::controlled_drafting
