#pragma once
// Database restores, in two stages. Scheduling (restore_schedule.h) does the slow, fallible
// work while the current database stays in use and leaves a prepared copy, encrypted with
// the workspace's current key, and a marker. Activation, here, runs inside the opener the
// next time it opens the workspace file: it keeps the current file under a new name, moves
// the prepared copy into place, proves it and removes the marker.
//
// Files beside the database D ("veyrun_matter.db"):
//   veyrun_matter.restore-ready.db     the prepared copy
//   .pelmiran-db-restore               the marker; any content counts as a schedule
//   veyrun_matter.pre-restore-<ms>.db  the database that was in use before, never removed
#include <filesystem>
#include <string_view>

#include "recovery_required.h"
#include "result.h"

namespace pelmiran {

inline constexpr std::string_view kRestoreMarkerName = ".pelmiran-db-restore";
inline constexpr std::string_view kPreparedRestoreName = "veyrun_matter.restore-ready.db";
inline constexpr std::string_view kRestoreMarkerScheduled = "ready";
// Written into the marker just before the prepared copy takes the database's name, so an
// activation that a crash cut short is finished by the next opening instead of blocking it.
inline constexpr std::string_view kRestoreMarkerActivating = "activating";

std::filesystem::path kept_database_path(const std::filesystem::path& database, long long unix_ms);

// Activates a scheduled restore of `database` with the workspace key the opener holds.
// `open_elsewhere` tells that another connection of this process is on the same folder: the
// exchange then waits, since that connection's log must never meet the restored file.
Status activate_scheduled_restore(const std::filesystem::path& database, std::string_view key_text,
                                  bool open_elsewhere);

}  // namespace pelmiran
