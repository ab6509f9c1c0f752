// The agenda across matters and the reminders claimed from it, on a keyed, migrated workspace:
// date order then matter name, the range checks, a deleted matter dropping out, and each lead
// time reminded of once, again after its date changes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "repositories/deadline_reminders.h"
#include "repositories/pipeline_fixture.h"
#include "repositories/queries/executor.h"

namespace pelmiran::repositories {
namespace {

struct AgendaWorkspace : testing::Workspace {
    void sql(const std::string& text) {
        auto done = db().exec(text);
        ASSERT_TRUE(done.ok()) << done.error() << "\n" << text;
    }
    std::string agenda(const std::string& from, const std::string& to) {
        auto envelope =
            decode_query_envelope(R"({"version":1,"query":{"type":"deadlineAgenda","fromDate":")" +
                                  from + R"(","toDate":")" + to + R"("}})");
        EXPECT_TRUE(envelope.ok()) << envelope.error();
        if (!envelope.ok()) return "undecodable";
        auto answer = run_repository_query(connection, envelope.value().query);
        if (!answer.ok()) return "error " + repository_error_json(answer.error()).dump();
        return answer.value();
    }
    std::vector<std::string> ids(const std::string& from, const std::string& to) {
        const std::string text = agenda(from, to);
        auto parsed = parse_json(text);
        if (!parsed.ok()) return {text};
        std::vector<std::string> out;
        for (const auto& item : parsed.value()["items"]) out.push_back(item["id"]);
        return out;
    }
    // "deadline-id/lead" of each reminder claimed at that moment.
    std::vector<std::string> claim(const std::string& date, int minute,
                                   const ReminderLeadTimes& leads = {}) {
        auto due = claim_deadline_reminders(connection, {date, minute}, leads);
        EXPECT_TRUE(due.ok());
        std::vector<std::string> out;
        if (due.ok())
            for (const auto& r : due.value())
                out.push_back(r.deadline_id + "/" + std::to_string(r.lead_days));
        return out;
    }
};

const char* const kTwoMatters = R"(
    INSERT INTO matters(id, name, status, created_at, updated_at)
    VALUES ('m-z', 'Zaveri v. State', 'Active', '2024-01-01 09:00:00', '2024-01-01 09:00:00'),
           ('m-a', 'apte v. Apte', 'Active', '2024-01-01 09:00:00', '2024-01-01 09:00:00');
    INSERT INTO deadlines(id, matter_id, label, deadline_date, type)
    VALUES ('z1', 'm-z', 'Bail hearing', '2026-03-10', 'hearing'),
           ('a1', 'm-a', 'Written statement', '2026-03-10', 'filing'),
           ('a2', 'm-a', 'Limitation for appeal', '2026-03-08', 'limitation'),
           ('z2', 'm-z', 'Arguments', '2026-04-01', 'hearing'),
           ('z0', 'm-z', 'Old hearing', '2025-12-31', 'other');
)";

TEST(DeadlineAgenda, OrdersByDateThenMatterAcrossMatters) {
    AgendaWorkspace w;
    w.sql(kTwoMatters);
    EXPECT_EQ(w.ids("2026-03-01", "2026-03-31"), (std::vector<std::string>{"a2", "a1", "z1"}));
    EXPECT_EQ(w.ids("2025-12-31", "2026-04-01"),
              (std::vector<std::string>{"z0", "a2", "a1", "z1", "z2"}));
    // Both ends are included; a single day works.
    EXPECT_EQ(w.ids("2026-04-01", "2026-04-01"), (std::vector<std::string>{"z2"}));
    EXPECT_EQ(w.agenda("2026-03-08", "2026-03-08"),
              R"({"items":[{"date":"2026-03-08","deadlineType":"limitation","id":"a2",)"
              R"("label":"Limitation for appeal","matterId":"m-a","matterName":"apte v. Apte"}],)"
              R"("revision":0})");
    // A deleted matter takes its deadlines out of the agenda.
    w.sql("PRAGMA foreign_keys = ON; DELETE FROM matters WHERE id = 'm-a'");
    EXPECT_EQ(w.ids("2026-03-01", "2026-03-31"), (std::vector<std::string>{"z1"}));
}

