/*
 * Assembles the context of a run from the document and entity selections of one request, as a
 * payload of texts and a manifest that describes and digests them. Each selection is checked
 * against the matter's rows and becomes one or more candidates with an item id, byte count, token
 * estimate and digest. A budget pass over the candidates in item-id order then takes, omits or
 * refuses them. Texts are held in memory only up to the request's byte limit; a taken text that
 * was not held is read again and must give the same digest, so all the reads must see one
 * unchanged database state.
 */
#include "run_context/assembler.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "json/canonical.h"
#include "json/number_format.h"
#include "run_context/input_revisions.h"
#include "run_context/snapshot.h"
#include "text/utf8_check.h"

namespace pelmiran::run_context {

namespace {

// A failed read of the matter's revision and a matter that has none both answer with this text, so
// a caller cannot tell them apart.
constexpr std::string_view kMatterOwnershipDenied = "matter ownership denied";
constexpr std::string_view kSpanReadFailed = "document span read failed";
constexpr std::string_view kEntityReadFailed = "context entity read failed";
// Covers the item and byte limits only; running over the token limit is treated differently in the
// budget pass.
constexpr std::string_view kBoundExceeded = "context item/byte bound exceeded";

Error fail(std::string_view message) {
    return Err(std::string(message));
}

// Counts the bytes that do not continue a UTF-8 sequence, so each character counts once whatever
// its length: "é" is the bytes C3 A9 and counts as 1.
std::uint64_t character_count(std::string_view text) {
    std::uint64_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// A quarter of the characters, rounded up: 4 characters give 1 token, 5 give 2. Empty text still
// costs 1, so no item is free under the token limit.
std::uint64_t tokens_for(std::uint64_t characters) {
    return characters == 0 ? 1 : (characters + 3) / 4;
}

// Measures a content text as it is read, piece by piece: its byte length, its token estimate
// and its item digest. The digest is taken over the canonical JSON form of the whole text as
// one string (the canonical writer's escape table, quotation marks included), so a long text
// is never copied into a JSON value to be digested. Hashing stops at the first piece that is
// not valid UTF-8: such a text has no canonical form and is refused before any digest.
class ContentMeter {
  public:
    // The opening quotation mark of the JSON string; finish() hashes the closing one. The digest
    // is therefore that of the quoted form, not of the raw text.
    ContentMeter() { sha_.update("\""); }

    // Each piece is checked for UTF-8 by itself, so a character must not be split between two
    // calls. Callers here pass whole span texts, whole entity texts or a single line feed.
    void add(std::string_view piece) {
        // One pass over the bytes for the character count, whether any byte lies outside ASCII
        // and where the first byte needing an escape is; texts are mostly plain ASCII.
        const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
        const std::size_t n = piece.size();
        unsigned char seen = 0;
        std::size_t continuation = 0;
        std::size_t first_escape = n;
        for (std::size_t i = 0; i < n; ++i) {
            // The three facts are gathered without leaving the loop early. first_escape stays at n
            // when nothing needs escaping, and the escaping loop below is then skipped altogether.
            const unsigned char c = p[i];
            seen |= c;
            continuation += (c & 0xC0) == 0x80;
            if (first_escape == n && (c < 0x20 || c == '"' || c == '\\')) first_escape = i;
        }
        // The counts grow even when the text is already known to be invalid, because callers ask
        // for the byte length before they look at valid().
        bytes_ += n;
        characters_ += n - continuation;
        if (!valid_) return;
        // Bytes below 0x80 are valid UTF-8 by themselves, so the full check runs only when a
        // higher byte was seen.
        if ((seen & 0x80) != 0 && !is_valid_utf8(piece)) {
            valid_ = false;
            return;
        }
        // Start of the stretch not yet hashed. Unescaped stretches go to the hash in one call: for
        // a"b the hash gets a, then the escape of the quotation mark, then b.
        std::size_t run = 0;
        char escape[6];
        for (std::size_t i = first_escape; i < n; ++i) {
            const std::size_t k = jcs_escape(p[i], escape);
            // A length of 0 means the byte stands for itself in the canonical form and stays part
            // of the current stretch.
            if (k == 0) continue;
            sha_.update(piece.substr(run, i - run));
            sha_.update(std::string_view(escape, k));
            run = i + 1;
        }
        // The rest after the last escape, or the whole piece when there was none.
        sha_.update(piece.substr(run));
    }

    bool valid() const { return valid_; }
    std::uint64_t bytes() const { return bytes_; }
    // Rounded once over the whole text, not per piece: three pieces of one character each make 1
    // token, not 3.
    std::uint64_t tokens() const { return tokens_for(characters_); }
    // Only for a valid text.
    std::string finish() {
        // Changes the hash state by adding the closing mark, so a meter can be finished only once
        // and takes no more pieces afterwards.
        sha_.update("\"");
        return "sha256:" + hex_lower(sha_.finish());
    }

  private:
    Sha256Stream sha_;
    std::uint64_t bytes_ = 0;
    std::uint64_t characters_ = 0;
    bool valid_ = true;
};

// Walks the value recursively and checks object keys as well as strings. Numbers, booleans and
// null carry no text and pass.
bool all_text_valid(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            return is_valid_utf8(value.get_ref<const std::string&>());
        case Json::value_t::array:
            for (const auto& element : value)
                if (!all_text_valid(element)) return false;
            return true;
        case Json::value_t::object:
            for (const auto& [key, member] : value.items())
                if (!is_valid_utf8(key) || !all_text_valid(member)) return false;
            return true;
        default:
            return true;
    }
}

// What a document selection's candidates share, and what it takes to read one of its texts
// again.
struct DocumentRead {
    // Points into the request, which must outlive the assembly.
    const DocumentSelection* selection = nullptr;
    // The hash as the version row spells it, which may differ from the selection's spelling. The
    // span queries must be bound with this one to match their rows.
    std::string stored_hash;
    std::string document_id;
};

// Tells read_again which query fetches the text, and with it which list the candidate's read index
// refers to.
enum class Source : std::uint8_t { PageSpan, ExactSpan, Entity };

struct Candidate {
    std::string item_id;  // also its reference id
    std::string digest;
    std::optional<std::string> content;  // absent when it must be read again if taken
    // Measured when the candidate is made, whether or not its text is held, so the budget pass can
    // decide without the text.
    std::uint64_t bytes = 0;
    std::uint64_t tokens = 0;
    // An exact span that does not fit the token limit fails the assembly, where other candidates
    // are merely omitted.
    bool exact = false;
    Source source = Source::PageSpan;
    std::size_t group = 0;     // index of the selection's policy and input revisions
    std::size_t read = 0;      // index into documents read, or into the sorted entities
    std::int64_t ordinal = 0;  // exact spans
};

// The policy object and input revisions a selection gives each of its candidates.
struct SelectionGroup {
    // Shared by index: all spans of one exact selection refer to the same group.
    Json policy;
    std::vector<InputRevision> revisions;
};

struct Omission {
    std::string item_id;
    // A view, not a copy, so it must name text that lives on, as the literals given in run() do.
    std::string_view reason;
};

// Two candidates met under one reference id with different digests. Both item ids are then the
// same string; the conflict id, made from the id and both digests, tells one conflict from
// another.
struct Conflict {
    std::string conflict_id;
    std::string taken_item_id;
    std::string item_id;
};

// A span of the exact selection kept while reading the version's spans.
struct KeptSpan {
    std::int64_t ordinal = 0;
    std::string digest;
    std::optional<std::string> content;
    std::uint64_t bytes = 0;
    std::uint64_t tokens = 0;
    // A span with invalid text is still kept, so that the count, hash, page and generation checks
    // answer first; it is refused when the candidates are made.
    bool valid = true;
};

// The working state of a single assembly. run() fills the lists and moves texts out of them, so an
// object serves one call. It keeps references to the database and the request and owns neither.
class Assembly {
  public:
    Assembly(Database& db, const ContextAssemblyRequest& request) : db_(db), request_(request) {}

