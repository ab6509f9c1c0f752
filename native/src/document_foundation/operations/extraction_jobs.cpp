#include "document_foundation/operations/extraction_jobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

#include "db/transaction.h"
#include "document_foundation/confined_extraction.h"
#include "document_foundation/ocr.h"
#include "document_foundation/ocr_pool.h"
#include "document_foundation/operations/recognised_pages.h"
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

// How many engines may read one document's pages at once: the setting, when it is a number
// from 1; else 0 (as many as the pool has).
Result<std::size_t> read_ocr_engines(Database& db) {
    PELMIRAN_TRY_ASSIGN(auto stmt, db.cached("SELECT value FROM app_settings WHERE key=?1"));
    PELMIRAN_TRY(stmt->bind_all(kOcrEnginesSetting));
    PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
    if (!row) return std::size_t{0};
    PELMIRAN_TRY_ASSIGN(auto value, stmt->read<std::optional<std::string>>(0));
    if (!value || value->empty() || value->size() > 3) return std::size_t{0};
    std::size_t engines = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') return std::size_t{0};
        engines = engines * 10 + static_cast<std::size_t>(c - '0');
    }
    return engines;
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

Result<std::optional<DocumentJobStatus>> read_back(Database& db, std::string_view job_id) {
    PELMIRAN_TRY_ASSIGN(auto job, read_document_job_status(db, job_id));
    return std::optional<DocumentJobStatus>(std::move(job));
}

