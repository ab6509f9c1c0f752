#pragma once
// A fresh workspace in a temporary folder, opened through the application's own opener (keys
// in a process-wide memory key store), approved for the window "main". Removed on destruction.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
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
