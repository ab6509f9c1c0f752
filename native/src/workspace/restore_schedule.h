#pragma once
// Scheduling a database restore: the backup is opened with the key from a recovery-key file,
// copied into a new database encrypted with the workspace's current key, proven, and then a
// marker is left for the next opening (restore_activation.h). The live database, its open
// connection and the keychain are not touched; the marker is written last, so a failure at
// any earlier step leaves no schedule.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "result.h"
#include "secure_storage/key_vault.h"

namespace pelmiran {

inline constexpr std::uintmax_t kMaxRestoreBackupBytes = 21474836480ull;  // 20 GiB
inline constexpr std::string_view kRestoreBackupInvalid =
    "Selected backup is invalid or exceeds the restore limit";

// Checks the backup file itself: a regular non-empty file within the limit, and none of the
// workspace's own live files (the database, its logs, the prepared copy, the marker).
Status check_restore_backup(const std::filesystem::path& folder,
                            const std::filesystem::path& backup);

// Makes the prepared copy from the backup (opened with `recovery_key`) under `current_key`.
Status prepare_restore_database(const std::filesystem::path& backup, std::string_view recovery_key,
                                const std::filesystem::path& prepared,
                                std::string_view current_key);

// The scheduling road for an approved canonical workspace folder.
Status schedule_restore_in_folder(ProtectedKeyStore& keys, const std::filesystem::path& folder,
                                  const std::filesystem::path& backup,
                                  const std::filesystem::path& recovery_file,
                                  std::string_view passphrase);

}  // namespace pelmiran
