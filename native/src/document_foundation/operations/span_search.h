#pragma once
// Search over one matter's extraction spans: full-text through the span index with bracketed
// snippets, or exact (A-Z folded) substring search with a fixed excerpt.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "result.h"

namespace pelmiran {
class Database;
}

namespace pelmiran::document_foundation {

inline constexpr std::string_view kSearchQueryLengthText =
    "Search query must contain 1 to 500 characters";
// What the page shows when the index still cannot read a query; the engine's own text is of no
// use to the lawyer.
inline constexpr std::string_view kSearchQueryUnreadableText =
    "This search could not be read. Search for plain words, or put a phrase in double quotes";

struct SpanSearch {
    std::string matter_id;
    std::string query;  // as given; trimmed here
    bool exact = false;
    std::optional<std::uint64_t> limit;
};

// Whether the text holds a letter (Alphabetic) or a number (Nd, Nl, No); decides whether an
// exact query can be narrowed by the index first.
bool has_alphanumeric(std::string_view text);

// The full-text query for the lawyer's text: every word and every double-quoted phrase becomes
// one quoted index phrase (a trailing `*` kept as a prefix), a bare AND, OR or NOT between two
// of them stays an operator, and pieces without a letter or digit are left out. Empty when
// nothing searchable remains. The index parser accepts every text this answers.
std::string full_text_expression(std::string_view query);

// The effective hit count: 25 when absent, clamped to 1..100.
std::int64_t effective_search_limit(const std::optional<std::uint64_t>& limit);

// The hits as the text of a JSON array in statement order, each hit's members in the order
// documentId, documentVersionId, page, paragraph, sourceHash, snippet; the failure is the
// message of the command.
Result<std::string> search_spans(Database& db, const SpanSearch& search);

}  // namespace pelmiran::document_foundation
