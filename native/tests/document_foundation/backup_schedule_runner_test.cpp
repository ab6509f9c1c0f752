// The backup schedule and the OCR table through the headless runner on a real encrypted
// workspace, and a failed backup's record with a fixed clock.
#include <gtest/gtest.h>

#include <regex>

#include "document_foundation/backup_commands.h"
#include "document_foundation/ocr.h"
#include "document_foundation/runner_fixture.h"
#include "native_services/database.h"
#include "native_services/service_workspace.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

class BackupSchedule : public DocumentRunner {
  protected:
    Json get(const std::string& window = "main") {
        return app->call({{"command", "get_backup_schedule"},
                          {"args", {{"workspacePath", ws.string()}}},
                          {"window", window}});
    }
    Json set_line(bool enabled, const Json& hours, const std::string& path) const {
        return {{"command", "set_backup_schedule"},
                {"args",
                 {{"input",
                   {{"workspacePath", path}, {"enabled", enabled}, {"intervalHours", hours}}}}}};
    }
    Json set(bool enabled, const Json& hours) { return app->call(set_line(enabled, hours, ws)); }
    Json run_line() const {
        return {{"command", "run_due_backup"}, {"args", {{"workspacePath", ws.string()}}}};
    }
    // Seconds between a stored time text and now plus `hours`, judged by the database.
    std::int64_t off_by(Database& d, const std::string& time, int hours) {
        return count(d, "SELECT abs(unixepoch(" + q(time) + ") - unixepoch('now','+" +
                            std::to_string(hours) + " hours'))");
    }
};

TEST_F(BackupSchedule, FreshScheduleThenOnIsNotDueAndOffClearsTheDueTime) {
    EXPECT_EQ(app->call_text(
                  {{"command", "get_backup_schedule"}, {"args", {{"workspacePath", ws.string()}}}}),
              R"({"ok":{"due":false,"enabled":false,"intervalHours":24,"lastCompletedAt":null,)"
              R"("lastError":null,"lastStartedAt":null,"lastStatus":null,"nextDueAt":null}})");

    const Json on = set(true, 24);
    ASSERT_TRUE(on.contains("ok")) << on;
    EXPECT_EQ(on["ok"]["enabled"], true);
    EXPECT_EQ(on["ok"]["due"], false);
    EXPECT_EQ(on["ok"]["intervalHours"], 24);
    Database d = direct();
    EXPECT_LE(off_by(d, on["ok"]["nextDueAt"], 24), 5);
    EXPECT_EQ(app->call_text(run_line()), R"({"ok":{"ran":false,"status":"not_due"}})");
    EXPECT_EQ(get()["ok"], on["ok"]);

    const Json off = set(false, 48);
    ASSERT_TRUE(off.contains("ok")) << off;
    EXPECT_EQ(off["ok"]["nextDueAt"], nullptr);
    EXPECT_EQ(off["ok"]["intervalHours"], 48);
    EXPECT_EQ(off["ok"]["due"], false);
    EXPECT_EQ(app->call(run_line()), Json({{"ok", {{"ran", false}, {"status", "not_due"}}}}));
}

TEST_F(BackupSchedule, IntervalOutsideTheRangeIsRefusedBeforeTheWorkspaceOpens) {
    fs::create_directories(dir / "Other");
    const std::string unapproved = fs::canonical(dir / "Other").string();
    for (const std::int64_t hours : {0, -5, 8761}) {
        for (const std::string& path : {ws.string(), unapproved}) {
            SCOPED_TRACE(std::to_string(hours) + " " + path);
            EXPECT_EQ(app->call(set_line(true, hours, path)),
                      failure("Backup interval must be between 1 and 8760 hours"));
        }
    }
    // The unapproved folder was never opened: the range check came first.
    EXPECT_FALSE(fs::exists(fs::path(unapproved) / "veyrun_matter.db"));
    const Json refused = app->call(set_line(true, 24, unapproved));
    ASSERT_TRUE(refused.contains("error"));
    EXPECT_NE(refused, failure("Backup interval must be between 1 and 8760 hours"));

    for (const std::int64_t hours : {1, 8760}) {
        const Json accepted = set(true, hours);
        ASSERT_TRUE(accepted.contains("ok")) << accepted;
        EXPECT_EQ(accepted["ok"]["intervalHours"], hours);
    }
    // A fractional interval is the framework's argument error.
    const Json fractional = app->call(set_line(true, 1.5, ws));
    ASSERT_TRUE(fractional.contains("error") && fractional["error"].is_string()) << fractional;
    EXPECT_EQ(fractional["error"].get<std::string>().rfind(
                  "invalid args `input` for command `set_backup_schedule`: ", 0),
              0u);
}

