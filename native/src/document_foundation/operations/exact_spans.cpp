#include "document_foundation/operations/exact_spans.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "crypto/crypto.h"
#include "db/sqlite.h"

namespace pelmiran::document_foundation {

namespace {

constexpr std::string_view kSpanStatement =
    "SELECT s.document_id,s.document_version_id,d.lifecycle_state,dv.lifecycle_state,"
    "dv.source_hash,dv.extraction_generation_id,dv.extraction_version,"
    "dv.extraction_completion_digest,dv.extraction_revision,s.ordinal,s.page,s.paragraph,s.text,"
    "dv.mime_type,"
    "(SELECT src.id FROM sources src WHERE src.document_id=d.id AND src.matter_id=d.matter_id "
    "ORDER BY src.id LIMIT 1),"
    "(SELECT ss.id FROM source_snapshots ss JOIN sources src ON src.id=ss.source_id "
    "WHERE src.document_id=d.id AND src.matter_id=d.matter_id AND ss.document_version_id=dv.id "
    "ORDER BY ss.id LIMIT 1),"
    "(SELECT ss.content_hash FROM source_snapshots ss JOIN sources src ON src.id=ss.source_id "
    "WHERE src.document_id=d.id AND src.matter_id=d.matter_id AND ss.document_version_id=dv.id "
    "ORDER BY ss.id LIMIT 1) "
    "FROM extraction_spans s "
    "JOIN document_versions dv ON dv.id=s.document_version_id AND dv.document_id=s.document_id "
    "JOIN documents d ON d.id=dv.document_id AND d.matter_id=s.matter_id "
    "WHERE d.matter_id=?1 AND d.lifecycle_state='active' "
    "AND dv.lifecycle_state IN ('active','superseded') "
    "AND dv.extraction_state IN ('complete','limited') AND dv.needs_ocr=0 "
    "AND dv.finalized_at IS NOT NULL AND dv.extraction_generation_id IS NOT NULL "
    "AND dv.extraction_version IS NOT NULL AND dv.extraction_completion_digest IS NOT NULL "
    "AND dv.extraction_revision>0 ORDER BY dv.id,s.ordinal";

constexpr std::string_view kVersionStatement =
    "SELECT dv.document_id,dv.source_hash,dv.extraction_generation_id,d.lifecycle_state,"
    "dv.lifecycle_state,dv.extraction_state,dv.needs_ocr FROM document_versions dv "
    "JOIN documents d ON d.id=dv.document_id WHERE dv.id=?1 AND d.matter_id=?2";

bool listed(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

OrderedJson reference(const std::string& digest, std::string_view kind, const std::string& media,
                      const std::string& id) {
    OrderedJson out = OrderedJson::object();
    out["digest"] = digest;
    out["kind"] = kind;
    out["mediaType"] = media;
    out["referenceId"] = id;
    return out;
}

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::optional<std::string> normalize_content_digest(std::string_view text) {
    constexpr std::string_view prefix = "sha256:";
    if (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
    if (text.size() != 64 || !std::all_of(text.begin(), text.end(), is_lower_hex))
        return std::nullopt;
    return "sha256:" + std::string(text);
}

Result<OrderedJson> build_exact_spans(Database& db, const MatterSpanQueryInput& input) {
    if (std::any_of(input.pages.begin(), input.pages.end(), [](std::int64_t p) { return p < 1; }))
        return Err(std::string("Matter span pages must be positive"));
    const auto& ids = input.document_version_ids;
    OrderedJson spans = OrderedJson::array();
    std::unordered_set<std::string> with_spans;
    {
        PELMIRAN_TRY_ASSIGN(auto stmt, db.cached(kSpanStatement));
        PELMIRAN_TRY(stmt->bind_all(input.matter_id));
        for (;;) {
            PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
            if (!row) break;
            const Statement& s = *stmt;
            PELMIRAN_TRY_ASSIGN(auto document_id, s.read_named<std::string>(0));
            PELMIRAN_TRY_ASSIGN(auto version_id, s.read_named<std::string>(1));
            PELMIRAN_TRY_ASSIGN(auto document_lifecycle, s.read_named<std::string>(2));
            PELMIRAN_TRY_ASSIGN(auto version_lifecycle, s.read_named<std::string>(3));
            PELMIRAN_TRY_ASSIGN(auto source_hash, s.read_named<std::string>(4));
            PELMIRAN_TRY_ASSIGN(auto generation, s.read_named<std::string>(5));
            PELMIRAN_TRY_ASSIGN(auto extraction_version, s.read_named<std::string>(6));
            PELMIRAN_TRY_ASSIGN(auto completion, s.read_named<std::string>(7));
            PELMIRAN_TRY_ASSIGN(auto revision, s.read_named<std::int64_t>(8));
            (void)revision;
            PELMIRAN_TRY_ASSIGN(auto ordinal, s.read_named<std::int64_t>(9));
            PELMIRAN_TRY_ASSIGN(auto page, s.read_named<std::int64_t>(10));
            PELMIRAN_TRY_ASSIGN(auto paragraph, s.read_named<std::optional<std::int64_t>>(11));
            PELMIRAN_TRY_ASSIGN(auto text, s.read_named<std::string>(12));
            PELMIRAN_TRY_ASSIGN(auto mime, s.read_named<std::string>(13));
            PELMIRAN_TRY_ASSIGN(auto source_id, s.read_named<std::optional<std::string>>(14));
            PELMIRAN_TRY_ASSIGN(auto snapshot_id, s.read_named<std::optional<std::string>>(15));
            PELMIRAN_TRY_ASSIGN(auto snapshot_hash, s.read_named<std::optional<std::string>>(16));

            if (version_lifecycle == "superseded" && !listed(ids, version_id)) continue;
            if (!ids.empty() && !listed(ids, version_id)) continue;
            if (!input.pages.empty() &&
                std::find(input.pages.begin(), input.pages.end(), page) == input.pages.end())
                continue;
            const auto content = normalize_content_digest(source_hash);
            if (!content) continue;

            const std::int64_t paragraph_number = paragraph.value_or(0);
            OrderedJson span = OrderedJson::object();
            span["anchorId"] = generation + ":" + std::to_string(ordinal);
            span["matterReference"] = input.matter_id;
            span["documentId"] = document_id;
            span["documentLifecycle"] = document_lifecycle;
            span["documentVersionId"] = version_id;
            span["versionLifecycle"] = version_lifecycle;
            span["documentContentHash"] = *content;
            if (source_id)
                span["sourceReference"] =
                    reference(*content, "matter_document_source", mime, *source_id);
            if (snapshot_id && snapshot_hash) {
                if (auto snapshot = normalize_content_digest(*snapshot_hash))
                    span["sourceSnapshotReference"] =
                        reference(*snapshot, "matter_document_snapshot", mime, *snapshot_id);
            }
            span["extractionGenerationId"] = generation;
            span["extractionVersion"] = extraction_version;
            span["extractionHash"] = "sha256:" + sha256_hex(text);
            span["extractionCompletionDigest"] = completion;
            span["spanOrdinal"] = ordinal;
            span["offsetUnit"] = "utf8_byte";
            span["offsetEncoding"] = "utf-8";
            span["pageSemantics"] = mime == "application/pdf" ? "physical" : "logical";
            span["pageStart"] = page;
            span["pageEnd"] = page;
            span["paragraphStart"] = paragraph_number;
            span["paragraphEnd"] = paragraph_number;
            span["startOffset"] = 0;
            span["endOffset"] = text.size();
            with_spans.insert(version_id);
            spans.push_back(std::move(span));
        }
    }

    OrderedJson omissions = OrderedJson::array();
    for (const std::string& id : ids) {
        PELMIRAN_TRY_ASSIGN(auto stmt, db.cached(kVersionStatement));
        PELMIRAN_TRY(stmt->bind_all(id, input.matter_id));
        PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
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
        const char* reason = needs_ocr != 0                      ? "needs_ocr"
                             : extraction_state == "unsupported" ? "unsupported"
                             : extraction_state == "needs_ocr"   ? "needs_ocr"
                                                                 : "extraction_incomplete";
        const auto content = normalize_content_digest(source_hash);
        if (!content) continue;
        OrderedJson omission = OrderedJson::object();
        omission["matterReference"] = input.matter_id;
        omission["documentId"] = document_id;
        omission["documentVersionId"] = id;
        omission["documentContentHash"] = *content;
        omission["versionLifecycle"] = version_lifecycle;
        if (generation) omission["extractionGenerationId"] = *generation;
        omission["reason"] = reason;
        omissions.push_back(std::move(omission));
    }

    OrderedJson out = OrderedJson::object();
    out["spans"] = std::move(spans);
    out["omissions"] = std::move(omissions);
    return out;
}

}  // namespace pelmiran::document_foundation
