#pragma once
// Finding again, after a restart, the unfinished run of a matter that the page should resume,
// with everything it needs to resume it without assembling the context again. Nothing here
// writes; the caller holds the connection's lock and one read transaction around each call,
// so the candidate, its record and its texts come from one state of the database.
#include <optional>
#include <string_view>

#include "db/sqlite.h"
#include "json/json.h"
#include "run_outbox/errors.h"
#include "run_outbox/records.h"

namespace pelmiran::run_outbox {

// A run to resume: its record and its stored task, context manifest and payload, parsed.
struct RecoveredRunTask {
    RunOutboxRecord record;
    Json task;
    Json manifest;
    Json payload;
};

// The latest run of the matter whose task's top-level `taskType` is exactly this text (a
// missing or non-text task type never matches) and that is not in a terminal state; nothing
// when there is none. Ties on updated_at (whole seconds) go to the run created later.
OutboxResult<std::optional<RecoveredRunTask>> recover_runtime_task(Database& db,
                                                                   std::string_view matter_id,
                                                                   std::string_view task_type);

// The latest controlled-drafting run of the matter (task type LIKE 'controlled_drafting.%',
// the database's ASCII case folding and "_" wildcard included) that has not failed, been
// cancelled or expired, and that no proposal row names yet, an acknowledged one included; a
// workspace where controlled drafting never ran has no proposals table, and then no run has
// a proposal. Ties as above.
OutboxResult<std::optional<RecoveredRunTask>> recover_controlled_drafting_run(
    Database& db, std::string_view matter_id);

// {context {conflicts [], manifest, omissions [], payload}, record, task}: a generic value, so
// every object's keys come out in byte order, the record's 30 members included. The run keeps
// no separate lists of omissions and conflicts (the manifest carries its own), so both lists
// are empty, as the answer of context assembly would have them.
Json recovered_run_task_json(const RecoveredRunTask& task);

}  // namespace pelmiran::run_outbox
