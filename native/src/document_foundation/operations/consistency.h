#pragma once
// A read-only diagnosis of one workspace's document store: every version's record against its
// custody file, files in the custody tree that no version claims, the extraction spans against
// the full-text index, unfinished journal rows and leftovers in the staging folder. Nothing is
// changed; the repairs belong to recovery.
#include <filesystem>
#include <string>
#include <vector>

#include "json/json.h"
#include "result.h"

namespace pelmiran {
class Database;
}

namespace pelmiran::document_foundation {

// The problems found, one text each, in the order of the checks.
struct ConsistencyReport {
    std::vector<std::string> problems;
};

// {"healthy": <no problem>, "problems": [...]}, in that order.
OrderedJson consistency_report_json(const ConsistencyReport& report);

// Whether a stored custody path is one the check refuses to look at: absolute, or with a ".."
// part between "/" or "\" separators. An empty path is not invalid.
bool is_invalid_custody_path(std::string_view path);

// Runs the five checks; a failure to carry one out (a database error, an unreadable live
// custody file, a walk or listing error) answers its text and no report. `workspace` is the
// canonical approved folder; the caller holds the connection's lock for the whole check.
Result<ConsistencyReport> check_document_consistency(Database& db,
                                                     const std::filesystem::path& workspace);

}  // namespace pelmiran::document_foundation