// Step 9: the job and the version end cancelled; spans, full-text rows, generation and review
// row stay as they were.
Result<std::optional<DocumentJobStatus>> cancel(Database& db, const PickedJob& job) {
    PELMIRAN_TRY(execute(db, "DELETE FROM document_recognised_pages WHERE document_version_id=?1",
                         job.version_id));
    PELMIRAN_TRY(execute(db,
                         "UPDATE document_jobs SET status='cancelled', progress=100, "
                         "extraction_generation_id=NULL, updated_at=datetime('now','utc') "
                         "WHERE id=?1",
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

// Everything of step 6, inside its transaction. A complete outcome is stamped with the
// generation the job drew when it started, under which its recognised pages were kept; the
// kept pages go, their text now in the spans.
Status store_outcome(Database& db, const PickedJob& job, const ExtractionOutcome& outcome,
                     const std::string& generation) {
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
    PELMIRAN_TRY(replace_word_layers(db, job.version_id, outcome.word_layers));

    const std::string report = json_text(outcome.quality_report);
    if (stamps_generation(outcome)) {
        auto digest =
            extraction_completion_digest(job.version_id, identity.source_hash, outcome.spans);
        if (!digest.ok()) return Err("Unable to encode extraction completion: " + digest.error());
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

    PELMIRAN_TRY(execute(db, "DELETE FROM document_recognised_pages WHERE document_version_id=?1",
                         job.version_id));
    const bool failed = outcome.state == "failed";
    PELMIRAN_TRY(execute(db,
                         "UPDATE document_jobs SET status=?2, progress=100, error=?3, "
                         "extraction_generation_id=NULL, updated_at=datetime('now','utc') "
                         "WHERE id=?1",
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

namespace {

// One job from the moment it was claimed: what it reads, where it tells, how it stores.
struct ClaimedJob {
    PickedJob job;
    std::string generation;
    ExtractionSettings settings;
    const ConnectionLocker& lock;
    const std::filesystem::path& workspace;
    const JobRunOptions& options;

    void emit(std::string_view state, Json extra = Json::object()) const {
        if (!options.events) return;
        extra["state"] = state;
        extra["workspacePath"] = workspace.string();
        extra["jobId"] = job.job_id;
        extra["documentVersionId"] = job.version_id;
        options.events->emit_event(kDocumentJobEvent, extra);
    }
    // The job's final state, as the page hears it.
    void emit_end(const DocumentJobStatus& status) const {
        Json extra = {{"status", status.status}};
        if (status.error) extra["error"] = *status.error;
        emit(status.status == "failed" ? "failed" : "finished", std::move(extra));
    }
};

// Whether the job is still wanted (not asked to cancel, its version not tombstoned), asked of
// the database at most once a second whoever asks; safe from every engine at once.
class JobWatch {
  public:
    JobWatch(const ConnectionLocker& lock, std::string job_id, const JobRunOptions& options)
        : lock_(lock), job_id_(std::move(job_id)), options_(options) {}
    bool unwanted() {
        if (unwanted_.load()) return true;
        if (closing(options_)) return true;
        std::lock_guard hold(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::seconds(1)) return unwanted_.load();
        last_ = now;
        auto held = lock_();
        // A workspace the window no longer holds takes nothing more from this job either.
        if (!held.ok() || !still_wanted(held->db(), job_id_)) unwanted_ = true;
        return unwanted_.load();
    }
    static bool still_wanted(Database& db, std::string_view job_id) {
        auto stmt = db.cached(
            "SELECT j.cancel_requested, v.lifecycle_state FROM document_jobs j JOIN "
            "document_versions v ON v.id = j.document_version_id WHERE j.id=?1");
        if (!stmt.ok() || !(*stmt)->bind_all(job_id).ok()) return false;
        auto row = (*stmt)->step();
        if (!row.ok() || !row.value()) return false;
        auto flag = (*stmt)->read<std::int64_t>(0);
        auto state = (*stmt)->read<std::string>(1);
        return flag.ok() && state.ok() && flag.value() == 0 && state.value() != "tombstoned";
    }

    static bool closing(const JobRunOptions& options) {
        return options.closing && options.closing();
    }

  private:
    const ConnectionLocker& lock_;
    const std::string job_id_;
    const JobRunOptions& options_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point last_{};
    std::atomic<bool> unwanted_{false};
};

// The end of every job that got as far as an outcome: cancelled when it is no longer wanted,
// else the outcome stored in one transaction; the job read back.
Result<DocumentJobStatus> finish(const ClaimedJob& claimed, const ExtractionOutcome& outcome) {
    PELMIRAN_TRY_ASSIGN(auto held, claimed.lock());
    Database& db = held.db();
    const PickedJob& job = claimed.job;
    if (!JobWatch::still_wanted(db, job.job_id)) {
        PELMIRAN_TRY_ASSIGN(auto status, cancel(db, job));
        return std::move(*status);
    }
    // Writing transactions begin IMMEDIATE, so a writer of another window waits its turn
    // within the busy timeout instead of failing at the first write.
    PELMIRAN_TRY(in_transaction(
        *held.handle, TransactionMode::Immediate,
        [](TransactionStep, const Error& error) { return error; },
        [&](Database& db) { return store_outcome(db, job, outcome, claimed.generation); }));
    return read_document_job_status(db, job.job_id);
}

// The pages kept so far under the job's generation and languages; pages kept under another
// (an earlier run of another version of the settings) are dropped first.
Result<std::map<int, PageRecognition>> kept_pages(Database& db, const ClaimedJob& claimed) {
    PELMIRAN_TRY(execute(db,
                         "DELETE FROM document_recognised_pages WHERE document_version_id=?1 AND "
                         "(extraction_generation_id<>?2 OR ocr_languages<>?3)",
                         claimed.job.version_id, claimed.generation,
                         claimed.settings.ocr_languages));
    PELMIRAN_TRY_ASSIGN(auto stmt,
                        db.cached("SELECT page, text, confidence, note, word_layer_json FROM "
                                  "document_recognised_pages WHERE document_version_id=?1 "
                                  "ORDER BY page"));
    PELMIRAN_TRY(stmt->bind_all(claimed.job.version_id));
    std::map<int, PageRecognition> pages;
    for (;;) {
        PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
        if (!row) return pages;
        PELMIRAN_TRY_ASSIGN(auto page, stmt->read<std::int64_t>(0));
        PELMIRAN_TRY_ASSIGN(auto text, stmt->read<std::string>(1));
        PELMIRAN_TRY_ASSIGN(auto confidence, stmt->read<std::optional<std::int64_t>>(2));
        PELMIRAN_TRY_ASSIGN(auto note, stmt->read<std::optional<std::string>>(3));
        PELMIRAN_TRY_ASSIGN(auto places, stmt->read<std::optional<std::string>>(4));
        PageRecognition kept;
        if (note) {
            kept.note = *note;
        } else {
            kept.page = RecognisedPage{std::move(text), static_cast<int>(confidence.value_or(0))};
            // The places of its words, when they were kept and still read; without them the
            // page is laid out evenly when a searchable PDF is made.
            if (places) {
                auto layer = kept_word_layer(*places);
                if (layer) {
                    kept.page->width = layer->width;
                    kept.page->height = layer->height;
                    kept.page->lines = std::move(layer->lines);
                }
            }
        }
        pages[static_cast<int>(page)] = std::move(kept);
    }
}

Status keep_page(Database& db, const ClaimedJob& claimed, int page, const PageRecognition& r) {
    PELMIRAN_TRY(
        execute(db,
                "INSERT INTO document_recognised_pages(document_version_id, "
                "extraction_generation_id, page, ocr_languages, text, confidence, note, "
                "word_layer_json) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(document_version_id, page) "
                "DO UPDATE SET extraction_generation_id=excluded.extraction_generation_id, "
                "ocr_languages=excluded.ocr_languages, text=excluded.text, "
                "confidence=excluded.confidence, note=excluded.note, "
                "word_layer_json=excluded.word_layer_json",
                claimed.job.version_id, claimed.generation, page, claimed.settings.ocr_languages,
                r.page ? r.page->text : std::string(),
                r.page ? std::optional<std::int64_t>(r.page->confidence) : std::nullopt,
                r.page ? std::nullopt : std::optional<std::string>(r.note),
                r.page ? kept_word_layer_text(page, *r.page) : std::nullopt));
    return Ok();
}

Status write_progress(Database& db, const ClaimedJob& claimed, std::size_t done,
                      std::size_t total) {
    // 10 when the job starts, 95 when the last page is recognised.
    const auto percent =
        static_cast<std::int64_t>(10 + (85 * done) / std::max<std::size_t>(total, 1));
    PELMIRAN_TRY(execute(db,
                         "UPDATE document_jobs SET progress=?2, progress_page=?3, "
                         "progress_pages=?4, updated_at=datetime('now','utc') WHERE id=?1",
                         claimed.job.job_id, percent,
                         done > 0 ? std::optional<std::int64_t>(done) : std::nullopt,
                         static_cast<std::int64_t>(total)));
    return Ok();
}

// The pages of a scan not yet kept, recognised on the pool, each kept as it finishes; then the
// outcome of all of them stored. A failure to keep a page ends the job where it stands: it
// stays running for recovery, which resumes it at the pages it lacks.
Result<DocumentJobStatus> recognise_and_finish(const ClaimedJob& claimed, const PdfTextLayer& layer,
                                               int fd) {
    std::map<int, PageRecognition> pages;
    {
        PELMIRAN_TRY_ASSIGN(auto held, claimed.lock());
        PELMIRAN_TRY_ASSIGN(pages, kept_pages(held.db(), claimed));
    }
    std::vector<int> left;
    for (int page : layer.to_recognise)
        if (!pages.contains(page)) left.push_back(page);
    const std::size_t total = layer.to_recognise.size();
    std::size_t done = total - left.size();
    {
        PELMIRAN_TRY_ASSIGN(auto held, claimed.lock());
        PELMIRAN_TRY(write_progress(held.db(), claimed, done, total));
    }
    claimed.emit("progress", {{"page", done}, {"pages", total}});

    JobWatch watch(claimed.lock, claimed.job.job_id, claimed.options);
    std::mutex guard;
    std::optional<Error> stopped_by;         // keeping a page failed
    std::optional<std::string> unstartable;  // the helper cannot be started at all
    const auto run_page = [&](int page, const std::function<bool()>& stop) {
        auto read = recognise_page_confined(fd, page, claimed.settings.ocr_languages, stop,
                                            claimed.options.page_limits);
        if (read.ok()) return std::move(read).value();
        std::lock_guard hold(guard);
        unstartable = read.error();
        return PageRecognition{};
    };
    const auto page_done = [&](int page, PageRecognition result) {
        {
            std::lock_guard hold(guard);
            if (unstartable) return false;
        }
        auto held = claimed.lock();
        Status kept = held.ok() ? keep_page(held->db(), claimed, page, result) : held.take_error();
        if (kept.ok()) kept = write_progress(held->db(), claimed, done + 1, total);
        if (!kept.ok()) {
            std::lock_guard hold(guard);
            stopped_by = kept.take_error();
            return false;
        }
        ++done;
        const bool wanted = JobWatch::still_wanted(held->db(), claimed.job.job_id);
        held->lock.unlock();
        claimed.emit("progress", {{"page", done}, {"pages", total}, {"recognisedPage", page}});
        return wanted;
    };
    shared_ocr_pool().run(left, claimed.settings.ocr_engines, run_page, page_done,
                          [&] { return watch.unwanted(); });
    if (JobWatch::closing(claimed.options)) return Err(std::string(kClosingText));
    if (stopped_by) return *stopped_by;
    if (unstartable) {
        ExtractionOutcome failed = failed_extraction_outcome(*unstartable);
        failed.job_error = "extraction_failed: " + *unstartable;
        return finish(claimed, failed);
    }
    PELMIRAN_TRY_ASSIGN(auto held, claimed.lock());
    if (!JobWatch::still_wanted(held.db(), claimed.job.job_id)) {
        PELMIRAN_TRY_ASSIGN(auto status, cancel(held.db(), claimed.job));
        return std::move(*status);
    }
    PELMIRAN_TRY_ASSIGN(pages, kept_pages(held.db(), claimed));
    held.lock.unlock();
    return finish(claimed, recognised_pdf_outcome(layer, pages, claimed.settings));
}

// Takes the oldest pending job for this runner: another runner of the same workspace (another
// window, another process) may take the same row between the pick and the claim.
Result<std::optional<std::pair<PickedJob, std::string>>> claim_next(Database& db) {
    using Claimed = std::optional<std::pair<PickedJob, std::string>>;
    for (;;) {
        PELMIRAN_TRY_ASSIGN(auto picked, pick_job(db));
        if (!picked) return Claimed();
        PELMIRAN_TRY(execute(db,
                             "UPDATE document_jobs SET status='running', progress=10, "
                             "progress_page=NULL, progress_pages=NULL, attempts=attempts+1, "
                             "extraction_generation_id=COALESCE(extraction_generation_id, ?2), "
                             "updated_at=datetime('now','utc') WHERE id=?1 AND status='pending' "
                             "AND cancel_requested=0",
                             picked->job_id, random_prefixed_id("extraction-generation")));
        if (db.changes() == 0) {
            // Asked to cancel before it started, or taken by another runner.
            PELMIRAN_TRY_ASSIGN(bool cancelled, cancel_requested(db, picked->job_id));
            PELMIRAN_TRY_ASSIGN(auto status, read_document_job_status(db, picked->job_id));
            if (cancelled && status.status == "pending") return Claimed({std::move(*picked), ""});
            continue;
        }
        PELMIRAN_TRY_ASSIGN(auto stmt, db.cached("SELECT extraction_generation_id FROM "
                                                 "document_jobs WHERE id=?1"));
        PELMIRAN_TRY(stmt->bind_all(picked->job_id));
        PELMIRAN_TRY(one_row(*stmt));
        PELMIRAN_TRY_ASSIGN(auto generation, stmt->read<std::string>(0));
        return Claimed({std::move(*picked), std::move(generation)});
    }
}

}  // namespace

Result<std::optional<DocumentJobStatus>> run_next_extraction_job(
    const ConnectionLocker& lock, const std::filesystem::path& workspace,
    const JobRunOptions& options) {
    PELMIRAN_TRY_ASSIGN(auto held, lock());
    Database& db = held.db();
    PELMIRAN_TRY_ASSIGN(auto next, claim_next(db));
    if (!next) return std::optional<DocumentJobStatus>();
    auto claimed = std::make_shared<ClaimedJob>(
        ClaimedJob{std::move(next->first), std::move(next->second), {}, lock, workspace, options});
    const PickedJob& job = claimed->job;

    // Asked to cancel while pending (no generation drawn), or tombstoned: a tombstoned version
    // is out of use, and extracting it again would make its text searchable and open reviews
    // nobody should act on.
    if (claimed->generation.empty() || job.lifecycle_state == "tombstoned") {
        PELMIRAN_TRY_ASSIGN(auto status, cancel(db, job));
        claimed->emit_end(*status);
        return status;
    }
    PELMIRAN_TRY(execute(db, "UPDATE document_versions SET extraction_state='running' WHERE id=?1",
                         job.version_id));
    PELMIRAN_TRY_ASSIGN(claimed->settings.ocr_languages, read_ocr_languages(db));
    PELMIRAN_TRY_ASSIGN(claimed->settings.ocr_engines, read_ocr_engines(db));
    claimed->emit("started");

    // A failure from here on leaves the job running for recovery; the page hears it failed.
    const auto told =
        [claimed](Result<DocumentJobStatus> status) -> Result<std::optional<DocumentJobStatus>> {
        if (!status.ok()) {
            if (status.error() != kClosingText)
                claimed->emit("failed", {{"error", status.error()}});
            return status.take_error();
        }
        claimed->emit_end(status.value());
        return std::optional<DocumentJobStatus>(std::move(status).value());
    };

    // A stored path of any other shape is never joined to the workspace folder. The file is
    // opened here and read in the extraction helper, never parsed in this process.
    if (!is_custody_path(job.custody_path)) {
        held.lock.unlock();
        return told(finish(*claimed, failed_extraction_outcome("Invalid custody path")));
    }
    auto opened = open_stored_document(workspace, job.custody_path);
    if (!opened.ok()) {
        held.lock.unlock();
        return told(finish(*claimed, failed_extraction_outcome(opened.error())));
    }
    std::shared_ptr<FileDescriptor> fd = std::move(opened).value();
    // While the helper reads, the connection is free for the workspace's other commands.
    held.lock.unlock();
    JobWatch watch(lock, job.job_id, options);
    auto read = read_confined(
        fd->get(), job.extension, claimed->settings, [&] { return watch.unwanted(); },
        options.read_limits);
    if (JobWatch::closing(options)) return told(Err(std::string(kClosingText)));
    if (auto* outcome = std::get_if<ExtractionOutcome>(&read))
        return told(finish(*claimed, *outcome));

    auto layer = std::make_shared<PdfTextLayer>(std::get<PdfTextLayer>(std::move(read)));
    if (!options.hand_off) return told(recognise_and_finish(*claimed, *layer, fd->get()));
    // The rest runs beside the caller's next jobs; the caller's options and locker outlive it
    // (the worker keeps them for its own life).
    options.hand_off([claimed, layer, fd, told] {
        (void)told(recognise_and_finish(*claimed, *layer, fd->get()));
    });
    PELMIRAN_TRY_ASSIGN(auto again, lock());
    PELMIRAN_TRY_ASSIGN(auto status, read_document_job_status(again.db(), job.job_id));
    return std::optional<DocumentJobStatus>(std::move(status));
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
                         "DELETE FROM document_recognised_pages WHERE document_version_id IN "
                         "(SELECT document_version_id FROM document_jobs WHERE status='running' "
                         "AND cancel_requested=1)");
        !s.ok())
        return failed(s.error());
    if (auto s = execute(db,
                         "UPDATE document_versions SET extraction_state='cancelled',"
                         "extraction_quality='unavailable' WHERE id IN (SELECT document_version_id "
                         "FROM document_jobs WHERE status='running' AND cancel_requested=1)");
        !s.ok())
        return failed(s.error());
    if (auto s = execute(db,
                         "UPDATE document_jobs SET status='cancelled',progress=100,"
                         "extraction_generation_id=NULL,updated_at=datetime('now','utc') "
                         "WHERE status='running' AND cancel_requested=1");
        !s.ok())
        return failed(s.error());
    return resumed;
}

}  // namespace pelmiran::document_foundation
