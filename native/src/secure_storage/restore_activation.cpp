/*
 * Lets an opening continue only when no restore marker lies beside the database; the marker's
 * presence alone decides, not its content.
 */
#include "secure_storage/restore_activation.h"

#include "workspace_security.h"

namespace pelmiran {

Status activate_scheduled_restore(const std::filesystem::path& database, std::string_view) {
    if (!file_exists(database.parent_path() / kRestoreMarkerName)) return Ok();
    return Err(
        "Unable to activate scheduled restore: restore activation is not supported by this build");
}

}  // namespace pelmiran
