#pragma once
// One headless runner on a new encrypted workspace whose key lives in the session's Secret
// Service, with repository commands sent through it and rows read back over a connection of
// the test process itself, keyed from the same keychain: what the runner wrote is read
// independently of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "db/sqlite.h"
#include "json/json.h"
#include "support/direct_workspace.h"
#include "support/repository_envelopes.h"
#include "support/runner_session.h"
#include "support/temp_dir.h"

namespace pelmiran::testing {

class RunnerWorkspace : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus (run through scripts/test)";
        std::filesystem::create_directories(dir / "ws");
        ws = std::filesystem::canonical(dir / "ws").string();
        runner = std::make_unique<RunnerSession>(dir.path(), /*memory_keystore=*/false);
        ASSERT_EQ(runner->call({{"command", "allow_workspace_path"}, {"args", {{"path", ws}}}}),
                  Json({{"ok", ws}}));
        ASSERT_EQ(
            runner->call({{"command", "initialize_database"}, {"args", {{"workspacePath", ws}}}}),
            Json({{"ok", "Database initialized successfully"}}));
        std::ifstream manifest(std::filesystem::path(ws) / ".veyrun-workspace.json");
        uuid = parse_json(std::string(std::istreambuf_iterator<char>(manifest), {}))
                   .value()["workspaceUuid"]
                   .get<std::string>();
    }

    // The workspace database opened by the test process, keyed from the Secret Service.
    Database direct() { return open_direct_workspace(ws); }
    // The first column of the first row as text, read directly; "NULL" for a null or no row.
    std::string text(const std::string& sql) {
        Database db = direct();
        auto v = db.query_text(sql);
        EXPECT_TRUE(v.ok()) << v.error();
        return v.ok() && v.value() ? *v.value() : "NULL";
    }
    std::int64_t revision(const std::string& scope_type, const std::string& scope_id) {
        return std::stoll(
            text("SELECT ifnull((SELECT revision FROM domain_revisions WHERE "
                 "scope_type='" +
                 scope_type + "' AND scope_id='" + scope_id + "'), 0)"));
    }

    // Sends the payload under a fresh command id at the scope's current revision (the matter
    // scope is the payload's `matter_id`, or its `id` when it has none; matterCreate and the
    // legacy import are workspace-scoped). Answers "ok", the message, "NOT_FOUND <entity>" or
    // "PERSISTENCE_ERROR"; the whole answer is kept in `last`.
    std::string send(const Json& payload, const std::string& entity_id) {
        const bool workspace =
            payload["type"] == "matterCreate" || payload["type"] == "legacyMatterImport";
        const std::string scope_type = workspace ? "workspace" : "matter";
        const std::string scope_id =
            workspace ? uuid
                      : (payload.contains("matter_id") ? payload["matter_id"] : payload["id"])
                            .get<std::string>();
        last = runner->call(
            repository_call(ws, envelope("cmd-" + std::to_string(++sent), scope_type, scope_id,
                                         entity_id, revision(scope_type, scope_id), payload)));
        if (last.contains("ok")) return "ok";
        const Json& e = last["error"];
        if (!e.is_object()) return last.dump();
        if (e["code"] == "PERSISTENCE_ERROR") return "PERSISTENCE_ERROR";
        if (e["code"] == "NOT_FOUND") return "NOT_FOUND " + e["entity"].get<std::string>();
        return e.value("message", last.dump());
    }
    Json data() const { return last.contains("ok") ? last["ok"]["data"] : Json(); }

    TempDir dir;
    std::string ws;
    std::string uuid;
    std::unique_ptr<RunnerSession> runner;
    Json last;
    int sent = 0;
};

}  // namespace pelmiran::testing
