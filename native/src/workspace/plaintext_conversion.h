#pragma once
// Conversion of a plaintext workspace database (left by earlier versions) into an encrypted
// one, in place, and the settling of a conversion that a crash interrupted. The opener calls
// both under the connection cache's lock, so no other opening touches these files meanwhile.
//
// The road works through two copies beside the database and a one-word journal:
//   veyrun_matter.encrypted-migration.db  the verified encrypted export
//   veyrun_matter.plaintext-backup.db     the plaintext database, kept for roll-back until
//                                         the opener's post-conversion check
//   .pelmiran-db-migration                the last stage reached
// Which files exist tells the next opening whether to resume or roll back.
#include <filesystem>
#include <string_view>

#include "recovery_required.h"
#include "result.h"

namespace pelmiran {

inline constexpr std::string_view kPlaintextBackupCopyName = "veyrun_matter.plaintext-backup.db";
inline constexpr std::string_view kConversionJournalName = ".pelmiran-db-migration";

// Journal words, in the order the road reaches them.
inline constexpr std::string_view kJournalExporting = "exporting";
inline constexpr std::string_view kJournalEncryptedVerified = "encrypted_verified";
inline constexpr std::string_view kJournalPlaintextPreserved = "plaintext_preserved";
inline constexpr std::string_view kJournalEncryptedActivated = "encrypted_activated";

// Converts the plaintext database at `database` into one encrypted with `key_text`; on
// success the database is encrypted and verified, and the plaintext copy and the journal
// remain for the opener's post-conversion check.
Status convert_plaintext_database(const std::filesystem::path& database, std::string_view key_text);

// Finishes or undoes an interrupted conversion when `database` is missing. Answers whether
// it changed anything (so the opener knows that this opening owns the left-over copies).
Result<bool> settle_interrupted_conversion(const std::filesystem::path& database,
                                           std::string_view key_text);

}  // namespace pelmiran
