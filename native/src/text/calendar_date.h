#pragma once
// Calendar days as the workspace stores them ("YYYY-MM-DD", a real day of the proleptic
// Gregorian calendar) and the one reading of an instant as a day and a minute on the
// workspace's clock. The workspace keeps one calendar, in its own time zone (Asia/Kolkata unless
// the lawyer names another), whatever zone the machine is set to.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmiran {

// Days since 1970-01-01 of a "YYYY-MM-DD" text naming a real calendar day, and back.
std::optional<std::int64_t> civil_day_number(std::string_view text);
std::string civil_date_text(std::int64_t day);

// True for exactly four-digit year, two-digit month and day, joined by hyphens, naming a real
// day: "2024-02-29" is one, "2023-02-29", "01/02/2026" and "2024-7-1" are not.
bool is_calendar_date(std::string_view text);

// A moment as the workspace's calendar reads it: the day ("YYYY-MM-DD") and the minute of it.
struct LocalMoment {
    std::string date;
    int minute = 0;
};

// Whether the time-zone data knows this IANA name ("Asia/Kolkata").
bool is_known_time_zone(std::string_view name);

// The day and minute of an instant in a zone; a zone the data does not know is read as
// Asia/Kolkata, the workspace's default.
LocalMoment workspace_local_moment(std::chrono::system_clock::time_point at,
                                   std::string_view time_zone);

// The instant a wall time of a zone names (the earlier one where the clock goes back).
std::chrono::system_clock::time_point workspace_instant(std::int64_t day, int minute,
                                                        std::string_view time_zone);

}  // namespace pelmiran
