#pragma once
// The readable text of one version: its spans joined in order with page markers, as the page
// shows it and as it goes into AI context.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "result.h"

namespace pelmiran {
class Database;
}

namespace pelmiran::document_foundation {

struct PreviewSpan {
    std::int64_t page = 0;
    std::optional<std::int64_t> paragraph;
    std::string text;
};

// "[Page N]\n" before the first span and after a blank line at every page change; a blank
// line before a new paragraph on the same page, one line feed otherwise; nothing at the end.
std::string join_preview_text(const std::vector<PreviewSpan>& spans);

// The preview record of a version that is not tombstoned, keys in the page's order:
// documentVersionId, name, extension, sizeBytes, sourceHash, extractionState, text, and then,
// when the extraction recorded its pages, pages: each with its source and confidence.
Result<OrderedJson> read_document_preview(Database& db, const std::string& version_id);

// Every finalized version of the document, oldest first, as its summary record.
Result<OrderedJson> list_document_version_summaries(Database& db, const std::string& document_id);

}  // namespace pelmiran::document_foundation
