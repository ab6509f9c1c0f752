#pragma once
// The matter record shared by matterCreate and the legacy import.
#include <optional>
#include <string>

#include "db/sqlite.h"
#include "repositories/errors.h"

namespace pelmiran::repositories {

struct MatterRecord {
    const std::string& id;
    const std::string& name;
    const std::optional<std::string>& client_id;
    const std::optional<std::string>& client_name;
    const std::optional<std::string>& court;
    const std::optional<std::string>& case_number;
    const std::optional<std::string>& category;
    const std::optional<std::string>& status;   // "Active" when absent
    const std::optional<std::string>& outcome;  // "None" when absent
    const std::optional<std::string>& opposing_counsel;
    const std::optional<std::string>& judge_notes;
    const std::optional<std::string>& created_at;  // the database's UTC time when absent
};

// Checks every rule of a new matter record in order, then writes its row and its revision
// counter at 0.
RepositoryResult<void> insert_matter_record(Database& db, const MatterRecord& matter);

}  // namespace pelmiran::repositories
