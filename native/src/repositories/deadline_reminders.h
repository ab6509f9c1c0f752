#pragma once
// Desktop reminders of the deadlines of every matter. Each deadline is reminded of at its lead
// times (whole days before its date; 0 is the morning of the day itself), each lead time once:
// what has been sent is kept in the workspace, so a restart does not send it again, and a
// deadline whose date changes is reminded of afresh.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/workspace_connection.h"
#include "repositories/errors.h"
#include "repositories/page_settings.h"
#include "text/calendar_date.h"

namespace pelmiran::repositories {

// Lead times in days, per kind of deadline. Filings and other dates follow the hearings' list.
struct ReminderLeadTimes {
    std::vector<int> hearing = {7, 1, 0};
    std::vector<int> limitation = {30, 7, 1};
};

// The longest lead time a setting may ask for.
inline constexpr int kMaxReminderLeadDays = 366;
// The reminder on the day itself is due from this minute of the morning.
inline constexpr int kSameDayReminderMinute = 8 * 60;

struct DueReminder {
    std::string deadline_id;
    std::string matter_id;
    std::string matter_name;
    std::string label;
    std::string date;
    std::string deadline_type;
    int lead_days = 0;  // the nearest lead time now due
    int days_left = 0;  // from the day of the claim to the deadline's
};

// The reminders due at `now` that were not sent before, recorded as sent in the same
// transaction. A deadline with several lead times due at once (the app was not running at the
// earlier ones) gives one reminder, for the nearest, and every one of them is recorded.
// Deadlines already past give none.
RepositoryResult<std::vector<DueReminder>> claim_deadline_reminders(WorkspaceConnection& connection,
                                                                    const LocalMoment& now,
                                                                    const ReminderLeadTimes& leads);

// The notification's words: "Hearing tomorrow: <label>" (by the days left, which a late
// reminder makes fewer than its lead time), and the matter with the date as
// DD MMM YYYY.
std::string reminder_title(const DueReminder& reminder);
std::string reminder_body(const DueReminder& reminder);

// Reads lead times from a setting's text ("7,1,0"): whole days 0..366, at most eight, given
// once each; nullopt for anything else.
std::optional<std::vector<int>> parse_lead_times(std::string_view text);

// What the lawyer chose in the settings, stored in the workspace as the JSON text of the
// "deadlineReminders" setting: {"enabled": bool, "hearingLeadDays": "7,1,0",
// "limitationLeadDays": "30,7,1"}. A member absent or unreadable keeps its default.
struct ReminderSettings {
    bool enabled = true;
    ReminderLeadTimes leads;
};
ReminderSettings parse_reminder_settings(std::string_view json_text);

inline constexpr std::string_view kReminderSettingKey = "deadlineReminders";

// The stored settings of the workspace (the defaults when none are stored).
RepositoryResult<ReminderSettings> read_reminder_settings(WorkspaceConnection& connection);

// The workspace's time zone: its "timeZone" setting when the zone data knows it, else
// Asia/Kolkata.
RepositoryResult<std::string> read_workspace_time_zone(WorkspaceConnection& connection);

}  // namespace pelmiran::repositories
