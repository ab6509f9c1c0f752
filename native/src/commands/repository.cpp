#include "commands/repository.h"

#include <exception>
#include <mutex>

#include "db/opener.h"
#include "repositories/dispatch.h"

namespace pelmiran {

using repositories::CommandEnvelope;
using repositories::CommandResult;
using repositories::RepositoryResult;

namespace {

constexpr std::string_view kCommand = "execute_repository_command";

void drop_broken_connection(ConnectionCache& cache, const WorkspaceConnectionHandle& connection) {
    std::lock_guard lock(cache.mutex);
    std::erase_if(cache.connections, [&](const auto& entry) { return entry.second == connection; });
}

}  // namespace

RepositoryResult<CommandResult> execute_repository_command(NativeState& state,
                                                           std::string_view window_label,
                                                           std::string_view workspace_path,
                                                           CommandEnvelope envelope) {
    try {
        auto connection = open_workspace_connection(state, window_label, workspace_path);
        if (!connection.ok()) return repositories::persistence_error();
        const WorkspaceConnectionHandle handle = std::move(connection.value());
        auto answer = repositories::run_repository_command(*handle, std::move(envelope));
        bool broken = false;
        {
            std::lock_guard lock(handle->mutex);
            broken = handle->broken;
        }
        if (broken) drop_broken_connection(state.connections, handle);
        return answer;
    } catch (...) {
        return repositories::persistence_error();
    }
}

CommandAnswer serve_execute_repository_command(CommandContext& ctx) {
    const Json& path = ctx.arg("workspacePath");
    auto envelope = repositories::decode_parsed_command_envelope(ctx.arg("envelope"));
    if (!envelope.ok())
        return CommandAnswer::failure(invalid_args_text(kCommand, "envelope", envelope.error()));
    auto answer =
        execute_repository_command(*ctx.state, ctx.window_label, path.get_ref<const std::string&>(),
                                   std::move(envelope.value()));
    if (!answer.ok())
        return CommandAnswer::failure(repositories::repository_error_json(answer.error()));
    return CommandAnswer::success_record(repositories::command_result_json(answer.value()));
}

}  // namespace pelmiran
