#pragma once
// Activation of a scheduled database restore: the opener calls it, under the connection
// cache's lock, after the key is known and before the database is inspected or opened.
//
// This build carries the entry point and the file names only: it is a no-op when no restore
// is scheduled, and refuses (leaving every file as it is) when a marker is present, until
// the activation itself is filled in.
#include <filesystem>
#include <string_view>

#include "result.h"

namespace pelmiran {

inline constexpr std::string_view kRestoreMarkerName = ".pelmiran-db-restore";
inline constexpr std::string_view kPreparedRestoreName = "veyrun_matter.restore-ready.db";

Status activate_scheduled_restore(const std::filesystem::path& database, std::string_view key_text);

}  // namespace pelmiran
