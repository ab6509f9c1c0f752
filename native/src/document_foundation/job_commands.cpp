#include "document_foundation/job_commands.h"

#include <exception>
#include <optional>
#include <string>

#include "document_foundation/command_support.h"
#include "document_foundation/document_worker.h"
#include "document_foundation/inputs.h"
#include "document_foundation/operations/custody_import.h"
#include "document_foundation/operations/extraction_jobs.h"
#include "native_error.h"
#include "workspace/approval.h"

namespace pelmiran::document_foundation {

CommandAnswer serve_run_next_document_job(CommandContext& ctx) {
    const std::string path = ctx.arg("workspacePath").get<std::string>();
    auto workspace = require_approved_workspace(*ctx.state->authorizations, ctx.window_label, path);
    if (!workspace.ok()) return command_failed(workspace.error());
    const ConnectionLocker lock = [&] { return lock_document_connection(ctx, path); };
    JobRunOptions options;
    options.events = &ctx.app.events;
    Result<std::optional<DocumentJobStatus>> ran = std::optional<DocumentJobStatus>();
    try {
        ran = run_next_extraction_job(lock, workspace.value(), options);
    } catch (const std::exception& e) {
        ran = Err(std::string("Document extraction task failed: ") + e.what());
    }
    // A job that failed leaves the rest of the queue to the worker.
    if (!ran.ok() || (ran.value() && ran.value()->status == "failed"))
        wake_document_worker(ctx, workspace.value());
    if (!ran.ok()) return command_failed(ran.error());
    if (!ran.value()) return CommandAnswer::success(Json(nullptr));
    return CommandAnswer::success_record(job_status_json(*ran.value()));
}

CommandAnswer serve_get_document_job(CommandContext& ctx) {
    auto input = read_document_input<JobInput>(kGetDocumentJobCommand, ctx.arg("input"));
    if (!input.ok()) return CommandAnswer::failure(input.error());
    auto locked = lock_document_connection(ctx, input->workspace_path);
    if (!locked.ok()) return command_failed(locked.error());
    auto job = read_document_job_status(locked->db(), input->job_id);
    if (!job.ok()) return command_failed(job.error());
    return CommandAnswer::success_record(job_status_json(job.value()));
}

CommandAnswer serve_cancel_document_job(CommandContext& ctx) {
    auto input = read_document_input<JobInput>(kCancelDocumentJobCommand, ctx.arg("input"));
    if (!input.ok()) return CommandAnswer::failure(input.error());
    auto locked = lock_document_connection(ctx, input->workspace_path);
    if (!locked.ok()) return command_failed(locked.error());
    Database& db = locked->db();
    auto stmt = db.cached(
        "UPDATE document_jobs SET cancel_requested=1, updated_at=datetime('now','utc') "
        "WHERE id=?1 AND status IN ('pending','running')");
    if (!stmt.ok()) return command_failed(stmt.error());
    if (auto bound = (*stmt)->bind_all(input->job_id); !bound.ok())
        return command_failed(bound.error());
    if (auto ran = (*stmt)->run(); !ran.ok()) return command_failed(ran.error());
    if (db.changes() == 0) return command_failed("Cancellable document job was not found");
    return CommandAnswer::success(Json(nullptr));
}

namespace {

struct RecoveryReport {
    std::int64_t adopted = 0, imports = 0, jobs = 0;
};

// Always in this order: a failure ends the run, and what follows it waits for the next one.
Result<RecoveryReport> recover_operations(WorkspaceConnection& connection,
                                          const std::filesystem::path& workspace) {
    RecoveryReport report;
    PELMIRAN_TRY_ASSIGN(report.adopted, adopt_legacy_custody(connection, workspace));
    PELMIRAN_TRY_ASSIGN(report.imports, recover_import_journal(connection.db, workspace));
    PELMIRAN_TRY_ASSIGN(report.jobs, recover_interrupted_jobs(connection.db));
    return report;
}

}  // namespace

CommandAnswer serve_recover_document_operations(CommandContext& ctx) {
    const std::string path = ctx.arg("workspacePath").get<std::string>();
    auto workspace = require_approved_workspace(*ctx.state->authorizations, ctx.window_label, path);
    if (!workspace.ok()) return command_failed(workspace.error());
    auto locked = lock_document_connection(ctx, path);
    if (!locked.ok()) return command_failed(locked.error());

    Result<RecoveryReport> report = RecoveryReport{};
    try {
        report = recover_operations(*locked->handle, workspace.value());
    } catch (const std::exception& e) {
        report = Err(std::string("Document recovery task failed: ") + e.what());
    }
    locked->lock.unlock();
    // The workspace is open: its queue runs now, what recovery put back to pending included.
    wake_document_worker(ctx, workspace.value());
    if (!report.ok()) return command_failed(report.error());
    OrderedJson out = OrderedJson::object();
    out["adopted"] = report->adopted;
    out["imports"] = report->imports;
    out["jobs"] = report->jobs;
    return CommandAnswer::success_record(std::move(out));
}

}  // namespace pelmiran::document_foundation
