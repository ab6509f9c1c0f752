// Research notes and the workflow of one matter: an ordered task list grouped by phase, each
// task with a status and a flag marking the one the lawyer is working on. The list is read
// back in insertion order, so replacing it deletes every task of the matter and inserts the
// new ones in list order.
#include "repositories/workflow.h"

#include <set>
#include <string>
#include <variant>

#include "repositories/handlers.h"
#include "repositories/helpers.h"

namespace pelmiran::repositories {
namespace {

// Limit passed to bounded_json_text for the JSON text of a note's citations.
constexpr std::size_t kMaxCitationsBytes = 100000;

// Shared by new tasks and status changes, so both accept the same three words.
RepositoryResult<void> validate_task_status(std::string_view status) {
    return validate_allowed_value(status, {"pending", "in-progress", "completed"}, "status");
}

// The checks run in order and the first failure is returned, so nothing is written for a bad note.
// The citations are stored as one JSON text in a single column.
HandlerResult apply(Database& db, const ResearchNoteAdd& n) {
    PELMIRAN_TRY(validate_required_text(n.id, "id"));
    PELMIRAN_TRY(validate_required_text(n.matter_id, "matterId"));
    PELMIRAN_TRY(validate_required_text(n.content, "content"));
    PELMIRAN_TRY(validate_required_text(n.source, "source"));
    // An empty array passes; null or an object does not, so the stored text is an array.
    if (!n.citations.is_array()) return validation_error("citations must be an array");
    PELMIRAN_TRY_ASSIGN(auto citations,
                        bounded_json_text(n.citations, "citations", kMaxCitationsBytes));
    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO research_notes(id,matter_id,content,citations_json,source) "
                           "VALUES (?1,?2,?3,?4,?5)",
                           n.id, n.matter_id, n.content, citations, n.source));
    return CommandOutcome{"researchNote.added", Json{{"id", n.id}}};
}

HandlerResult apply(Database& db, const ResearchNoteRemove& r) {
    PELMIRAN_TRY_ASSIGN(
        auto removed, run_write(db, "DELETE FROM research_notes WHERE id=?1 AND matter_id=?2", r.id,
                                r.matter_id));
    PELMIRAN_TRY(expect_single_row(removed, "researchNote"));
    return CommandOutcome{"researchNote.removed", Json{{"id", r.id}}};
}

HandlerResult apply(Database& db, const WorkflowReplace& w) {
    PELMIRAN_TRY(validate_required_text(w.matter_id, "matterId"));
    // The whole list is checked before the deletion, so a bad task is refused while the old list
    // is still in place.
    PELMIRAN_TRY(validate_workflow_tasks(w.tasks));
    // An empty list inserts nothing that would fail on a deleted matter.
    PELMIRAN_TRY(require_matter_row(db, w.matter_id));
    // The old rows go first so that the new list may reuse their ids.
    PELMIRAN_TRY(run_write(db, "DELETE FROM tasks WHERE matter_id=?1", w.matter_id));
    for (const auto& task : w.tasks) PELMIRAN_TRY(insert_task_row(db, w.matter_id, task));
    Json data = Json::object();
    data["matterId"] = w.matter_id;
    data["taskCount"] = static_cast<std::uint64_t>(w.tasks.size());
    return CommandOutcome{"workflow.replaced", std::move(data)};
}

HandlerResult apply(Database& db, const TaskAdd& a) {
    PELMIRAN_TRY(validate_task_input(a.task));
    // The matter comes from the command, as a task input is stored under whatever matter is passed
    // beside it.
    PELMIRAN_TRY(insert_task_row(db, a.matter_id, a.task));
    return CommandOutcome{"task.added", Json{{"id", a.task.id}}};
}

HandlerResult apply(Database& db, const TaskSetStatus& s) {
    PELMIRAN_TRY(validate_task_status(s.status));
    PELMIRAN_TRY_ASSIGN(
        auto changed, run_write(db, "UPDATE tasks SET status=?3 WHERE id=?1 AND matter_id=?2", s.id,
                                s.matter_id, s.status));
    PELMIRAN_TRY(expect_single_row(changed, "task"));
    Json data = Json::object();
    data["id"] = s.id;
    data["status"] = s.status;
    return CommandOutcome{"task.statusSet", std::move(data)};
}

// Clears every flag of the matter, then sets the named task's: at most one task stays active.
HandlerResult apply(Database& db, const TaskSetActive& a) {
    // Without a task nothing below would notice a deleted matter.
    PELMIRAN_TRY(require_matter_row(db, a.matter_id));
    PELMIRAN_TRY(run_write(db, "UPDATE tasks SET is_active=0 WHERE matter_id=?1", a.matter_id));
    // Without a task id the command stops at the clearing, which leaves the matter with no active
    // task.
    if (a.task_id) {
        PELMIRAN_TRY_ASSIGN(
            auto changed, run_write(db, "UPDATE tasks SET is_active=1 WHERE id=?1 AND matter_id=?2",
                                    *a.task_id, a.matter_id));
        PELMIRAN_TRY(expect_single_row(changed, "task"));
    }
    Json data = Json::object();
    // The reply carries taskId in both cases, as null when no task was named.
    data["taskId"] = a.task_id ? Json(*a.task_id) : Json();
    return CommandOutcome{"task.activeSet", std::move(data)};
}

}  // namespace

// Used for a single added task and for each task of a replaced list. The description only has its
// length checked, unlike the required texts above it.
RepositoryResult<void> validate_task_input(const TaskInput& t) {
    PELMIRAN_TRY(validate_required_text(t.id, "id"));
    PELMIRAN_TRY(validate_required_text(t.phase, "phase"));
    PELMIRAN_TRY(validate_required_text(t.title, "title"));
    PELMIRAN_TRY(validate_text_length(t.description, "description", kMaxTaskDescriptionBytes));
    return validate_task_status(t.status);
}

RepositoryResult<void> validate_workflow_tasks(std::span<const TaskInput> tasks) {
    // Tested before the loop, so an oversized list costs no work per task. A list of exactly
    // kMaxWorkflowTasks is accepted.
    if (tasks.size() > kMaxWorkflowTasks) return validation_error("workflow has too many tasks");
    // Holds views into the tasks' own ids, which is sound because the span's tasks outlive this
    // set.
    std::set<std::string_view> ids;
    for (const auto& task : tasks) {
        PELMIRAN_TRY(validate_task_input(task));
        // insert reports false for an id already seen: with ids a, b, a the third task is refused.
        // Only this list is compared, not the tasks already stored.
        if (!ids.insert(task.id).second) return validation_error("task ids must be unique");
    }
    return {};
}

// Checks nothing itself; the handlers above validate the task before calling it.
RepositoryResult<void> insert_task_row(Database& db, std::string_view matter_id,
                                       const TaskInput& t) {
    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO tasks(id,matter_id,phase,title,description,status,"
                           "is_active) VALUES (?1,?2,?3,?4,?5,?6,?7)",
                           t.id, matter_id, t.phase, t.title, t.description, t.status,
                           t.is_active ? 1 : 0));
    return {};
}

PELMIRAN_MODULE_HANDLES_ITS_KINDS(Workflow);

HandlerResult execute_workflow_command(Database& db, const RepositoryCommand& command) {
    // The generic lambda receives the concrete command record, and overload resolution picks the
    // matching apply. A new kind of command therefore needs its own apply overload above.
    return dispatch_module<HandlerModule::Workflow>(
        db, command, [](Database& d, const auto& kind) { return apply(d, kind); });
}

}  // namespace pelmiran::repositories
