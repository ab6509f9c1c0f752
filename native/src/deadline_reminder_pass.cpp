#include "deadline_reminder_pass.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "commands/workspace_approval.h"
#include "text/lossy_utf8.h"
#include "workspace/identity.h"
#include "workspace/opener.h"

namespace pelmiran {

namespace fs = std::filesystem;

std::optional<fs::path> deadline_reminder_folder(NativeState& state) {
    std::optional<fs::path> folder;
    {
        auto& registry = *state.authorizations;
        std::lock_guard lock(registry.mutex);
        if (auto it = registry.approved.find("main"); it != registry.approved.end())
            folder = fs::path(it->second);
    }
    if (!folder) {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') return std::nullopt;
        folder = fs::path(home) / "Documents" / "Pelmiran Workspace";
    }
    std::error_code ec;
    if (!fs::is_regular_file(*folder / kWorkspaceDatabaseName, ec)) return std::nullopt;
    return folder;
}

Result<ReminderPass> run_deadline_reminder_pass(NativeState& state, ProtectedKeyStore& keys,
                                                std::chrono::system_clock::time_point now) {
    const auto folder = deadline_reminder_folder(state);
    if (!folder) return ReminderPass{};
    auto approved = authorize_window_workspace(state, kDeadlineReminderOwner, *folder);
    if (!approved.ok()) return Err(approved.error());
    auto connection = open_workspace_connection(state.connections, *state.authorizations, keys,
                                                kDeadlineReminderOwner, path_text(*approved));
    if (!connection.ok()) return Err("the workspace could not be opened for reminders");
    auto settings = repositories::read_reminder_settings(*connection.value());
    if (!settings.ok()) return Err("the reminder settings could not be read");
    if (!settings->enabled) return ReminderPass{};
    auto zone = repositories::read_workspace_time_zone(*connection.value());
    if (!zone.ok()) return Err("the workspace's time zone could not be read");
    ReminderPass pass{workspace_local_moment(now, *zone), {}};
    auto due =
        repositories::claim_deadline_reminders(*connection.value(), pass.moment, settings->leads);
    if (!due.ok()) {
        // A connection left broken is opened afresh at the next pass.
        (void)evict_cached_connection(state.connections, kDeadlineReminderOwner, *approved);
        return Err("the due reminders could not be recorded");
    }
    pass.due = std::move(due.value());
    return pass;
}

}  // namespace pelmiran
