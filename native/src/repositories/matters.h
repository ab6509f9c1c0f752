#pragma once
// The matter record shared by matterCreate and the legacy import.
#include <optional>
#include <string>
#include <string_view>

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

// The records kept by design that refuse a matter's deletion, each as an SQL condition on the
// matter's identifier `matter` (a parameter or a column): its AI run records, and documents
// taken into custody with their extraction, review or source rows. matterDelete refuses with
// them, and matterGet names the first that holds, so the page can say so before the lawyer
// confirms a deletion.
std::string matter_has_run_records(std::string_view matter);
std::string matter_has_custody_documents(std::string_view matter);

}  // namespace pelmiran::repositories
