#pragma once
// A searchable PDF of a scanned document: the stored file's own pages (their images untouched)
// with the recognised words laid over them as invisible text, each word where the engine read
// it, so a PDF reader finds and selects them and `pdftotext` reads them. The words are those the
// store already holds; nothing is recognised again. An image document becomes one A4 page
// showing the image. It runs in the extraction helper, since it parses the stored file.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "document_foundation/word_layer.h"
#include "json/json.h"
#include "result.h"

namespace pelmiran::document_foundation {

// Page number to the words laid on it.
using TextLayers = std::map<std::int64_t, PageWordLayer>;

// The layers as the application hands them to the helper: {"pages":[<word layer>...]}.
std::string text_layers_text(const TextLayers& layers);
Result<TextLayers> text_layers_from_text(std::string_view text);

// The displayed page (its crop box turned by its /Rotate) in points, and the matrix that takes
// that upright frame (origin at its bottom left) to the page's own space.
struct PageFrame {
    double width = 0, height = 0;
    double matrix[6] = {1, 0, 0, 1, 0, 0};
};
PageFrame page_frame(double x0, double y0, double x1, double y1, int rotate);

// The content that lays a layer's words over a page in that frame, with the font resource
// `font` (a name such as "/PelmiranOcr"), invisibly (text render mode 3).
std::string text_layer_content(const PageWordLayer& layer, const PageFrame& frame,
                               std::string_view font);

struct SearchablePdf {
    int pages = 0;            // in the written PDF
    int pages_with_text = 0;  // of them, pages that got a layer
};

// Writes the searchable PDF of the document behind `fd` (the caller's; "pdf" or an image
// extension) to `out`. Failures are plain sentences.
Result<SearchablePdf> write_searchable_pdf(int fd, std::string_view extension,
                                           const TextLayers& layers, std::FILE* out);

}  // namespace pelmiran::document_foundation
