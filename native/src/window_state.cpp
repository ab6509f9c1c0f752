#include "window_state.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app_log.h"
#include "commands/workspace_approval.h"

namespace fs = std::filesystem;

namespace pelmiran {

Status revoke_destroyed_window_state(NativeState& state, std::string_view window_label) {
    // The three steps are independent: a failure of one must not leave the window's grants or
    // bucket behind for a later window that reuses the label. Each failure is logged.
    std::optional<std::string> first_failure;
    auto failed = [&](const std::string& message) {
        log_warn("Unable to revoke destroyed window state: " + message);
        if (!first_failure) first_failure = message;
    };
    std::optional<fs::path> approved;
    {
        auto& registry = *state.authorizations;
        std::lock_guard lock(registry.mutex);
        if (registry.poisoned) {
            failed("Workspace authorization registry is unavailable");
        } else if (auto it = registry.approved.find(std::string(window_label));
                   it != registry.approved.end()) {
            approved = fs::path(it->second);
            registry.approved.erase(it);
        }
    }
    if (approved) {
        if (auto s = evict_cached_connection(state.connections, window_label, *approved); !s)
            failed(s.error());
    }
    if (auto s = revoke_window_grants(state.grants, state.limiter, window_label); !s)
        failed(s.error());
    if (first_failure) return Err(*first_failure);
    return Ok();
}

}  // namespace pelmiran
