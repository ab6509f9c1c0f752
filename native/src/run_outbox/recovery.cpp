/*
 * Picks the most recently updated run of a matter that can be resumed, loads it whole and renders
 * it as JSON. Two searches differ only in their SQL: each hands its query to select_candidate,
 * which gives at most one identifier, and passes the outcome to recovered, which reads the record
 * and then the three stored texts. Finding no run is a success holding an empty optional, kept
 * apart from an error all the way through.
 */
#include "run_outbox/recovery.h"

#include <string>

#include "run_outbox/read.h"

namespace pelmiran::run_outbox {
namespace {

// The desktop request identifier of the first row the selection gives, or nothing.
template <class Bind>
OutboxResult<std::optional<std::string>> select_candidate(Database& db, std::string_view sql,
                                                          Bind bind) {
    auto stmt = db.cached(sql);
    if (!stmt.ok()) return outbox_persistence();
    Statement& s = *stmt.value();
    // Parameters must be bound before the first step; bind answers false when any of them fails.
    if (!bind(s)) return outbox_persistence();
    auto row = s.step();
    if (!row.ok()) return outbox_persistence();
    if (!row.value()) return std::optional<std::string>();
    std::string id;
    if (!s.read_into(0, id)) return outbox_persistence();
    return std::optional<std::string>(std::move(id));
}

// Takes the search's outcome unopened, so both searches leave their errors and their empty answers
// to be passed on here.
OutboxResult<std::optional<RecoveredRunTask>> recovered(
    Database& db, const OutboxResult<std::optional<std::string>>& candidate,
    std::string_view matter_id) {
    if (!candidate.ok()) return candidate.error();
    if (!candidate.value()) return std::optional<RecoveredRunTask>();
    const std::string& id = *candidate.value();
    auto record = read_outbox_record(db, id, matter_id);
    PELMIRAN_TRY(record);
    RecoveredRunTask task{std::move(record.value()), {}, {}, {}};
    // The record was just read under the same transaction, so a missing row here is a
    // failure of the database, not a run that went away.
    auto row = select_run_row(
        db,
        "SELECT task_json,context_json,payload_json FROM run_outbox WHERE desktop_request_id=?1 "
        "AND matter_id=?2",
        id, matter_id);
    if (!row.ok()) return outbox_persistence();
    Statement& s = *row.value();
    // The context_json column fills the manifest member. One text that cannot be read fails the
    // whole recovery, so a partly filled task is never returned.
    if (!read_json(s, 0, task.task) || !read_json(s, 1, task.manifest) ||
        !read_json(s, 2, task.payload))
        return outbox_persistence();
    return std::optional<RecoveredRunTask>(std::move(task));
}

}  // namespace

// An acknowledged run counts as finished here, unlike in the drafting search. Only the first row
// is tried: if the newest match cannot be loaded, the caller gets the error and not the next older
// run.
OutboxResult<std::optional<RecoveredRunTask>> recover_runtime_task(Database& db,
                                                                   std::string_view matter_id,
                                                                   std::string_view task_type) {
    // json_extract gives an object or array member as its JSON text, which a task type could
    // equal; only a text member is a task type.
    auto candidate = select_candidate(
        db,
        "SELECT desktop_request_id FROM run_outbox WHERE matter_id=?1 AND "
        "json_type(task_json,'$.taskType')='text' AND json_extract(task_json,'$.taskType')=?2 AND "
        "state NOT IN ('failed','cancelled','expired','acknowledged') ORDER BY updated_at "
        "DESC,rowid DESC LIMIT 1",
        [&](Statement& s) {
            return s.bind_text(1, matter_id).ok() && s.bind_text(2, task_type).ok();
        });
    return recovered(db, candidate, matter_id);
}

OutboxResult<std::optional<RecoveredRunTask>> recover_controlled_drafting_run(
    Database& db, std::string_view matter_id) {
    std::int64_t has_proposals = 0;
    {
        // SQLite cannot prepare a statement that names a missing table, so the table is looked up
        // before the query that joins on it is chosen. The lookup runs on each call, so a table
        // created later is noticed.
        auto exists = db.cached(
            "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND "
            "name='controlled_drafting_proposals')");
        if (!exists.ok()) return outbox_persistence();
        Statement& s = *exists.value();
        auto row = s.step();
        // SELECT EXISTS gives exactly one row, holding 0 or 1, so a missing row is a failure and
        // not a "no".
        if (!row.ok() || !row.value() || !s.read_into(0, has_proposals))
            return outbox_persistence();
    }
    // Without the table the NOT EXISTS condition would hold for every run, so leaving it out
    // selects the same rows. With it, if the newest run already has a proposal and the one before
    // has none, the older one is chosen.
    const std::string_view sql =
        has_proposals != 0
            ? "SELECT desktop_request_id FROM run_outbox o WHERE matter_id=?1 AND "
              "json_extract(task_json,'$.taskType') LIKE 'controlled_drafting.%' AND state NOT "
              "IN ('failed','cancelled','expired') AND NOT EXISTS(SELECT 1 FROM "
              "controlled_drafting_proposals p WHERE p.desktop_request_id=o.desktop_request_id) "
              "ORDER BY updated_at DESC,rowid DESC LIMIT 1"
            : "SELECT desktop_request_id FROM run_outbox WHERE matter_id=?1 AND "
              "json_extract(task_json,'$.taskType') LIKE 'controlled_drafting.%' AND state NOT "
              "IN ('failed','cancelled','expired') ORDER BY updated_at DESC,rowid DESC LIMIT 1";
    auto candidate =
        select_candidate(db, sql, [&](Statement& s) { return s.bind_text(1, matter_id).ok(); });
    return recovered(db, candidate, matter_id);
}

// The manifest and payload go under "context", while the record and task stand beside it.
Json recovered_run_task_json(const RecoveredRunTask& task) {
    return Json{{"context",
                 {{"conflicts", Json::array()},
                  {"manifest", task.manifest},
                  {"omissions", Json::array()},
                  {"payload", task.payload}}},
                {"record", run_outbox_record_value(task.record)},
                {"task", task.task}};
}

}  // namespace pelmiran::run_outbox