    Result<Json> run();

  private:
    Status add_document(const DocumentSelection& selection);
    Status add_entity(const EntitySelection& selection, std::size_t read);
    Result<std::int64_t> matter_revision();

    // Holds a candidate text while the texts held stay within maxBytes.
    bool may_hold(std::uint64_t bytes) const {
        // Asking reserves nothing: a caller that then keeps the text must add its bytes to
        // held_bytes_ itself, or later candidates would be let in beyond the limit.
        return held_bytes_ + bytes <= request_.limits.max_bytes;
    }

    Result<std::size_t> read_page_texts(const DocumentRead& read, ContentMeter* meter,
                                        std::string* keep);
    Result<std::uint64_t> page_text_bytes(const DocumentRead& read);
    Result<std::string> read_again(const Candidate& candidate);
    Result<std::optional<std::string>> read_entity_content(const EntitySelection& selection);

    Database& db_;
    const ContextAssemblyRequest& request_;
    std::int64_t matter_revision_ = 0;
    // Sorted before any entity is added. Entity candidates store positions in this list, so its
    // order must not change after that.
    std::vector<const EntitySelection*> entities_;
    std::vector<DocumentRead> documents_;
    std::vector<SelectionGroup> groups_;
    std::vector<Candidate> candidates_;
    // Only grows. It is consulted while candidates are being added, so texts released in the
    // budget pass need not be subtracted.
    std::uint64_t held_bytes_ = 0;
};

// Read afresh on each call, for a document's revision and for entities without a revision of their
// own.
Result<std::int64_t> Assembly::matter_revision() {
    auto revision = read_matter_revision(db_, request_.matter_id);
    if (!revision.ok() || !revision.value()) return fail(kMatterOwnershipDenied);
    return *revision.value();
}

// Binds one document selection's pages: version, matter, stored source hash, first and last
// page.
Status bind_pages(Statement& s, const DocumentRead& read, std::string_view matter_id) {
    // The order of these values fixes ?1 to ?5 in the three page queries; a change here must be
    // made in all of them.
    const DocumentSelection& sel = *read.selection;
    if (!s.bind_all(sel.document_version_id, matter_id, read.stored_hash, sel.start_page,
                    sel.end_page)
             .ok())
        return fail(kSpanReadFailed);
    return Ok();
}

// The texts of the version's spans on the selected pages, by page and then ordinal, joined
// with line feeds: measured into `meter` and, when `keep` is given, collected there. Without a
// meter only their storage class is looked at (the texts are not loaded); answers the number
// of spans.
Result<std::size_t> Assembly::read_page_texts(const DocumentRead& read, ContentMeter* meter,
                                              std::string* keep) {
    // The second form only tests the storage class, so it needs no order. Both forms select the
    // same rows and so give the same count.
    auto stmt = db_.cached(meter != nullptr
                               ? "SELECT text FROM extraction_spans WHERE document_version_id=?1 "
                                 "AND matter_id=?2 AND source_hash=?3 AND page BETWEEN ?4 AND ?5 "
                                 "ORDER BY page, ordinal"
                               : "SELECT typeof(text) = 'text' FROM extraction_spans "
                                 "WHERE document_version_id=?1 AND matter_id=?2 "
                                 "AND source_hash=?3 AND page BETWEEN ?4 AND ?5");
    if (!stmt.ok()) return fail(kSpanReadFailed);
    Statement& s = **stmt;
    PELMIRAN_TRY(bind_pages(s, read, request_.matter_id));
    std::size_t count = 0;
    for (;;) {
        auto row = s.step();
        if (!row.ok()) return fail(kSpanReadFailed);
        if (!row.value()) break;
        if (meter == nullptr) {
            // 0 stands for a stored value that is not text, such as null or a blob. It fails here
            // just as reading the text would.
            auto readable = s.read<std::int64_t>(0);
            if (!readable || *readable != 1) return fail(kSpanReadFailed);
        } else {
            auto text = s.read<std::string_view>(0);
            if (!text) return fail(kSpanReadFailed);
            // The line feed goes between spans, never before the first or after the last: "ab" and
            // "c" give "ab\nc", 4 bytes. What is kept must get the same separators as the meter,
            // or its digest would not match.
            if (count > 0) meter->add("\n");
            meter->add(*text);
            if (keep != nullptr) {
                if (count > 0) *keep += '\n';
                *keep += *text;
            }
        }
        ++count;
    }
    return count;
}

// The byte length of the joined page text, from the stored lengths (the texts themselves are
// not loaded), so a text that will not be held is never collected.
Result<std::uint64_t> Assembly::page_text_bytes(const DocumentRead& read) {
    auto stmt = db_.cached(
        "SELECT count(*), coalesce(sum(octet_length(text)), 0) FROM extraction_spans "
        "WHERE document_version_id=?1 AND matter_id=?2 AND source_hash=?3 "
        "AND page BETWEEN ?4 AND ?5");
    if (!stmt.ok()) return fail(kSpanReadFailed);
    Statement& s = **stmt;
    PELMIRAN_TRY(bind_pages(s, read, request_.matter_id));
    auto row = s.step();
    if (!row.ok() || !row.value()) return fail(kSpanReadFailed);
    auto count = s.read<std::int64_t>(0);
    auto bytes = s.read<std::int64_t>(1);
    if (!count || !bytes || *count < 0 || *bytes < 0) return fail(kSpanReadFailed);
    // Matches the line feeds that read_page_texts adds: spans of 2 and 1 bytes give 3 + 1 = 4.
    // With no spans there is no separator, and count - 1 must not be converted to unsigned.
    const auto separators = *count > 0 ? static_cast<std::uint64_t>(*count - 1) : 0;
    return static_cast<std::uint64_t>(*bytes) + separators;
}

// Checks one selection and appends its group, its read entry and its candidates: one for a page
// range, one per ordinal in exact mode. The order of the checks decides which message a selection
// with several faults gets. Any failure ends the whole assembly.
Status Assembly::add_document(const DocumentSelection& sel) {
    auto policy = validate_policy_labels(sel.policy);
    PELMIRAN_TRY(policy);
    if (sel.policy.source_domain != "matter_document")
        return fail("local document source domain must be matter_document");
    // Pages count from 1 and both ends are included, so a single page has equal start and end.
    if (!is_content_digest(sel.source_hash) || sel.start_page < 1 || sel.end_page < sel.start_page)
        return fail("document page/hash reference is invalid");
    const bool exact = sel.exact_mode();
    // Aligned means that the anchor at position i belongs to the ordinal at position i; the pairs
    // are compared further down.
    if (exact && (!sel.span_ordinals || !sel.anchor_ids || sel.span_ordinals->empty() ||
                  sel.span_ordinals->size() != sel.anchor_ids->size()))
        return fail("exact span ordinals and anchor ids must be non-empty and aligned");

    // The version row.
    std::optional<std::int64_t> page_count;
    bool finalized = false;
    std::optional<std::string> generation_id;
    std::optional<std::string> completion_digest;
    std::int64_t extraction_revision = 0;
    DocumentRead read{&sel, {}, {}};
    {
        constexpr std::string_view kVersionReadFailed = "document version read failed";
        // The conditions on lifecycle, extraction state and OCR are part of the lookup, so a
        // version that misses one of them gets the same answer as a version of another matter.
        auto lookup = lookup_in_matter(
            db_,
            "SELECT dv.source_hash, dv.page_count, dv.finalized_at, dv.document_id, "
            "dv.extraction_generation_id, dv.extraction_completion_digest, "
            "dv.extraction_revision FROM document_versions dv "
            "JOIN documents d ON d.id = dv.document_id WHERE dv.id=?1 AND d.matter_id=?2 "
            "AND d.lifecycle_state='active' AND dv.lifecycle_state IN ('active','superseded') "
            "AND dv.extraction_state IN ('complete','limited') AND dv.needs_ocr=0",
            sel.document_version_id, request_.matter_id);
        if (!lookup) return fail(kVersionReadFailed);
        if (!lookup->found) return fail("document version ownership denied");
        const Statement& s = lookup->row();
        auto hash = s.read<std::string_view>(0);
        auto pages = s.read<std::optional<std::int64_t>>(1);
        auto finalized_at = s.read<std::optional<std::string_view>>(2);
        auto document_id = s.read<std::string_view>(3);
        auto generation = s.read<std::optional<std::string_view>>(4);
        auto digest = s.read<std::optional<std::string_view>>(5);
        auto revision = s.read<std::int64_t>(6);
        // These tests catch columns that could not be read as their type. A null page count,
        // finalisation time, generation or completion digest passes here and gets its own message
        // later.
        if (!hash || !pages || !finalized_at || !document_id || !generation || !digest || !revision)
            return fail(kVersionReadFailed);
        // The values are views into the row, and the lookup ends with this block, so whatever is
        // needed later is copied out.
        read.stored_hash = std::string(*hash);
        read.document_id = std::string(*document_id);
        page_count = *pages;
        finalized = finalized_at->has_value();
        if (*generation) generation_id = std::string(**generation);
        if (*digest) completion_digest = std::string(**digest);
        extraction_revision = *revision;
    }
    if (!finalized) return fail("document version is mutable");
    if (!page_count) return fail("document page count unavailable");

    // The selected pages. Exact mode takes its texts span by span below, so here it only needs
    // to know that the pages hold readable spans.
    ContentMeter page_meter;
    std::string page_text;
    std::optional<std::string> page_content;
    bool hold = false;
    if (!exact) {
        // The size comes from the stored lengths first, so the decision to hold the text is made
        // before any of it is loaded.
        PELMIRAN_TRY_ASSIGN(auto size, page_text_bytes(read));
        hold = may_hold(size);
    }
    // In exact mode there is neither meter nor text. In page mode the text is always measured but
    // collected only when it may be held.
    PELMIRAN_TRY_ASSIGN(auto count, read_page_texts(read, exact ? nullptr : &page_meter,
                                                    hold ? &page_text : nullptr));
    // Applies to exact mode too: the selected pages must hold at least one span even though the
    // chosen ordinals may lie elsewhere.
    if (count == 0) return fail("authorised page span has no extracted content");
    // An unset page_content marks a text to be read again; an empty text that is held still counts
    // as present.
    if (hold) page_content = std::move(page_text);
    if (!generation_id) return fail("document extraction generation unavailable");
    if (!completion_digest) return fail("document extraction completion unavailable");

    // Exact mode: the spans of the chosen ordinals, wherever they lie in the version.
    std::vector<KeptSpan> kept;
    if (exact) {
        const auto& ordinals = *sel.span_ordinals;
        const std::unordered_set<std::int64_t> wanted(ordinals.begin(), ordinals.end());
        auto stmt = db_.cached(
            "SELECT ordinal, text FROM extraction_spans WHERE document_version_id=?1 "
            "AND matter_id=?2 AND source_hash=?3 AND document_id=?4 ORDER BY ordinal");
        if (!stmt.ok()) return fail(kSpanReadFailed);
        Statement& s = **stmt;
        if (!s.bind_all(sel.document_version_id, request_.matter_id, read.stored_hash,
                        read.document_id)
                 .ok())
            return fail(kSpanReadFailed);
        for (;;) {
            auto row = s.step();
            if (!row.ok()) return fail(kSpanReadFailed);
            if (!row.value()) break;
            auto ordinal = s.read<std::int64_t>(0);
            if (!ordinal) return fail(kSpanReadFailed);
            // The query returns every span of the version, and those not asked for are passed over
            // before their text is read.
            if (!wanted.contains(*ordinal)) continue;
            auto text = s.read<std::string_view>(1);
            if (!text) return fail(kSpanReadFailed);
            ContentMeter meter;
            meter.add(*text);
            KeptSpan span{*ordinal, {}, std::nullopt, meter.bytes(), meter.tokens(), meter.valid()};
            if (span.valid) span.digest = meter.finish();
            if (may_hold(span.bytes)) {
                span.content = std::string(*text);
                // Added at once, so that the next span of the same selection is judged against the
                // new total.
                held_bytes_ += span.bytes;
            }
            kept.push_back(std::move(span));
        }
        // The first comparison finds missing ordinals: 1, 2, 9 in a version without 9 keeps two
        // spans for three. The second finds repeats: 1, 2, 2 makes a set of two.
        if (kept.size() != ordinals.size() || wanted.size() != ordinals.size())
            return fail("exact span selection contains missing, duplicate, or extra ordinals");
    }

    // The stored hash may equal the whole digest or the digest without its first seven characters,
    // the length of "sha256:". The digest's form was checked at the top, before this cut.
    if (read.stored_hash != sel.source_hash &&
        read.stored_hash != std::string_view(sel.source_hash).substr(7))
        return fail("document version hash mismatch");
    if (*page_count < sel.end_page) return fail("document page span is outside immutable version");
    // Both values are required to match in exact mode only, because ordinals and anchors have a
    // meaning only within one extraction. A page selection follows the version's current
    // extraction.
    if (exact && (sel.extraction_generation_id != generation_id ||
                  sel.extraction_completion_digest != completion_digest))
        return fail("document extraction generation mismatch");

    // The three input revisions every candidate of the selection carries.
    if (!is_valid_utf8(read.document_id) || !is_valid_utf8(*generation_id) ||
        !is_valid_utf8(*completion_digest))
        return fail(kNotSerializable);
    PELMIRAN_TRY_ASSIGN(auto revision, matter_revision());
    SelectionGroup group{std::move(policy.value()), {}};
    // A document is recorded with the matter's revision. The version below gets 0, being
    // immutable, and the extraction generation gets its own revision number.
    group.revisions.push_back({"document", read.document_id, revision, std::nullopt});
    // The artifact carries the selection's digest rather than the stored hash, so the manifest has
    // one spelling however the row is written.
    group.revisions.push_back(
        {"document_version", sel.document_version_id, 0,
         ArtifactReference{sel.document_version_id, "immutable_document_version", sel.source_hash,
                           "text/plain"}});
    group.revisions.push_back({"extraction_generation", *generation_id, extraction_revision,
                               ArtifactReference{*generation_id, "document_extraction_generation",
                                                 *completion_digest, "application/json"}});
    // Taken before the entries are appended, so they are the positions the new entries will have.
    const std::size_t group_index = groups_.size();
    const std::size_t read_index = documents_.size();
    groups_.push_back(std::move(group));
    // The read entry is moved from here on; code below must go through documents_ for it.
    documents_.push_back(std::move(read));

    if (!exact) {
        if (!page_meter.valid()) return fail(kNotSerializable);
        Candidate c;
        // Version v1 with pages 2 to 4 gives document-version:v1#pages=2-4. Two selections of the
        // same version and range therefore share a reference id and meet in the budget pass.
        c.item_id = "document-version:" + sel.document_version_id +
                    "#pages=" + std::to_string(sel.start_page) + "-" + std::to_string(sel.end_page);
        c.bytes = page_meter.bytes();
        c.tokens = page_meter.tokens();
        c.digest = page_meter.finish();
        if (page_content) {
            held_bytes_ += c.bytes;
            c.content = std::move(page_content);
        }
        c.source = Source::PageSpan;
        c.group = group_index;
        c.read = read_index;
        candidates_.push_back(std::move(c));
        return Ok();
    }

    const auto& ordinals = *sel.span_ordinals;
    const auto& anchors = *sel.anchor_ids;
    // The spans come in ordinal order while the request may list them in any order, so the map
    // finds the request position and with it the anchor to compare.
    std::unordered_map<std::int64_t, std::size_t> position;
    for (std::size_t i = ordinals.size(); i-- > 0;)
        position[ordinals[i]] = i;  // the first position
    for (auto& span : kept) {
        auto at = position.find(span.ordinal);
        if (at == position.end()) return fail("exact span ordinal mismatch");
        // An anchor is the generation id, a colon and the ordinal, such as g1:12. It also becomes
        // the item id, so the same span chosen by two selections is recognised as a duplicate.
        const std::string anchor = *generation_id + ":" + std::to_string(span.ordinal);
        if (anchors[at->second] != anchor) return fail("exact span anchor mismatch");
        if (!span.valid) return fail(kNotSerializable);
        Candidate c;
        c.item_id = anchor;
        c.digest = std::move(span.digest);
        c.content = std::move(span.content);
        c.bytes = span.bytes;
        c.tokens = span.tokens;
        c.exact = true;
        c.source = Source::ExactSpan;
        c.group = group_index;
        c.read = read_index;
        c.ordinal = span.ordinal;
        candidates_.push_back(std::move(c));
    }
    return Ok();
}

// The entity's text; nothing when the matter has no such entity.
Result<std::optional<std::string>> Assembly::read_entity_content(const EntitySelection& sel) {
    struct Kind {
        std::string_view type;
        std::string_view sql;
    };
    // Each query answers only for the given matter. The kinds with two columns are named again
    // below, where the second column is read; a new kind with two columns must be added there as
    // well.
    static constexpr Kind kKinds[] = {
        {"issue", "SELECT title, description FROM issues WHERE id=?1 AND matter_id=?2"},
        {"chronology",
         "SELECT event_date, event_description FROM chronology WHERE id=?1 AND matter_id=?2"},
        {"matter_claim", "SELECT text FROM matter_claims WHERE id=?1 AND matter_id=?2"},
        {"legal_proposition", "SELECT text FROM legal_propositions WHERE id=?1 AND matter_id=?2"},
    };
    const Kind* kind = nullptr;
    for (const auto& k : kKinds)
        if (k.type == sel.entity_type) kind = &k;
    if (kind == nullptr) return fail("unsupported entity reference");
    auto lookup = lookup_in_matter(db_, kind->sql, sel.entity_id, request_.matter_id);
    if (!lookup) return fail(kEntityReadFailed);
    // A missing entity is a success without a value; the callers give it their own message.
    if (!lookup->found) return std::optional<std::string>();
    const Statement& s = lookup->row();
    auto first = s.read<std::string_view>(0);
    if (!first) return fail(kEntityReadFailed);
    std::string content(*first);
    if (kind->type == "issue" || kind->type == "chronology") {
        auto second = s.read<std::string_view>(1);
        if (!second) return fail(kEntityReadFailed);
        // An issue's empty description adds nothing; a chronology entry always has its two lines.
        if (kind->type == "chronology" || !second->empty()) {
            content += '\n';
            content += *second;
        }
    }
    return std::optional<std::string>(std::move(content));
}

// The read argument is the entity's position in the sorted entities_ list, kept for reading the
// text again.
Status Assembly::add_entity(const EntitySelection& sel, std::size_t read) {
    PELMIRAN_TRY_ASSIGN(auto policy, validate_policy_labels(sel.policy));
    auto content = read_entity_content(sel);
    PELMIRAN_TRY(content);
    if (!content.value()) return fail("context entity ownership denied");

    std::int64_t current = 0;
    // A legal proposition has a revision of its own. The other kinds are compared with the
    // matter's revision, so a selection of them goes stale whenever that number changes.
    if (sel.entity_type == "legal_proposition") {
        constexpr std::string_view kUnavailable = "context entity revision unavailable";
        auto lookup = lookup_in_matter(
            db_, "SELECT revision FROM legal_propositions WHERE id=?1 AND matter_id=?2",
            sel.entity_id, request_.matter_id);
        if (!lookup || !lookup->found) return fail(kUnavailable);
        const Statement& s = lookup->row();
        auto revision = s.read<std::int64_t>(0);
        if (!revision) return fail(kUnavailable);
        current = *revision;
    } else {
        PELMIRAN_TRY_ASSIGN(auto revision, matter_revision());
        current = revision;
    }
    // Any difference fails, whether the selection names an older or a newer revision.
    if (current != sel.revision) return fail("context entity revision mismatch");

    std::string& text = *content.value();
    ContentMeter meter;
    meter.add(text);
    if (!meter.valid()) return fail(kNotSerializable);
    Candidate c;
    // The revision is part of the id: issue i1 at revision 4 becomes entity:issue:i1@4.
    c.item_id = "entity:" + sel.entity_type + ":" + sel.entity_id + "@" + std::to_string(current);
    c.bytes = meter.bytes();
    c.tokens = meter.tokens();
    c.digest = meter.finish();
    if (may_hold(c.bytes)) {
        held_bytes_ += c.bytes;
        // Moved only after it has been measured; the text must not be used below this line.
        c.content = std::move(text);
    }
    c.source = Source::Entity;
    // The position of the group appended just below, so this must be read before that push_back.
    c.group = groups_.size();
    c.read = read;
    groups_.push_back(
        {std::move(policy), {{sel.entity_type, sel.entity_id, current, std::nullopt}}});
    candidates_.push_back(std::move(c));
    return Ok();
}

// A taken candidate's text that was not held, read again under the same lock and read
// transaction; it must measure to the same digest.
Result<std::string> Assembly::read_again(const Candidate& c) {
    std::string text;
    std::string_view failure = kSpanReadFailed;
    if (c.source == Source::PageSpan) {
        // The meter is passed only because read_page_texts loads no texts without one. Its result
        // is unused, since the digest is taken below from the collected text.
        ContentMeter meter;
        PELMIRAN_TRY(read_page_texts(documents_[c.read], &meter, &text));
    } else if (c.source == Source::ExactSpan) {
        const DocumentRead& read = documents_[c.read];
        auto stmt = db_.cached(
            "SELECT text FROM extraction_spans WHERE document_version_id=?1 AND matter_id=?2 "
            "AND source_hash=?3 AND document_id=?4 AND ordinal=?5");
        if (!stmt.ok()) return fail(kSpanReadFailed);
        Statement& s = **stmt;
        if (!s.bind_all(read.selection->document_version_id, request_.matter_id, read.stored_hash,
                        read.document_id, c.ordinal)
                 .ok())
            return fail(kSpanReadFailed);
        auto row = s.step();
        if (!row.ok() || !row.value()) return fail(kSpanReadFailed);
        auto value = s.read<std::string_view>(0);
        if (!value) return fail(kSpanReadFailed);
        text = std::string(*value);
    } else {
        failure = kEntityReadFailed;
        PELMIRAN_TRY_ASSIGN(auto content, read_entity_content(*entities_[c.read]));
        if (!content) return fail(kEntityReadFailed);
        text = std::move(*content);
    }
    // Comparing digests ensures that the text put in the payload is the one whose size and digest
    // were used for the budget and the manifest.
    auto digest = content_item_digest(text);
    if (!digest.ok() || digest.value() != c.digest) return fail(failure);
    return text;
}

Json omissions_json(const std::vector<Omission>& omissions) {
    Json out = Json::array();
    for (const auto& o : omissions) out.push_back({{"itemId", o.item_id}, {"reason", o.reason}});
    return out;
}

Json conflicts_json(const std::vector<Conflict>& conflicts) {
    Json out = Json::array();
    for (const auto& c : conflicts)
        out.push_back({{"conflictId", c.conflict_id},
                       {"itemIds", {c.taken_item_id, c.item_id}},
                       {"reason", "same reference has conflicting content digests"}});
    return out;
}

// Checks the request, gathers all candidates, spends the limits on them, then builds the payload
// and the manifest. The first failure ends the assembly without a partial result.
Result<Json> Assembly::run() {
    const ContextAssemblyRequest& req = request_;
    if (req.protocol_version != 1) return fail("protocolVersion must be 1");
    if (!limits_are_valid(req.limits)) return fail(kInvalidLimits);
    auto revision = matter_revision();
    PELMIRAN_TRY(revision);
    // Kept for the matter's own entry among the input revisions, which is added even when nothing
    // was selected.
    matter_revision_ = revision.value();

    std::vector<const DocumentSelection*> documents;
    for (const auto& d : req.documents) documents.push_back(&d);
    // Sorting makes the outcome independent of the order in which the request lists its
    // selections. Only pointers are moved; the request stays as it is.
    std::stable_sort(
        documents.begin(), documents.end(),
        [](const DocumentSelection* a, const DocumentSelection* b) {
            return std::tie(a->document_version_id, a->start_page, a->end_page, a->source_hash) <
                   std::tie(b->document_version_id, b->start_page, b->end_page, b->source_hash);
        });
    for (const auto& e : req.entities) entities_.push_back(&e);
    std::stable_sort(entities_.begin(), entities_.end(),
                     [](const EntitySelection* a, const EntitySelection* b) {
                         return std::tie(a->entity_type, a->entity_id, a->revision) <
                                std::tie(b->entity_type, b->entity_id, b->revision);
                     });

    // Documents come before entities, so they have the first claim on the memory for held texts.
    // That affects only which texts are read twice, not which are taken.
    for (const DocumentSelection* d : documents) PELMIRAN_TRY(add_document(*d));
    for (std::size_t i = 0; i < entities_.size(); ++i) PELMIRAN_TRY(add_entity(*entities_[i], i));

    // The ids are compared as text, so pages=10-12 comes before pages=2-3. This order decides who
    // gets the token budget first.
    std::stable_sort(candidates_.begin(), candidates_.end(),
                     [](const Candidate& a, const Candidate& b) { return a.item_id < b.item_id; });

    // The budget pass, in item-id order.
    const Limits& limits = req.limits;
    std::uint64_t taken = 0, byte_total = 0, token_total = 0;
    // The keys are views of the ids inside candidates_, so the list must not grow or be reordered,
    // nor an id be moved, while the pass runs.
    std::unordered_map<std::string_view, std::size_t>
        taken_by_reference;  // reference id -> candidate
    std::vector<Omission> omissions;
    std::vector<Conflict> conflicts;
    std::vector<InputRevision> revisions;
    Json manifest_items = Json::array();
    Json payload_items = Json::array();
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
        Candidate& c = candidates_[i];
        if (auto earlier = taken_by_reference.find(c.item_id);
            earlier != taken_by_reference.end()) {
            const Candidate& before = candidates_[earlier->second];
            // A repeat of a taken item is dropped before the limits are looked at, so it costs
            // nothing and cannot make the assembly fail, even when the item limit is already
            // reached.
            if (before.digest == c.digest) {
                omissions.push_back({c.item_id, "duplicate_digest"});
                c.content.reset();
                continue;
            }
            // A conflict does not skip the candidate. It goes on to the limits below and may be
            // taken beside the earlier one, and the conflict stays recorded even if it is then
            // omitted.
            conflicts.push_back(
                {"sha256:" + sha256_hex(c.item_id + ":" + before.digest + ":" + c.digest),
                 before.item_id, c.item_id});
        }
        // With a limit of 3 items, a fourth fails the whole assembly rather than being left out;
        // the byte limit works the same way.
        if (taken >= limits.max_items) return fail(kBoundExceeded);
        if (byte_total + c.bytes > limits.max_bytes) return fail(kBoundExceeded);
        // With a limit of 100 and 90 spent, an item of 20 is omitted, and a later one of 8 is
        // still taken, for 98. Leaving out an exact span would drop something chosen by name, so
        // that fails instead.
        if (token_total + c.tokens > limits.max_tokens) {
            if (c.exact) return fail("exact_span_budget_omission");
            omissions.push_back({c.item_id, "token_budget"});
            c.content.reset();
            continue;
        }
        std::string content;
        if (c.content) {
            content = std::move(*c.content);
            // Releases each text once it is settled, so the candidates and the payload do not both
            // hold it.
            c.content.reset();
        } else {
            PELMIRAN_TRY_ASSIGN(auto again, read_again(c));
            content = std::move(again);
        }
        const SelectionGroup& group = groups_[c.group];
        // The policy is copied, not moved, because other candidates of the same selection use the
        // same group.
        manifest_items.push_back({{"digest", c.digest},
                                  {"itemId", c.item_id},
                                  {"policy", group.policy},
                                  {"referenceId", c.item_id},
                                  {"tokenEstimate", c.tokens}});
        payload_items.push_back({{"content", std::move(content)}, {"itemId", c.item_id}});
        revisions.insert(revisions.end(), group.revisions.begin(), group.revisions.end());
        ++taken;
        byte_total += c.bytes;
        token_total += c.tokens;
        // After a conflict the later candidate replaces the earlier one here, so a third with the
        // same id is compared with the most recent one taken.
        taken_by_reference[c.item_id] = i;
    }
    // Only taken items count; duplicates and items omitted for their tokens do not help to reach
    // the minimum.
    if (taken < limits.min_items) return fail("minimum context selection was not met");

