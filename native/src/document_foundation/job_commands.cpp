#include "document_foundation/job_commands.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "document_foundation/command_support.h"
#include "document_foundation/inputs.h"
#include "document_foundation/operations/custody_import.h"
#include "document_foundation/operations/extraction_jobs.h"
#include "native_error.h"
#include "workspace/approval.h"

namespace pelmiran::document_foundation {

namespace {

// One runner, so one extraction helper, at a time per workspace. A caller that finds the runner
// busy leaves word that a job is wanted, and the runner looks for another job before it stops:
// the page asks once per import, so a job queued while another was read would otherwise wait
// until something else asked.
struct RunnerState {
    bool running = false;
    bool wanted = false;
};

std::mutex& runners_guard() {
    static std::mutex guard;
    return guard;
}

RunnerState& runner_state(const std::string& workspace) {
    static std::map<std::string, RunnerState> runners;
    return runners[workspace];
}

class RunnerTurn {
  public:
    explicit RunnerTurn(const std::string& workspace) : workspace_(workspace) {
        std::lock_guard<std::mutex> hold(runners_guard());
        RunnerState& state = runner_state(workspace_);
        if (state.running) {
            state.wanted = true;
            return;
        }
        state.running = true;
        state.wanted = false;
        owned_ = true;
    }
    ~RunnerTurn() {
        if (!owned_) return;
        std::lock_guard<std::mutex> hold(runners_guard());
        runner_state(workspace_).running = false;
    }
    RunnerTurn(const RunnerTurn&) = delete;
    RunnerTurn& operator=(const RunnerTurn&) = delete;

    bool owned() const { return owned_; }
    // Whether to run another pass: another caller asked while this one ran, or one did earlier
    // and the queue is not empty yet (several asks while one job was read count as one). The
    // answer and the end of the turn are decided under one lock, so no ask falls between them.
    bool another_pass_wanted(bool ran_a_job) {
        std::lock_guard<std::mutex> hold(runners_guard());
        RunnerState& state = runner_state(workspace_);
        if (state.wanted) {
            state.wanted = false;
            draining_ = true;
            return true;
        }
        if (draining_ && ran_a_job) return true;
        state.running = false;
        owned_ = false;
        return false;
    }

  private:
    std::string workspace_;
    bool owned_ = false;
    bool draining_ = false;
};

}  // namespace

CommandAnswer serve_run_next_document_job(CommandContext& ctx) {
    const std::string path = ctx.arg("workspacePath").get<std::string>();
    auto workspace = require_approved_workspace(*ctx.state->authorizations, ctx.window_label, path);
    if (!workspace.ok()) return command_failed(workspace.error());
    // A second caller finds nothing to run now; the runner runs the job it wanted.
    RunnerTurn turn(workspace.value().string());
    if (!turn.owned()) return CommandAnswer::success(Json(nullptr));
    auto locked = lock_document_connection(ctx, path);
    if (!locked.ok()) return command_failed(locked.error());

    // The answer is the first job this call ran; the ones run for other callers follow it.
    std::optional<DocumentJobStatus> first;
    Result<std::optional<DocumentJobStatus>> ran = std::optional<DocumentJobStatus>();
    do {
        try {
            const ExtractionGate gate{[&] { locked->lock.unlock(); }, [&] { locked->lock.lock(); }};
            ran = run_next_extraction_job(*locked->handle, workspace.value(), &gate);
        } catch (const std::exception& e) {
            return command_failed(std::string("Document extraction task failed: ") + e.what());
        }
        if (!ran.ok()) return command_failed(ran.error());
        if (!first) first = ran.value();
    } while (turn.another_pass_wanted(ran.value().has_value()));
    if (!first) return CommandAnswer::success(Json(nullptr));
    return CommandAnswer::success_record(job_status_json(*first));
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
        return command_failed(std::string("Document recovery task failed: ") + e.what());
    }
    if (!report.ok()) return command_failed(report.error());
    OrderedJson out = OrderedJson::object();
    out["adopted"] = report->adopted;
    out["imports"] = report->imports;
    out["jobs"] = report->jobs;
    return CommandAnswer::success_record(std::move(out));
}

}  // namespace pelmiran::document_foundation
