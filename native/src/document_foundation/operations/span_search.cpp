#include "document_foundation/operations/span_search.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "db/sqlite.h"
#include "document_foundation/operations/columns.h"
#include "text/white_space.h"

namespace pelmiran::document_foundation {

namespace {

constexpr std::size_t kMaxQueryBytes = 500;

constexpr std::string_view kFullTextStatement =
    "SELECT document_id,document_version_id,CAST(page AS INTEGER),"
    "CASE WHEN paragraph='' THEN NULL ELSE CAST(paragraph AS INTEGER) END,source_hash,"
    "snippet(extraction_spans_fts,0,'[',']','...',24) FROM extraction_spans_fts "
    "WHERE matter_id=?1 AND extraction_spans_fts MATCH ?2 LIMIT ?3";

// Reads the spans table itself, so it would still find the text of tombstoned versions whose
// index rows are gone; those versions are left out to match the two indexed modes.
constexpr std::string_view kScanningExactStatement =
    "SELECT s.document_id,s.document_version_id,s.page,s.paragraph,s.source_hash,"
    "substr(s.text,max(instr(lower(s.text),lower(?2))-60,1),240) FROM extraction_spans s "
    "JOIN document_versions dv ON dv.id=s.document_version_id "
    "WHERE s.matter_id=?1 AND dv.lifecycle_state!='tombstoned' "
    "AND instr(lower(s.text),lower(?2))>0 ORDER BY s.document_version_id,s.ordinal LIMIT ?3";

constexpr std::string_view kPrefilteredExactStatement =
    "SELECT e.document_id,e.document_version_id,e.page,e.paragraph,e.source_hash,"
    "substr(e.text,max(instr(lower(e.text),lower(?3))-60,1),240) FROM extraction_spans_fts f "
    "JOIN extraction_spans e ON e.id=CAST(f.span_id AS INTEGER) "
    "WHERE f.extraction_spans_fts MATCH ?2 AND e.matter_id=?1 AND instr(lower(e.text),lower(?3))>0 "
    "ORDER BY e.document_version_id,e.ordinal LIMIT ?4";

// The whole query as one index phrase, so no operator in the user's text takes effect.
std::string quoted_phrase(std::string_view query) {
    std::string out = "\"";
    for (char c : query) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

Result<OrderedJson> read_hit(const Statement& s) {
    OrderedJson hit = OrderedJson::object();
    PELMIRAN_TRY_ASSIGN(auto document, read_text(s, 0));
    hit["documentId"] = std::move(document);
    PELMIRAN_TRY_ASSIGN(auto version, read_text(s, 1));
    hit["documentVersionId"] = std::move(version);
    PELMIRAN_TRY_ASSIGN(auto page, read_integer(s, 2));
    hit["page"] = page;
    PELMIRAN_TRY_ASSIGN(auto paragraph, read_optional_integer(s, 3));
    hit["paragraph"] = paragraph ? OrderedJson(*paragraph) : OrderedJson(nullptr);
    PELMIRAN_TRY_ASSIGN(auto hash, read_text(s, 4));
    hit["sourceHash"] = std::move(hash);
    PELMIRAN_TRY_ASSIGN(auto snippet, read_text(s, 5));
    hit["snippet"] = std::move(snippet);
    return hit;
}

}  // namespace

bool has_alphanumeric(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = next_code_point(text, i);
        if (!c) {
            ++i;
            continue;
        }
        const auto cp = static_cast<UChar32>(*c);
        if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
        const auto type = u_charType(cp);
        if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER)
            return true;
    }
    return false;
}

std::int64_t effective_search_limit(const std::optional<std::uint64_t>& limit) {
    if (!limit) return 25;
    return static_cast<std::int64_t>(std::clamp<std::uint64_t>(*limit, 1, 100));
}

Result<OrderedJson> search_spans(Database& db, const SpanSearch& search) {
    const std::string_view query = trim_white_space(search.query);
    if (query.empty() || query.size() > kMaxQueryBytes)
        return Err(std::string(kSearchQueryLengthText));
    const std::int64_t limit = effective_search_limit(search.limit);
    const bool prefiltered = search.exact && has_alphanumeric(query);
    const std::string_view sql = !search.exact ? kFullTextStatement
                                 : prefiltered ? kPrefilteredExactStatement
                                               : kScanningExactStatement;
    PELMIRAN_TRY_ASSIGN(auto stmt, db.cached(sql));
    const Status bound = prefiltered
                             ? stmt->bind_all(search.matter_id, quoted_phrase(query), query, limit)
                             : stmt->bind_all(search.matter_id, query, limit);
    if (!bound.ok()) return Err("Invalid or unavailable search query: " + bound.error());
    OrderedJson hits = OrderedJson::array();
    for (;;) {
        PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
        if (!row) break;
        PELMIRAN_TRY_ASSIGN(auto hit, read_hit(*stmt));
        hits.push_back(std::move(hit));
    }
    return hits;
}

}  // namespace pelmiran::document_foundation
