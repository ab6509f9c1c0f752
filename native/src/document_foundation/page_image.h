#pragma once
// A picture of one page of a stored document, for the lawyer to read beside the text that was
// recognised from it: a PDF page rendered, or a photo or scan image scaled down, as PNG bytes.
// It runs in the extraction helper (the file is outside input); the application only passes
// the bytes on to the page and never writes them anywhere.
#include <string>
#include <string_view>

#include "result.h"

namespace pelmiran::document_foundation {

// The long side of a page picture: enough to read a scanned order at a desk.
inline constexpr int kPageImageLongestSide = 1600;
// No page is drawn finer than this.
inline constexpr double kPageImageMaxDpi = 150;

// Whether a stored extension has pages that can be drawn ("pdf" and the image types).
bool has_page_images(std::string_view extension);

// PNG bytes of page `page` (from 1) of the document behind `fd` (the caller's), at most
// `longest_side` pixels on its long side; grey when the page holds no colour. Failures are
// plain sentences ("This document has no page 4").
Result<std::string> render_page_png(int fd, std::string_view extension, int page,
                                    int longest_side = kPageImageLongestSide);

// The size a PNG states in its header, or nothing when the bytes are no PNG.
struct PngSize {
    int width = 0;
    int height = 0;
};
Result<PngSize> png_size(std::string_view png);

}  // namespace pelmiran::document_foundation
