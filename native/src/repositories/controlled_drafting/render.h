#pragma once
// The code-owned renderings of an approved controlled draft: the HTML page, a Word document and
// a PDF. Each carries the approved version's id and content hash, so the file names what it
// was made from; the authorization stores the bytes these give and their digest.
#include <string>
#include <string_view>
#include <vector>

#include "document_export/pdf_writer.h"
#include "result.h"

namespace pelmiran::controlled_drafting {

inline constexpr std::string_view kControlledHtmlFormat = "controlled-html";
inline constexpr std::string_view kControlledDocxFormat = "controlled-docx";
inline constexpr std::string_view kControlledPdfFormat = "controlled-pdf";

bool is_controlled_export_format(std::string_view format);

// One paragraph of the stored HTML, its text decoded and its white space collapsed.
struct DraftBlock {
    bool heading = false;
    std::string text;
};

// The paragraphs of the stored content in order: each heading and each paragraph, list item or
// other block with text; a line break inside one ends the line, not the paragraph.
std::vector<DraftBlock> draft_blocks(std::string_view html);

// The page of the HTML export, byte for byte as it has always been.
std::string render_controlled_html(std::string_view version_id, std::string_view content);

// A Word document: Times New Roman 12 pt, double-spaced, A4, page numbers in the footer, the
// version id and content hash in its properties. Fails with the library's text.
Result<std::string> render_controlled_docx(std::string_view version_id,
                                           std::string_view content_hash, std::string_view content);

// What of the workspace a controlled PDF carries besides the version: when the version was
// made (its creation date, so the same version gives the same bytes), the advocate's name as
// its author, and the body face the lawyer chose.
struct ControlledPdfSetting {
    std::string created;
    std::string author;
    std::string font;
};

// A PDF with the same layout through the document writer; the version id and content hash in
// its document information. Fails with a plain text.
Result<document_export::WrittenPdf> render_controlled_pdf(std::string_view version_id,
                                                          std::string_view content_hash,
                                                          std::string_view content,
                                                          const ControlledPdfSetting& setting);

}  // namespace pelmiran::controlled_drafting
