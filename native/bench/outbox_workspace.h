#pragma once
// A workspace for the run-outbox benchmarks: a fresh folder approved for the window "main",
// opened through the real opener with an in-memory key store, with matter "m1" and one run
// "run-1" created through the command function.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "run_outbox/commands.h"
#include "secure_storage/key_vault.h"
#include "workspace/opener.h"

namespace pelmiran {

inline const std::string kBenchDigest = "sha256:" + std::string(64, 'a');

struct OutboxWorkspace {
    std::filesystem::path root;
    std::string folder;
    NativeState state;
    std::shared_ptr<ProtectedKeyStore> keys = std::make_shared<MemoryKeyStore>();
    WorkspaceConnectionHandle connection;

    OutboxWorkspace() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "pelmiran-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        folder = std::filesystem::canonical(root).string();
        state.authorizations->approved["main"] = folder;
        auto opened = open_workspace_connection(state.connections, *state.authorizations, *keys,
                                                "main", folder);
        if (!opened.ok()) std::abort();
        connection = opened.value();
        if (!connection->db.exec("INSERT INTO matters (id, name) VALUES ('m1', 'State v. Rao')")
                 .ok())
            std::abort();
        const Json create = {{"desktopRequestId", "run-1"}, {"matterId", "m1"},
                             {"taskHash", kBenchDigest},    {"contextHash", kBenchDigest},
                             {"payloadHash", kBenchDigest}, {"inputRevisions", Json::array()},
                             {"task", Json::object()},      {"context", Json::object()},
                             {"payload", Json::object()},   {"correlationId", "c"},
                             {"causationId", "k"},          {"idempotencyKey", "create"}};
        if (!run_outbox::create_run_outbox(state, *keys, "main", folder,
                                           run_outbox::read_create_run_outbox(create).value())
                 .ok())
            std::abort();
    }
    ~OutboxWorkspace() {
        connection.reset();
        state.connections.connections.clear();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

}  // namespace pelmiran
