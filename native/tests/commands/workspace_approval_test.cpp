/*
 * Runs the folder-approval commands in-process against a bare NativeState and real folders in a
 * temporary directory. The state holds four things keyed by window label: the approved folder,
 * cached connections, picker grants and a limiter bucket. A test approves a folder, plants entries
 * for one or two windows, then approves again or destroys a window and looks at which entries
 * survive. The later tests point HOME at the temporary directory, so the default-workspace command
 * creates or renames folders there and not in the real home.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "commands/workspace_approval.h"
#include "native_services/native_picker_grants.h"
#include "secure_storage/key_vault.h"
#include "support/temp_dir.h"
#include "window_state.h"
#include "workspace/opener.h"

namespace fs = std::filesystem;

namespace pelmiran {
namespace {

using testing::TempDir;

TEST(ValidateUserPath, RefusesTraversalNulAndOverlongPathsInThatOrder) {
    // The '..' cases show a text match next to a separator, not a match on whole path components:
    // "a/..b" is refused because it contains "/..", while a lone ".." and "a..b" pass. The last
    // case is 5001 bytes long and also ends in a NUL; it must report the NUL, which fixes the
    // order of those two checks. 4096 bytes is the longest accepted length.
    struct Case {
        std::string path;
        std::string error;  // empty: accepted unchanged
    } cases[] = {
        {"a/../b", "Path traversal detected: '..' sequences are not allowed"},
        {"a\\..\\b", "Path traversal detected: '..' sequences are not allowed"},
        {"a/..b", "Path traversal detected: '..' sequences are not allowed"},
        {"x../y", "Path traversal detected: '..' sequences are not allowed"},
        {"..", ""},
        {"a..b", ""},
        {"..x", ""},
        {"dir\\name", ""},
        {"", ""},
        {std::string("a\0b", 3), "Path contains null bytes"},
        {std::string(4096, 'a'), ""},
        {std::string(4097, 'a'), "Path exceeds maximum length"},
        {std::string(5000, 'a') + std::string(1, '\0'), "Path contains null bytes"},
    };
    for (const auto& c : cases) {
        auto r = validate_user_path(c.path);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << c.path;
            EXPECT_EQ(r->native(), c.path);  // backslashes stay
        } else {
            ASSERT_FALSE(r.ok()) << c.path;
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

// GoogleTest builds a new fixture for each test, so no approval, grant or poisoned flag carries
// over from one test to the next.
struct Approval : ::testing::Test {
    TempDir dir;
    NativeState state;

    // Returns the canonical path because approvals are stored in resolved form. The temporary
    // directory may itself lie behind a symlink, and comparing with the unresolved path would then
    // fail.
    fs::path folder(const std::string& name) {
        fs::create_directories(dir / name);
        return fs::canonical(dir / name);
    }
    // Plants one entry in each per-window map without opening a database; the connection is a null
    // handle because these tests look only at whether the key is present. The workspace string is
    // part of the connection key, so pass the same canonical path that was approved.
    void seed_window(const std::string& label, const fs::path& workspace) {
        state.connections.connections[{label, workspace.string()}] = nullptr;
        state.grants.grants[label].insert(
            {(workspace / "export.pdf").string(), PickerDialog::Save});
        state.limiter.buckets[label] = TokenBucket{3.0, {}};
    }
    // True only when all three entries are present. It suits checks that everything was kept; a
    // false result could mean that just one entry is gone, so the release tests look at each map
    // separately.
    bool has_window_entries(const std::string& label, const fs::path& workspace) {
        return state.connections.connections.count({label, workspace.string()}) &&
               state.grants.grants.count(label) && state.limiter.buckets.count(label);
    }
};

TEST_F(Approval, ASymlinkedFolderIsApprovedUnderItsTarget) {
    fs::path target = folder("real");
    fs::create_directory_symlink(target, dir / "link");
    auto r = allow_workspace_path(state, "main", (dir / "link").string());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), target.string());
    EXPECT_EQ(state.authorizations->approved.at("main"), target.string());
}

TEST_F(Approval, RefusesWhatIsNotAnExistingFolder) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the command looks at it.
    std::ofstream(dir / "file.txt") << "x";
    auto file = allow_workspace_path(state, "main", (dir / "file.txt").string());
    EXPECT_EQ(file.error(), "Selected path is not a directory");
    // The empty path passes validate_user_path, so it gets as far as resolution and fails there,
    // like the missing folder below.
    auto empty = allow_workspace_path(state, "main", "");
    // rfind with position 0 is a starts-with test. The rest of the message is left unchecked, so
    // the test doesn't depend on its wording.
    EXPECT_EQ(empty.error().rfind("Unable to resolve workspace path: ", 0), 0u);
    auto missing = allow_workspace_path(state, "main", (dir / "nope").string());
    EXPECT_EQ(missing.error().rfind("Unable to resolve workspace path: ", 0), 0u);
    // No folder "real" exists in this test, yet the traversal text comes back and not the
    // resolution error: validation has to run before the disk is consulted.
    auto traversal = allow_workspace_path(state, "main", (dir / "real/../x").string());
    EXPECT_EQ(traversal.error(), "Path traversal detected: '..' sequences are not allowed");
    EXPECT_TRUE(state.authorizations->approved.empty());
}

TEST_F(Approval, TheSameFolderAgainKeepsTheWindowsConnectionGrantsAndBucket) {
    fs::path a = folder("a");
    ASSERT_TRUE(allow_workspace_path(state, "main", a.string()).ok());
    seed_window("main", a);
    // "a/." differs from the first path as text but resolves to the same folder. Comparing the raw
    // strings would count this as a change and drop the window's entries.
    ASSERT_TRUE(allow_workspace_path(state, "main", (dir / "a" / ".").string()).ok());
    EXPECT_TRUE(has_window_entries("main", a));
}

TEST_F(Approval, AnotherFolderReleasesOnlyThisWindowsEntries) {
    fs::path a = folder("a"), b = folder("b");
    ASSERT_TRUE(allow_workspace_path(state, "main", a.string()).ok());
    ASSERT_TRUE(allow_workspace_path(state, "second", a.string()).ok());
    seed_window("main", a);
    seed_window("second", a);
    // Grants recorded from a dialog sit under this shared label, not under a window's own, so
    // releasing "main" must leave them alone.
    state.grants.grants["__native_picker__"].insert({"/picked.pdf", PickerDialog::Open});

    ASSERT_TRUE(allow_workspace_path(state, "main", b.string()).ok());
    EXPECT_EQ(state.authorizations->approved.at("main"), b.string());
    EXPECT_FALSE(state.connections.connections.count({"main", a.string()}));
    EXPECT_FALSE(state.grants.grants.count("main"));
    EXPECT_FALSE(state.limiter.buckets.count("main"));
    EXPECT_TRUE(has_window_entries("second", a));
    EXPECT_TRUE(
        state.grants.grants.at("__native_picker__").count({"/picked.pdf", PickerDialog::Open}));
}

TEST_F(Approval, APoisonedMemberFailsWithItsTextButKeepsTheNewApproval) {
    fs::path a = folder("a"), b = folder("b");
    ASSERT_TRUE(allow_workspace_path(state, "main", a.string()).ok());
    state.grants.poisoned = true;
    // The approval is switched to b before the grants are released, so the call reports an error
    // although the new folder is already in force. A caller can't take an error here to mean that
    // the old approval still stands.
    auto r = allow_workspace_path(state, "main", b.string());
    EXPECT_EQ(r.error(), "Native picker grant registry is unavailable");
    EXPECT_EQ(state.authorizations->approved.at("main"), b.string());

    // Both registries are now poisoned, and the authorization text is the one reported: that
    // registry is reached first.
    state.authorizations->poisoned = true;
    EXPECT_EQ(allow_workspace_path(state, "main", a.string()).error(),
              "Workspace authorization registry is unavailable");
}

TEST_F(Approval, DestroyingAWindowRemovesOnlyItsEntries) {
    fs::path a = folder("a");
    ASSERT_TRUE(allow_workspace_path(state, "main", a.string()).ok());
    ASSERT_TRUE(allow_workspace_path(state, "second", a.string()).ok());
    seed_window("main", a);
    seed_window("second", a);
    state.grants.grants["__native_picker__"].insert({"/picked.pdf", PickerDialog::Open});

    ASSERT_TRUE(revoke_destroyed_window_state(state, "main").ok());
    EXPECT_FALSE(state.authorizations->approved.count("main"));
    EXPECT_FALSE(state.connections.connections.count({"main", a.string()}));
    EXPECT_FALSE(state.grants.grants.count("main"));
    EXPECT_TRUE(has_window_entries("second", a));
    EXPECT_EQ(state.grants.grants.at("__native_picker__").size(), 1u);
    // A window that never approved a folder still loses its grants and bucket.
    state.limiter.buckets["third"] = {};
    ASSERT_TRUE(revoke_destroyed_window_state(state, "third").ok());
    EXPECT_FALSE(state.limiter.buckets.count("third"));
}

TEST_F(Approval, EachDestroyCleanUpStepRunsWhenAnEarlierOneFails) {
    fs::path a = folder("a");
    ASSERT_TRUE(allow_workspace_path(state, "main", a.string()).ok());
    ASSERT_TRUE(allow_workspace_path(state, "second", a.string()).ok());
    seed_window("main", a);
    seed_window("second", a);

    // The approvals are out of reach: the grants and bucket still go, so a later window
    // with the same label cannot inherit them.
    state.authorizations->poisoned = true;
    // The status carries the failure of the approvals step even though the later steps went on and
    // succeeded.
    auto s = revoke_destroyed_window_state(state, "main");
    EXPECT_EQ(s.error(), "Workspace authorization registry is unavailable");
    EXPECT_FALSE(state.grants.grants.count("main"));
    EXPECT_FALSE(state.limiter.buckets.count("main"));
    EXPECT_TRUE(state.grants.grants.count("second"));

    // The grants are out of reach: the approval and the cached connection still go.
    state.authorizations->poisoned = false;
    state.grants.poisoned = true;
    s = revoke_destroyed_window_state(state, "second");
    EXPECT_EQ(s.error(), "Native picker grant registry is unavailable");
    EXPECT_FALSE(state.authorizations->approved.count("second"));
    EXPECT_FALSE(state.connections.connections.count({"second", a.string()}));
}

// The grants out of reach do not keep the window's limiter bucket alive either.
TEST_F(Approval, APoisonedGrantRegistryStillDropsTheLimiterBucket) {
    fs::path a = folder("a");
    ASSERT_TRUE(allow_workspace_path(state, "main", a.string()).ok());
    seed_window("main", a);
    // Makes sure the bucket was there to begin with; otherwise its absence at the end would prove
    // nothing.
    ASSERT_TRUE(state.limiter.buckets.count("main"));
    state.grants.poisoned = true;
    auto s = revoke_destroyed_window_state(state, "main");
    EXPECT_EQ(s.error(), "Native picker grant registry is unavailable");
    EXPECT_FALSE(state.limiter.buckets.count("main"));
    EXPECT_FALSE(state.authorizations->approved.count("main"));
}

TEST_F(Approval, DialogGrantsAreRecordedOnceUnderTheirCanonicalPath) {
    fs::path a = folder("a");
    fs::create_directory_symlink(a, dir / "link");
    // new.pdf doesn't exist yet, as is usual for a save dialog, so the file itself can't be
    // resolved; the link in its parent folder still must be. Both calls then give the same path
    // and dialog kind, and the set keeps one entry.
    ASSERT_TRUE(record_native_picker_grant(state.grants, (dir / "link" / "new.pdf").string(),
                                           PickerDialog::Save)
                    .ok());
    ASSERT_TRUE(
        record_native_picker_grant(state.grants, (a / "new.pdf").string(), PickerDialog::Save)
            .ok());
    const auto& set = state.grants.grants.at("__native_picker__");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set.begin()->path, (a / "new.pdf").string());
}

TEST_F(Approval, AChangeOfFolderReleasesTheCachedConnectionButNotARunningCommandsShare) {
    fs::path a = folder("a"), b = folder("b");
    MemoryKeyStore keys;
    ASSERT_TRUE(allow_workspace_path(state, "main", a.string()).ok());
    auto opened = open_workspace_connection(state.connections, *state.authorizations, keys, "main",
                                            a.string());
    ASSERT_TRUE(opened.ok()) << opened.error();
    // This copy of the handle stands for a command in progress. It has to keep the connection open
    // after the map entry is erased.
    WorkspaceConnectionHandle in_use = opened.value();
    ASSERT_EQ(state.connections.connections.size(), 1u);

    ASSERT_TRUE(allow_workspace_path(state, "main", b.string()).ok());
    EXPECT_TRUE(state.connections.connections.empty());
    // The command that still holds the connection can finish its work on it.
    std::lock_guard lock(in_use->mutex);
    EXPECT_TRUE(in_use->db.exec("SELECT 1").ok());
}

struct DefaultWorkspace : Approval {
    std::string saved_home;
    // Tells a HOME that was unset from one that was set but empty, so TearDown can restore either.
    bool had_home = false;
    // The old value is copied into a string because the pointer from getenv may not survive the
    // setenv below. USERPROFILE is cleared since it takes precedence over HOME and would lead the
    // command out of the temporary directory.
    void SetUp() override {
        if (const char* h = std::getenv("HOME")) {
            had_home = true;
            saved_home = h;
        }
        ::setenv("HOME", dir.path().c_str(), 1);
        ::unsetenv("USERPROFILE");
    }
    // Runs even after a failed ASSERT, so tests may change or unset HOME freely.
    void TearDown() override {
        if (had_home)
            ::setenv("HOME", saved_home.c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    fs::path docs() { return dir / "Documents"; }
};

TEST_F(DefaultWorkspace, CreatesDocumentsAndTheFolderWhenMissing) {
    auto r = get_default_workspace(state, "main");
    ASSERT_TRUE(r.ok()) << r.error();
    // The expected path can be resolved only after the call, because canonical fails on a folder
    // that doesn't exist yet.
    EXPECT_EQ(r.value(), fs::canonical(docs() / "Pelmiran Workspace").string());
    EXPECT_EQ(state.authorizations->approved.at("main"), r.value());
}

TEST_F(DefaultWorkspace, TakesOverTheFirstLegacyFolderOnly) {
    // With both old folders present, only Ostrel is renamed and Veyrun stays. In the third case
    // the current folder already exists, so nothing is renamed. Each case lists first the folder
    // whose marker should end up in the result.
    struct Case {
        std::vector<std::string> present;
        std::vector<std::string> after;  // folders present afterwards
    } cases[] = {
        {{"Ostrel Workspace", "Veyrun Workspace"}, {"Pelmiran Workspace", "Veyrun Workspace"}},
        {{"Veyrun Workspace"}, {"Pelmiran Workspace"}},
        {{"Pelmiran Workspace", "Ostrel Workspace"}, {"Pelmiran Workspace", "Ostrel Workspace"}},
    };
    for (const auto& c : cases) {
        // The cases share one temporary home, so folders left by the previous case have to go
        // first.
        fs::remove_all(docs());
        for (const auto& name : c.present) {
            fs::create_directories(docs() / name);
            std::ofstream(docs() / name / "marker") << name;
        }
        NativeState fresh;
        auto r = get_default_workspace(fresh, "main");
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), fs::canonical(docs() / "Pelmiran Workspace").string());
        std::set<std::string> now;
        for (const auto& e : fs::directory_iterator(docs())) now.insert(e.path().filename());
        EXPECT_EQ(now, std::set<std::string>(c.after.begin(), c.after.end()));
        // The folder that was taken over keeps its contents.
        std::ifstream marker(docs() / "Pelmiran Workspace" / "marker");
        std::string text;
        std::getline(marker, text);
        EXPECT_EQ(text, c.present.front());
    }
}

TEST_F(DefaultWorkspace, ARegularFileInTheWayIsNotADirectory) {
    fs::create_directories(docs());
    std::ofstream(docs() / "Pelmiran Workspace") << "x";
    EXPECT_EQ(get_default_workspace(state, "main").error(),
              "Approved workspace must be a directory");
}

TEST_F(DefaultWorkspace, NoHomeIsReported) {
    ::unsetenv("HOME");
    EXPECT_EQ(get_default_workspace(state, "main").error(),
              "Could not determine user home directory");
    // USERPROFILE wins over HOME when both are set.
    ::setenv("HOME", "/nonexistent-home", 1);
    ::setenv("USERPROFILE", dir.path().c_str(), 1);
    // HOME names a folder that doesn't exist, so a result under the temporary directory can only
    // have come from USERPROFILE.
    auto r = get_default_workspace(state, "main");
    ::unsetenv("USERPROFILE");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->rfind(fs::canonical(dir.path()).string(), 0), 0u);
}

}  // namespace
}  // namespace pelmiran
