#include "document_foundation/operations/preview.h"

#include <fmt/format.h>

#include "db/sqlite.h"
#include "document_foundation/operations/recognised_pages.h"

namespace pelmiran::document_foundation {

namespace {

constexpr std::string_view kVersionNotFound = "Active document version was not found";

void append_page_marker(std::string& out, std::int64_t page) {
    out += fmt::format("[Page {}]\n", page);
}

struct PreviewHead {
    std::string id, name, extension;
    std::int64_t size_bytes = 0;
    std::string source_hash, extraction_state;
};

Result<std::optional<PreviewHead>> read_preview_head(Database& db, const std::string& id) {
    PELMIRAN_TRY_ASSIGN(
        auto stmt, db.cached("SELECT id,name,extension,size_bytes,source_hash,extraction_state "
                             "FROM document_versions WHERE id=?1 AND "
                             "lifecycle_state!='tombstoned' LIMIT 1"));
    PELMIRAN_TRY(stmt->bind_all(id));
    PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
    if (!row) return std::optional<PreviewHead>();
    PreviewHead head;
    PELMIRAN_TRY_ASSIGN(head.id, stmt->read_named<std::string>(0));
    PELMIRAN_TRY_ASSIGN(head.name, stmt->read_named<std::string>(1));
    PELMIRAN_TRY_ASSIGN(head.extension, stmt->read_named<std::string>(2));
    PELMIRAN_TRY_ASSIGN(head.size_bytes, stmt->read_named<std::int64_t>(3));
    PELMIRAN_TRY_ASSIGN(head.source_hash, stmt->read_named<std::string>(4));
    PELMIRAN_TRY_ASSIGN(head.extraction_state, stmt->read_named<std::string>(5));
    return std::optional<PreviewHead>(std::move(head));
}

Result<std::vector<PreviewSpan>> read_preview_spans(Database& db, const std::string& id) {
    PELMIRAN_TRY_ASSIGN(auto stmt, db.cached("SELECT page,paragraph,text FROM extraction_spans "
                                             "WHERE document_version_id=?1 ORDER BY ordinal"));
    PELMIRAN_TRY(stmt->bind_all(id));
    std::vector<PreviewSpan> spans;
    for (;;) {
        PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
        if (!row) break;
        PreviewSpan span;
        PELMIRAN_TRY_ASSIGN(span.page, stmt->read_named<std::int64_t>(0));
        PELMIRAN_TRY_ASSIGN(span.paragraph, stmt->read_named<std::optional<std::int64_t>>(1));
        PELMIRAN_TRY_ASSIGN(span.text, stmt->read_named<std::string>(2));
        spans.push_back(std::move(span));
    }
    return spans;
}

OrderedJson optional_json(const std::optional<std::string>& v) {
    return v ? OrderedJson(*v) : OrderedJson(nullptr);
}
OrderedJson optional_json(const std::optional<std::int64_t>& v) {
    return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

// A stored report that is not JSON still lists: the page shows it as invalid instead of losing
// the whole version list to one damaged row.
OrderedJson quality_report_value(const std::string& stored) {
    auto parsed = parse_json(stored);
    if (!parsed.ok()) {
        OrderedJson invalid = OrderedJson::object();
        invalid["invalid"] = true;
        return invalid;
    }
    return ordered_json(parsed.value());
}

}  // namespace

std::string join_preview_text(const std::vector<PreviewSpan>& spans) {
    std::string out;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const PreviewSpan& span = spans[i];
        if (i == 0) {
            append_page_marker(out, span.page);
        } else if (span.page != spans[i - 1].page) {
            out += "\n\n";
            append_page_marker(out, span.page);
        } else {
            out += span.paragraph ? "\n\n" : "\n";
        }
        out += span.text;
    }
    return out;
}

Result<OrderedJson> read_document_preview(Database& db, const std::string& version_id) {
    auto head = read_preview_head(db, version_id);
    if (!head.ok() || !head.value()) return Err(std::string(kVersionNotFound));
    PELMIRAN_TRY_ASSIGN(auto spans, read_preview_spans(db, version_id));
    const PreviewHead& h = *head.value();
    OrderedJson out = OrderedJson::object();
    out["documentVersionId"] = h.id;
    out["name"] = h.name;
    out["extension"] = h.extension;
    out["sizeBytes"] = h.size_bytes;
    out["sourceHash"] = h.source_hash;
    out["extractionState"] = h.extraction_state;
    out["text"] = join_preview_text(spans);
    // Added member, present when the extraction recorded its pages (it recognised some from a
    // scan): where each page's text came from ("ocr" or "text") and the engine's confidence.
    PELMIRAN_TRY_ASSIGN(auto pages, read_page_sources(db, version_id));
    if (!pages.empty()) out["pages"] = page_sources_json(pages);
    return out;
}

Result<OrderedJson> list_document_version_summaries(Database& db, const std::string& document_id) {
    // Every version is listed, one not yet adopted into custody too, with its own state: a
    // document is never shown as having no versions. A version whose columns do not read (a
    // NULL source hash) fails the whole list.
    PELMIRAN_TRY_ASSIGN(
        auto stmt,
        db.cached("SELECT id,document_id,version_number,name,size_bytes,source_hash,mime_type,"
                  "predecessor_version_id,lifecycle_state,extraction_state,extraction_quality,"
                  "language,page_count,quality_report_json,extraction_generation_id,"
                  "extraction_version,extraction_completion_digest,extraction_revision,created_at "
                  "FROM document_versions WHERE document_id=?1 "
                  "ORDER BY version_number"));
    PELMIRAN_TRY(stmt->bind_all(document_id));
    OrderedJson list = OrderedJson::array();
    for (;;) {
        PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
        if (!row) break;
        const Statement& s = *stmt;
        OrderedJson v = OrderedJson::object();
        PELMIRAN_TRY_ASSIGN(auto id, s.read_named<std::string>(0));
        v["id"] = std::move(id);
        PELMIRAN_TRY_ASSIGN(auto document, s.read_named<std::string>(1));
        v["documentId"] = std::move(document);
        PELMIRAN_TRY_ASSIGN(auto number, s.read_named<std::int64_t>(2));
        v["versionNumber"] = number;
        PELMIRAN_TRY_ASSIGN(auto name, s.read_named<std::string>(3));
        v["name"] = std::move(name);
        PELMIRAN_TRY_ASSIGN(auto size, s.read_named<std::int64_t>(4));
        v["sizeBytes"] = size;
        PELMIRAN_TRY_ASSIGN(auto hash, s.read_named<std::string>(5));
        v["sourceHash"] = std::move(hash);
        PELMIRAN_TRY_ASSIGN(auto mime, s.read_named<std::string>(6));
        v["mimeType"] = std::move(mime);
        PELMIRAN_TRY_ASSIGN(auto predecessor, s.read_named<std::optional<std::string>>(7));
        v["predecessorVersionId"] = optional_json(predecessor);
        PELMIRAN_TRY_ASSIGN(auto lifecycle, s.read_named<std::string>(8));
        v["lifecycleState"] = std::move(lifecycle);
        PELMIRAN_TRY_ASSIGN(auto state, s.read_named<std::string>(9));
        v["extractionState"] = std::move(state);
        PELMIRAN_TRY_ASSIGN(auto quality, s.read_named<std::string>(10));
        v["extractionQuality"] = std::move(quality);
        PELMIRAN_TRY_ASSIGN(auto language, s.read_named<std::optional<std::string>>(11));
        v["language"] = optional_json(language);
        PELMIRAN_TRY_ASSIGN(auto pages, s.read_named<std::optional<std::int64_t>>(12));
        v["pageCount"] = optional_json(pages);
        PELMIRAN_TRY_ASSIGN(auto report, s.read_named<std::string>(13));
        v["qualityReport"] = quality_report_value(report);
        PELMIRAN_TRY_ASSIGN(auto generation, s.read_named<std::optional<std::string>>(14));
        v["extractionGenerationId"] = optional_json(generation);
        PELMIRAN_TRY_ASSIGN(auto extraction_version, s.read_named<std::optional<std::string>>(15));
        v["extractionVersion"] = optional_json(extraction_version);
        PELMIRAN_TRY_ASSIGN(auto digest, s.read_named<std::optional<std::string>>(16));
        v["extractionCompletionDigest"] = optional_json(digest);
        PELMIRAN_TRY_ASSIGN(auto revision, s.read_named<std::int64_t>(17));
        v["extractionRevision"] = revision;
        PELMIRAN_TRY_ASSIGN(auto created, s.read_named<std::string>(18));
        v["createdAt"] = std::move(created);
        list.push_back(std::move(v));
    }
    return list;
}

}  // namespace pelmiran::document_foundation