    std::stable_sort(omissions.begin(), omissions.end(),
                     [](const Omission& a, const Omission& b) { return a.item_id < b.item_id; });
    // Conflict ids are hashes, so they were not met in this order during the pass.
    std::stable_sort(conflicts.begin(), conflicts.end(), [](const Conflict& a, const Conflict& b) {
        return a.conflict_id < b.conflict_id;
    });

    revisions.push_back({"matter", req.matter_id, matter_revision_, std::nullopt});
    std::stable_sort(revisions.begin(), revisions.end(),
                     [](const InputRevision& a, const InputRevision& b) {
                         return std::tie(a.entity_type, a.entity_id, a.revision) <
                                std::tie(b.entity_type, b.entity_id, b.revision);
                     });
    // std::unique drops only neighbours, which is why the sort comes first. Three exact spans of
    // one selection bring nine entries; with the matter's own that makes ten, and four remain.
    revisions.erase(std::unique(revisions.begin(), revisions.end()), revisions.end());
    Json input_revisions = Json::array();
    for (const auto& r : revisions) input_revisions.push_back(input_revision_value(r));

    Json payload = {{"items", std::move(payload_items)}};
    // The payload is digested first because the manifest includes this digest, which ties the two
    // together.
    PELMIRAN_TRY_ASSIGN(auto payload_digest, context_digest(payload));
    // Built once and copied into both the manifest and the answer, so the two always agree.
    const Json omitted = omissions_json(omissions);
    const Json conflicting = conflicts_json(conflicts);
    Json manifest = {{"conflicts", conflicting},
                     {"desktopRequestId", req.desktop_request_id},
                     {"inputRevisions", std::move(input_revisions)},
                     {"items", std::move(manifest_items)},
                     {"manifestVersion", 1},
                     {"matterReference", req.matter_id},
                     {"omissions", omitted},
                     {"payloadDigest", payload_digest},
                     {"protocolVersion", 1},
                     {"runId", req.run_id}};
    PELMIRAN_TRY_ASSIGN(auto manifest_digest, context_digest(manifest));
    // Added after digesting, since a digest cannot cover itself. To check a manifest, take this
    // member out before computing the digest again.
    manifest["manifestDigest"] = manifest_digest;
    return Json{{"conflicts", conflicting},
                {"manifest", std::move(manifest)},
                {"omissions", omitted},
                {"payload", std::move(payload)}};
}

}  // namespace

