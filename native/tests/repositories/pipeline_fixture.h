#pragma once
// A keyed, migrated workspace database behind a WorkspaceConnection, and a way to send it
// envelopes built as JSON, answered as the command would answer them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crypto/crypto.h"
#include "db/migration_runner.h"
#include "db/sqlite.h"
#include "db/workspace_connection.h"
#include "json/json.h"
#include "repositories/dispatch.h"
#include "support/temp_dir.h"

namespace pelmiran::repositories::testing {

inline constexpr const char* kWorkspaceUuid = "6f1c2b1e-8a4d-4c3b-9e2f-0a1b2c3d4e5f";

// Keys and settings as the workspace opener applies them.
inline Database open_keyed_workspace(const std::string& path, bool migrate = true) {
    auto db = Database::open(path);
    EXPECT_TRUE(db.ok());
    auto key = random_bytes(32);
    EXPECT_TRUE(key.ok());
    EXPECT_TRUE(db.value().key_raw(key.value()).ok());
    EXPECT_TRUE(
        db.value()
            .exec(
                "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                "PRAGMA temp_store = MEMORY; PRAGMA trusted_schema = OFF;")
            .ok());
    if (migrate) {
        auto migrated = run_workspace_migrations(db.value(), kWorkspaceUuid);
        EXPECT_TRUE(migrated.ok()) << migrated.error();
    }
    return std::move(db.value());
}

struct Workspace {
    pelmiran::testing::TempDir dir;
    WorkspaceConnection connection{open_keyed_workspace((dir / "veyrun_matter.db").string())};

    Database& db() { return connection.db; }

    // {"ok": result} or {"error": repository error}, as the command answers.
    Json send(const Json& envelope) {
        auto decoded = decode_command_envelope(envelope.dump());
        EXPECT_TRUE(decoded.ok()) << decoded.error();
        if (!decoded.ok()) return nullptr;
        auto answer = run_repository_command(connection, std::move(decoded.value()));
        if (answer.ok())
            return Json{{"ok", parse_json(command_result_text(answer.value())).value()}};
        return Json{{"error", repository_error_json(answer.error())}};
    }

    // The revision of the envelope's scope as stored now (0 when it has no row).
    std::int64_t scope_revision(const Json& envelope) {
        const auto& scope = envelope["scope"];
        return count("SELECT ifnull((SELECT revision FROM domain_revisions WHERE scope_type='" +
                     scope["scopeType"].get<std::string>() + "' AND scope_id='" +
                     scope["scopeId"].get<std::string>() + "'), 0)");
    }

    // Sends the envelope under a fresh command id at its scope's current revision.
    Json send_current(Json e) {
        e["commandId"] = "current-" + std::to_string(++sent_current);
        e["expectedRevision"] = scope_revision(e);
        return send(e);
    }
    int sent_current = 0;

    std::int64_t count(const std::string& sql) {
        auto n = db().query_int64(sql);
        EXPECT_TRUE(n.ok()) << n.error();
        return n.ok() ? n.value() : -1;
    }
};

inline Json envelope(const std::string& command_id, const std::string& scope_type,
                     const std::string& scope_id, const std::string& entity_type,
                     const std::string& entity_id, std::int64_t expected, Json payload) {
    return Json{{"commandId", command_id},
                {"commandVersion", 1},
                {"actor", {{"actorType", "local-user"}, {"actorId", "advocate"}}},
                {"scope", {{"scopeType", scope_type}, {"scopeId", scope_id}}},
                {"entity", {{"entityType", entity_type}, {"entityId", entity_id}}},
                {"expectedRevision", expected},
                {"payload", std::move(payload)}};
}

inline Json matter_create(const std::string& command_id, const std::string& matter_id,
                          std::int64_t expected) {
    return envelope(command_id, "workspace", kWorkspaceUuid, "matter", matter_id, expected,
                    {{"type", "matterCreate"}, {"id", matter_id}, {"name", "State v. Rao"}});
}

// A matter-scoped envelope whose entity is the payload's `id`.
inline Json matter_command(const std::string& command_id, const std::string& matter_id,
                           std::int64_t expected, const std::string& entity_type, Json payload) {
    std::string entity = payload.contains("id") ? payload["id"].get<std::string>() : matter_id;
    payload["matter_id"] = matter_id;
    return envelope(command_id, "matter", matter_id, entity_type, entity, expected,
                    std::move(payload));
}

inline Json chronology_add(const std::string& command_id, const std::string& matter_id,
                           const std::string& id, std::int64_t expected) {
    return matter_command(command_id, matter_id, expected, "chronology",
                          {{"type", "chronologyAdd"},
                           {"id", id},
                           {"date", "2024-03-01"},
                           {"event", "FIR registered under BNS s. 303"},
                           {"source_reference", "FIR p. 2"}});
}

// The payload with one member set (added or replaced).
inline Json with(Json j, const std::string& key, Json value) {
    j[key] = std::move(value);
    return j;
}

inline Json error_of(const Json& answer) {
    return answer.contains("error") ? answer["error"] : Json();
}
inline std::string message_of(const Json& answer) {
    const Json e = error_of(answer);
    if (e.contains("message")) return e["message"].get<std::string>();
    if (e.contains("entity")) return "NOT_FOUND " + e["entity"].get<std::string>();
    return answer.dump();
}

// Sends envelopes with a fresh command id and the scope's current revision, so a table of
// cases reads as payloads and answers: "ok", the message, "NOT_FOUND <entity>" or
// "PERSISTENCE_ERROR". The last answer is kept for its data.
class CommandSession : public ::testing::Test {
  protected:
    std::string send(Json e) {
        e["commandId"] = "cmd-" + std::to_string(++sent_);
        e["expectedRevision"] = w.scope_revision(e);
        last_ = w.send(e);
        if (last_.contains("ok")) return "ok";
        if (last_["error"]["code"] == "PERSISTENCE_ERROR") return "PERSISTENCE_ERROR";
        return message_of(last_);
    }
    // The first column of the first row as text; "NULL" for a null or no row.
    std::string text(const std::string& sql) {
        auto v = w.db().query_text(sql);
        return v.ok() && v.value() ? *v.value() : "NULL";
    }
    Json data() const { return last_.contains("ok") ? last_["ok"]["data"] : Json(); }

    Workspace w;
    Json last_;
    int sent_ = 0;
};

}  // namespace pelmiran::repositories::testing
