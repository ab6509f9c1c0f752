#pragma once
// The extraction job runner: the oldest pending job of a workspace, its version's custody file
// extracted, and the version's spans, full-text rows, generation stamp and review row replaced
// in one transaction. The runner takes the workspace connection's lock for each step and leaves
// it free while a helper reads the file, so the workspace's other commands (and other jobs) go
// on meanwhile. A scan's pages are recognised on the OCR pool and kept as they finish, under
// the generation the job will stamp: a job cut short resumes at the pages it lacks.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/workspace_connection.h"
#include "document_foundation/confined_process.h"
#include "document_foundation/extraction.h"
#include "event_sink.h"
#include "json/json.h"
#include "native_services/service_connection.h"
#include "result.h"

namespace pelmiran::document_foundation {

inline constexpr std::string_view kExtractionVersion = "native-v1";
// The page's event of a job's life: {"state": "started" | "progress" | "finished" | "failed",
// "workspacePath", "jobId", "documentVersionId", and by state "page"/"pages" (pages recognised
// of pages to recognise, "recognisedPage" the one that just finished), "status", "error"}.
inline constexpr std::string_view kDocumentJobEvent = "document-job";
// The workspace setting that lowers how many engines recognise one document's pages at once.
inline constexpr std::string_view kOcrEnginesSetting = "documentOcrEngines";

// One job as the commands answer it.
struct DocumentJobStatus {
    std::string id;
    std::string document_version_id;
    std::string status;  // pending, running, completed, failed, cancelled
    std::int64_t progress = 0;
    bool cancel_requested = false;
    std::optional<std::string> error;
    std::optional<std::int64_t> progress_page;   // the page being recognised, from 1
    std::optional<std::int64_t> progress_pages;  // of how many
};
// {"id","documentVersionId","status","progress","cancelRequested","error"} in that order, then
// "progressPage" and "progressPages" while a job has recognised pages to tell.
OrderedJson job_status_json(const DocumentJobStatus& job);

// The job with this id; exactly one row ("Query returned no rows" when there is none).
Result<DocumentJobStatus> read_document_job_status(Database& db, std::string_view job_id);

struct VersionIdentity {
    std::string document_id;
    std::string matter_id;
    std::string source_hash;  // as stored on the version
};
Result<VersionIdentity> read_version_identity(Database& db, std::string_view version_id);
Result<std::int64_t> read_extraction_revision(Database& db, std::string_view version_id);

// "sha256:" + SHA-256 of the canonical JSON of the version id, the source hash in digest form
// ("sha256:" put before a bare hash, in the digest input only) and one record per span.
Result<std::string> extraction_completion_digest(std::string_view version_id,
                                                 std::string_view source_hash,
                                                 const std::vector<ExtractedSpan>& spans);

// The workspace connection, locked, each time the runner needs it.
using ConnectionLocker = std::function<Result<LockedConnection>()>;

struct JobRunOptions {
    // Hears each job's events (kDocumentJobEvent); none: nobody listens.
    EventSink* events = nullptr;
    // Takes the rest of a job whose pages are being recognised, to run it on a thread of its
    // own, so the caller may start the next job meanwhile; the call then answers the job as it
    // stands (running). Without it the call runs the job to its end.
    std::function<void(std::function<void()>)> hand_off;
    // Bounds of the helper that reads the file, and of each page's helper.
    ChildLimits read_limits;
    ChildLimits page_limits;
    // True once the process is closing: the job stops where it stands and writes nothing
    // more, left running for the recovery of the next opening (its kept pages with it).
    std::function<bool()> closing;
};
inline constexpr std::string_view kClosingText = "the application is closing";

// One job per call: nothing when no job is pending, else the job as read back after its last
// write, or the failure text (an open transaction rolled back; a failed ROLLBACK marks the
// connection broken). A job whose version was tombstoned is cancelled without extracting.
// The custody file is read by the extraction helper while the lock is free.
Result<std::optional<DocumentJobStatus>> run_next_extraction_job(
    const ConnectionLocker& lock, const std::filesystem::path& workspace,
    const JobRunOptions& options = {});

// After a crash: 'running' jobs not asked to cancel go back to 'pending' (the count answered);
// running jobs that were asked to cancel end as the runner ends them (job 'cancelled' at 100,
// version 'cancelled'/'unavailable'), or they would stay running for ever and no new job could
// start for their version. "Unable to recover extraction jobs: <engine text>".
Result<std::int64_t> recover_interrupted_jobs(Database& db);

}  // namespace pelmiran::document_foundation
