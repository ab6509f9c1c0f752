#include "repositories/deadline_reminders.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "db/transaction.h"
#include "json/json.h"

namespace pelmiran::repositories {
namespace {

const std::vector<int>& leads_of(const ReminderLeadTimes& leads, std::string_view type) {
    return type == "limitation" ? leads.limitation : leads.hearing;
}

std::string display_date(std::string_view iso) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (!civil_day_number(iso)) return std::string(iso);
    const int month = (iso[5] - '0') * 10 + (iso[6] - '0');
    return fmt::format("{} {} {}", iso.substr(8, 2), kMonths[month - 1], iso.substr(0, 4));
}

std::string kind_word(std::string_view type) {
    if (type == "hearing") return "Hearing";
    if (type == "limitation") return "Limitation date";
    if (type == "filing") return "Filing";
    return "Deadline";
}

}  // namespace

RepositoryResult<std::vector<DueReminder>> claim_deadline_reminders(
    WorkspaceConnection& connection, const LocalMoment& now, const ReminderLeadTimes& leads) {
    const auto today = civil_day_number(now.date);
    if (!today) return validation_error("the reminder clock's day is not a calendar date");
    int longest = 0;
    for (const auto* list : {&leads.hearing, &leads.limitation})
        for (int lead : *list) longest = std::max(longest, lead);
    const std::string last = civil_date_text(*today + longest);

    try {
        std::lock_guard lock(connection.mutex);
        if (connection.broken || !connection.db.is_open()) return persistence_error();
        return in_transaction(
            connection, TransactionMode::Immediate,
            [](TransactionStep, const Error&) { return persistence_error(); },
            [&](Database& db) -> RepositoryResult<std::vector<DueReminder>> {
                auto candidates = db.cached(
                    "SELECT d.id, d.matter_id, m.name, d.label, d.deadline_date, d.type "
                    "FROM deadlines d INDEXED BY idx_deadlines_date JOIN matters m ON m.id = "
                    "d.matter_id WHERE d.deadline_date BETWEEN ?1 AND ?2");
                if (!candidates.ok()) return persistence_error();
                Statement& c = *candidates.value();
                if (!c.bind_text(1, now.date).ok() || !c.bind_text(2, last).ok())
                    return persistence_error();
                std::vector<DueReminder> found;
                for (;;) {
                    auto more = c.step();
                    if (!more.ok()) return persistence_error();
                    if (!more.value()) break;
                    DueReminder r;
                    if (!c.read_into(0, r.deadline_id) || !c.read_into(1, r.matter_id) ||
                        !c.read_into(2, r.matter_name) || !c.read_into(3, r.label) ||
                        !c.read_into(4, r.date) || !c.read_into(5, r.deadline_type))
                        return persistence_error();
                    found.push_back(std::move(r));
                }
                c.reset();

                auto sent = db.cached(
                    "SELECT lead_days FROM deadline_reminders_sent WHERE deadline_id = ?1");
                auto record = db.cached(
                    "INSERT OR IGNORE INTO deadline_reminders_sent (deadline_id, lead_days, "
                    "sent_at) VALUES (?1, ?2, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))");
                if (!sent.ok() || !record.ok()) return persistence_error();
                std::vector<DueReminder> due;
                for (DueReminder& r : found) {
                    const auto day = civil_day_number(r.date);
                    if (!day) continue;  // a stored date the calendar cannot place
                    const std::int64_t days_left = *day - *today;
                    std::vector<int> now_due;
                    for (int lead : leads_of(leads, r.deadline_type)) {
                        if (days_left > lead) continue;
                        if (lead == 0 && now.minute < kSameDayReminderMinute) continue;
                        now_due.push_back(lead);
                    }
                    if (now_due.empty()) continue;
                    Statement& s = *sent.value();
                    s.reset();
                    if (!s.bind_text(1, r.deadline_id).ok()) return persistence_error();
                    std::vector<int> already;
                    for (;;) {
                        auto more = s.step();
                        if (!more.ok()) return persistence_error();
                        if (!more.value()) break;
                        already.push_back(static_cast<int>(s.column_int64(0)));
                    }
                    s.reset();
                    int nearest = -1;
                    for (int lead : now_due) {
                        if (std::find(already.begin(), already.end(), lead) != already.end())
                            continue;
                        Statement& w = *record.value();
                        w.reset();
                        if (!w.bind_text(1, r.deadline_id).ok() || !w.bind_int64(2, lead).ok() ||
                            !w.run().ok())
                            return persistence_error();
                        w.reset();
                        if (nearest < 0 || lead < nearest) nearest = lead;
                    }
                    if (nearest < 0) continue;
                    r.lead_days = nearest;
                    r.days_left = static_cast<int>(days_left);
                    due.push_back(std::move(r));
                }
                std::sort(due.begin(), due.end(), [](const DueReminder& a, const DueReminder& b) {
                    return a.date != b.date ? a.date < b.date : a.deadline_id < b.deadline_id;
                });
                return due;
            });
    } catch (...) {
        return persistence_error();
    }
}

