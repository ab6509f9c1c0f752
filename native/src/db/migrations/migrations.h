#pragma once
// The workspace schema versions, in order. Versions with statements run them one by one;
// later versions are routines that inspect the database and decide what to run.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "result.h"

namespace pelmiran {

struct Migration {
    int version = 0;
    // Executed in order, each as one statement without parameters.
    std::vector<std::string> statements;
    // Set for the routine versions; receives the workspace UUID. Its error text is answered
    // unchanged by the runner.
    std::function<Status(Database&, std::string_view workspace_uuid)> routine;
    // Whether the runner checks pragma_foreign_key_check after this version.
    bool foreign_key_check_after = false;
};

// Every version of the workspace schema, ascending.
std::span<const Migration> migration_list();

// The latest version: the largest number in the list (0 for an empty list).
int latest_migration_version();

// The 23 tables of an earlier product generation that version 13 drops, in drop order. A
// database holding any of them is archived before migrating.
std::span<const std::string_view> legacy_table_names();

}  // namespace pelmiran
