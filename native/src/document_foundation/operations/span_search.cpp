#include "document_foundation/operations/span_search.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <vector>

#include "db/sqlite.h"
#include "document_foundation/operations/recognised_pages.h"
#include "json/value_writer.h"
#include "text/white_space.h"

namespace pelmiran::document_foundation {

namespace {

constexpr std::size_t kMaxQueryBytes = 500;

// Every index row carries its matter as a word of its own (`matter_key`), so the index itself
// keeps to the matter: matching first and filtering by matter after would read and decrypt
// the stored row of every match in every other matter. The matter_id test stays as a guard.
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

// An exact search whose words are in few of the matter's spans: those spans, found through the
// index, are sorted into reading order.
constexpr std::string_view kFewMatchesExactStatement =
    "SELECT e.document_id,e.document_version_id,e.page,e.paragraph,e.source_hash,"
    "substr(e.text,max(instr(lower(e.text),lower(?3))-60,1),240) FROM extraction_spans_fts f "
    "CROSS JOIN extraction_spans e ON e.id=f.rowid "
    "WHERE f.extraction_spans_fts MATCH ?2 AND e.matter_id=?1 AND instr(lower(e.text),lower(?3))>0 "
    "ORDER BY e.document_version_id,e.ordinal LIMIT ?4";

// One whose words are in many: the matter's spans are read in reading order from their index and
// each is looked up in the span index, so the first hundred end it instead of a sort of every
// match.
constexpr std::string_view kManyMatchesExactStatement =
    "SELECT e.document_id,e.document_version_id,e.page,e.paragraph,e.source_hash,"
    "substr(e.text,max(instr(lower(e.text),lower(?3))-60,1),240) FROM extraction_spans e "
    "WHERE e.matter_id=?1 AND instr(lower(e.text),lower(?3))>0 AND EXISTS(SELECT 1 FROM "
    "extraction_spans_fts f WHERE f.rowid=e.id AND f.extraction_spans_fts MATCH ?2) "
    "ORDER BY e.document_version_id,e.ordinal LIMIT ?4";

// Up to this many index matches, sorting them costs less than reading the matter in order.
constexpr std::int64_t kFewMatches = 5000;

constexpr std::string_view kMatchCountStatement =
    "SELECT count(*) FROM (SELECT rowid FROM extraction_spans_fts "
    "WHERE extraction_spans_fts MATCH ?1 LIMIT ?2)";

// The text as one index phrase: the tokenizer splits it into the same words the index holds,
// so punctuation inside it ("s.302", "u/s") separates words instead of reaching the parser.
std::string quoted_phrase(std::string_view query) {
    std::string out = "\"";
    for (char c : query) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// One piece of the lawyer's text: a word or a quoted phrase (a prefix when a `*` follows it),
// or a bare AND, OR or NOT that may join its neighbours.
struct QueryItem {
    std::string_view text;
    bool prefix = false;
    bool operator_word = false;
};

bool white_space_at(std::string_view text, std::size_t i, std::size_t& next) {
    std::size_t j = i;
    const auto c = next_code_point(text, j);
    if (!c || !is_unicode_white_space(*c)) return false;
    next = j;
    return true;
}

// The matter's word in the index: its id as lowercase hex, one token whatever the id holds.
std::string matter_token(std::string_view matter_id) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(matter_id.size() * 2);
    for (const char c : matter_id) {
        const auto b = static_cast<unsigned char>(c);
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// The expression limited to the matter's rows, its words to the span text.
std::string within_matter(std::string_view matter_id, std::string_view expression) {
    return "matter_key : \"" + matter_token(matter_id) + "\" AND text : (" +
           std::string(expression) + ")";
}

std::vector<QueryItem> query_items(std::string_view query) {
    std::vector<QueryItem> items;
    std::size_t i = 0;
    while (i < query.size()) {
        if (std::size_t next = 0; white_space_at(query, i, next)) {
            i = next;
            continue;
        }
        QueryItem item;
        if (query[i] == '"') {
            // An unclosed quote runs to the end, so a stray one costs nothing.
            const std::size_t close = query.find('"', i + 1);
            const std::size_t end = close == std::string_view::npos ? query.size() : close;
            item.text = query.substr(i + 1, end - i - 1);
            i = close == std::string_view::npos ? query.size() : close + 1;
        } else {
            const std::size_t start = i;
            while (i < query.size() && query[i] != '"') {
                if (std::size_t next = 0; white_space_at(query, i, next)) break;
                ++i;
            }
            item.text = query.substr(start, i - start);
            while (!item.text.empty() && item.text.back() == '*') {
                item.text.remove_suffix(1);
                item.prefix = true;
            }
            item.operator_word =
                !item.prefix && (item.text == "AND" || item.text == "OR" || item.text == "NOT");
        }
        while (i < query.size() && query[i] == '*') {
            item.prefix = true;
            item.operator_word = false;
            ++i;
        }
        // A piece with no letter or digit holds no indexed word; as a phrase of nothing it
        // would make an AND beside it match no span at all.
        if (item.operator_word || has_alphanumeric(item.text)) items.push_back(item);
    }
    return items;
}

}  // namespace

std::string full_text_expression(std::string_view query) {
    const std::vector<QueryItem> items = query_items(query);
    std::string out;
    bool after_operand = false;
    for (std::size_t k = 0; k < items.size(); ++k) {
        const QueryItem& item = items[k];
        // An operator word joins two words; anywhere else it is searched as the word itself.
        const bool joins = item.operator_word && after_operand && k + 1 < items.size() &&
                           !items[k + 1].operator_word;
        if (!out.empty()) out += ' ';
        if (joins) {
            out += item.text;
            after_operand = false;
            continue;
        }
        out += quoted_phrase(item.text);
        if (item.prefix) out += '*';
        after_operand = true;
    }
    return out;
}

namespace {

// The parser's refusals of a full-text query; the other failures of a step (a damaged index,
// a locked database) keep their own text.
bool is_query_syntax_error(std::string_view message) {
    return message.starts_with("fts5:") || message == "unterminated string" ||
           message.starts_with("no such column") || message.starts_with("unknown special query");
}

// The recognised pages of the versions the hits come from, read once per version.
class RecognisedPageMarks {
  public:
    explicit RecognisedPageMarks(Database& db) : db_(db) {}
    // The page's confidence when it was recognised from a scan (-1 when no confidence was
    // recorded), or nothing for a page of the file's own text.
    Result<std::optional<int>> of(std::string_view version, std::int64_t page) {
        auto it = versions_.find(version);
        if (it == versions_.end()) {
            PELMIRAN_TRY_ASSIGN(auto sources, read_page_sources(db_, version));
            std::map<std::int64_t, int> recognised;
            for (const PageSource& p : sources)
                if (p.recognised()) recognised[p.page] = p.confidence.value_or(-1);
            it = versions_.emplace(std::string(version), std::move(recognised)).first;
        }
        const auto page_it = it->second.find(page);
        if (page_it == it->second.end()) return std::optional<int>();
        return std::optional<int>(page_it->second);
    }

  private:
    Database& db_;
    std::map<std::string, std::map<std::int64_t, int>, std::less<>> versions_;
};

// One hit, written straight into the answer text in the members' order; the texts as the
// record writer wrote them before, byte for byte. A hit on a page recognised from a scan says
// so after them: "recognised" true and the page's "confidence" when it was recorded.
Status append_hit(std::string& out, const Statement& s, RecognisedPageMarks& marks) {
    PELMIRAN_TRY_ASSIGN(auto document, s.read_named<std::string_view>(0));
    out += "{\"documentId\":";
    append_json_text_string(out, document);
    PELMIRAN_TRY_ASSIGN(auto version, s.read_named<std::string_view>(1));
    out += ",\"documentVersionId\":";
    append_json_text_string(out, version);
    PELMIRAN_TRY_ASSIGN(auto page, s.read_named<std::int64_t>(2));
    out += ",\"page\":";
    append_decimal(out, page);
    PELMIRAN_TRY_ASSIGN(auto paragraph, s.read_named<std::optional<std::int64_t>>(3));
    out += ",\"paragraph\":";
    if (paragraph) {
        append_decimal(out, *paragraph);
    } else {
        out += "null";
    }
    PELMIRAN_TRY_ASSIGN(auto hash, s.read_named<std::string_view>(4));
    out += ",\"sourceHash\":";
    append_json_text_string(out, hash);
    PELMIRAN_TRY_ASSIGN(auto snippet, s.read_named<std::string_view>(5));
    out += ",\"snippet\":";
    append_json_text_string(out, snippet);
    PELMIRAN_TRY_ASSIGN(auto recognised, marks.of(version, page));
    if (recognised) {
        out += ",\"recognised\":true";
        if (*recognised >= 0) {
            out += ",\"confidence\":";
            append_decimal(out, static_cast<std::int64_t>(*recognised));
        }
    }
    out += '}';
    return Ok();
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

Result<std::string> search_spans(Database& db, const SpanSearch& search) {
    const std::string_view query = trim_white_space(search.query);
    if (query.empty() || query.size() > kMaxQueryBytes)
        return Err(std::string(kSearchQueryLengthText));
    const std::int64_t limit = effective_search_limit(search.limit);
    const bool prefiltered = search.exact && has_alphanumeric(query);
    std::string expression;
    std::string_view sql = kScanningExactStatement;
    if (!search.exact) {
        const std::string words = full_text_expression(query);
        // Nothing but punctuation and stray operators: no word to look for, so no span holds it.
        if (words.empty()) return std::string("[]");
        expression = within_matter(search.matter_id, words);
        sql = kFullTextStatement;
    } else if (prefiltered) {
        expression = within_matter(search.matter_id, quoted_phrase(query));
        PELMIRAN_TRY_ASSIGN(auto count, db.cached(kMatchCountStatement));
        if (auto r = count->bind_all(expression, kFewMatches + 1); !r.ok())
            return Err("Invalid or unavailable search query: " + r.error());
        auto counted = count->step();
        if (!counted) {
            if (is_query_syntax_error(counted.error()))
                return Err(std::string(kSearchQueryUnreadableText));
            return counted.take_error();
        }
        if (!*counted) return Err(std::string("Span search could not count its matches"));
        PELMIRAN_TRY_ASSIGN(auto matches, count->read_named<std::int64_t>(0));
        sql = matches > kFewMatches ? kManyMatchesExactStatement : kFewMatchesExactStatement;
    }
    PELMIRAN_TRY_ASSIGN(auto stmt, db.cached(sql));
    Status bound = Ok();
    if (!search.exact) {
        bound = stmt->bind_all(search.matter_id, expression, limit);
    } else if (prefiltered) {
        bound = stmt->bind_all(search.matter_id, expression, query, limit);
    } else {
        bound = stmt->bind_all(search.matter_id, query, limit);
    }
    if (!bound.ok()) return Err("Invalid or unavailable search query: " + bound.error());
    RecognisedPageMarks marks(db);
    std::string hits = "[";
    // A hit is about a hundred bytes beside its snippet of a few hundred.
    hits.reserve(static_cast<std::size_t>(limit) * 512);
    for (;;) {
        auto row = stmt->step();
        if (!row) {
            if (sql != kScanningExactStatement && is_query_syntax_error(row.error()))
                return Err(std::string(kSearchQueryUnreadableText));
            return row.take_error();
        }
        if (!*row) break;
        if (hits.size() > 1) hits += ',';
        PELMIRAN_TRY(append_hit(hits, *stmt, marks));
    }
    hits += ']';
    return hits;
}

}  // namespace pelmiran::document_foundation
