#include "text/calendar_date.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace pelmiran {
namespace {

constexpr std::string_view kFallbackZone = "Asia/Kolkata";

// ICU answers an unknown name with its "Etc/Unknown" zone (UTC): a name is known only when the
// zone it gives has that name.
std::unique_ptr<icu::TimeZone> make_zone(std::string_view name) {
    const auto id = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), name.size()));
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
    if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
    return zone;
}

// Zones are made once per name; ICU's zones are not safe to share across threads for
// reading offsets, so each use clones the cached one under the lock.
std::unique_ptr<icu::TimeZone> zone_named(std::string_view name) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::unique_ptr<icu::TimeZone>> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(std::string(name));
    if (it == cache.end()) {
        if (cache.size() > 64) cache.clear();
        it = cache.emplace(std::string(name), make_zone(name)).first;
    }
    if (!it->second) return nullptr;
    return std::unique_ptr<icu::TimeZone>(it->second->clone());
}

std::unique_ptr<icu::TimeZone> zone_or_default(std::string_view name) {
    if (auto zone = zone_named(name)) return zone;
    return zone_named(kFallbackZone);
}

// Milliseconds the zone's clock is ahead of UTC at an instant (raw offset and summer time).
std::int64_t offset_ms(const icu::TimeZone& zone, std::int64_t utc_ms) {
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone.getOffset(static_cast<UDate>(utc_ms), false, raw, dst, status);
    if (U_FAILURE(status)) return 0;
    return static_cast<std::int64_t>(raw) + dst;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

std::optional<std::int64_t> civil_day_number(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    const auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
    if (!y || !m || !d || *y < 1 || *m < 1 || *m > 12 || *d < 1) return std::nullopt;
    const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
    constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*d > kMonthDays[*m - 1] + (*m == 2 && leap ? 1 : 0)) return std::nullopt;
    // Days from the proleptic Gregorian calendar (H. Hinnant's days_from_civil).
    const int yy = *y - (*m <= 2 ? 1 : 0);
    const int era = yy / 400;
    const int yoe = yy - era * 400;
    const int doy = (153 * (*m + (*m > 2 ? -3 : 9)) + 2) / 5 + *d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

std::string civil_date_text(std::int64_t day) {
    const std::int64_t z = day + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

bool is_calendar_date(std::string_view text) {
    return civil_day_number(text).has_value();
}

bool is_known_time_zone(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    return zone_named(name) != nullptr;
}

LocalMoment workspace_local_moment(std::chrono::system_clock::time_point at,
                                   std::string_view time_zone) {
    using namespace std::chrono;
    const std::int64_t utc_ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
    const auto zone = zone_or_default(time_zone);
    const std::int64_t local_ms = utc_ms + (zone ? offset_ms(*zone, utc_ms) : 0);
    const std::int64_t local_minutes = floor_div(local_ms, 60'000);
    const std::int64_t day = floor_div(local_minutes, 1440);
    return {civil_date_text(day), static_cast<int>(local_minutes - day * 1440)};
}

std::chrono::system_clock::time_point workspace_instant(std::int64_t day, int minute,
                                                        std::string_view time_zone) {
    using namespace std::chrono;
    const std::int64_t wall_ms = (day * 1440 + minute) * 60'000;
    const auto zone = zone_or_default(time_zone);
    std::int64_t utc_ms = wall_ms;
    if (zone) {
        // The offset at the wall time read as UTC, then at the instant that gives: two steps
        // settle every zone's offset, also next to a change of clock.
        utc_ms = wall_ms - offset_ms(*zone, wall_ms);
        utc_ms = wall_ms - offset_ms(*zone, utc_ms);
    }
    return system_clock::time_point(duration_cast<system_clock::duration>(milliseconds(utc_ms)));
}

}  // namespace pelmiran
