#include "native_services/service_connection.h"

#include <string>

#include "db/opener.h"

namespace pelmiran {

Result<LockedConnection> lock_workspace_connection(NativeState& state, ProtectedKeyStore& keys,
                                                   std::string_view window_label,
                                                   std::string_view workspace_path, LockErrorForm form) {
    auto handle =
        open_workspace_connection(state.connections, *state.authorizations, keys, window_label, workspace_path);
    if (!handle.ok()) return handle.take_error();
    LockedConnection locked{std::move(handle.value()), {}};
    locked.lock = std::unique_lock(locked.handle->mutex);
    if (locked.handle->broken) {
        if (form == LockErrorForm::Bare) return Err("Database lock error");
        return Err("Database lock error: " + std::string(kPoisonedLockText));
    }
    return locked;
}

}  // namespace pelmiran
