// Workspace identity file, UUID and key rules, protected-key read/write, header inspection,
// verification and the approval check.
#include "db/encrypted_file.h"
#include "workspace/approval.h"
#include "workspace/identity.h"
#include "workspace/keys.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "crypto/crypto.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pelmiran {
namespace {

constexpr std::string_view kUuid = "0f8e2c1a-3b4d-4e5f-8a6b-7c8d9e0f1a2b";
constexpr std::string_view kOtherUuid = "11111111-2222-4333-9444-555555555555";

using ::pelmiran::testing::read_file;
using ::pelmiran::testing::write_file;

TEST(WorkspaceUuid, RuleAndGeneration) {
    struct Case {
        std::string_view text;
        bool valid;
    } cases[] = {
        {kUuid, true},
        {"0f8e2c1a-3b4d-4e5f-9a6b-7c8d9e0f1a2b", true},
        {"0f8e2c1a-3b4d-4e5f-ba6b-7c8d9e0f1a2b", true},
        {"0F8E2C1A-3B4D-4E5F-8A6B-7C8D9E0F1A2B", false},  // upper case
        {"0f8e2c1a-3b4d-3e5f-8a6b-7c8d9e0f1a2b", false},  // version 3
        {"0f8e2c1a-3b4d-4e5f-ca6b-7c8d9e0f1a2b", false},  // variant
        {"0f8e2c1a3b4d-4e5f-8a6b-7c8d9e0f1a2b-", false},  // hyphen places
        {"0f8e2c1a-3b4d-4e5f-8a6b-7c8d9e0f1a2", false},   // 35 characters
        {"0f8e2c1a-3b4d-4e5f-8a6b-7c8d9e0f1a2bc", false},
        {"0f8e2c1a-3b4d-4e5f-8a6b-7c8d9e0f1a2g", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_workspace_uuid(c.text), c.valid) << c.text;

    auto a = new_workspace_uuid();
    auto b = new_workspace_uuid();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(is_valid_workspace_uuid(a.value())) << a.value();
    EXPECT_NE(a.value(), b.value());
}

TEST(WorkspaceKey, StoredKeyRuleAndGeneration) {
    const std::string lower(64, 'a'), upper(64, 'F'), digits(64, '7');
    EXPECT_TRUE(is_valid_stored_key(lower));
    EXPECT_TRUE(is_valid_stored_key(upper));
    EXPECT_TRUE(is_valid_stored_key(digits));
    EXPECT_FALSE(is_valid_stored_key(std::string(63, 'a')));
    EXPECT_FALSE(is_valid_stored_key(std::string(65, 'a')));
    EXPECT_FALSE(is_valid_stored_key(std::string(63, 'a') + "g"));
    EXPECT_FALSE(is_valid_stored_key(std::string(63, 'a') + " "));

    auto key = new_workspace_key();
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(key->size(), 64u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(WorkspaceManifest, WrittenFormIsExact) {
    testing::TempDir dir;
    ASSERT_TRUE(write_workspace_manifest(dir.path(), kUuid).ok());
    EXPECT_EQ(read_file(dir / ".veyrun-workspace.json"),
              "{\n  \"schemaVersion\": 1,\n  \"workspaceUuid\": "
              "\"0f8e2c1a-3b4d-4e5f-8a6b-7c8d9e0f1a2b\"\n}");
    auto m = require_workspace_manifest(dir.path());
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->workspace_uuid, kUuid);
    // No draft is left behind.
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir.path())) (void)e, ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(WorkspaceManifest, ReadingRefusesBadFiles) {
    const std::string good_uuid = "\"" + std::string(kUuid) + "\"";
    struct Case {
        const char* name;
        std::string content;
        std::string error_prefix;
    } cases[] = {
        {"third member", "{\"schemaVersion\":1,\"workspaceUuid\":" + good_uuid + ",\"x\":1}",
         "Workspace identity manifest is invalid: unknown field `x`"},
        {"duplicate",
         "{\"schemaVersion\":1,\"schemaVersion\":1,\"workspaceUuid\":" + good_uuid + "}",
         "Workspace identity manifest is invalid: duplicate field `schemaVersion`"},
        {"missing uuid", "{\"schemaVersion\":1}",
         "Workspace identity manifest is invalid: missing field `workspaceUuid`"},
        {"not json", "{\"schemaVersion\":1,", "Workspace identity manifest is invalid: "},
        {"array", "[1]", "Workspace identity manifest is invalid: invalid type"},
        {"version as text", "{\"schemaVersion\":\"1\",\"workspaceUuid\":" + good_uuid + "}",
         "Workspace identity manifest is invalid: invalid type: string, expected u32"},
        {"negative version", "{\"schemaVersion\":-1,\"workspaceUuid\":" + good_uuid + "}",
         "Workspace identity manifest is invalid: invalid value"},
        {"trailing text", "{\"schemaVersion\":1,\"workspaceUuid\":" + good_uuid + "} x",
         "Workspace identity manifest is invalid: "},
        {"version 2", "{\"schemaVersion\":2,\"workspaceUuid\":" + good_uuid + "}",
         "Workspace identity manifest has an unsupported version or UUID"},
        {"upper-case uuid",
         "{\"schemaVersion\":1,\"workspaceUuid\":\"0F8E2C1A-3B4D-4E5F-8A6B-7C8D9E0F1A2B\"}",
         "Workspace identity manifest has an unsupported version or UUID"},
        {"1025 bytes",
         "{\"schemaVersion\":1,\"workspaceUuid\":" + good_uuid + "}" + std::string(1025, ' '),
         "Workspace identity manifest is invalid"},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        std::string content = c.content;
        if (std::string_view(c.name) == "1025 bytes") content.resize(1025, ' ');
        write_file(dir / ".veyrun-workspace.json", content);
        auto m = read_workspace_manifest(dir.path());
        ASSERT_FALSE(m.ok()) << c.name;
        EXPECT_TRUE(m.error().starts_with(c.error_prefix)) << c.name << ": " << m.error();
    }

    testing::TempDir dir;
    // Exactly 1024 bytes (padded with white space) is fine.
    std::string padded = "{\"schemaVersion\":1,\"workspaceUuid\":" + good_uuid + "}";
    padded.resize(1024, ' ');
    write_file(dir / ".veyrun-workspace.json", padded);
    EXPECT_TRUE(read_workspace_manifest(dir.path()).ok());

    testing::TempDir folder_case;
    fs::create_directory(folder_case / ".veyrun-workspace.json");
    auto m = read_workspace_manifest(folder_case.path());
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), "Workspace identity manifest is invalid");

