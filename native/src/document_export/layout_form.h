#pragma once
// The layout form the page sends for a PDF (an ordinary draft, an invoice), read into the
// writer's document:
//   {"title": text, "author": text, "created": "YYYY-MM-DDThh:mm:ssZ", "font": family,
//    "page": {"size": "A4"|"Legal", "line_spacing": multiple,
//             "margins": {"top", "right", "bottom", "left": points}},
//    "header": band, "footer": band, "watermark": text,
//    "blocks": [block]}
//   band:      {"left", "center", "right": text ("{page}", "{pages}"), "size": points}
//   block:     a paragraph, or {"kind": "table", "widths": [share], "borders": "all"|"rows"|
//              "none", "padding": points, "rows": [{"header": bool, "cells": [{"blocks":
//              [block]}]}]}
//   paragraph: {"kind": "paragraph", "align": "left"|"center"|"right"|"both", "size",
//              "before", "after": points, "keep_with_next": bool, "indent", "hang": points,
//              "marker": text, "runs": [{"text", "bold", "italic", "underline", "size"}]}
// Every member but "blocks" (or the older "paragraphs", a list of paragraphs), a paragraph's
// "runs" and a run's "text" may be left out; what is left out takes the document kind's own
// layout. Anything else of the wrong type or out of range is refused with a plain text.
#include <string>
#include <string_view>

#include "document_export/document_layout.h"
#include "json/json.h"
#include "result.h"

namespace pelmiran::document_export {

struct FormDefaults {
    std::string_view refusal;  // "The draft could not be laid out as a PDF"
    std::string title;         // when the form has none
    PageSetup page;
    Band footer;
    double size = 12;   // a paragraph's text
    double after = 12;  // the space below a paragraph
};

// An ordinary draft: the Word document's A4 page (1.5-inch binding margin on the left, one
// inch elsewhere), double-spaced 12-point text, the page number centred below.
FormDefaults draft_form();
// An invoice: A4 with 2 cm margins, 10-point text, single-spaced.
FormDefaults invoice_form();

// The runs of the layout show the form's own texts, so the form must outlive the layout.
Result<DocumentLayout> read_layout_form(const Json& form, const FormDefaults& defaults);
Result<DocumentLayout> read_layout_form(Json&& form, const FormDefaults& defaults) = delete;

}  // namespace pelmiran::document_export
