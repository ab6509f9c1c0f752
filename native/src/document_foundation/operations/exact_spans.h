#pragma once
// The exact, citable spans of one matter for AI context: every span of every eligible version
// with its anchor, digests and source references, and for each version asked for by id that
// gives no span, the reason it gave none.
#include <optional>
#include <string>
#include <string_view>

#include "document_foundation/inputs.h"
#include "json/json.h"
#include "result.h"

namespace pelmiran {
class Database;
}

namespace pelmiran::document_foundation {

// "sha256:" + 64 lower-case hex digits from that form or from the bare 64 digits; nothing for
// any other text (upper-case digits included).
std::optional<std::string> normalize_content_digest(std::string_view text);

// {"spans": [...], "omissions": [...]} as compact JSON text, members in the order the page
// reads them; the failure is the message of the command, and nothing
// collected before it is answered.
Result<std::string> build_exact_spans(Database& db, const MatterSpanQueryInput& input);

}  // namespace pelmiran::document_foundation
