#pragma once
// One pass of the deadline reminders over the workspace the lawyer works in: the folder the
// main window has approved, or before any page has run (a start in the tray) the default
// workspace folder when it holds a database. A folder without a database is never created
// or opened here.
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "native_state.h"
#include "repositories/deadline_reminders.h"
#include "result.h"
#include "secure_storage/key_vault.h"

namespace pelmiran {

// The label the reminders' own connection is approved and cached under; no window has it.
inline constexpr std::string_view kDeadlineReminderOwner = "__deadline_reminders__";

std::optional<std::filesystem::path> deadline_reminder_folder(NativeState& state);

// The reminders due at `now` (read on the workspace's own clock), recorded as sent; none when
// reminders are turned off or there is no workspace yet. A failure is the text to log.
struct ReminderPass {
    LocalMoment moment;  // `now` on the workspace's clock
    std::vector<repositories::DueReminder> due;
};
Result<ReminderPass> run_deadline_reminder_pass(NativeState& state, ProtectedKeyStore& keys,
                                                std::chrono::system_clock::time_point now);

}  // namespace pelmiran