    testing::TempDir empty;
    auto none = read_workspace_manifest(empty.path());
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().has_value());
    auto required = require_workspace_manifest(empty.path());
    ASSERT_FALSE(required.ok());
    EXPECT_EQ(required.error(), "Workspace identity manifest is missing");
}

TEST(WorkspaceManifest, NeverReplacesAnIdentity) {
    testing::TempDir dir;
    EXPECT_EQ(write_workspace_manifest(dir.path(), "not-a-uuid").error(),
              "Workspace UUID is invalid");
    ASSERT_TRUE(write_workspace_manifest(dir.path(), kUuid).ok());
    const auto file = dir / ".veyrun-workspace.json";
    struct stat before;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    EXPECT_TRUE(write_workspace_manifest(dir.path(), kUuid).ok());
    auto conflict = write_workspace_manifest(dir.path(), kOtherUuid);
    ASSERT_FALSE(conflict.ok());
    EXPECT_EQ(conflict.error(),
              "Workspace identity manifest conflicts with the requested identity");

    struct stat after;
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);  // same file, untouched
    EXPECT_EQ(require_workspace_manifest(dir.path())->workspace_uuid, kUuid);
}

// Two writers with different identities racing on one folder: exactly one wins, and each
// answer agrees with what ends up on disk (a plain rename would let the later writer
// silently replace the earlier identity while both report success).
TEST(WorkspaceManifest, ConcurrentWritersNeverBothSucceed) {
    for (int round = 0; round < 100; ++round) {
        testing::TempDir dir;
        Status first, second;
        std::thread a([&] { first = write_workspace_manifest(dir.path(), kUuid); });
        std::thread b([&] { second = write_workspace_manifest(dir.path(), kOtherUuid); });
        a.join();
        b.join();
        auto m = require_workspace_manifest(dir.path());
        ASSERT_TRUE(m.ok()) << m.error();
        ASSERT_NE(first.ok(), second.ok()) << "round " << round;
        EXPECT_EQ(m->workspace_uuid, first.ok() ? kUuid : kOtherUuid);
        const Status& loser = first.ok() ? second : first;
        EXPECT_EQ(loser.error(),
                  "Workspace identity manifest conflicts with the requested identity");
    }
}

TEST(ProtectedKey, ReadAndStoreRules) {
    MemoryKeyStore store;
    auto none = read_protected_key(store, "workspace-db-x");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().has_value());

    const std::string key(64, 'B');
    ASSERT_TRUE(store_protected_key(store, "workspace-db-x", key).ok());
    EXPECT_EQ(read_protected_key(store, "workspace-db-x").value().value(), key);

    (void)store.write_secret("workspace-db-bad", "short");
    EXPECT_EQ(read_protected_key(store, "workspace-db-bad").error(),
              "The stored workspace encryption key is invalid");
}

// A store whose reads do not return what was written, and one that is not there at all.
class FaultyStore : public ProtectedKeyStore {
  public:
    bool unavailable = false;
    Result<std::optional<std::string>> read_secret(std::string_view) override {
        if (unavailable) return Error::key_store_unavailable("no Secret Service");
        return std::optional<std::string>(std::string(64, 'c'));
    }
    Status write_secret(std::string_view, std::string_view) override {
        if (unavailable) return Error::key_store_unavailable("no Secret Service");
        return Ok();
    }
};

