#pragma once
// How the run-context commands reach the workspace: the window's connection, locked for the
// whole call, and one read transaction around every lookup of the call, so the answer reflects
// one state of the database even while another window's connection or another process
// writes. Nothing is ever written.
#include <string>
#include <string_view>
#include <utility>

#include "db/transaction.h"
#include "native_services/service_connection.h"
#include "native_state.h"
#include "result.h"
#include "secure_storage/key_vault.h"

namespace pelmiran::run_context {

// Runs work(Database&) -> Result<T> under the connection's lock inside one read transaction.
// The opener's failure text comes back unchanged; a broken connection, or a transaction that
// cannot be begun, answers `persistence_text`. The transaction is rolled back (it wrote
// nothing) before the lock is released; a connection left inside it is marked broken.
template <class Work>
auto with_read_snapshot(NativeState& state, ProtectedKeyStore& keys, std::string_view window_label,
                        std::string_view workspace_path, std::string_view persistence_text,
                        Work&& work) -> decltype(work(std::declval<Database&>())) {
    auto locked =
        lock_workspace_connection(state, keys, window_label, workspace_path, persistence_text);
    if (!locked.ok()) return locked.take_error();
    Database& db = locked->db();
    if (db.in_transaction() || !db.exec("BEGIN DEFERRED").ok())
        return Err(std::string(persistence_text));
    // Ends the transaction on every way out, an exception from the work included.
    struct EndTransaction {
        WorkspaceConnection& connection;
        ~EndTransaction() { roll_back(connection); }
    } end{*locked->handle};
    return work(db);
}

}  // namespace pelmiran::run_context
