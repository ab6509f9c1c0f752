#pragma once
// The one way a transaction is begun and ended. Every road of the workspace shares these
// rules: writes begin IMMEDIATE (a deferred transaction that reads and then writes fails at
// once with SQLITE_BUSY, without waiting, when another connection wrote in between), reads
// that must see one state of the database begin DEFERRED, and a failed ROLLBACK can never
// leave half a write waiting for the next COMMIT.
#include <exception>
#include <type_traits>
#include <utility>

#include "db/workspace_connection.h"
#include "result.h"

namespace pelmiran {

enum class TransactionMode {
    Immediate,  // takes the write lock at once; for every transaction that writes
    Deferred,   // a read snapshot, taken at the first read
};

// Which step of the frame failed, for the caller's error mapping.
enum class TransactionStep { Begin, Commit };

// BEGIN IMMEDIATE or BEGIN DEFERRED; the library's text on failure.
Status begin_transaction(Database& db, TransactionMode mode);
Status commit_transaction(Database& db);

// Rolls back the connection's open transaction, if any. When the ROLLBACK fails and the
// connection is still inside the transaction, the connection is marked broken: a later COMMIT
// on it would otherwise store the failed write's rows. The caller holds the connection's lock.
void roll_back(WorkspaceConnection& connection);
// The same for a connection nobody else shares; a failed ROLLBACK sets `*broken` when given.
void roll_back(Database& db, bool* broken = nullptr);

// What a body answers when it decides how its transaction ends: committed, or rolled back
// although the body succeeded (it found its answer stored and must leave nothing behind).
template <class T>
struct TransactionEnding {
    T value;
    bool commit = true;
};

namespace detail {
template <class R>
struct transaction_answer {
    using type = R;
    static constexpr bool decides = false;
};
template <class T, class E>
struct transaction_answer<Result<TransactionEnding<T>, E>> {
    using type = Result<T, E>;
    static constexpr bool decides = true;
};

template <class Body, class MapError>
auto run_in_transaction(Database& db, bool* broken, TransactionMode mode, MapError& map_error,
                        Body& body) -> typename transaction_answer<decltype(body(db))>::type {
    using BodyResult = decltype(body(db));
    using Traits = transaction_answer<BodyResult>;
    using Answer = typename Traits::type;
    if (Status begun = begin_transaction(db, mode); !begun.ok())
        return Answer(map_error(TransactionStep::Begin, begun.failure()));
    try {
        BodyResult result = body(db);
        if (!result.ok()) {
            roll_back(db, broken);
            return Answer(result.take_error());
        }
        if constexpr (Traits::decides) {
            if (!result->commit) {
                roll_back(db, broken);
                return Answer(std::move(result.value().value));
            }
        }
        if (Status committed = commit_transaction(db); !committed.ok()) {
            const Error failure = committed.failure();
            roll_back(db, broken);
            return Answer(map_error(TransactionStep::Commit, failure));
        }
        if constexpr (Traits::decides)
            return Answer(std::move(result.value().value));
        else
            return result;
    } catch (...) {
        // No exception may leave the transaction open; what it means is the caller's to say.
        roll_back(db, broken);
        throw;
    }
}
}  // namespace detail

// Begins a transaction in `mode`, runs body(Database&) -> Result<T, E>, and commits when the
// body succeeded, or rolls back when it failed or threw (the exception then goes on to the
// caller). A body answering Result<TransactionEnding<T>, E> chooses the ending itself and
// the frame answers Result<T, E>. The body's own error comes back unchanged; a failed BEGIN
// or COMMIT answers map_error(TransactionStep, const Error&), which gives the caller's E.
// A ROLLBACK that leaves the transaction open marks the connection broken. The caller holds
// the connection's lock.
template <class MapError, class Body>
auto in_transaction(WorkspaceConnection& connection, TransactionMode mode, MapError&& map_error,
                    Body&& body) {
    return detail::run_in_transaction(connection.db, &connection.broken, mode, map_error, body);
}

// The same on a connection nobody else shares (one being opened, or held by its caller for
// the whole call), where a failed ROLLBACK leaves the connection for its owner to drop.
template <class MapError, class Body>
auto in_transaction(Database& db, TransactionMode mode, MapError&& map_error, Body&& body) {
    return detail::run_in_transaction(db, nullptr, mode, map_error, body);
}

}  // namespace pelmiran
