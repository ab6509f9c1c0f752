#pragma once
// RFC 3339 date-times as the controlled-drafting objects carry them, read to instants with
// nanosecond precision, and the one form written for export capabilities.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmiran::controlled_drafting {

// Seconds since 1970-01-01T00:00:00Z and the nanoseconds within that second.
struct Instant {
    std::int64_t seconds = 0;
    std::int32_t nanos = 0;
    friend auto operator<=>(const Instant&, const Instant&) = default;
};

// "YYYY-MM-DD", then "T", "t" or a blank, "HH:MM:SS" with an optional fraction of one or more
// digits, then "Z", "z" or "+hh:mm"/"-hh:mm". Month, day (leap years included), hour, minute,
// second (no leap second) and offset are range-checked; fraction digits past the ninth are cut.
std::optional<Instant> parse_rfc3339(std::string_view text);

// The current UTC time, read from the system clock.
Instant utc_now();

// `at` moved forward by the duration.
Instant controlled_export_expiry(Instant at, std::int64_t seconds, std::int32_t nanos);

// "YYYY-MM-DDTHH:MM:SS", a fraction only when the sub-second part is not zero (three, six or
// nine digits, the fewest that are exact), then "+00:00".
std::string format_rfc3339_utc(Instant at);

}  // namespace pelmiran::controlled_drafting
