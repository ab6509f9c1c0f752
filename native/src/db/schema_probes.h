#pragma once
#include <string_view>

#include "db/sqlite.h"
#include "result.h"

namespace pelmiran {

inline constexpr std::string_view kWorkspaceUuidSettingKey = "__pelmiran_workspace_uuid";

// Whether a table or view of that name exists.
Result<bool> table_exists(Database& db, std::string_view name);
// Adds the run-outbox columns that later versions expect when an existing table lacks them.
Status converge_run_outbox_columns(Database& db);
// Makes app_settings' workspace UUID row hold `uuid`.
Status converge_workspace_uuid_setting(Database& db, std::string_view uuid);

}  // namespace pelmiran
