#pragma once
// Conversion of a plaintext workspace database into an encrypted one, in place, and the
// settling of a conversion that a crash interrupted. The opener calls both under the
// connection cache's lock.
//
// This build carries the entry points and the file names only: both are no-ops for a
// workspace without conversion files, and refuse (leaving every file as it is) when such
// files are present, until the conversion itself is filled in.
#include <filesystem>
#include <string_view>

#include "result.h"

namespace pelmiran {

inline constexpr std::string_view kPlaintextBackupCopyName = "veyrun_matter.plaintext-backup.db";
inline constexpr std::string_view kConversionJournalName = ".pelmiran-db-migration";

// Converts the plaintext database at `database` into one encrypted with `key_text`; on
// success the database is encrypted and verified, and the plaintext copy and the journal
// remain for the opener's post-conversion check.
Status convert_plaintext_database(const std::filesystem::path& database, std::string_view key_text);

// Finishes or undoes an interrupted conversion when `database` is missing. Answers whether
// it changed anything (so the opener knows that this opening owns the left-over copies).
Result<bool> settle_interrupted_conversion(const std::filesystem::path& database,
                                           std::string_view key_text);

}  // namespace pelmiran
