#pragma once
// What the store holds of a version's recognised pages: each page's source and the engine's
// confidence, as the extraction recorded them in the version's quality report, and where the
// recognised words lie on each page's picture.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document_foundation/ocr.h"
#include "document_foundation/word_layer.h"
#include "json/json.h"
#include "result.h"

namespace pelmiran {
class Database;
}

namespace pelmiran::document_foundation {

struct PageSource {
    std::int64_t page = 0;
    std::string source;  // "ocr" for a recognised page, "text" for a page of the file's own text
    std::optional<int> confidence;
    bool recognised() const { return source == "ocr"; }
};

// The page records of a stored quality report, in page order; a report that is not JSON or
// holds no page records answers none, and a record that does not read is left out.
std::vector<PageSource> page_sources_of_report(std::string_view report);
// The same for a version (none for an unknown one).
Result<std::vector<PageSource>> read_page_sources(Database& db, std::string_view version_id);
// The recognised pages below the confidence floor, the least confident first (then by page).
std::vector<PageSource> low_confidence_pages(const std::vector<PageSource>& pages);

// [{"page","source","confidence"?}, ...] as the preview answers them.
OrderedJson page_sources_json(const std::vector<PageSource>& pages);
// [{"page","confidence"}, ...] of the pages low_confidence_pages answered.
OrderedJson low_confidence_json(const std::vector<PageSource>& low);

// A recognised page's word places as kept beside it while its job runs (none when the engine
// gave no picture size), and read back (none when they do not read).
std::optional<std::string> kept_word_layer_text(std::int64_t page, const RecognisedPage& ocr);
std::optional<PageWordLayer> kept_word_layer(std::string_view text);

// The word layers of a version, replaced whole with the version's spans.
Status replace_word_layers(Database& db, std::string_view version_id,
                           const std::vector<PageWordLayer>& layers);
// Page number to its layer; a stored layer that does not read fails.
Result<std::map<std::int64_t, PageWordLayer>> read_word_layers(Database& db,
                                                               std::string_view version_id);

}  // namespace pelmiran::document_foundation
