#pragma once
// The task rules and the task insert of a matter's workflow, shared by the workflow commands and
// the legacy import.
#include <cstddef>
#include <span>
#include <string_view>

#include "db/sqlite.h"
#include "repositories/errors.h"
#include "repositories/payloads.h"

namespace pelmiran::repositories {

inline constexpr std::size_t kMaxWorkflowTasks = 500;
inline constexpr std::size_t kMaxTaskDescriptionBytes = 100000;

// id, phase and title as required texts, then the description's limit ("description is too
// large"), then the status ("status is invalid"). isActive is not checked.
RepositoryResult<void> validate_task_input(const TaskInput& task);

// More than 500 tasks fails before any task is looked at ("workflow has too many tasks"); then
// each task in list order: the task rule, then its id against the earlier ones ("task ids must
// be unique").
RepositoryResult<void> validate_workflow_tasks(std::span<const TaskInput> tasks);

// One tasks row of the matter, is_active 1 or 0 as the task says.
RepositoryResult<void> insert_task_row(Database& db, std::string_view matter_id,
                                       const TaskInput& task);

}  // namespace pelmiran::repositories