TEST(ProtectedKey, FailuresOfTheStore) {
    FaultyStore lying;
    EXPECT_EQ(store_protected_key(lying, "a", std::string(64, 'd')).error(),
              "OS-protected key storage failed read-after-write verification");
    FaultyStore absent;
    absent.unavailable = true;
    EXPECT_EQ(read_protected_key(absent, "a").error(),
              "Unable to access OS-protected key storage: no Secret Service");
    EXPECT_EQ(store_protected_key(absent, "a", std::string(64, 'd')).error(),
              "Unable to access OS-protected key storage: no Secret Service");
}

TEST(ProtectedKey, EnsureCreatesOnceAndLegacyAccountFollowsCanonicalPath) {
    testing::TempDir dir;
    MemoryKeyStore store;
    EXPECT_EQ(ensure_workspace_key(store, dir.path()).error(),
              "Workspace identity manifest is missing");
    ASSERT_TRUE(write_workspace_manifest(dir.path(), kUuid).ok());
    auto first = ensure_workspace_key(store, dir.path());
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(ensure_workspace_key(store, dir.path()).value(), first.value());
    EXPECT_EQ(load_workspace_key(store, dir.path()).value().value(), first.value());
    EXPECT_EQ(store.read_secret("workspace-db-" + std::string(kUuid)).value().value(),
              first.value());

    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    auto via_link = canonicalize_workspace_directory(dir / "link");
    ASSERT_TRUE(via_link.ok());
    const std::string account = legacy_workspace_key_account(via_link.value());
    EXPECT_EQ(account,
              legacy_workspace_key_account(canonicalize_workspace_directory(dir / "real").value()));
    EXPECT_EQ(account, "workspace-db-" + sha256_hex(via_link->string()).substr(0, 32));
}

TEST(DatabaseHeader, PlaintextOnlyForTheFullHeader) {
    testing::TempDir dir;
    EXPECT_FALSE(inspect_database_header(dir / "missing.db").value());
    write_file(dir / "short.db", "SQLite format");
    EXPECT_FALSE(inspect_database_header(dir / "short.db").value());
    write_file(dir / "plain.db", std::string("SQLite format 3\0rest", 20));
    EXPECT_TRUE(inspect_database_header(dir / "plain.db").value());
    write_file(dir / "nonul.db", "SQLite format 3 rest");
    EXPECT_FALSE(inspect_database_header(dir / "nonul.db").value());
    fs::create_directory(dir / "folder.db");
    auto folder = inspect_database_header(dir / "folder.db");
    ASSERT_FALSE(folder.ok());
    EXPECT_TRUE(folder.error().starts_with("Unable to inspect workspace database header: "))
        << folder.error();
}

TEST(EncryptedDatabase, VerificationNeverCreatesAFile) {
    testing::TempDir dir;
    const std::string key(64, 'e');
    const auto missing = dir / "missing.db";
    auto v = verify_encrypted_database(missing, key);
    ASSERT_FALSE(v.ok());
    EXPECT_TRUE(v.error().starts_with("Unable to open encrypted database for verification: "))
        << v.error();
    EXPECT_FALSE(fs::exists(missing));

    const auto path = dir / "enc.db";
    {
        auto db = Database::open(path.string());
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(apply_workspace_key(db.value(), key).ok());
        ASSERT_TRUE(db->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);").ok());
    }
    EXPECT_TRUE(verify_encrypted_database(path, key).ok());
    EXPECT_TRUE(verify_encrypted_database(path, std::string(64, 'E')).ok());  // case of hex digits
    auto wrong = verify_encrypted_database(path, std::string(64, 'f'));
    ASSERT_FALSE(wrong.ok());
    EXPECT_TRUE(wrong.is(ErrorCode::NotADatabase));
    EXPECT_TRUE(wrong.error().starts_with("Encrypted database verification failed: "))
        << wrong.error();
}

TEST(WorkspaceApproval, OnlyTheWindowsApprovedFolder) {
    testing::TempDir dir;
    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    fs::create_directory_symlink(dir / "a", dir / "a-link");
    WorkspaceAuthorizationRegistry registry;
    const auto a = canonicalize_workspace_directory(dir / "a").value();
    registry.approved["main"] = a.string();
    registry.approved["second"] = canonicalize_workspace_directory(dir / "b").value().string();

    EXPECT_EQ(require_approved_workspace(registry, "main", dir / "a").value(), a);
    EXPECT_EQ(require_approved_workspace(registry, "main", dir / "a-link").value(), a);
    EXPECT_EQ(require_approved_workspace(registry, "main", dir / "b").error(),
              "Workspace access has not been approved for this application session");
    EXPECT_EQ(require_approved_workspace(registry, "other", dir / "a").error(),
              "Workspace access has not been approved for this application session");
    EXPECT_TRUE(require_approved_workspace(registry, "main", dir / "gone")
                    .error()
                    .starts_with("Unable to resolve workspace path: "));
    write_file(dir / "file", "x");
    EXPECT_EQ(require_approved_workspace(registry, "main", dir / "file").error(),
              "Approved workspace must be a directory");
    registry.poisoned = true;
    EXPECT_EQ(require_approved_workspace(registry, "main", dir / "a").error(),
              "Workspace authorization registry is unavailable");
}

}  // namespace
}  // namespace pelmiran
