#pragma once
// An ordinary draft as a PDF with the Word document's layout: A4, Times-like serif text,
// double-spaced, a 1.5-inch binding margin on the left and one inch elsewhere, the page number
// below the text. The page sends the paragraphs it lays out for Word (their runs, alignment,
// sizes and spacing, the draft mark when the lawyer keeps it), so both files read alike.
#include <string>

#include "json/json.h"
#include "result.h"

namespace pelmiran::document_export {

// The PDF of the page's layout of a draft:
//   {"title": text, "paragraphs": [{"align": "left"|"center"|"right"|"both",
//     "size": points, "before": points, "after": points, "keep_with_next": bool,
//     "runs": [{"text": text, "bold": bool, "italic": bool, "underline": bool}]}]}
// Every member but "runs" and "text" may be left out. Fails with a plain text.
Result<std::string> render_draft_pdf(const Json& document);

}  // namespace pelmiran::document_export
