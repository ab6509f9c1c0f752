/*
 * Opens a workspace connection through the opener, locks it and hands handle and lock back
 * together. Both public overloads share that step and look at the broken flag only once the lock
 * is held; an opener error passes through as it is. They differ in what a broken connection leads
 * to: one only reports it, the other also removes it from the cache.
 */
#include "native_services/service_connection.h"

#include <string>

#include "workspace/opener.h"

namespace pelmiran {
namespace {

Result<LockedConnection> open_and_lock(NativeState& state, ProtectedKeyStore& keys,
                                       std::string_view window_label,
                                       std::string_view workspace_path) {
    PELMIRAN_TRY_ASSIGN(auto handle,
                        open_workspace_connection(state.connections, *state.authorizations, keys,
                                                  window_label, workspace_path));
    // The handle is stored before its mutex is locked, and LockedConnection declares it before the
    // lock. Members are destroyed in reverse order, so the mutex is released before the handle is
    // let go.
    LockedConnection locked{std::move(handle), {}};
    locked.lock = std::unique_lock(locked.handle->mutex);
    return locked;
}

}  // namespace

Result<LockedConnection> lock_workspace_connection(NativeState& state, ProtectedKeyStore& keys,
                                                   std::string_view window_label,
                                                   std::string_view workspace_path,
                                                   LockErrorForm form) {
    auto locked = open_and_lock(state, keys, window_label, workspace_path);
    if (!locked.ok() || !locked->handle->broken) return locked;
    if (form == LockErrorForm::Bare) return Error::connection_broken("Database lock error");
    return Error::connection_broken("Database lock error: " + std::string(kPoisonedLockText));
}

Result<LockedConnection> lock_workspace_connection(NativeState& state, ProtectedKeyStore& keys,
                                                   std::string_view window_label,
                                                   std::string_view workspace_path,
                                                   std::string_view broken_text) {
    auto locked = open_and_lock(state, keys, window_label, workspace_path);
    if (!locked.ok() || !locked->handle->broken) return locked;
    // This copy identifies the connection in the cache. Its own lock is released first, so the
    // cache mutex is not taken while the connection's mutex is held.
    const WorkspaceConnectionHandle broken = locked->handle;
    locked->lock.unlock();
    {
        std::lock_guard cache_lock(state.connections.mutex);
        // Matching by handle rather than by workspace leaves an entry alone if it already holds a
        // different connection.
        std::erase_if(state.connections.connections,
                      [&](const auto& entry) { return entry.second == broken; });
    }
    return Error::connection_broken(std::string(broken_text));
}

}  // namespace pelmiran
