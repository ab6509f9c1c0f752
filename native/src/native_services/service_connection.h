#pragma once
// The workspace connection of one service call, obtained through the opener and held under
// its lock until the call ends.
#include <mutex>
#include <string_view>

#include "db/workspace_connection.h"
#include "native_state.h"
#include "result.h"
#include "secure_storage/key_vault.h"

namespace pelmiran {

// The lock's own text when a holder failed half-way and left the connection broken.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

struct LockedConnection {
    WorkspaceConnectionHandle handle;
    std::unique_lock<std::mutex> lock;
    Database& db() { return handle->db; }
};

enum class LockErrorForm {
    WithCause,  // "Database lock error: " + the lock's text
    Bare,       // "Database lock error"
};

// Opens (or takes from the cache) the connection of the workspace approved for the window,
// with the given key store, and locks it. The opener's text is returned unchanged; a broken
// connection answers ErrorCode::ConnectionBroken, so callers tell it without its text.
Result<LockedConnection> lock_workspace_connection(NativeState& state, ProtectedKeyStore& keys,
                                                   std::string_view window_label,
                                                   std::string_view workspace_path,
                                                   LockErrorForm form = LockErrorForm::WithCause);

// The same with the caller's own words for a broken connection ("outbox lock failed"). The
// broken connection is also dropped from the cache (closing it ends whatever transaction it
// was left in), so the window's next call opens a fresh one instead of failing for ever.
Result<LockedConnection> lock_workspace_connection(NativeState& state, ProtectedKeyStore& keys,
                                                   std::string_view window_label,
                                                   std::string_view workspace_path,
                                                   std::string_view broken_text);

}  // namespace pelmiran
