#pragma once
// Where each recognised word sits on its page: the size in pixels of the picture the engine
// read, and line by line every word's box in that picture (origin at the top left). Kept beside
// the recognised text, so a searchable PDF can lay the very words the lawyer searched over the
// page images without recognising anything again.
#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"
#include "result.h"

namespace pelmiran::document_foundation {

struct LayerBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    friend bool operator==(const LayerBox&, const LayerBox&) = default;
};

struct LayerWord {
    std::string text;  // UTF-8, no white space at either end, never empty
    LayerBox box;
    friend bool operator==(const LayerWord&, const LayerWord&) = default;
};

struct LayerLine {
    LayerBox box;
    int baseline = 0;  // the line's baseline, in pixels from the top
    std::vector<LayerWord> words;
    friend bool operator==(const LayerLine&, const LayerLine&) = default;
};

struct PageWordLayer {
    std::int64_t page = 1;
    int width = 0;  // of the recognised picture, in pixels
    int height = 0;
    std::vector<LayerLine> lines;
    // False for words whose places were not kept: they are laid out anew to fit their page.
    bool placed = true;
    friend bool operator==(const PageWordLayer&, const PageWordLayer&) = default;
};

// The lines as stored and as the helper writes them:
// [{"box":[x0,y0,x1,y1],"baseline":y,"words":[["text",x0,y0,x1,y1],...]},...].
Json layer_lines_json(const std::vector<LayerLine>& lines);
// Read back: every box inside the picture (x0 <= x1, y0 <= y1), every text valid UTF-8 without
// NUL and not empty; anything else is refused ("Word layer is damaged").
Result<std::vector<LayerLine>> layer_lines_from_json(const Json& value, int width, int height);

// One page whole: {"page","width","height","lines"}.
Json word_layer_json(const PageWordLayer& layer);
Result<PageWordLayer> word_layer_from_json(const Json& value);

// A layer for a page whose words' places were not kept (recognised before they were): its text
// laid out line by line from the top of a picture of the given size, letters half as wide as a
// line is high, so the words are still on their own page and in their order. Not placed: the
// writer lays it out again for the page it lands on.
PageWordLayer evenly_laid_layer(std::int64_t page, std::string_view text, int width = 1000,
                                int height = 1414);
// The words of a layer, a space between words and a line break between lines.
std::string layer_text(const PageWordLayer& layer);

}  // namespace pelmiran::document_foundation
