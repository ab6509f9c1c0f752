#pragma once
// The PDF writer the exports share: paragraphs of styled runs laid out on A4 pages, text shaped
// by HarfBuzz (so Devanagari conjuncts and vowel signs come out as a reader expects), each font
// embedded as the subset of glyphs the document uses with a map back to the text, so the PDF
// stays searchable, and the page number centred below the text of every page.
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace pelmiran::document_export {

enum class PdfAlign { Left, Center, Right, Justify };

struct PdfRun {
    // A line feed inside a run ends the line, not the paragraph.
    std::string text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

struct PdfParagraph {
    std::vector<PdfRun> runs;
    PdfAlign align = PdfAlign::Left;
    double size = 12;   // points
    double before = 0;  // space above, in points
    double after = 12;  // space below, in points
    // Moved to the next page with the line that follows it when it would end a page.
    bool keep_with_next = false;
};

struct PdfPageLayout {
    double margin_top = 72;
    double margin_bottom = 72;
    double margin_left = 72;
    double margin_right = 72;
    // The distance between baselines as a multiple of the text's size (2 is double spacing).
    double line_spacing = 2;
    // Bold and italic faces of the fonts when installed; without them (and always when false)
    // bold is drawn stroked and italic slanted from the regular face.
    bool styled_faces = false;
};

// The document information: each value is written as given, in a PDF text string.
struct PdfInfo {
    std::string title;
    std::string subject;
    std::string keywords;
};

// The whole PDF. Fails with a plain text (fonts missing, a font that cannot be subset).
Result<std::string> render_pdf(const std::vector<PdfParagraph>& paragraphs,
                               const PdfPageLayout& layout, const PdfInfo& info);

}  // namespace pelmiran::document_export
