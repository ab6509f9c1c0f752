// Started under a umask that lets everyone read (022), the runner still writes every file that
// holds workspace or user data for its owner alone, in folders only the owner may enter, and
// narrows what an earlier run left open; a file the lawyer exports keeps the umask's mode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/runner_session.h"
#include "support/temp_dir.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class UmaskScope {
  public:
    explicit UmaskScope(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskScope() { ::umask(saved_); }

  private:
    mode_t saved_;
};

TEST(OwnerOnlyFiles, WhateverTheUmaskAndAlsoForFilesLeftOpenBefore) {
    // Two runs of the runner share the workspace key through the session's Secret Service.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus (run through scripts/test)";
    UmaskScope umask(022);
    testing::TempDir home;
    const fs::path ws = home / "ws";
    fs::create_directories(ws);
    const std::string folder = fs::canonical(ws).string();
    const fs::path recovery = ws / "office key.pelmiran-recovery";
    const fs::path brief = ws / "brief.pdf";

    std::vector<fs::path> backups;
    {
        testing::RunnerSession run(home.path(), /*memory_keystore=*/false);
        auto call = [&](const std::string& command, Json args) {
            return run.call(Json{{"command", command}, {"args", std::move(args)}});
        };
        ASSERT_EQ(call("allow_workspace_path", {{"path", folder}}), Json({{"ok", folder}}));
        ASSERT_TRUE(call("initialize_database", {{"workspacePath", folder}}).contains("ok"));
        const Json backup = call("create_database_backup", {{"workspacePath", folder}});
        ASSERT_TRUE(backup.contains("ok")) << backup.dump();
        ASSERT_EQ(run.call(Json{{"grant", recovery.string()}, {"dialog", "save"}}),
                  Json({{"ok", nullptr}}));
        const Json exported =
            call("export_workspace_recovery_key", {{"workspacePath", folder},
                                                   {"destinationPath", recovery.string()},
                                                   {"passphrase", "a long enough passphrase"}});
        ASSERT_EQ(exported, Json({{"ok", nullptr}}));
        ASSERT_EQ(run.call(Json{{"grant", brief.string()}, {"dialog", "save"}}),
                  Json({{"ok", nullptr}}));
        const Json written = call("write_selected_export",
                                  {{"path", brief.string()}, {"contents", Json::array({37, 80})}});
        ASSERT_TRUE(written.contains("ok")) << written.dump();
    }

    // Every file the runner wrote, in the workspace and under HOME: the owner's alone. The two
    // folders the test made itself are the lawyer's and keep their modes.
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
        const fs::path& p = entry.path();
        if (p == brief) continue;
        if (entry.is_directory()) {
            if (p != ws) {
                EXPECT_EQ(mode_of(p), 0700u) << p;
            }
            continue;
        }
        ++files;
        EXPECT_EQ(mode_of(p), 0600u) << p;
        if (p.filename().string().starts_with("pelmiran-matter-backup-")) backups.push_back(p);
    }
    EXPECT_GE(files, 4);  // the database, its identity file, a backup, the recovery key
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(mode_of(brief), 0644u);

    // Files an earlier version left readable to others are narrowed when the workspace opens.
    const fs::path database = ws / "veyrun_matter.db";
    for (const fs::path& p : {database, ws / ".veyrun-workspace.json", backups.front()})
        fs::permissions(p, fs::perms(0644), fs::perm_options::replace);
    {
        testing::RunnerSession run(home.path(), /*memory_keystore=*/false);
        ASSERT_EQ(run.call(Json{{"command", "allow_workspace_path"}, {"args", {{"path", folder}}}}),
                  Json({{"ok", folder}}));
        ASSERT_TRUE(run.call(Json{{"command", "initialize_database"},
                                  {"args", {{"workspacePath", folder}}}})
                        .contains("ok"));
        for (const fs::path& p : {database, ws / ".veyrun-workspace.json", backups.front()})
            EXPECT_EQ(mode_of(p), 0600u) << p;
    }
}

}  // namespace
}  // namespace pelmiran
