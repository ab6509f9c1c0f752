#pragma once
// The routine versions of the workspace schema (13 to 18, 23, 25, 26 and 28), and the helpers they
// share. Each runs inside the runner's migration transaction and stops at its first failure with
// its own text; the runner rolls everything back.
#include <span>
#include <string_view>

#include "db/sqlite.h"
#include "json/json.h"
#include "result.h"

namespace pelmiran::migrations {

// Whether `table` has a column named exactly `column`.
Result<bool> table_has_column(Database& db, std::string_view table, std::string_view column);

// One column that a version adds to an existing table when it is missing.
struct AddedColumn {
    std::string_view table;
    std::string_view column;
    std::string_view definition;
};

// Adds each column of the list that its table lacks, in list order, failing with
// "Migration v{version} could not add {table}.{column}: {message}".
Status add_missing_columns(Database& db, int version, std::span<const AddedColumn> columns);

Status migrate_v13(Database& db, std::string_view workspace_uuid);
Status rebuild_deadlines(Database& db);
Status migrate_v14(Database& db, std::string_view workspace_uuid);
Status migrate_v15(Database& db);
Status migrate_v16(Database& db);
Status migrate_v17(Database& db);
Status migrate_v18(Database& db);
Status migrate_v23(Database& db);
Status migrate_v25(Database& db);
Status migrate_v26(Database& db);
Status migrate_v28(Database& db);
Status migrate_v29(Database& db);

// The record of one extraction span inside an extraction completion record. The statement's
// current row holds ordinal, page, paragraph, start_offset, end_offset and text, in that order.
Json span_digest_record(const Statement& row);

}  // namespace pelmiran::migrations
