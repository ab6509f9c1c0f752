#pragma once
// How the run-context commands reach the workspace: the window's connection, locked for the
// whole call, and one read transaction around every lookup of the call, so the answer reflects
// one state of the database even while another window's connection or another process
// writes. Nothing is ever written.
#include <optional>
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
// cannot be begun or ended, answers `persistence_text`. The transaction ends before the lock
// is released; a connection left inside it is marked broken.
template <class Work>
auto with_read_snapshot(NativeState& state, ProtectedKeyStore& keys, std::string_view window_label,
                        std::string_view workspace_path, std::string_view persistence_text,
                        Work&& work) -> decltype(work(std::declval<Database&>())) {
    auto locked =
        lock_workspace_connection(state, keys, window_label, workspace_path, persistence_text);
    if (!locked.ok()) return locked.take_error();
    // A read snapshot; the work writes nothing, so its end is the same whether committed or
    // rolled back, and the lock is released only after it.
    return in_transaction(
        *locked->handle, TransactionMode::Deferred,
        [&](TransactionStep, const Error&) { return Err(std::string(persistence_text)); },
        [&](Database& db) { return work(db); });
}

// A lookup of one row by identifier (?1) and matter (?2), stepped to its first row; its
// columns are read strictly (Statement::read), so a value of another storage class is a read
// failure rather than a silent conversion.
struct Lookup {
    CachedStatement statement;
    bool found = false;
    const Statement& row() const { return *statement; }
};

// Nothing when preparing, binding or stepping failed.
inline std::optional<Lookup> lookup_in_matter(Database& db, std::string_view sql,
                                              std::string_view id, std::string_view matter_id) {
    auto stmt = db.cached(sql);
    if (!stmt.ok()) return std::nullopt;
    Statement& s = **stmt;
    if (!s.bind_all(id, matter_id).ok()) return std::nullopt;
    auto row = s.step();
    if (!row.ok()) return std::nullopt;
    return Lookup{std::move(stmt.value()), row.value()};
}

}  // namespace pelmiran::run_context