std::string reminder_title(const DueReminder& r) {
    const std::string kind = kind_word(r.deadline_type);
    std::string when;
    if (r.days_left <= 0)
        when = "today";
    else if (r.days_left == 1)
        when = "tomorrow";
    else
        when = fmt::format("in {} days", r.days_left);
    return fmt::format("{} {}: {}", kind, when, r.label);
}

std::string reminder_body(const DueReminder& r) {
    return fmt::format("{} \u2014 {}", r.matter_name, display_date(r.date));
}

std::optional<std::vector<int>> parse_lead_times(std::string_view text) {
    std::vector<int> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = text.find(',', at);
        std::string_view part =
            text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        int value = -1;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value < 0 ||
            value > kMaxReminderLeadDays)
            return std::nullopt;
        if (std::find(out.begin(), out.end(), value) != out.end()) return std::nullopt;
        out.push_back(value);
        if (out.size() > 8) return std::nullopt;
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    return out;
}

ReminderSettings parse_reminder_settings(std::string_view json_text) {
    ReminderSettings settings;
    if (json_text.find('\0') != std::string_view::npos) return settings;
    auto parsed = parse_json(json_text);
    if (!parsed.ok() || !parsed->is_object()) return settings;
    const Json& object = parsed.value();
    if (auto it = object.find("enabled"); it != object.end() && it->is_boolean())
        settings.enabled = it->get<bool>();
    const auto leads = [&](const char* name, std::vector<int>& out) {
        auto it = object.find(name);
        if (it == object.end() || !it->is_string()) return;
        if (auto list = parse_lead_times(it->get<std::string>())) out = std::move(*list);
    };
    leads("hearingLeadDays", settings.leads.hearing);
    leads("limitationLeadDays", settings.leads.limitation);
    return settings;
}

namespace {

// The stored text of one setting; nullopt when none is stored.
RepositoryResult<std::optional<std::string>> read_setting(WorkspaceConnection& connection,
                                                          std::string_view key) {
    try {
        std::lock_guard lock(connection.mutex);
        if (connection.broken || !connection.db.is_open()) return persistence_error();
        auto stmt = connection.db.cached("SELECT value FROM app_settings WHERE key = ?1");
        if (!stmt.ok()) return persistence_error();
        Statement& s = *stmt.value();
        s.reset();
        if (!s.bind_text(1, key).ok()) return persistence_error();
        auto row = s.step();
        if (!row.ok()) return persistence_error();
        std::optional<std::string> value;
        if (row.value()) {
            std::string text;
            if (s.read_into(0, text)) value = std::move(text);
        }
        s.reset();
        return value;
    } catch (...) {
        return persistence_error();
    }
}

}  // namespace

RepositoryResult<ReminderSettings> read_reminder_settings(WorkspaceConnection& connection) {
    PELMIRAN_TRY_ASSIGN(auto stored, read_setting(connection, kReminderSettingKey));
    return stored ? parse_reminder_settings(*stored) : ReminderSettings{};
}

RepositoryResult<std::string> read_workspace_time_zone(WorkspaceConnection& connection) {
    PELMIRAN_TRY_ASSIGN(auto stored, read_setting(connection, kTimeZoneSettingKey));
    if (stored && is_known_time_zone(*stored)) return std::move(*stored);
    return std::string(kDefaultWorkspaceTimeZone);
}

}  // namespace pelmiran::repositories
