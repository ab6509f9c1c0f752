/*
 * Exposes the run-outbox operations as native commands. Each command enters in_outbox_frame, which
 * locks the window's connection, runs the operation and turns its outcome into the native answer.
 * Chain verification and the two recoveries add a deferred transaction through
 * in_outbox_read_frame, and the purge adds an immediate one. The other commands hand the
 * connection, or its database, straight to the operation.
 */
#include "run_outbox/commands.h"

#include <type_traits>

#include "db/transaction.h"
#include "native_services/service_connection.h"
#include "run_outbox/read.h"
#include "run_outbox/verify.h"
#include "run_outbox/write.h"

namespace pelmiran::run_outbox {
namespace {

// The body runs only once the connection is locked. Failing to get it is reported with the
// opener's own error, while a failure of the body goes through outbox_error_to_native. `answer` is
// declared after `locked` and so is destroyed first, which means the lock is held until the result
// has been moved out.
template <class T, class Body>
OutboxAnswer<T> in_outbox_frame(NativeState& state, ProtectedKeyStore& keys,
                                std::string_view window_label, std::string_view workspace_path,
                                Body&& body) {
    // The try covers the locking as well as the body, so an exception from either one ends here
    // and does not reach the command's caller.
    try {
        auto locked =
            lock_workspace_connection(state, keys, window_label, workspace_path, kOutboxLockFailed);
        if (!locked.ok()) return native_command_failed(locked.error());
        OutboxResult<T> answer = body(*locked->handle);
        if (!answer.ok()) return outbox_error_to_native(answer.error());
        // A void result has no value to move out, so success is the default-constructed answer.
        if constexpr (std::is_void_v<T>)
            return {};
        else
            return std::move(answer).value();
    } catch (...) {
        // Whatever was thrown, the caller sees the ordinary persistence error. Unwinding has
        // already destroyed `locked` by this point, so the connection is not held while the answer
        // is built.
        return outbox_error_to_native(outbox_persistence());
    }
}

// The body inside one transaction; a failed BEGIN or COMMIT is the persistence error.
template <class Body>
auto in_outbox_transaction(WorkspaceConnection& connection, TransactionMode mode, Body&& body) {
    // Which step failed, and the database's text for it, are dropped on purpose of a uniform
    // answer: callers get one error for both.
    return in_transaction(
        connection, mode, [](TransactionStep, const Error&) { return outbox_persistence(); }, body);
}

// Reads in one deferred transaction that writes nothing: one snapshot of the database for
// every statement of the call.
template <class T, class Body>
OutboxAnswer<T> in_outbox_read_frame(NativeState& state, ProtectedKeyStore& keys,
                                     std::string_view window_label, std::string_view workspace_path,
                                     Body&& body) {
    // The transaction sits inside the frame, so it begins after the lock is taken and has ended
    // before the lock is released.
    return in_outbox_frame<T>(state, keys, window_label, workspace_path,
                              [&](WorkspaceConnection& c) -> OutboxResult<T> {
                                  return in_outbox_transaction(c, TransactionMode::Deferred, body);
                              });
}

}  // namespace

// The inner call is not recursion: its two arguments select the overload that works on a
// connection. No transaction is begun at this level. The operation receives the
// WorkspaceConnection, which is the type in_transaction takes, and not just its Database.
OutboxAnswer<OutboxWriteResult> create_run_outbox(NativeState& state, ProtectedKeyStore& keys,
                                                  std::string_view window_label,
                                                  std::string_view workspace_path,
                                                  const CreateRunOutbox& input) {
    return in_outbox_frame<OutboxWriteResult>(
        state, keys, window_label, workspace_path,
        [&](WorkspaceConnection& c) { return create_run_outbox(c, input); });
}

// Takes the same path as create_run_outbox. The lambda holds `input` by reference, which is enough
// because the frame runs it before returning.
OutboxAnswer<OutboxWriteResult> update_run_outbox(NativeState& state, ProtectedKeyStore& keys,
                                                  std::string_view window_label,
                                                  std::string_view workspace_path,
                                                  const UpdateRunOutbox& input) {
    return in_outbox_frame<OutboxWriteResult>(
        state, keys, window_label, workspace_path,
        [&](WorkspaceConnection& c) { return update_run_outbox(c, input); });
}

// Also begins no transaction of its own; the connection overload gets the request unchanged, and
// its error is translated by the frame.
OutboxAnswer<OutboxWriteResult> transition_run_outbox(NativeState& state, ProtectedKeyStore& keys,
                                                      std::string_view window_label,
                                                      std::string_view workspace_path,
                                                      const TransitionRunOutbox& input) {
    return in_outbox_frame<OutboxWriteResult>(
        state, keys, window_label, workspace_path,
        [&](WorkspaceConnection& c) { return transition_run_outbox(c, input); });
}

// Reads under the lock but without an explicit transaction. In SQLite each statement then sees the
// database as it is when that statement starts, so reads that must agree with one another belong
// in in_outbox_read_frame.
OutboxAnswer<RunOutboxRecord> get_run_outbox(NativeState& state, ProtectedKeyStore& keys,
                                             std::string_view window_label,
                                             std::string_view workspace_path,
                                             std::string_view desktop_request_id,
                                             std::string_view matter_id) {
    return in_outbox_frame<RunOutboxRecord>(
        state, keys, window_label, workspace_path, [&](WorkspaceConnection& c) {
            return read_outbox_record(c.db, desktop_request_id, matter_id);
        });
}

// The matter identifier goes along with the run's, as in get_run_outbox, and the events come back
// as one JSON value. This too runs under the lock without a transaction of its own.
OutboxAnswer<Json> list_run_outbox_events(NativeState& state, ProtectedKeyStore& keys,
                                          std::string_view window_label,
                                          std::string_view workspace_path,
                                          std::string_view desktop_request_id,
                                          std::string_view matter_id) {
    return in_outbox_frame<Json>(state, keys, window_label, workspace_path,
                                 [&](WorkspaceConnection& c) {
                                     return read_outbox_events(c.db, desktop_request_id, matter_id);
                                 });
}

OutboxAnswer<bool> verify_run_outbox_chain(NativeState& state, ProtectedKeyStore& keys,
                                           std::string_view window_label,
                                           std::string_view workspace_path,
                                           std::string_view desktop_request_id,
                                           std::string_view matter_id) {
    // Checking a chain compares events with one another, so they have to come from one state of
    // the database. Without the snapshot, an event appended by another connection could appear
    // partway through. The result of the check travels as the bool, apart from any error.
    return in_outbox_read_frame<bool>(state, keys, window_label, workspace_path, [&](Database& db) {
        return verify_outbox_chain(db, desktop_request_id, matter_id);
    });
}

OutboxAnswer<void> purge_run_outbox_private(NativeState& state, ProtectedKeyStore& keys,
                                            std::string_view window_label,
                                            std::string_view workspace_path,
                                            std::string_view desktop_request_id,
                                            std::string_view matter_id) {
    // The state test and the update in one IMMEDIATE transaction: the lock only orders the
    // calls of this window's connection, and a deferred read that then writes would fail at
    // once when another connection wrote in between.
    return in_outbox_frame<void>(
        state, keys, window_label, workspace_path, [&](WorkspaceConnection& c) {
            // BEGIN IMMEDIATE takes SQLite's write lock before the state is read. No other
            // connection can then move the run to another state between the test and the update.
            return in_outbox_transaction(c, TransactionMode::Immediate, [&](Database& db) {
                return purge_outbox_private(db, desktop_request_id, matter_id);
            });
        });
}

// An empty optional is a successful answer and differs from an error, so a caller has to test for
// both. The result type is spelled out because the frame cannot deduce it from the lambda.
OutboxAnswer<std::optional<RecoveredRunTask>> recover_runtime_task(
    NativeState& state, ProtectedKeyStore& keys, std::string_view window_label,
    std::string_view workspace_path, std::string_view matter_id, std::string_view task_type) {
    return in_outbox_read_frame<std::optional<RecoveredRunTask>>(
        state, keys, window_label, workspace_path,
        [&](Database& db) { return recover_runtime_task(db, matter_id, task_type); });
}

// Same frame and same result type as recover_runtime_task, but the caller passes no task type. The
// inner call picks the overload that takes a Database, which runs inside the snapshot.
OutboxAnswer<std::optional<RecoveredRunTask>> recover_controlled_drafting_run(
    NativeState& state, ProtectedKeyStore& keys, std::string_view window_label,
    std::string_view workspace_path, std::string_view matter_id) {
    return in_outbox_read_frame<std::optional<RecoveredRunTask>>(
        state, keys, window_label, workspace_path,
        [&](Database& db) { return recover_controlled_drafting_run(db, matter_id); });
}

}  // namespace pelmiran::run_outbox
