/*
 * Converts between RFC 3339 text and an Instant, held as seconds since 1970-01-01 UTC plus
 * nanoseconds. Parsing reads fixed character positions, turns the date into a day number and
 * subtracts the zone offset; formatting splits the seconds back into date and time. The clock
 * reading and the expiry sum pass through normalised, which keeps the nanoseconds in the range 0
 * to 999,999,999 that the formatter expects.
 */
#include "repositories/controlled_drafting/contract/rfc3339.h"

#include <chrono>
#include <cstdio>

namespace pelmiran::controlled_drafting {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Checks the bounds itself, so callers may ask past the end. On failure out may hold a partial
// number.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be 1 to 12, as it indexes the table.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted to round down: -1 gives era
    // -1 and year 399 within it.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 the era is 4 and doe 135080, so 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, int& year, unsigned& month, unsigned& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days first, so that dividing by 365 gives the year within the era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

Instant normalised(std::int64_t seconds, std::int64_t nanos) {
    seconds += nanos / kNanosPerSecond;
    nanos %= kNanosPerSecond;
    // The remainder keeps the sign of nanos, so a second is borrowed: 5 s and -1 ns become 4 s and
    // 999,999,999 ns.
    if (nanos < 0) {
        nanos += kNanosPerSecond;
        --seconds;
    }
    return {seconds, static_cast<std::int32_t>(nanos)};
}

}  // namespace

std::optional<Instant> parse_rfc3339(std::string_view t) {
    int year, month, day, hour, minute, second;
    // The length test comes before the direct indexing, and covers the fixed positions up to the
    // seconds.
    if (!digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, month) ||
        t[7] != '-' || !digits(t, 8, 2, day))
        return std::nullopt;
    if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
    if (!digits(t, 11, 2, hour) || t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' ||
        !digits(t, 17, 2, second))
        return std::nullopt;
    // The month is tested before days_in_month uses it. A leap second written as 60 is refused.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    std::size_t at = 19;
    std::int64_t nanos = 0;
    if (at < t.size() && t[at] == '.') {
        ++at;
        const std::size_t start = at;
        // The first digit is worth 100,000,000 ns, so ".5" gives 500,000,000. After nine digits
        // the scale is 0, and further digits are accepted but dropped without rounding.
        std::int64_t scale = 100'000'000;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
            nanos += (t[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    // A zone is required; a time without one is refused.
    if (at >= t.size()) return std::nullopt;
    std::int64_t offset = 0;
    if (t[at] == 'Z' || t[at] == 'z') {
        ++at;
    } else if (t[at] == '+' || t[at] == '-') {
        int oh, om;
        if (!digits(t, at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' ||
            !digits(t, at + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // Positive offsets lie ahead of UTC and are subtracted below: 12:00+02:00 gives 7200 and
        // becomes 10:00 UTC.
        offset = (oh * 60 + om) * 60 * (t[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != t.size()) return std::nullopt;
    const std::int64_t local =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second;
    return Instant{local - offset, static_cast<std::int32_t>(nanos)};
}

Instant utc_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return normalised(0, ns);
}

Instant controlled_export_expiry(Instant at, std::int64_t seconds, std::int32_t nanos) {
    return normalised(at.seconds + seconds, static_cast<std::int64_t>(at.nanos) + nanos);
}

std::string format_rfc3339_utc(Instant at) {
    std::int64_t days = at.seconds / 86400;
    std::int64_t rest = at.seconds % 86400;
    // Times before 1970 need a floor: -1 becomes day -1 with 86399 seconds left, or
    // 1969-12-31T23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int year;
    unsigned month, day;
    civil_from_days(days, year, month, day);
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", year, month, day,
                          static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                          static_cast<int>(rest % 60));
    std::string out(buffer, static_cast<std::size_t>(n));
    if (at.nanos != 0) {
        // Uses the shortest of three, six or nine digits that loses nothing: 500,000,000 gives
        // ".500" and 1,500 gives ".000001500".
        if (at.nanos % 1'000'000 == 0)
            n = std::snprintf(buffer, sizeof buffer, ".%03d", at.nanos / 1'000'000);
        else if (at.nanos % 1'000 == 0)
            n = std::snprintf(buffer, sizeof buffer, ".%06d", at.nanos / 1'000);
        else
            n = std::snprintf(buffer, sizeof buffer, ".%09d", at.nanos);
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out + "+00:00";
}

}  // namespace pelmiran::controlled_drafting