// Uses the same rule as ContentMeter, so an estimate made from a whole text equals the one in the
// manifest. Empty text gives 1.
std::uint64_t estimate_tokens(std::string_view text) {
    return tokens_for(character_count(text));
}

Result<std::string> context_digest(const Json& value) {
    // Covers every key and string in the value, so an invalid byte in a request id, run id or
    // policy label fails the assembly here even when all the texts are valid.
    if (!all_text_valid(value)) return fail(kNotSerializable);
    auto bytes = canonical_json_bytes(value);
    if (!bytes.ok()) return fail(kNotSerializable);
    return content_digest(bytes.value());
}

// Gives the same digest as a meter fed in pieces, since the hash sees the same bytes either way.
// read_again relies on this when it compares a joined page text with its candidate.
Result<std::string> content_item_digest(std::string_view content) {
    ContentMeter meter;
    meter.add(content);
    if (!meter.valid()) return fail(kNotSerializable);
    return meter.finish();
}

// Opens no transaction itself. The caller must provide a database whose content does not change
// during the call, because texts may be read twice and revisions are read several times.
Result<Json> assemble_context(Database& db, const ContextAssemblyRequest& request) {
    return Assembly(db, request).run();
}

Result<Json> assemble_local_context(NativeState& state, ProtectedKeyStore& keys,
                                    std::string_view window_label, std::string_view workspace_path,
                                    const ContextAssemblyRequest& request) {
    // The whole assembly runs inside the callback, so the first reads and the repeated ones use
    // the same Database.
    return with_read_snapshot(state, keys, window_label, workspace_path, kContextPersistenceError,
                              [&](Database& db) { return assemble_context(db, request); });
}

}  // namespace pelmiran::run_context
