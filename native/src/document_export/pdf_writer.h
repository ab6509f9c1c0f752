#pragma once
// The one PDF writer: Pango shapes the text (HarfBuzz underneath), breaks its lines by the
// Unicode rules and orders right-to-left text; fontconfig picks, for each run of characters,
// the best installed face that has them (the body face first, then the Noto faces of each
// script); cairo writes the PDF with each face embedded as the subset of glyphs used, a map
// from glyphs back to text (spaces included), and the title and author in its information.
// A character no installed face has does not stop the export: it is drawn as a box and
// reported, with its script and the package that would print it.
#include <string>
#include <vector>

#include "document_export/document_layout.h"
#include "result.h"

namespace pelmiran::document_export {

// The characters of one script that no installed face could print.
struct Unprinted {
    std::string script;      // "Tamil"; empty for symbols and unassigned characters
    std::string characters;  // each once, in the order first met
    std::string message;     // what the lawyer is told
};

struct WrittenPdf {
    std::string bytes;
    int pages = 0;
    std::vector<Unprinted> unprinted;
};

// Where the writer finds its faces. Empty: the system's fonts, as fontconfig knows them. A
// list of font files limits it to those (the tests' way to see a script go missing).
struct FontSource {
    std::vector<std::string> files;
};

// The whole PDF. Fails with a plain text only when cairo cannot write it.
Result<WrittenPdf> write_pdf(const DocumentLayout& layout, const FontSource& fonts = {});

// The families the lawyer may set documents in: the installed faces that print Latin text,
// by name, the default body face first.
std::vector<std::string> body_font_families();

}  // namespace pelmiran::document_export
