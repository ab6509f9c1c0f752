#pragma once
#include <span>
#include <string_view>

#include "db/migrations/migrations.h"
#include "db/sqlite.h"
#include "result.h"

namespace pelmiran {

// Applies every version of `list` not yet recorded in schema_migrations, all inside one
// transaction begun IMMEDIATE, then converges the workspace UUID setting. Any failure rolls the
// whole transaction back and answers its text.
Status run_workspace_migrations(Database& db, std::string_view workspace_uuid,
                                std::span<const Migration> list = migration_list());

}  // namespace pelmiran