TEST(DeadlineAgenda, RefusesMalformedDatesAndLongRanges) {
    AgendaWorkspace w;
    const std::string from =
        R"(error {"code":"VALIDATION_ERROR","message":"fromDate must be a calendar date written YYYY-MM-DD"})";
    const std::string to =
        R"(error {"code":"VALIDATION_ERROR","message":"toDate must be a calendar date written YYYY-MM-DD"})";
    const std::string range =
        R"(error {"code":"VALIDATION_ERROR","message":"an agenda covers at most 366 days"})";
    const std::string order =
        R"(error {"code":"VALIDATION_ERROR","message":"toDate must not be before fromDate"})";
    struct Case {
        const char* from;
        const char* to;
        std::string expected;
    };
    const Case cases[] = {
        {"2026-1-01", "2026-01-31", from},
        {"2026-02-30", "2026-03-01", from},
        {"2025-02-29", "2025-03-01", from},
        {"", "2026-01-01", from},
        {"2026-01-01", "2026/01/31", to},
        {"2026-01-01", "2026-13-01", to},
        {"2026-01-02", "2026-01-01", order},
        {"2026-01-01", "2027-01-02", range},
        {"2024-02-29", "2025-02-28", R"({"items":[],"revision":0})"},
        {"2026-01-01", "2027-01-01", R"({"items":[],"revision":0})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(w.agenda(c.from, c.to), c.expected) << c.from << " " << c.to;
}

TEST(DeadlineReminders, EachLeadTimeOnceAndAgainAfterTheDateChanges) {
    AgendaWorkspace w;
    w.sql(kTwoMatters);
    // Eight days before the hearings nothing of theirs is due; the limitation date (30 days
    // ahead of it) is.
    EXPECT_EQ(w.claim("2026-03-02", 600), (std::vector<std::string>{"a2/7"}));
    EXPECT_EQ(w.claim("2026-03-02", 900), (std::vector<std::string>{}));
    // A week before: both on the 10th, once.
    EXPECT_EQ(w.claim("2026-03-03", 1), (std::vector<std::string>{"a1/7", "z1/7"}));
    EXPECT_EQ(w.claim("2026-03-03", 2), (std::vector<std::string>{}));
    EXPECT_EQ(w.claim("2026-03-07", 0), (std::vector<std::string>{"a2/1"}));
    // The day-before reminder, never claimed on the 9th, goes out late; the day's own one
    // waits for eight in the morning.
    EXPECT_EQ(w.claim("2026-03-10", 479), (std::vector<std::string>{"a1/1", "z1/1"}));
    EXPECT_EQ(w.claim("2026-03-10", 480), (std::vector<std::string>{"a1/0", "z1/0"}));
    EXPECT_EQ(w.claim("2026-03-10", 1439), (std::vector<std::string>{}));
    // Past dates give nothing.
    EXPECT_EQ(w.claim("2026-03-11", 600), (std::vector<std::string>{}));
    EXPECT_EQ(w.count("SELECT count(*) FROM deadline_reminders_sent"), 9);

    // A new date is reminded of afresh; an unchanged date keeps its records.
    w.sql("UPDATE deadlines SET label = 'Bail hearing (part-heard)' WHERE id = 'z1'");
    EXPECT_EQ(w.count("SELECT count(*) FROM deadline_reminders_sent WHERE deadline_id = 'z1'"), 3);
    w.sql("UPDATE deadlines SET deadline_date = '2026-03-12' WHERE id = 'z1'");
    EXPECT_EQ(w.count("SELECT count(*) FROM deadline_reminders_sent WHERE deadline_id = 'z1'"), 0);
    EXPECT_EQ(w.claim("2026-03-11", 600), (std::vector<std::string>{"z1/1"}));

    // Lead times from the settings; a deleted deadline takes its records with it.
    ReminderLeadTimes custom;
    custom.hearing = {21};
    EXPECT_EQ(w.claim("2026-03-11", 600, custom), (std::vector<std::string>{"z1/21", "z2/21"}));
    w.sql("PRAGMA foreign_keys = ON; DELETE FROM deadlines WHERE id = 'z2'");
    EXPECT_EQ(w.count("SELECT count(*) FROM deadline_reminders_sent WHERE deadline_id = 'z2'"), 0);
}

TEST(DeadlineReminders, TheWorkspaceZoneIsItsSettingWhenKnown) {
    AgendaWorkspace w;
    EXPECT_EQ(read_workspace_time_zone(w.connection).value(), "Asia/Kolkata");
    w.sql("INSERT INTO app_settings(key, value) VALUES ('timeZone', 'Europe/London')");
    EXPECT_EQ(read_workspace_time_zone(w.connection).value(), "Europe/London");
    w.sql("UPDATE app_settings SET value = 'Nowhere/Land' WHERE key = 'timeZone'");
    EXPECT_EQ(read_workspace_time_zone(w.connection).value(), "Asia/Kolkata");
}

TEST(DeadlineReminders, ClockWordsAndLeadTimeSettings) {
    using namespace std::chrono;
    // 18:29:59 UTC is 23:59 in Kolkata; 18:30 is midnight of the next day.
    const auto at = [](int y, unsigned m, unsigned d, int h, int min) {
        return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min);
    };
    const auto kolkata = [](auto instant) {
        return workspace_local_moment(instant, "Asia/Kolkata");
    };
    EXPECT_EQ(kolkata(at(2026, 12, 31, 18, 29)).date, "2026-12-31");
    EXPECT_EQ(kolkata(at(2026, 12, 31, 18, 29)).minute, 1439);
    EXPECT_EQ(kolkata(at(2026, 12, 31, 18, 30)).date, "2027-01-01");
    EXPECT_EQ(kolkata(at(2026, 3, 10, 2, 30)).minute, 480);
    EXPECT_EQ(civil_date_text(*civil_day_number("2024-02-29") + 366), "2025-03-01");
    // Another workspace zone, with its summer time; an unknown one is read as the default.
    EXPECT_EQ(workspace_local_moment(at(2026, 7, 1, 3, 30), "America/New_York").date, "2026-06-30");
    EXPECT_EQ(workspace_local_moment(at(2026, 7, 1, 3, 30), "America/New_York").minute,
              23 * 60 + 30);
    EXPECT_EQ(workspace_local_moment(at(2026, 12, 31, 18, 30), "Mars/Olympus").date, "2027-01-01");
    EXPECT_TRUE(is_known_time_zone("Europe/London"));
    EXPECT_FALSE(is_known_time_zone("Mars/Olympus"));
    EXPECT_FALSE(is_known_time_zone(""));
    EXPECT_EQ(workspace_instant(*civil_day_number("2027-01-01"), 0, "Asia/Kolkata"),
              at(2026, 12, 31, 18, 30));

    DueReminder r{"d", "m", "Apte v. Apte", "Framing of charge", "2026-03-05", "hearing", 7, 1};
    EXPECT_EQ(reminder_title(r), "Hearing tomorrow: Framing of charge");
    EXPECT_EQ(reminder_body(r), "Apte v. Apte \u2014 05 Mar 2026");
    r.days_left = 0;
    EXPECT_EQ(reminder_title(r), "Hearing today: Framing of charge");
    r.days_left = 30;
    r.deadline_type = "limitation";
    EXPECT_EQ(reminder_title(r), "Limitation date in 30 days: Framing of charge");

    EXPECT_EQ(parse_lead_times("7,1,0"), (std::vector<int>{7, 1, 0}));
    EXPECT_EQ(parse_lead_times(" 30 , 7"), (std::vector<int>{30, 7}));
    for (const char* bad : {"", "7,", "7,7", "-1", "367", "1.5", "seven"})
        EXPECT_FALSE(parse_lead_times(bad)) << bad;
}

}  // namespace
}  // namespace pelmiran::repositories
