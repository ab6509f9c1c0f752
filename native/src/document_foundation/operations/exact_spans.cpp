/*
 * Answers a matter's span query as JSON text with two lists: the selected spans, each with its
 * anchor, hash and offsets but not its text, and the reasons why requested versions gave no span.
 * build_exact_spans walks one query ordered by version; at each new version read_version_block
 * writes the shared members into a VersionBlock, which every span of that version then copies,
 * adding its own members through SpanPiece. The first pass also notes which versions gave a span,
 * and the second pass needs that set to choose the omissions, so their order is fixed. A failed
 * read or an unselectable requested version ends in an error, with no partial answer.
 */
#include "document_foundation/operations/exact_spans.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "crypto/crypto.h"
#include "db/sqlite.h"
#include "json/value_writer.h"
#include "text/utf8_check.h"

namespace pelmiran::document_foundation {

namespace {

// The ORDER BY is what lets build_exact_spans keep a single VersionBlock: spans of one version
// must arrive together. Columns are read by position in two functions, so a change to the list
// must be made in both. Superseded versions pass here because a caller may name one;
// read_version_block drops those not named.
constexpr std::string_view kSpanStatement =
    "SELECT s.document_id,s.document_version_id,d.lifecycle_state,dv.lifecycle_state,"
    "dv.source_hash,dv.extraction_generation_id,dv.extraction_version,"
    "dv.extraction_completion_digest,dv.extraction_revision,s.ordinal,s.page,s.paragraph,s.text,"
    "dv.mime_type "
    "FROM extraction_spans s "
    "JOIN document_versions dv ON dv.id=s.document_version_id AND dv.document_id=s.document_id "
    "JOIN documents d ON d.id=dv.document_id AND d.matter_id=s.matter_id "
    "WHERE d.matter_id=?1 AND d.lifecycle_state='active' "
    "AND dv.lifecycle_state IN ('active','superseded') "
    "AND dv.extraction_state IN ('complete','limited') AND dv.needs_ocr=0 "
    "AND dv.finalized_at IS NOT NULL AND dv.extraction_generation_id IS NOT NULL "
    "AND dv.extraction_version IS NOT NULL AND dv.extraction_completion_digest IS NOT NULL "
    "AND dv.extraction_revision>0 ORDER BY dv.id,s.ordinal";

// The references of one version, the same for each of its spans (the spans come in version
// order, so each version's are read once).
constexpr std::string_view kReferenceStatement =
    "SELECT (SELECT src.id FROM sources src WHERE src.document_id=?1 AND src.matter_id=?2 "
    "ORDER BY src.id LIMIT 1),"
    "(SELECT ss.id FROM source_snapshots ss JOIN sources src ON src.id=ss.source_id "
    "WHERE src.document_id=?1 AND src.matter_id=?2 AND ss.document_version_id=?3 "
    "ORDER BY ss.id LIMIT 1),"
    "(SELECT ss.content_hash FROM source_snapshots ss JOIN sources src ON src.id=ss.source_id "
    "WHERE src.document_id=?1 AND src.matter_id=?2 AND ss.document_version_id=?3 "
    "ORDER BY ss.id LIMIT 1)";

// Filters on the matter alone, not on lifecycle or extraction state, so that the omission pass can
// tell a version that is absent from one that is archived and from one whose extraction gave
// nothing.
constexpr std::string_view kVersionStatement =
    "SELECT dv.document_id,dv.source_hash,dv.extraction_generation_id,d.lifecycle_state,"
    "dv.lifecycle_state,dv.extraction_state,dv.needs_ocr FROM document_versions dv "
    "JOIN documents d ON d.id=dv.document_id WHERE dv.id=?1 AND d.matter_id=?2";

bool listed(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A string member's value as the record writer writes it; text that is not UTF-8 (only a
// damaged row holds it) goes through that writer itself.
void append_string(std::string& out, std::string_view text) {
    if (is_valid_utf8(text)) {
        append_jcs_string(out, text);
    } else {
        out += json_text(OrderedJson(std::string(text)));
    }
}

// Leaves a comma after the member, which the caller must follow with another member or overwrite.
// The key is written unescaped, so it has to be a plain literal; only the value is escaped.
void append_member(std::string& out, std::string_view key, std::string_view value) {
    out += '"';
    out += key;
    out += "\":";
    append_string(out, value);
    out += ',';
}

// Writes a nested object whose four members each end in a comma.
void append_reference(std::string& out, std::string_view key, const std::string& digest,
                      std::string_view kind, const std::string& media, const std::string& id) {
    out += '"';
    out += key;
    out += "\":{";
    append_member(out, "digest", digest);
    append_member(out, "kind", kind);
    append_member(out, "mediaType", media);
    append_member(out, "referenceId", id);
    // The comma after referenceId becomes the closing brace, which works only because
    // append_member always ends with one.
    out.back() = '}';
    out += ',';
}

// An empty optional means that the matter has no such source or snapshot row. The snapshot's id
// and hash come from two subqueries with the same conditions and order, so they describe the same
// row.
struct VersionReferences {
    std::string version_id;
    std::optional<std::string> source_id;
    std::optional<std::string> snapshot_id;
    std::optional<std::string> snapshot_hash;
};

// Fills `out` from a query made of scalar subqueries: nothing found still gives one row, holding
// nulls. No row at all is therefore a failure, not a version without references.
Status read_references(Database& db, std::string_view document_id, std::string_view matter_id,
                       std::string_view version_id, VersionReferences& out) {
    PELMIRAN_TRY_ASSIGN(auto stmt, db.cached(kReferenceStatement));
    PELMIRAN_TRY(stmt->bind_all(document_id, matter_id, version_id));
    PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
    if (!row) return Err(std::string("Matter span references could not be read"));
    PELMIRAN_TRY_ASSIGN(out.source_id, stmt->read_named<std::optional<std::string>>(0));
    PELMIRAN_TRY_ASSIGN(out.snapshot_id, stmt->read_named<std::optional<std::string>>(1));
    PELMIRAN_TRY_ASSIGN(out.snapshot_hash, stmt->read_named<std::optional<std::string>>(2));
    out.version_id = std::string(version_id);
    return Ok();
}

// Upper-case digits are refused, not folded, so a digest has one spelling and can be compared as
// text.
bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The short pieces of one span's record, gathered on the stack and appended at once: a
// span's two dozen small appends to the answer took more than writing its bytes.
class SpanPiece {
  public:
    // No bounds check is made: what is gathered between two flushes must fit in the buffer. The
    // hash piece takes 25 bytes of key and prefix, 64 digits and 2 closing bytes, 91 in all; the
    // page, paragraph and offset piece takes 87 bytes of text and five numbers of up to 20
    // characters, 187 at most.
    void text(std::string_view t) {
        std::memcpy(end_, t.data(), t.size());
        end_ += t.size();
    }
    void number(std::int64_t v) { end_ = std::to_chars(end_, buf_ + sizeof buf_, v).ptr; }
    // Two digits for each byte, high half first, so the 32 bytes of a SHA-256 digest take 64
    // characters.
    void hex(const Sha256Digest& digest) {
        static constexpr char kHex[] = "0123456789abcdef";
        for (const std::uint8_t b : digest) {
            *end_++ = kHex[b >> 4];
            *end_++ = kHex[b & 0xF];
        }
    }
    // Rewinds after appending, so one object can serve several pieces in turn, as `numbers` does
    // in build_exact_spans. Anything not flushed is lost.
    void flush(std::string& out) {
        out.append(buf_, end_);
        end_ = buf_;
    }

  private:
    // The longest piece: the six numbers of a span (20 digits each at most) and their keys.
    char buf_[256];
    // Points into this object's own buffer, so a copied SpanPiece would go on writing into the
    // original's.
    char* end_ = buf_;
};

// What every span of one version writes alike, written once at the version's first span.
struct VersionBlock {
    std::string version_id;
    // Kept for spans whose anchor cannot start from anchor_open.
    std::string generation;
    // The anchor's key, opening quote and escaped generation, for a generation of valid UTF-8;
    // empty otherwise, and the anchor is then written whole as before.
    std::string anchor_open;
    std::string head;        // "matterReference" through "extractionVersion"
    std::string completion;  // "extractionCompletionDigest"
    std::string semantics;   // "offsetUnit", "offsetEncoding", "pageSemantics"
    bool written = false;    // the version's spans are in the answer (the page filter aside)
    bool counted = false;    // one of its spans is written
};

// The version's members from its first span's row, read in column order as every row was.
Status read_version_block(Database& db, const Statement& s, const MatterSpanQueryInput& input,
                          VersionBlock& out) {
    PELMIRAN_TRY_ASSIGN(auto document_id, s.read_named<std::string>(0));
    PELMIRAN_TRY_ASSIGN(auto version_id, s.read_named<std::string>(1));
    PELMIRAN_TRY_ASSIGN(auto document_lifecycle, s.read_named<std::string_view>(2));
    PELMIRAN_TRY_ASSIGN(auto version_lifecycle, s.read_named<std::string_view>(3));
    PELMIRAN_TRY_ASSIGN(auto source_hash, s.read_named<std::string_view>(4));
    PELMIRAN_TRY_ASSIGN(auto generation, s.read_named<std::string_view>(5));
    PELMIRAN_TRY_ASSIGN(auto extraction_version, s.read_named<std::string_view>(6));
    PELMIRAN_TRY_ASSIGN(auto completion, s.read_named<std::string_view>(7));
    PELMIRAN_TRY_ASSIGN(auto revision, s.read_named<std::int64_t>(8));
    (void)revision;
    PELMIRAN_TRY_ASSIGN(auto ordinal, s.read_named<std::int64_t>(9));
    PELMIRAN_TRY_ASSIGN(auto page, s.read_named<std::int64_t>(10));
    PELMIRAN_TRY_ASSIGN(auto paragraph, s.read_named<std::optional<std::int64_t>>(11));
    PELMIRAN_TRY_ASSIGN(auto text, s.read_named<std::string_view>(12));
    PELMIRAN_TRY_ASSIGN(auto mime, s.read_named<std::string>(13));
    (void)ordinal, (void)page, (void)paragraph, (void)text;
    // Read on the cached statement of its own: this row's views stay valid.
    VersionReferences references;
    PELMIRAN_TRY(read_references(db, document_id, input.matter_id, version_id, references));

    const auto& ids = input.document_version_ids;
    const auto content = normalize_content_digest(source_hash);
    // The block is reused from version to version and its strings are only appended to, so it has
    // to be emptied here or the last version's members would be written again.
    out = VersionBlock{};
    // With no ids given, active versions are written and superseded ones are not; with ids given,
    // only those listed are, active or superseded. In both cases the stored source hash must
    // normalise, since every span carries it.
    out.written = !(version_lifecycle == "superseded" && !listed(ids, version_id)) &&
                  !(!ids.empty() && !listed(ids, version_id)) && content.has_value();
    // document_id and version_id have served the lookups above; from here on the id is read from
    // `out`.
    out.version_id = std::move(version_id);
    out.generation = std::string(generation);
    // The id is already set, so the caller recognises the version's further spans and passes over
    // them without reading the block again.
    if (!out.written) return Ok();
    // The ordinal and its colon need no escaping, so escaping the generation once gives the same
    // text as escaping each whole anchor.
    if (is_valid_utf8(generation)) {
        out.anchor_open = "\"anchorId\":";
        append_jcs_string(out.anchor_open, generation);
        out.anchor_open.pop_back();  // its closing quote: the ordinal follows
    }
    std::string& head = out.head;
    append_member(head, "matterReference", input.matter_id);
    append_member(head, "documentId", document_id);
    append_member(head, "documentLifecycle", document_lifecycle);
    append_member(head, "documentVersionId", out.version_id);
    append_member(head, "versionLifecycle", version_lifecycle);
    append_member(head, "documentContentHash", *content);
    if (references.source_id)
        append_reference(head, "sourceReference", *content, "matter_document_source", mime,
                         *references.source_id);
    // A snapshot whose hash is missing or does not normalise loses only this reference; the
    // version's spans are still written.
    if (references.snapshot_id && references.snapshot_hash) {
        if (auto snapshot = normalize_content_digest(*references.snapshot_hash))
            append_reference(head, "sourceSnapshotReference", *snapshot, "matter_document_snapshot",
                             mime, *references.snapshot_id);
    }
    append_member(head, "extractionGenerationId", generation);
    append_member(head, "extractionVersion", extraction_version);
    append_member(out.completion, "extractionCompletionDigest", completion);
    append_member(out.semantics, "offsetUnit", "utf8_byte");
    append_member(out.semantics, "offsetEncoding", "utf-8");
    // Only a PDF has pages of its own; for any other type the page numbers are marked as logical.
    append_member(out.semantics, "pageSemantics",
                  mime == "application/pdf" ? "physical" : "logical");
    return Ok();
}

constexpr std::string_view kMatterSpanCount =
    "SELECT count(*) FROM extraction_spans WHERE matter_id=?1";
constexpr std::string_view kVersionSpanCount =
    "SELECT count(*) FROM extraction_spans WHERE matter_id=?1 AND document_version_id=?2";

// Room for the rest of the answer once its first span is written, from the number of spans
// the answer can hold at most (counted on the spans' indexes) and that span's length with a
// margin: a text of a hundred megabytes grown by doubling copies itself over and over, and
// every copy touches fresh memory. A page filter keeps few of them, and a short count or a
// refused reservation only leaves the text to grow as it would.
void reserve_for_spans(Database& db, const MatterSpanQueryInput& input, std::string& out,
                       std::size_t span_bytes) {
    if (!input.pages.empty()) return;
    std::int64_t spans = 0;
    if (input.document_version_ids.empty()) {
        auto stmt = db.cached(kMatterSpanCount);
        if (!stmt.ok() || !stmt.value()->bind_all(input.matter_id).ok()) return;
        auto row = stmt.value()->step();
        if (!row.ok() || !row.value()) return;
        auto count = stmt.value()->read_named<std::int64_t>(0);
        if (!count.ok()) return;
        spans = count.value();
    } else {
        std::vector<std::string_view> seen;
        for (const std::string& id : input.document_version_ids) {
            // An id listed twice selects its spans once, so counting it twice would ask for room
            // that is never filled.
            if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
            seen.push_back(id);
            auto stmt = db.cached(kVersionSpanCount);
            if (!stmt.ok() || !stmt.value()->bind_all(input.matter_id, id).ok()) return;
            auto row = stmt.value()->step();
            if (!row.ok() || !row.value()) return;
            auto count = stmt.value()->read_named<std::int64_t>(0);
            if (!count.ok()) return;
            spans += count.value();
        }
    }
    // The one span counted is already in the text.
    if (spans <= 1) return;
    // Worked out in floating point, where a huge count times a long span cannot wrap round to a
    // small number.
    const double wanted =
        static_cast<double>(out.size()) +
        static_cast<double>(spans) * static_cast<double>(span_bytes + span_bytes / 4 + 16) + 64.0;
    // Keeps the request below max_size, past which reserve throws std::length_error, which the
    // handler below does not catch.
    if (wanted >= static_cast<double>(out.max_size()) / 2) return;
    try {
        out.reserve(static_cast<std::size_t>(wanted));
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

// Takes 64 lower-case hexadecimal digits with or without the prefix and always answers with it, so
// both stored forms give the same text. Anything else, a doubled prefix included, gives nullopt.
std::optional<std::string> normalize_content_digest(std::string_view text) {
    constexpr std::string_view prefix = "sha256:";
    if (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
    if (text.size() != 64 || !std::all_of(text.begin(), text.end(), is_lower_hex))
        return std::nullopt;
    return "sha256:" + std::string(text);
}

Result<std::string> build_exact_spans(Database& db, const MatterSpanQueryInput& input) {
    if (std::any_of(input.pages.begin(), input.pages.end(), [](std::int64_t p) { return p < 1; }))
        return Err(std::string("Matter span pages must be positive"));
    const auto& ids = input.document_version_ids;
    // Written straight into the answer text, row by row: a record of every span first would
    // hold the answer several times over.
    std::string out = "{\"spans\":[";
    bool first_span = true;
    bool reserved = false;
    // The block remembers only the current version, so the ids that gave a span are gathered here
    // for the omission pass.
    std::unordered_set<std::string> with_spans;
    {
        PELMIRAN_TRY_ASSIGN(auto stmt, db.cached(kSpanStatement));
        PELMIRAN_TRY(stmt->bind_all(input.matter_id));
        VersionBlock block;
        bool have_block = false;
        for (;;) {
            PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
            if (!row) break;
            const Statement& s = *stmt;
            // The spans come in version order: the members of a version are read and written
            // once, at its first span.
            auto version_view = s.read_named<std::string_view>(1);
            // A version id that cannot be read also goes this way, and read_version_block then
            // returns the failure.
            if (!have_block || !version_view.ok() || block.version_id != version_view.value()) {
                PELMIRAN_TRY(read_version_block(db, s, input, block));
                have_block = true;
            }
            // Read before any span is passed over, so a damaged row fails the query even when its
            // version or page was not asked for.
            PELMIRAN_TRY_ASSIGN(auto ordinal, s.read_named<std::int64_t>(9));
            PELMIRAN_TRY_ASSIGN(auto page, s.read_named<std::int64_t>(10));
            PELMIRAN_TRY_ASSIGN(auto paragraph, s.read_named<std::optional<std::int64_t>>(11));
            PELMIRAN_TRY_ASSIGN(auto text, s.read_named<std::string_view>(12));

            if (!block.written) continue;
            // An empty page list means every page. A version whose spans are all passed over here
            // is not counted as having given any.
            if (!input.pages.empty() &&
                std::find(input.pages.begin(), input.pages.end(), page) == input.pages.end())
                continue;

            // A span without a paragraph number is written with 0 as both its start and its end.
            const std::int64_t paragraph_number = paragraph.value_or(0);
            const std::size_t span_start = out.size();
            if (!first_span) out += ',';
            out += '{';
            if (block.anchor_open.empty()) {
                std::string anchor(block.generation);
                anchor += ':';
                append_decimal(anchor, ordinal);
                append_member(out, "anchorId", anchor);
            } else {
                // Generation "g1" and ordinal 7 give "g1:7"; the quote opened in anchor_open is
                // closed after the number.
                out += block.anchor_open;
                out += ':';
                append_decimal(out, ordinal);
                out += "\",";
            }
            out += block.head;
            SpanPiece hash;
            hash.text("\"extractionHash\":\"sha256:");
            // Taken over the stored bytes of the text, the same bytes that endOffset counts.
            hash.hex(sha256(text));
            hash.text("\",");
            hash.flush(out);
            out += block.completion;
            SpanPiece numbers;
            numbers.text("\"spanOrdinal\":");
            numbers.number(ordinal);
            numbers.text(",");
            numbers.flush(out);
            out += block.semantics;
            numbers.text("\"pageStart\":");
            numbers.number(page);
            numbers.text(",\"pageEnd\":");
            numbers.number(page);
            numbers.text(",\"paragraphStart\":");
            numbers.number(paragraph_number);
            numbers.text(",\"paragraphEnd\":");
            numbers.number(paragraph_number);
            // A span covers its whole text, so it starts at 0 and ends at the length in bytes, not
            // characters: "né" ends at 3.
            numbers.text(",\"startOffset\":0,\"endOffset\":");
            numbers.number(static_cast<std::int64_t>(text.size()));
            numbers.text("}");
            numbers.flush(out);
            first_span = false;
            if (!block.counted) {
                with_spans.insert(block.version_id);
                block.counted = true;
            }
            // Tried once, after the first span, because that span's length is the estimate for the
            // rest.
            if (!reserved) {
                reserved = true;
                reserve_for_spans(db, input, out, out.size() - span_start);
            }
        }
    }
    out += "],\"omissions\":[";

    bool first_omission = true;
    // Only versions asked for by id can be omitted; without ids the list stays empty.
    for (const std::string& id : ids) {
        PELMIRAN_TRY_ASSIGN(auto stmt, db.cached(kVersionStatement));
        PELMIRAN_TRY(stmt->bind_all(id, input.matter_id));
        PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
        // One unknown id fails the whole answer, and a version of another matter gets the same
        // message as one that does not exist.
        if (!row) return Err(std::string("Requested document version was not found in the matter"));
        const Statement& s = *stmt;
        PELMIRAN_TRY_ASSIGN(auto document_id, s.read_named<std::string>(0));
        PELMIRAN_TRY_ASSIGN(auto source_hash, s.read_named<std::string>(1));
        PELMIRAN_TRY_ASSIGN(auto generation, s.read_named<std::optional<std::string>>(2));
        PELMIRAN_TRY_ASSIGN(auto document_lifecycle, s.read_named<std::string>(3));
        PELMIRAN_TRY_ASSIGN(auto version_lifecycle, s.read_named<std::string>(4));
        PELMIRAN_TRY_ASSIGN(auto extraction_state, s.read_named<std::string>(5));
        PELMIRAN_TRY_ASSIGN(auto needs_ocr, s.read_named<std::int64_t>(6));
        if (document_lifecycle != "active" || version_lifecycle == "archived" ||
            version_lifecycle == "tombstoned")
            return Err(std::string("Archived or tombstoned document version is not selectable"));
        if (with_spans.count(id)) continue;
        // The OCR flag is tested first: an unsupported version with the flag set is reported as
        // needs_ocr, without it as unsupported. Every other state ends as extraction_incomplete.
        const char* reason = needs_ocr != 0                      ? "needs_ocr"
                             : extraction_state == "unsupported" ? "unsupported"
                             : extraction_state == "needs_ocr"   ? "needs_ocr"
                                                                 : "extraction_incomplete";
        const auto content = normalize_content_digest(source_hash);
        // Without a digest there is no documentContentHash to write, so the version appears in
        // neither list; its spans were held back by the same test.
        if (!content) continue;
        OrderedJson omission = OrderedJson::object();
        omission["matterReference"] = input.matter_id;
        omission["documentId"] = document_id;
        omission["documentVersionId"] = id;
        omission["documentContentHash"] = *content;
        omission["versionLifecycle"] = version_lifecycle;
        // A version that has never been given a generation leaves the member out instead of
        // writing null.
        if (generation) omission["extractionGenerationId"] = *generation;
        omission["reason"] = reason;
        if (!first_omission) out += ',';
        first_omission = false;
        out += json_text(omission);
    }
    out += "]}";
    return out;
}

}  // namespace pelmiran::document_foundation
