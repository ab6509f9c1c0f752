// The backups a locked workspace offers: only real backup files, newest first, with the time
// their name records, and that time as a lawyer in India reads it.
#include "workspace/database_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "support/files.h"
#include "support/temp_dir.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(WorkspaceBackups, OnlyRealBackupsNewestFirst) {
    TempDir dir;
    write_file(dir / "pelmiran-matter-backup-20261101-043000-000.db", "older");
    write_file(dir / "pelmiran-matter-backup-20261217-083500-000.db", "newest");
    write_file(dir / "pelmiran-matter-backup-20260105-000000-000.db", "oldest");
    // Left out: an empty file, a link, a folder, a backup being written, other names.
    write_file(dir / "pelmiran-matter-backup-20270101-000000-000.db", "");
    fs::create_symlink(dir / "pelmiran-matter-backup-20261217-083500-000.db",
                       dir / "pelmiran-matter-backup-20280101-000000-000.db");
    fs::create_directory(dir / "pelmiran-matter-backup-20290101-000000-000.db");
    write_file(dir / ".pelmiran-matter-backup-20300101-000000-000.db.a1b2.tmp", "partial");
    write_file(dir / "veyrun_matter.db", "the database");
    write_file(dir / "pelmiran-matter-backup-.db", "no stamp at all");
    // A name without a readable stamp is still a backup, dated by its file.
    write_file(dir / "pelmiran-matter-backup-copy.db", "renamed by hand");
    struct timespec times[2] = {{0, UTIME_OMIT}, {1735689600, 0}};  // 1 Jan 2025 00:00 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "pelmiran-matter-backup-copy.db").c_str(), times, 0), 0);

    const auto backups = list_workspace_backups(dir.path());
    std::vector<std::string> names;
    for (const auto& b : backups) names.push_back(b.name);
    EXPECT_EQ(names, (std::vector<std::string>{"pelmiran-matter-backup-20261217-083500-000.db",
                                               "pelmiran-matter-backup-20261101-043000-000.db",
                                               "pelmiran-matter-backup-20260105-000000-000.db",
                                               "pelmiran-matter-backup-copy.db"}));
    ASSERT_EQ(backups.size(), 4u);
    EXPECT_EQ(backups[0].created, 1797496500);  // 2026-12-17T08:35:00Z
    EXPECT_EQ(backups[0].size_bytes, 6u);
    EXPECT_EQ(backups[0].path, dir / "pelmiran-matter-backup-20261217-083500-000.db");
    EXPECT_EQ(backups[3].created, 1735689600);

    EXPECT_TRUE(list_workspace_backups(dir / "missing").empty());
}

TEST(WorkspaceBackups, LocalDateTimeText) {
    ::setenv("TZ", "Asia/Kolkata", 1);
    ::tzset();
    EXPECT_EQ(local_date_time_text(1797496500), "17 Dec 2026, 14:05");
    EXPECT_EQ(local_date_time_text(1735689600), "01 Jan 2025, 05:30");
    ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace pelmiran