TEST_F(BackupSchedule, ADueRunMakesTheBackupAndRecordsIt) {
    ASSERT_TRUE(set(true, 24).contains("ok"));
    {
        Database d = direct();
        ASSERT_TRUE(
            d.exec("UPDATE backup_schedule SET next_due_at=datetime('now','-1 hours')").ok());
    }
    EXPECT_EQ(get()["ok"]["due"], true);

    const std::string text = app->call_text(run_line());
    // The backup's own members in byte order, then ran and status.
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\{"ok":\{"backup":\{"backupPath":"[^"]+","bytesWritten":\d+,)"
                         R"("createdAt":"[^"]+","sourcePath":"[^"]+"\},"ran":true,)"
                         R"("status":"completed"\}\})")))
        << text;
    const Json made = parse_json(text).value()["ok"]["backup"];
    const fs::path backup = made["backupPath"].get<std::string>();
    EXPECT_EQ(backup.parent_path(), ws);
    EXPECT_EQ(fs::file_size(backup), made["bytesWritten"].get<std::uint64_t>());

    const Json after = get()["ok"];
    EXPECT_EQ(after["lastStatus"], "completed");
    EXPECT_EQ(after["lastError"], nullptr);
    ASSERT_TRUE(after["lastStartedAt"].is_string());
    EXPECT_EQ(after["lastStartedAt"], after["lastCompletedAt"]);
    EXPECT_EQ(after["due"], false);
    Database d = direct();
    EXPECT_LE(off_by(d, after["nextDueAt"], 24), 5);
    EXPECT_EQ(app->call_text(run_line()), R"({"ok":{"ran":false,"status":"not_due"}})");
}

// The truth about recognition: the engine's rows when it and both language files are there,
// the review rows when not.
TEST_F(BackupSchedule, OcrCapabilitiesSayWhatIsInstalled) {
    const std::string provider = "tesseract " + ocr_engine_version();
    const std::string expected =
        ocr_languages_installed(kDefaultOcrLanguages)
            ? R"({"ok":[{"input":"text_pdf","state":"supported","provider":"pdf_extract",)"
              R"("outcome":"extract_or_review"},{"input":"scanned_pdf","state":"available",)"
              R"("provider":")" +
                  provider +
                  R"(","outcome":"extracted"},{"input":"image","state":"available",)"
                  R"("provider":")" +
                  provider + R"(","outcome":"extracted"}]})"
            : R"({"ok":[{"input":"text_pdf","state":"supported","provider":"pdf_extract",)"
              R"("outcome":"extract_or_review"},{"input":"scanned_pdf","state":"unavailable",)"
              R"("provider":null,"outcome":"needs_ocr_review"},{"input":"image","state":)"
              R"("unavailable","provider":null,"outcome":"needs_ocr_review"}]})";
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(app->call_text({{"command", "get_ocr_capabilities"}, {"args", Json::object()}}),
                  expected);
}

// The name the backup would take at a fixed instant is already there: the failure is
// recorded, the due time kept, and the next run tries again.
TEST(DueBackup, AFailedBackupIsRecordedAndStaysDue) {
    pelmiran::testing::ServiceWorkspace ws;
    ws.exec(
        "UPDATE backup_schedule SET enabled=1, next_due_at=datetime('now','-1 hours'), "
        "last_completed_at='2026-01-01 00:00:00'");
    const auto instant = std::chrono::system_clock::now();
    const fs::path taken =
        fs::path(ws.path) / (std::string(kBackupFilePrefix) + backup_stamp(instant) + ".db");
    write_file(taken, "not a backup");
    auto backup = [&] {
        return backup_workspace_database(*ws.state, ws.keys, "main", ws.path,
                                         [instant] { return instant; });
    };
    auto schedule = [&] {
        auto locked = lock_workspace_connection(*ws.state, ws.keys, "main", ws.path);
        EXPECT_TRUE(locked.ok());
        return read_backup_schedule(locked->db()).value();
    };
    const Json before = schedule();
    ASSERT_EQ(before["due"], true);

    for (int attempt = 0; attempt < 2; ++attempt) {
        auto ran = run_due_backup(*ws.state, ws.keys, "main", ws.path, backup);
        ASSERT_FALSE(ran.ok());
        EXPECT_EQ(ran.error(), "Refusing to overwrite an existing encrypted backup");
        const Json after = schedule();
        EXPECT_EQ(after["lastStatus"], "failed");
        EXPECT_EQ(after["lastError"], "Refusing to overwrite an existing encrypted backup");
        EXPECT_TRUE(after["lastStartedAt"].is_string());
        EXPECT_EQ(after["lastCompletedAt"], "2026-01-01 00:00:00");
        EXPECT_EQ(after["nextDueAt"], before["nextDueAt"]);
        EXPECT_EQ(after["due"], true);
    }
    EXPECT_EQ(read_file(taken), "not a backup");
}

}  // namespace
}  // namespace pelmiran::document_foundation
