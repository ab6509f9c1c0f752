#include "document_foundation/operations/extraction_jobs.h"

#include <algorithm>
#include <chrono>

#include "db/transaction.h"
#include "document_foundation/confined_extraction.h"
#include "document_foundation/ocr.h"
#include "document_foundation/operations/shared.h"
#include "json/canonical.h"

namespace pelmiran::document_foundation {

namespace {

constexpr std::string_view kDigestPrefix = "sha256:";

// Steps a statement that must give exactly one row.
Status one_row(Statement& stmt) {
    PELMIRAN_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return Err(std::string(kNoRowsText));
    return Ok();
}

struct PickedJob {
    std::string job_id;
    std::string version_id;
    std::string custody_path;
    std::string extension;
    std::string lifecycle_state;
};

// The workspace's OCR language list, or the default when unset or not a list of names.
Result<std::string> read_ocr_languages(Database& db) {
    PELMIRAN_TRY_ASSIGN(auto stmt, db.cached("SELECT value FROM app_settings WHERE key=?1"));
    PELMIRAN_TRY(stmt->bind_all(kOcrLanguagesSetting));
    PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
    if (!row) return std::string(kDefaultOcrLanguages);
    PELMIRAN_TRY_ASSIGN(auto value, stmt->read<std::optional<std::string>>(0));
    if (!value || !valid_ocr_languages(*value)) return std::string(kDefaultOcrLanguages);
    return *value;
}

Result<std::optional<PickedJob>> pick_job(Database& db) {
    PELMIRAN_TRY_ASSIGN(
        auto stmt, db.cached("SELECT j.id, j.document_version_id, v.custody_path, v.extension, "
                             "v.lifecycle_state FROM document_jobs j "
                             "JOIN document_versions v ON v.id = j.document_version_id "
                             "WHERE j.status = 'pending' ORDER BY j.created_at, j.id LIMIT 1"));
    PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
    if (!row) return std::optional<PickedJob>();
    PickedJob job;
    PELMIRAN_TRY_ASSIGN(job.job_id, stmt->read<std::string>(0));
    PELMIRAN_TRY_ASSIGN(job.version_id, stmt->read<std::string>(1));
    PELMIRAN_TRY_ASSIGN(job.custody_path, stmt->read<std::string>(2));
    PELMIRAN_TRY_ASSIGN(job.extension, stmt->read<std::string>(3));
    PELMIRAN_TRY_ASSIGN(job.lifecycle_state, stmt->read<std::string>(4));
    return std::optional<PickedJob>(std::move(job));
}

Result<bool> cancel_requested(Database& db, std::string_view job_id) {
    PELMIRAN_TRY_ASSIGN(auto stmt,
                        db.cached("SELECT cancel_requested FROM document_jobs WHERE id=?1"));
    PELMIRAN_TRY(stmt->bind_all(job_id));
    PELMIRAN_TRY(one_row(*stmt));
    PELMIRAN_TRY_ASSIGN(auto flag, stmt->read<std::int64_t>(0));
    return flag != 0;
}

Result<bool> version_tombstoned(Database& db, std::string_view version_id) {
    PELMIRAN_TRY_ASSIGN(auto stmt,
                        db.cached("SELECT lifecycle_state FROM document_versions WHERE id=?1"));
    PELMIRAN_TRY(stmt->bind_all(version_id));
    PELMIRAN_TRY(one_row(*stmt));
    PELMIRAN_TRY_ASSIGN(auto state, stmt->read<std::string>(0));
    return state == "tombstoned";
}

Result<std::optional<DocumentJobStatus>> read_back(Database& db, std::string_view job_id) {
    PELMIRAN_TRY_ASSIGN(auto job, read_document_job_status(db, job_id));
    return std::optional<DocumentJobStatus>(std::move(job));
}

// Step 9: the job and the version end cancelled; spans, full-text rows, generation and review
// row stay as they were.
Result<std::optional<DocumentJobStatus>> cancel(Database& db, const PickedJob& job) {
    PELMIRAN_TRY(execute(db,
                         "UPDATE document_jobs SET status='cancelled', progress=100, "
                         "updated_at=datetime('now','utc') WHERE id=?1",
                         job.job_id));
    PELMIRAN_TRY(execute(db,
                         "UPDATE document_versions SET extraction_state='cancelled', "
                         "extraction_quality='unavailable' WHERE id=?1",
                         job.version_id));
    return read_back(db, job.job_id);
}

bool stamps_generation(const ExtractionOutcome& outcome) {
    return outcome.state == "complete" || outcome.state == "limited";
}

// Everything of step 6, inside its transaction.
Status store_outcome(Database& db, const PickedJob& job, const ExtractionOutcome& outcome) {
    PELMIRAN_TRY_ASSIGN(auto identity, read_version_identity(db, job.version_id));
    PELMIRAN_TRY(execute(db, "DELETE FROM extraction_spans_fts WHERE document_version_id=?1",
                         job.version_id));
    PELMIRAN_TRY(
        execute(db, "DELETE FROM extraction_spans WHERE document_version_id=?1", job.version_id));

    std::int64_t ordinal = 0;
    for (const ExtractedSpan& span : outcome.spans) {
        PELMIRAN_TRY(execute(db,
                             "INSERT INTO extraction_spans(matter_id, document_id, "
                             "document_version_id, ordinal, page, paragraph, source_hash, text, "
                             "start_offset, end_offset) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                             identity.matter_id, identity.document_id, job.version_id, ordinal,
                             span.page, span.paragraph, identity.source_hash, span.text,
                             span.start_offset, span.end_offset));
        const std::int64_t span_id = db.last_insert_rowid();
        PELMIRAN_TRY(execute(db,
                             "INSERT INTO extraction_spans_fts(rowid, text, matter_id, "
                             "document_id, document_version_id, page, paragraph, source_hash, "
                             "span_id, matter_key) "
                             "VALUES (?8, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, lower(hex(?2)))",
                             span.text, identity.matter_id, identity.document_id, job.version_id,
                             span.page, span.paragraph, identity.source_hash, span_id));
        ++ordinal;
    }

    const std::string report = json_text(outcome.quality_report);
    if (stamps_generation(outcome)) {
        auto digest =
            extraction_completion_digest(job.version_id, identity.source_hash, outcome.spans);
        if (!digest.ok()) return Err("Unable to encode extraction completion: " + digest.error());
        const std::string generation = random_prefixed_id("extraction-generation");
        PELMIRAN_TRY(execute(db,
                             "UPDATE document_versions SET extraction_state=?2, "
                             "extraction_quality=?3, language=?4, page_count=?5, "
                             "quality_report_json=?6, needs_ocr=?7, extraction_generation_id=?8, "
                             "extraction_version=?9, extraction_completion_digest=?10, "
                             "extraction_revision=extraction_revision+1 WHERE id=?1",
                             job.version_id, outcome.state, outcome.quality, outcome.language,
                             outcome.page_count, report, outcome.needs_ocr, generation,
                             kExtractionVersion, digest.value()));
        PELMIRAN_TRY_ASSIGN(auto revision, read_extraction_revision(db, job.version_id));
        const Json payload = {{"extractionCompletionDigest", digest.value()},
                              {"extractionGenerationId", generation},
                              {"extractionRevision", revision},
                              {"extractionVersion", kExtractionVersion}};
        PELMIRAN_TRY(execute(db,
                             "INSERT INTO audit_events(event_id, matter_id, actor_type, "
                             "event_type, entity_type, entity_id, payload_json, event_version, "
                             "revision) VALUES (?1, ?2, 'system', 'document.extractionCompleted', "
                             "'document-version', ?3, ?4, 1, ?5)",
                             random_prefixed_id("audit"), identity.matter_id, job.version_id,
                             json_text(payload), revision));
    } else {
        PELMIRAN_TRY(execute(db,
                             "UPDATE document_versions SET extraction_state=?2, "
                             "extraction_quality=?3, language=?4, page_count=?5, "
                             "quality_report_json=?6, needs_ocr=?7 WHERE id=?1",
                             job.version_id, outcome.state, outcome.quality, outcome.language,
                             outcome.page_count, report, outcome.needs_ocr));
    }
    PELMIRAN_TRY(execute(db, "UPDATE documents SET needs_ocr=?2 WHERE current_version_id=?1",
                         job.version_id, outcome.needs_ocr));

    if (outcome.review_reason) {
        PELMIRAN_TRY(
            execute(db,
                    "INSERT INTO document_review_queue(document_version_id, reason, status) "
                    "VALUES (?1, ?2, 'open') ON CONFLICT(document_version_id) DO UPDATE "
                    "SET reason=excluded.reason, status='open', resolved_at=NULL",
                    job.version_id, *outcome.review_reason));
    } else {
        PELMIRAN_TRY(execute(db, "DELETE FROM document_review_queue WHERE document_version_id=?1",
                             job.version_id));
    }

    const bool failed = outcome.state == "failed";
    PELMIRAN_TRY(execute(db,
                         "UPDATE document_jobs SET status=?2, progress=100, error=?3, "
                         "updated_at=datetime('now','utc') WHERE id=?1",
                         job.job_id, failed ? "failed" : "completed",
                         failed ? std::optional<std::string>(
                                      outcome.job_error.value_or("deterministic extraction failed"))
                                : std::nullopt));
    return Ok();
}

}  // namespace

OrderedJson job_status_json(const DocumentJobStatus& job) {
    OrderedJson out = OrderedJson::object();
    out["id"] = job.id;
    out["documentVersionId"] = job.document_version_id;
    out["status"] = job.status;
    out["progress"] = job.progress;
    out["cancelRequested"] = job.cancel_requested;
    out["error"] = job.error ? OrderedJson(*job.error) : OrderedJson();
    // Added members, only while they mean something: the page being recognised of how many.
    if (job.progress_page && job.progress_pages) {
        out["progressPage"] = *job.progress_page;
        out["progressPages"] = *job.progress_pages;
    }
    return out;
}

Result<DocumentJobStatus> read_document_job_status(Database& db, std::string_view job_id) {
    PELMIRAN_TRY_ASSIGN(auto stmt,
                        db.cached("SELECT id, document_version_id, status, progress, "
                                  "cancel_requested, error, progress_page, progress_pages "
                                  "FROM document_jobs WHERE id=?1"));
    PELMIRAN_TRY(stmt->bind_all(job_id));
    PELMIRAN_TRY(one_row(*stmt));
    DocumentJobStatus job;
    PELMIRAN_TRY_ASSIGN(job.id, stmt->read<std::string>(0));
    PELMIRAN_TRY_ASSIGN(job.document_version_id, stmt->read<std::string>(1));
    PELMIRAN_TRY_ASSIGN(job.status, stmt->read<std::string>(2));
    PELMIRAN_TRY_ASSIGN(job.progress, stmt->read<std::int64_t>(3));
    PELMIRAN_TRY_ASSIGN(auto flag, stmt->read<std::int64_t>(4));
    job.cancel_requested = flag != 0;
    PELMIRAN_TRY_ASSIGN(job.error, stmt->read<std::optional<std::string>>(5));
    PELMIRAN_TRY_ASSIGN(job.progress_page, stmt->read<std::optional<std::int64_t>>(6));
    PELMIRAN_TRY_ASSIGN(job.progress_pages, stmt->read<std::optional<std::int64_t>>(7));
    return job;
}

Result<VersionIdentity> read_version_identity(Database& db, std::string_view version_id) {
    PELMIRAN_TRY_ASSIGN(auto stmt, db.cached("SELECT dv.document_id, d.matter_id, dv.source_hash "
                                             "FROM document_versions dv JOIN documents d "
                                             "ON d.id = dv.document_id WHERE dv.id=?1"));
    PELMIRAN_TRY(stmt->bind_all(version_id));
    PELMIRAN_TRY(one_row(*stmt));
    VersionIdentity identity;
    PELMIRAN_TRY_ASSIGN(identity.document_id, stmt->read<std::string>(0));
    PELMIRAN_TRY_ASSIGN(identity.matter_id, stmt->read<std::string>(1));
    PELMIRAN_TRY_ASSIGN(identity.source_hash, stmt->read<std::string>(2));
    return identity;
}

Result<std::int64_t> read_extraction_revision(Database& db, std::string_view version_id) {
    PELMIRAN_TRY_ASSIGN(auto stmt,
                        db.cached("SELECT extraction_revision FROM document_versions WHERE id=?1"));
    PELMIRAN_TRY(stmt->bind_all(version_id));
    PELMIRAN_TRY(one_row(*stmt));
    return stmt->read<std::int64_t>(0);
}

Result<std::string> extraction_completion_digest(std::string_view version_id,
                                                 std::string_view source_hash,
                                                 const std::vector<ExtractedSpan>& spans) {
    Json records = Json::array();
    std::int64_t ordinal = 0;
    for (const ExtractedSpan& span : spans) {
        records.push_back({{"ordinal", ordinal++},
                           {"page", span.page},
                           {"paragraph", span.paragraph ? Json(*span.paragraph) : Json(nullptr)},
                           {"startOffset", span.start_offset},
                           {"endOffset", span.end_offset},
                           {"textHash", content_digest(span.text)}});
    }
    const std::string hash = source_hash.starts_with(kDigestPrefix)
                                 ? std::string(source_hash)
                                 : std::string(kDigestPrefix) + std::string(source_hash);
    const Json input = {{"documentVersionId", std::string(version_id)},
                        {"sourceHash", hash},
                        {"spans", std::move(records)}};
    PELMIRAN_TRY_ASSIGN(auto bytes, canonical_json_bytes(input));
    return content_digest(bytes);
}

Result<std::optional<DocumentJobStatus>> run_next_extraction_job(
    WorkspaceConnection& connection, const std::filesystem::path& workspace,
    const ExtractionGate* gate) {
    Database& db = connection.db;
    PELMIRAN_TRY_ASSIGN(auto picked, pick_job(db));
    if (!picked) return std::optional<DocumentJobStatus>();
    const PickedJob& job = *picked;

    // A tombstoned version is out of use: extracting it again would make its text searchable
    // and open reviews nobody should act on.
    PELMIRAN_TRY_ASSIGN(bool cancelled, cancel_requested(db, job.job_id));
    if (cancelled || job.lifecycle_state == "tombstoned") return cancel(db, job);

    PELMIRAN_TRY(execute(db,
                         "UPDATE document_jobs SET status='running', progress=10, "
                         "progress_page=NULL, progress_pages=NULL, attempts=attempts+1, "
                         "updated_at=datetime('now','utc') WHERE id=?1",
                         job.job_id));
    PELMIRAN_TRY(execute(db, "UPDATE document_versions SET extraction_state='running' WHERE id=?1",
                         job.version_id));

    // A stored path of any other shape is never joined to the workspace folder. The file is
    // opened here and read in the extraction helper, never parsed in this process.
    ExtractionSettings settings;
    PELMIRAN_TRY_ASSIGN(settings.ocr_languages, read_ocr_languages(db));
    // While the helper reads, the connection is free for the workspace's other commands (the
    // page polling this job among them); the runner takes it back for each write.
    auto with_connection = [&](auto&& work) {
        if (gate) gate->reacquire();
        work();
        if (gate) gate->release();
    };
    settings.progress = [&](int page, int pages) {
        with_connection([&] {
            // 10 when the job starts, 95 when the last page is recognised.
            const std::int64_t percent = 10 + (85LL * page) / std::max(pages, 1);
            (void)execute(db,
                          "UPDATE document_jobs SET progress=?2, progress_page=?3, "
                          "progress_pages=?4, updated_at=datetime('now','utc') WHERE id=?1",
                          job.job_id, percent, page, pages);
        });
    };
    // Asked between the helper's reads; cancelling kills the helper.
    auto last_asked = std::chrono::steady_clock::now();
    const auto asked_to_cancel = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_asked < std::chrono::seconds(1)) return false;
        last_asked = now;
        bool flag = false;
        with_connection([&] {
            auto asked = cancel_requested(db, job.job_id);
            flag = asked.ok() && asked.value();
        });
        return flag;
    };
    ExtractionOutcome outcome = failed_extraction_outcome("Invalid custody path");
    if (is_custody_path(job.custody_path)) {
        auto fd = open_stored_document(workspace, job.custody_path);
        if (!fd.ok()) {
            outcome = failed_extraction_outcome(fd.error());
        } else {
            if (gate) gate->release();
            outcome = extract_confined(fd.value()->get(), job.extension, settings, asked_to_cancel);
            if (gate) gate->reacquire();
        }
    }

    PELMIRAN_TRY_ASSIGN(cancelled, cancel_requested(db, job.job_id));
    if (cancelled) return cancel(db, job);
    // The version may have been tombstoned while the helper read it (the lock was free).
    PELMIRAN_TRY_ASSIGN(bool tombstoned, version_tombstoned(db, job.version_id));
    if (tombstoned) return cancel(db, job);

    // Writing transactions begin IMMEDIATE, so a writer of another window waits its turn
    // within the busy timeout instead of failing at the first write.
    PELMIRAN_TRY(in_transaction(
        connection, TransactionMode::Immediate,
        [](TransactionStep, const Error& error) { return error; },
        [&](Database& db) { return store_outcome(db, job, outcome); }));
    return read_back(db, job.job_id);
}

Result<std::int64_t> recover_interrupted_jobs(Database& db) {
    auto failed = [](const std::string& cause) {
        return Err("Unable to recover extraction jobs: " + cause);
    };
    if (auto s = execute(db,
                         "UPDATE document_jobs SET status='pending',progress=0,error='recovered "
                         "after interruption',updated_at=datetime('now','utc') WHERE "
                         "status='running' AND cancel_requested=0");
        !s.ok())
        return failed(s.error());
    const std::int64_t resumed = db.changes();
    // The version first: a crash between the two leaves the job to be ended by the next run.
    if (auto s = execute(db,
                         "UPDATE document_versions SET extraction_state='cancelled',"
                         "extraction_quality='unavailable' WHERE id IN (SELECT document_version_id "
                         "FROM document_jobs WHERE status='running' AND cancel_requested=1)");
        !s.ok())
        return failed(s.error());
    if (auto s = execute(db,
                         "UPDATE document_jobs SET status='cancelled',progress=100,updated_at="
                         "datetime('now','utc') WHERE status='running' AND cancel_requested=1");
        !s.ok())
        return failed(s.error());
    return resumed;
}

}  // namespace pelmiran::document_foundation
