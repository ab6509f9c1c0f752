#pragma once
// A workspace folder for tests of the store: approved for the window "main", with an identity
// and a key in an in-memory key store, opened through the real opener.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "fs_util/crash_points.h"
#include "native_state.h"
#include "secure_storage/key_vault.h"
#include "support/killed_at.h"
#include "support/temp_dir.h"
#include "workspace/approval.h"
#include "workspace/identity.h"
#include "workspace/keys.h"
#include "workspace/opener.h"

namespace pelmiran::testing {

inline constexpr char kFixtureKey[] =
    "5ea1ed0c0ffee5ea1ed0c0ffee5ea1ed0c0ffee5ea1ed0c0ffee5ea1ed0c0ffe";

class Workspace {
  public:
    explicit Workspace(const std::string& name = "workspace") {
        std::filesystem::create_directories(dir_ / name);
        folder_ = canonicalize_workspace_directory(dir_ / name).value();
        registry_.approved["main"] = folder_.string();
        registry_.approved["second"] = folder_.string();
        uuid_ = new_workspace_uuid().value();
        (void)write_workspace_manifest(folder_, uuid_);
        (void)keys_.write_secret(workspace_key_account(uuid_), kFixtureKey);
    }

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path database() const { return folder_ / "veyrun_matter.db"; }
    std::filesystem::path scratch() const { return dir_.path(); }
    MemoryKeyStore& keys() { return keys_; }
    WorkspaceAuthorizationRegistry& registry() { return registry_; }
    const std::string& uuid() const { return uuid_; }

    // An opening as a fresh process would do it: nothing cached.
    Result<WorkspaceConnectionHandle> open_fresh(const std::string& window = "main") {
        ConnectionCache cache;
        return open_workspace_connection(cache, registry_, keys_, window, folder_.string());
    }
    Result<WorkspaceConnectionHandle> open_in(ConnectionCache& cache,
                                              const std::string& window = "main") {
        return open_workspace_connection(cache, registry_, keys_, window, folder_.string());
    }

  private:
    TempDir dir_;
    std::filesystem::path folder_;
    WorkspaceAuthorizationRegistry registry_;
    MemoryKeyStore keys_;
    std::string uuid_;
};

// Commits rows in a child that then dies with the connection `work` answers still open,
// leaving them in the write-ahead log only, as a crash of the application would.
inline void commit_in_log_and_die(const std::function<Database()>& work) {
    pid_t pid = ::fork();
    if (pid == 0) {
        Database open = work();
        ::raise(SIGKILL);
    }
    ::waitpid(pid, nullptr, 0);
}

// "ok" from integrity_check and nothing from cipher_integrity_check (encrypted files only).
inline std::string integrity_of(Database& db, bool encrypted = true) {
    auto check = db.query_text("PRAGMA integrity_check");
    if (!check.ok()) return check.error();
    std::string out = check.value().value_or("");
    if (encrypted) {
        auto st = db.prepare("PRAGMA cipher_integrity_check");
        if (!st.ok()) return st.error();
        for (auto row = st->step(); row.ok() && row.value(); row = st->step())
            out += " | " + st->column_text(0);
    }
    return out;
}

}  // namespace pelmiran::testing
