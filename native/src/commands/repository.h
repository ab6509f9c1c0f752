#pragma once
// The command through which the front end writes matter data.
#include <string_view>

#include "commands/command_table.h"
#include "native_state.h"
#include "repositories/envelope.h"
#include "repositories/errors.h"
#include "repositories/queries/query_envelope.h"

namespace pelmiran {

// Opens the window's workspace connection and runs the envelope on it under the connection's
// lock. Every failure of the opener is the persistence error: a repository command never
// shows the opener's own message. A connection left broken by the command is dropped from the
// cache, so the next command opens a fresh one.
repositories::RepositoryResult<repositories::CommandResult> execute_repository_command(
    NativeState& state, ProtectedKeyStore& keys, std::string_view window_label,
    std::string_view workspace_path, repositories::CommandEnvelope envelope);

// Arguments `workspacePath` and `envelope`; answers the CommandResult, or the RepositoryError
// object as the failure value.
CommandAnswer serve_execute_repository_command(CommandContext& ctx);

// The read path: a version other than 1 is refused before any connection is looked up; every
// failure to obtain the connection is the persistence error; the answer is the executor's
// result text. A connection the query finds or leaves broken is dropped from the cache.
repositories::RepositoryResult<std::string> execute_repository_query(
    NativeState& state, ProtectedKeyStore& keys, std::string_view window_label,
    std::string_view workspace_path, const repositories::QueryEnvelope& envelope);

// Arguments `workspacePath` and `envelope`; answers the result object's text, or the
// RepositoryError object as the failure value.
CommandAnswer serve_execute_repository_query(CommandContext& ctx);

}  // namespace pelmiran
