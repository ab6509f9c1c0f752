#pragma once
// A fresh workspace in a temporary folder, opened through the application's own opener (keys
// in a process-wide memory key store), approved for the window "main". Removed on destruction.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "commands/repository.h"
#include "secure_storage/key_vault.h"
#include "workspace/opener.h"

namespace pelmiran {

// Every benchmark keeps its workspace keys in one memory key store of the process, set once.
inline void use_memory_key_store() {
    static const bool set = [] {
        set_default_protected_key_store(std::make_shared<MemoryKeyStore>());
        return true;
    }();
    (void)set;
}

inline ProtectedKeyStore& bench_key_store() {
    use_memory_key_store();
    return *default_protected_key_store();
}

// Inserts `count` matters "matter-<i>", each with its revision row, inside the caller's open
// transaction; `updated_at(i)` gives each its last change.
inline void insert_bench_matters(Database& db, int count,
                                 const std::function<std::string(int)>& updated_at) {
    auto matter = db.prepare(
        "INSERT INTO matters (id, name, client_name, court, case_number, category, "
        "opposing_counsel, judge_notes, created_at, updated_at) VALUES (?1, ?2, 'R. Kulkarni', "
        "'Sessions Court, Pune', ?3, 'Criminal', 'APP', 'Bail granted; next date for "
        "arguments', '2024-01-01 09:00:00', ?4)");
    auto revision = db.prepare(
        "INSERT INTO domain_revisions (scope_type, scope_id, revision) VALUES ('matter', ?1, "
        "?2)");
    if (!matter.ok() || !revision.ok()) std::abort();
    for (int i = 0; i < count; ++i) {
        const std::string id = "matter-" + std::to_string(i);
        auto& m = matter.value();
        (void)m.bind_text(1, id), (void)m.bind_text(2, "State v. Accused " + std::to_string(i));
        (void)m.bind_text(3, "CRA " + std::to_string(i) + "/2024");
        (void)m.bind_text(4, updated_at(i));
        if (!m.run().ok()) std::abort();
        m.reset();
        auto& r = revision.value();
        (void)r.bind_text(1, id), (void)r.bind_int64(2, i % 50);
        if (!r.run().ok()) std::abort();
        r.reset();
    }
}

struct BenchWorkspace {
    std::filesystem::path root;
    std::string folder;
    NativeState state;
    WorkspaceConnectionHandle connection;

    BenchWorkspace() {
        use_memory_key_store();
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "pelmiran-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        folder = std::filesystem::canonical(root).string();
        state.authorizations->approved["main"] = folder;
        auto opened = open_workspace_connection(state.connections, *state.authorizations,
                                                bench_key_store(), "main", folder);
        if (!opened.ok()) std::abort();
        connection = opened.value();
    }
    ~BenchWorkspace() {
        connection.reset();
        state.connections.connections.clear();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    BenchWorkspace(const BenchWorkspace&) = delete;
    BenchWorkspace& operator=(const BenchWorkspace&) = delete;

    Database& db() { return connection->db; }
    std::string uuid() {
        auto id =
            db().query_text("SELECT value FROM app_settings WHERE key='__pelmiran_workspace_uuid'");
        if (!id.ok() || !id.value()) std::abort();
        return *id.value();
    }
};

}  // namespace pelmiran
