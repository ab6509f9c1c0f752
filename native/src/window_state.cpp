#include "window_state.h"

#include <mutex>
#include <optional>
#include <string>

#include "app_log.h"
#include "commands/workspace_approval.h"
#include "text/lossy_utf8.h"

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

Result<fs::path> resolve_selected_path(std::string_view text) {
    const fs::path path{std::string(text)};
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) {
        fs::path canonical = fs::canonical(path, ec);
        if (ec) return Err("Unable to resolve path: " + ec.message());
        return canonical;
    }
    // A file that does not exist yet (a save dialog's answer): resolve the part that exists.
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return Err("Unable to resolve path parent: " + ec.message());
    fs::path existing = absolute;
    std::vector<fs::path> rest;
    while (!fs::exists(fs::symlink_status(existing, ec))) {
        if (!existing.has_relative_path()) return Err("Selected path has no existing parent");
        rest.push_back(existing.filename());
        existing = existing.parent_path();
    }
    fs::path resolved = fs::canonical(existing, ec);
    if (ec) return Err("Unable to resolve path parent: " + ec.message());
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
        if (it->empty() || *it == "." || *it == "..")
            return Err("Unable to validate selected path");
        resolved /= *it;
    }
    return resolved;
}

Status record_native_picker_grant(NativePickerGrantRegistry& grants, std::string_view path,
                                  PickerDialog dialog) {
    auto resolved = resolve_selected_path(path);
    if (!resolved.ok()) return Err(resolved.error());
    std::lock_guard lock(grants.mutex);
    if (grants.poisoned) return Err("Native picker grant registry is unavailable");
    grants.grants[std::string(kNativePickerOwner)].insert({path_text(*resolved), dialog});
    return Ok();
}

}  // namespace pelmiran
