#include "document_foundation/backup_commands.h"

#include <cstdint>
#include <string>
#include <tuple>

#include "document_foundation/command_support.h"
#include "document_foundation/inputs.h"
#include "document_foundation/ocr.h"
#include "document_foundation/operations/shared.h"
#include "native_services/database.h"
#include "native_services/service_connection.h"

namespace pelmiran::document_foundation {

namespace {

// `set_backup_schedule`: the schedule switched on or off with its interval. The interval is
// read as any signed 64-bit integer, so a negative one reaches the range check and its text.
struct BackupScheduleInput {
    PELMIRAN_DOCUMENT_INPUT(BackupScheduleInput)
    std::string workspace_path;
    bool enabled = false;
    std::int64_t interval_hours = 0;
    static constexpr auto fields() {
        return std::tuple{wire::field("workspacePath", &Self::workspace_path),
                          wire::field("enabled", &Self::enabled),
                          wire::field("intervalHours", &Self::interval_hours)};
    }
};

constexpr std::int64_t kMinIntervalHours = 1;
constexpr std::int64_t kMaxIntervalHours = 8760;

// A text comparison of the two time texts, as the database writes them.
constexpr std::string_view kDueTest =
    "(enabled=1 AND next_due_at IS NOT NULL AND next_due_at <= datetime('now'))";

Result<LockedConnection> lock_schedule(NativeState& state, ProtectedKeyStore& keys,
                                       std::string_view window_label,
                                       std::string_view workspace_path) {
    return lock_workspace_connection(state, keys, window_label, workspace_path, broken_lock_text());
}

template <class... Args>
Status run_statement(Database& db, std::string_view sql, const Args&... args) {
    PELMIRAN_TRY_ASSIGN(auto stmt, db.cached(sql));
    PELMIRAN_TRY(stmt->bind_all(args...));
    return stmt->run();
}

Result<bool> read_due(Database& db) {
    static const std::string sql =
        "SELECT " + std::string(kDueTest) + " FROM backup_schedule WHERE id=1";
    PELMIRAN_TRY_ASSIGN(auto due, query_one<std::int64_t>(db, sql));
    if (!due) return Err(std::string(kNoRowsText));
    return *due != 0;
}

Result<Json> set_schedule(NativeState& state, ProtectedKeyStore& keys,
                          std::string_view window_label, const BackupScheduleInput& input) {
    if (input.interval_hours < kMinIntervalHours || input.interval_hours > kMaxIntervalHours)
        return Err(std::string(kBackupIntervalRangeText));
    PELMIRAN_TRY_ASSIGN(auto locked,
                        lock_schedule(state, keys, window_label, input.workspace_path));
    // Enabling always starts a new full interval; the last-run columns are left as they are.
    PELMIRAN_TRY(run_statement(
        locked.db(),
        "UPDATE backup_schedule SET enabled=?1, interval_hours=?2, next_due_at=CASE WHEN ?1=1 "
        "THEN datetime('now','+' || ?2 || ' hours') ELSE NULL END, "
        "updated_at=datetime('now','utc') WHERE id=1",
        input.enabled, input.interval_hours));
    return read_backup_schedule(locked.db());
}

CommandAnswer answer(Result<Json> result) {
    if (!result.ok()) return command_failed(result.error());
    return CommandAnswer::success(std::move(result).value());
}

}  // namespace

Result<Json> read_backup_schedule(Database& db) {
    static const std::string sql =
        "SELECT enabled, interval_hours, last_started_at, last_completed_at, last_status, "
        "last_error, next_due_at, " +
        std::string(kDueTest) + " FROM backup_schedule WHERE id=1";
    PELMIRAN_TRY_ASSIGN(auto stmt, db.cached(sql));
    PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
    if (!row) return Err(std::string(kNoRowsText));
    PELMIRAN_TRY_ASSIGN(auto enabled, stmt->read_named<std::int64_t>(0));
    PELMIRAN_TRY_ASSIGN(auto interval, stmt->read_named<std::int64_t>(1));
    PELMIRAN_TRY_ASSIGN(auto started, stmt->read_named<std::optional<std::string>>(2));
    PELMIRAN_TRY_ASSIGN(auto completed, stmt->read_named<std::optional<std::string>>(3));
    PELMIRAN_TRY_ASSIGN(auto status, stmt->read_named<std::optional<std::string>>(4));
    PELMIRAN_TRY_ASSIGN(auto error, stmt->read_named<std::optional<std::string>>(5));
    PELMIRAN_TRY_ASSIGN(auto next_due, stmt->read_named<std::optional<std::string>>(6));
    PELMIRAN_TRY_ASSIGN(auto due, stmt->read_named<std::int64_t>(7));
    auto text_or_null = [](std::optional<std::string>& text) {
        return text ? Json(std::move(*text)) : Json(nullptr);
    };
    // A byte-ordered object: the members come out in the order of the answer's keys.
    Json out = Json::object();
    out["due"] = due != 0;
    out["enabled"] = enabled != 0;
    out["intervalHours"] = interval;
    out["lastCompletedAt"] = text_or_null(completed);
    out["lastError"] = text_or_null(error);
    out["lastStartedAt"] = text_or_null(started);
    out["lastStatus"] = text_or_null(status);
    out["nextDueAt"] = text_or_null(next_due);
    return out;
}

Result<Json> run_due_backup(NativeState& state, ProtectedKeyStore& keys,
                            std::string_view window_label, std::string_view workspace_path,
                            const WorkspaceBackup& backup) {
    {
        PELMIRAN_TRY_ASSIGN(auto locked, lock_schedule(state, keys, window_label, workspace_path));
        PELMIRAN_TRY_ASSIGN(bool due, read_due(locked.db()));
        if (!due) return Json{{"ran", false}, {"status", "not_due"}};
    }

    // Not under the lock: the backup takes it itself for its checkpoint and copy.
    Result<Json> made = backup();

    PELMIRAN_TRY_ASSIGN(auto locked, lock_schedule(state, keys, window_label, workspace_path));
    if (!made.ok()) {
        // The next due time stays as it was, so the schedule is still due and the next run
        // tries again.
        PELMIRAN_TRY(run_statement(
            locked.db(),
            "UPDATE backup_schedule SET last_started_at=datetime('now','utc'), "
            "last_status='failed', last_error=?1, updated_at=datetime('now','utc') WHERE id=1",
            made.error()));
        return made.take_error();
    }
    PELMIRAN_TRY(run_statement(
        locked.db(),
        "UPDATE backup_schedule SET last_started_at=datetime('now','utc'), "
        "last_completed_at=datetime('now','utc'), last_status='completed', last_error=NULL, "
        "next_due_at=datetime('now','+' || interval_hours || ' hours'), "
        "updated_at=datetime('now','utc') WHERE id=1"));
    return Json{{"backup", std::move(made).value()}, {"ran", true}, {"status", "completed"}};
}

OrderedJson ocr_capabilities() {
    auto row = [](std::string_view input, std::string_view state, const char* provider,
                  std::string_view outcome) {
        OrderedJson r = OrderedJson::object();
        r["input"] = input;
        r["state"] = state;
        r["provider"] = provider ? OrderedJson(provider) : OrderedJson(nullptr);
        r["outcome"] = outcome;
        return r;
    };
    // Recognition is offered only when the engine and both default language files are there.
    if (ocr_languages_installed(kDefaultOcrLanguages)) {
        const std::string provider = "tesseract " + ocr_engine_version();
        return OrderedJson::array({row("text_pdf", "supported", "pdf_extract", "extract_or_review"),
                                   row("scanned_pdf", "available", provider.c_str(), "extracted"),
                                   row("image", "available", provider.c_str(), "extracted")});
    }
    return OrderedJson::array({row("text_pdf", "supported", "pdf_extract", "extract_or_review"),
                               row("scanned_pdf", "unavailable", nullptr, "needs_ocr_review"),
                               row("image", "unavailable", nullptr, "needs_ocr_review")});
}

CommandAnswer serve_get_backup_schedule(CommandContext& ctx) {
    auto locked = lock_document_connection(ctx, ctx.arg("workspacePath").get<std::string>());
    if (!locked.ok()) return command_failed(locked.error());
    return answer(read_backup_schedule(locked->db()));
}

CommandAnswer serve_set_backup_schedule(CommandContext& ctx) {
    auto input =
        read_document_input<BackupScheduleInput>(kSetBackupScheduleCommand, ctx.arg("input"));
    if (!input.ok()) return CommandAnswer::failure(input.error());
    return answer(set_schedule(*ctx.state, ctx.app.keys, ctx.window_label, input.value()));
}

CommandAnswer serve_run_due_backup(CommandContext& ctx) {
    const std::string path = ctx.arg("workspacePath").get<std::string>();
    NativeState& state = *ctx.state;
    const std::string window = ctx.window_label;
    ProtectedKeyStore& keys = ctx.app.keys;
    return answer(run_due_backup(state, keys, window, path, [&] {
        return create_database_backup(state, keys, window, path);
    }));
}

CommandAnswer serve_get_ocr_capabilities(CommandContext&) {
    return CommandAnswer::success_record(ocr_capabilities());
}

}  // namespace pelmiran::document_foundation
