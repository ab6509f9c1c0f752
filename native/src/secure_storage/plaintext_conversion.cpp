/*
 * Refuses every plaintext conversion, and settles an opening by file presence alone: it may go on
 * when the database exists or when neither conversion copy lies beside it.
 */
#include "secure_storage/plaintext_conversion.h"

#include "workspace_security.h"

namespace pelmiran {

Status convert_plaintext_database(const std::filesystem::path&, std::string_view) {
    return Err(
        "Unable to encrypt the existing workspace database: converting a plaintext workspace is "
        "not "
        "supported by this build");
}

Result<bool> settle_interrupted_conversion(const std::filesystem::path& database,
                                           std::string_view) {
    if (file_exists(database)) return false;
    const auto folder = database.parent_path();
    // With the database missing, either copy is a trace of unfinished work, so the opening stops
    // here.
    if (file_exists(folder / kEncryptedConversionCopyName) ||
        file_exists(folder / kPlaintextBackupCopyName)) {
        return Err(
            "Unable to resume interrupted encrypted database activation: resuming an interrupted "
            "conversion is not supported by this build");
    }
    return false;
}

}  // namespace pelmiran
