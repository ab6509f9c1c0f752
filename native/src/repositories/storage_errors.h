#pragma once
// The errors of a repository command whose write the storage refused (a full disk, a read-only
// folder). They travel as the persistence error with a refusal marker in place of an opening
// cause, and leave the command as codes of their own, "STORAGE_FULL" and "READ_ONLY", with the
// texts of db/storage_failure.h (repository_error_json).
#include <string_view>

#include "repositories/errors.h"
#include "result.h"

namespace pelmiran::repositories {

// The markers in RepositoryError::cause; never written out as a cause.
inline constexpr std::string_view kRefusedStorageFull = "refused:storage_full";
inline constexpr std::string_view kRefusedReadOnly = "refused:read_only";

RepositoryError storage_full_error();
RepositoryError read_only_error();
// A failure as its command answers it, once the command's watch (db/storage_failure.h) has
// seen why: the plain persistence error becomes the storage's own error; any other failure,
// an opening cause included, passes unchanged.
RepositoryError with_storage_failure(RepositoryError error, ErrorCode seen);

}  // namespace pelmiran::repositories
