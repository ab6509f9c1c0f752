/*
 * Runs repository commands and queries on the workspace connection of the calling window. A
 * handler decodes the envelope first and answers a malformed one as invalid arguments; then a
 * shared template opens or finds the connection, runs the work and maps failures to repository
 * errors. After the work the template looks at the connection's state and takes a broken one out
 * of the shared cache.
 */
#include "commands/repository.h"

#include <exception>
#include <mutex>

#include "db/storage_failure.h"
#include "repositories/dispatch.h"
#include "repositories/queries/executor.h"
#include "repositories/storage_errors.h"
#include "workspace/opener.h"

namespace pelmiran {

using repositories::CommandEnvelope;
using repositories::CommandResult;
using repositories::RepositoryResult;

namespace {

constexpr std::string_view kCommand = "execute_repository_command";
constexpr std::string_view kQueryCommand = "execute_repository_query";

// Entries are matched by the connection itself, not by window and path. If another call has
// already cached a fresh connection under the same key, that one stays.
void drop_broken_connection(ConnectionCache& cache, const WorkspaceConnectionHandle& connection) {
    std::lock_guard lock(cache.mutex);
    std::erase_if(cache.connections, [&](const auto& entry) { return entry.second == connection; });
}

// Runs `work` on the window's workspace connection; an opener failure is the persistence error
// with the opener's cause, any exception the plain persistence error, and a connection found or
// left broken leaves the cache, so one failure does not fail every later call of the window.
template <class T, class Work>
RepositoryResult<T> on_workspace_connection(NativeState& state, ProtectedKeyStore& keys,
                                            std::string_view window_label,
                                            std::string_view workspace_path, Work&& work) {
    // Whatever step a full or read-only disk refused, the answer says so in words.
    StorageFailureWatch storage;
    // A success passes through untouched; a failure is combined with what the watch has seen since
    // it was created, which is why the watch stands before the opening and the work.
    auto answered = [&](RepositoryResult<T> answer) -> RepositoryResult<T> {
        if (answer.ok()) return answer;
        return repositories::with_storage_failure(answer.take_error(), storage.seen());
    };
    // The opening is inside the try as well, so an exception from it is also answered as a
    // persistence error and does not leave this function.
    try {
        auto connection = open_workspace_connection(state.connections, *state.authorizations, keys,
                                                    window_label, workspace_path);
        if (!connection.ok()) return repositories::opening_persistence_error(connection.failure());
        // This handle keeps the connection alive until the function returns, even if its cache
        // entry is erased meanwhile.
        const WorkspaceConnectionHandle handle = std::move(connection.value());
        RepositoryResult<T> answer = work(*handle);
        // The flag is copied out under the connection's lock, and that lock is released before the
        // cache's mutex is taken, so this function never holds both and adds no lock order between
        // them.
        bool broken = false;
        {
            std::lock_guard lock(handle->mutex);
            // Only the connection's state decides. Work that merely answers an error, on a
            // connection still open and not marked broken, leaves it cached for the next call.
            broken = handle->broken || !handle->db.is_open();
        }
        if (broken) drop_broken_connection(state.connections, handle);
        return answered(std::move(answer));
    } catch (...) {
        return answered(repositories::persistence_error());
    }
}

}  // namespace

RepositoryResult<CommandResult> execute_repository_command(NativeState& state,
                                                           ProtectedKeyStore& keys,
                                                           std::string_view window_label,
                                                           std::string_view workspace_path,
                                                           CommandEnvelope envelope) {
    return on_workspace_connection<CommandResult>(
        state, keys, window_label, workspace_path, [&](WorkspaceConnection& connection) {
            // The envelope is moved out, which is sound because the template calls this work at
            // most once.
            return repositories::run_repository_command(connection, std::move(envelope));
        });
}

CommandAnswer serve_execute_repository_command(CommandContext& ctx) {
    // This refers into the context's arguments. Only ctx.envelope is moved from below, so the
    // reference is still good when the path is read.
    const Json& path = ctx.arg("workspacePath");
    auto envelope = repositories::decode_command_envelope(std::move(ctx.envelope));
    if (!envelope.ok())
        return CommandAnswer::failure(invalid_args_text(kCommand, "envelope", envelope.error()));
    auto answer =
        execute_repository_command(*ctx.state, ctx.app.keys, ctx.window_label,
                                   path.get_ref<const std::string&>(), std::move(envelope.value()));
    if (!answer.ok())
        return CommandAnswer::failure(repositories::repository_error_json(answer.error()));
    return CommandAnswer::success_record(repositories::command_result_json(answer.value()));
}

RepositoryResult<std::string> execute_repository_query(
    NativeState& state, ProtectedKeyStore& keys, std::string_view window_label,
    std::string_view workspace_path, const repositories::QueryEnvelope& envelope) {
    // This test comes before the connection, so version 2 with a path that cannot be opened
    // answers the validation error, not the persistence error.
    if (envelope.version != 1) return repositories::validation_error("query version must be 1");
    return on_workspace_connection<std::string>(
        state, keys, window_label, workspace_path, [&](WorkspaceConnection& connection) {
            return repositories::run_repository_query(connection, envelope.query);
        });
}

CommandAnswer serve_execute_repository_query(CommandContext& ctx) {
    const Json& path = ctx.arg("workspacePath");
    auto envelope = repositories::decode_query_envelope(std::move(ctx.envelope));
    if (!envelope.ok())
        return CommandAnswer::failure(
            invalid_args_text(kQueryCommand, "envelope", envelope.error()));
    auto answer = execute_repository_query(*ctx.state, ctx.app.keys, ctx.window_label,
                                           path.get_ref<const std::string&>(), envelope.value());
    if (!answer.ok())
        return CommandAnswer::failure(repositories::repository_error_json(answer.error()));
    // The query's result is already text, so it is moved into the answer as it is and not built
    // again as a JSON value.
    return CommandAnswer::success_text(std::move(answer.value()));
}

}  // namespace pelmiran
