// The write path end to end on a keyed, migrated workspace: revisions, audit rows, replay,
// revision conflicts, scopes without a counter, and that a failing command leaves nothing.
#include <gtest/gtest.h>

#include "repositories/checks.h"
#include "repositories/pipeline_fixture.h"

namespace pelmiran::repositories {
namespace {

using namespace testing;

std::int64_t revision_of(Workspace& w, const std::string& type, const std::string& id) {
    return w.count("SELECT revision FROM domain_revisions WHERE scope_type='" + type +
                   "' AND scope_id='" + id + "'");
}

// The database's whole state that a command may change.
std::string snapshot(Workspace& w) {
    std::string out;
    for (const char* sql :
         {"SELECT group_concat(scope_id || '=' || revision, ',') FROM domain_revisions",
          "SELECT count(*) || ':' || ifnull(max(id), 0) FROM audit_events",
          "SELECT count(*) FROM matters", "SELECT count(*) FROM chronology"}) {
        auto v = w.db().query_text(sql);
        out += (v.ok() && v.value()) ? *v.value() : "-";
        out += '|';
    }
    return out;
}

TEST(Dispatch, EachAcceptedCommandRaisesItsScopeOnceAndWritesOneAuditRowWithItsHash) {
    Workspace w;
    const std::int64_t workspace_before = revision_of(w, "workspace", kWorkspaceUuid);

    Json created = w.send(matter_create("c-create", "m1", workspace_before));
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    EXPECT_EQ(created["ok"]["revision"], workspace_before + 1);
    EXPECT_EQ(created["ok"]["event"]["eventType"], "matter.created");
    EXPECT_EQ(created["ok"]["data"], (Json{{"documents", Json::array()}, {"id", "m1"}}));
    EXPECT_EQ(revision_of(w, "workspace", kWorkspaceUuid), workspace_before + 1);
    EXPECT_EQ(revision_of(w, "matter", "m1"), 0);

    Json added = w.send(chronology_add("c-add", "m1", "ch1", 0));
    ASSERT_TRUE(added.contains("ok")) << added.dump();
    EXPECT_EQ(added["ok"]["revision"], 1);
    EXPECT_EQ(revision_of(w, "matter", "m1"), 1);

    auto rows = w.db().prepare(
        "SELECT command_id, command_hash, matter_id, revision, event_id, payload_json, actor_id, "
        "entity_id "
        "FROM audit_events ORDER BY id");
    ASSERT_TRUE(rows.ok());
    struct Expect {
        const char* command;
        Json envelope;
        std::optional<std::string> matter;
        std::int64_t revision;
        const Json& answer;
    };
    const Expect expected[] = {
        {"c-create", matter_create("c-create", "m1", workspace_before), std::nullopt,
         workspace_before + 1, created},
        {"c-add", chronology_add("c-add", "m1", "ch1", 0), "m1", 1, added},
    };
    for (const auto& e : expected) {
        ASSERT_TRUE(rows.value().step().value());
        auto& r = rows.value();
        EXPECT_EQ(r.column_text(0), e.command);
        EXPECT_EQ(r.column_text(1),
                  command_hash(decode_command_envelope(e.envelope.dump()).value()));
        EXPECT_EQ(r.column_text_opt(2), e.matter);
        EXPECT_EQ(r.column_int64(3), e.revision);
        EXPECT_EQ(r.column_text(4), e.answer["ok"]["event"]["eventId"]);
        EXPECT_EQ(parse_json(r.column_text(5)).value(), (Json{{"data", e.answer["ok"]["data"]}}));
        EXPECT_EQ(r.column_text(6), "advocate");
    }
    EXPECT_FALSE(rows.value().step().value());
    EXPECT_EQ(added["ok"]["event"]["eventId"].get<std::string>().rfind("event:", 0), 0u);
    EXPECT_EQ(added["ok"]["event"]["eventId"].get<std::string>().size(), 38u);
}

TEST(Dispatch, ResendingAnEnvelopeAnswersTheStoredResultEvenAfterTheScopeMovedOn) {
    Workspace w;
    ASSERT_TRUE(w.send(matter_create("c-create", "m1", 0)).contains("ok"));
    const Json first = w.send(chronology_add("c-add", "m1", "ch1", 0));
    ASSERT_TRUE(first.contains("ok"));
    ASSERT_TRUE(w.send(chronology_add("c-add-2", "m1", "ch2", 1)).contains("ok"));
    const std::string before = snapshot(w);

    const Json again = w.send(chronology_add("c-add", "m1", "ch1", 0));
    EXPECT_EQ(again.dump(), first.dump());
    EXPECT_EQ(snapshot(w), before);
}

TEST(Dispatch, ACommandIdReusedWithOtherContentIsRefused) {
    Workspace w;
    ASSERT_TRUE(w.send(matter_create("c-create", "m1", 0)).contains("ok"));
    ASSERT_TRUE(w.send(chronology_add("c-add", "m1", "ch1", 0)).contains("ok"));
    const std::string before = snapshot(w);

    Json changed_payload = chronology_add("c-add", "m1", "ch1", 0);
    changed_payload["payload"]["event"] = "FIR registered under BNS s. 304";
    Json changed_revision = chronology_add("c-add", "m1", "ch1", 1);
    for (const Json& e : {changed_payload, changed_revision}) {
        EXPECT_EQ(message_of(w.send(e)), "commandId is already bound to different command content");
    }
    EXPECT_EQ(snapshot(w), before);
}

TEST(Dispatch, StaleRevisionsAndScopesWithoutACounterChangeNothing) {
    Workspace w;
    ASSERT_TRUE(w.send(matter_create("c-create", "m1", 0)).contains("ok"));
    ASSERT_TRUE(w.send(chronology_add("c-add", "m1", "ch1", 0)).contains("ok"));
    const std::string before = snapshot(w);

    EXPECT_EQ(error_of(w.send(chronology_add("c-stale", "m1", "ch2", 0))),
              (Json{{"code", "REVISION_CONFLICT"}, {"current_revision", 1}}));
    EXPECT_EQ(error_of(w.send(chronology_add("c-unknown", "m404", "ch3", 0))),
              (Json{{"code", "NOT_FOUND"}, {"entity", "scope"}}));
    Json other_workspace = matter_create("c-elsewhere", "m2", 2);
    other_workspace["scope"]["scopeId"] = "0b0b0b0b-0000-4000-8000-000000000000";
    EXPECT_EQ(message_of(w.send(other_workspace)), "NOT_FOUND scope");
    EXPECT_EQ(snapshot(w), before);
}

TEST(Dispatch, AFailingHandlerLeavesNoRowRevisionOrAuditChange) {
    Workspace w;
    ASSERT_TRUE(w.send(matter_create("c-create", "m1", 0)).contains("ok"));
    ASSERT_TRUE(w.send(chronology_add("c-add", "m1", "ch1", 0)).contains("ok"));
    const std::string before = snapshot(w);

    // The insert succeeds, then the guarded revision raise finds the counter moved by the
    // handler's own write: the row must disappear with the rest.
    ASSERT_TRUE(w.db()
                    .exec("CREATE TRIGGER bump_behind AFTER INSERT ON chronology BEGIN "
                          "UPDATE domain_revisions SET revision = revision + 5 WHERE scope_id = "
                          "NEW.matter_id; END")
                    .ok());
    EXPECT_EQ(error_of(w.send(chronology_add("c-moved", "m1", "ch2", 1))),
              (Json{{"code", "REVISION_CONFLICT"}, {"current_revision", 1}}));
    ASSERT_TRUE(w.db().exec("DROP TRIGGER bump_behind").ok());

    Json missing_document = chronology_add("c-doc", "m1", "ch3", 1);
    missing_document["payload"]["document_id"] = "no-such-document";
    EXPECT_EQ(error_of(w.send(missing_document)),
              (Json{{"code", "PERSISTENCE_ERROR"},
                    {"message", "The local repository operation failed"}}));
    EXPECT_EQ(message_of(w.send(chronology_add("c-dup", "m1", "ch1", 1))),
              "The local repository operation failed");
    EXPECT_EQ(snapshot(w), before);
    EXPECT_FALSE(w.db().in_transaction());
}

TEST(Dispatch, MatterDeleteWritesTheWorkspaceRowBeforeItsMainRow) {
    Workspace w;
    ASSERT_TRUE(w.send(matter_create("c-create", "m1", 0)).contains("ok"));
    ASSERT_TRUE(w.send(chronology_add("c-add", "m1", "ch1", 0)).contains("ok"));
    Json del = envelope("c-del", "matter", "m1", "matter", "m1", 1,
                        {{"type", "matterDelete"}, {"id", "m1"}});
    Json deleted = w.send(del);
    ASSERT_TRUE(deleted.contains("ok")) << deleted.dump();
    EXPECT_EQ(deleted["ok"]["revision"], 2);
    EXPECT_EQ(deleted["ok"]["data"], (Json{{"id", "m1"}, {"workspaceRevision", 2}}));
    EXPECT_EQ(revision_of(w, "workspace", kWorkspaceUuid), 2);
    EXPECT_EQ(w.count("SELECT count(*) FROM chronology"), 0);

    auto rows = w.db().prepare(
        "SELECT event_type, matter_id, revision, command_id, command_hash, payload_json, "
        "entity_type, entity_id "
        "FROM audit_events WHERE id > (SELECT id FROM audit_events WHERE command_id='c-add') ORDER "
        "BY id");
    ASSERT_TRUE(rows.ok());
    auto& r = rows.value();
    ASSERT_TRUE(r.step().value());
    EXPECT_EQ(r.column_text(0), "workspace.matterRemoved");
    EXPECT_TRUE(r.column_is_null(1));
    EXPECT_EQ(r.column_int64(2), 2);
    EXPECT_TRUE(r.column_is_null(3));
    EXPECT_TRUE(r.column_is_null(4));
    EXPECT_EQ(r.column_text(5), R"({"causedByCommandId":"c-del","matterId":"m1"})");
    EXPECT_EQ(r.column_text(6) + "/" + r.column_text(7), "matter/m1");
    ASSERT_TRUE(r.step().value());
    EXPECT_EQ(r.column_text(0), "matter.deleted");
    EXPECT_EQ(r.column_text_opt(1), "m1");
    EXPECT_EQ(r.column_int64(2), 2);
    EXPECT_EQ(r.column_text_opt(3), "c-del");
    EXPECT_FALSE(r.step().value());

    // The matter's counter survives, so neither a second delete nor a re-creation applies.
    EXPECT_EQ(message_of(w.send(envelope("c-del-2", "matter", "m1", "matter", "m1", 2,
                                         {{"type", "matterDelete"}, {"id", "m1"}}))),
              "NOT_FOUND matter");
    EXPECT_EQ(message_of(w.send(matter_create("c-again", "m1", 2))),
              "The local repository operation failed");
    EXPECT_EQ(revision_of(w, "workspace", kWorkspaceUuid), 2);
}

TEST(Dispatch, ABrokenConnectionAnswersThePersistenceErrorWithoutTouchingTheDatabase) {
    Workspace w;
    w.connection.broken = true;
    EXPECT_EQ(message_of(w.send(matter_create("c-create", "m1", 0))),
              "The local repository operation failed");
    w.connection.broken = false;
    EXPECT_EQ(w.count("SELECT count(*) FROM audit_events WHERE command_id IS NOT NULL"), 0);
}

// Refuses every ROLLBACK at prepare time, so the engine keeps the transaction open.
int deny_rollback(void*, int action, const char* operation, const char*, const char*, const char*) {
    if (action == SQLITE_TRANSACTION && operation != nullptr &&
        std::string(operation) == "ROLLBACK")
        return SQLITE_DENY;
    return SQLITE_OK;
}

TEST(Dispatch, AFailedRollbackThatLeavesTheTransactionOpenMarksTheConnectionBroken) {
    Workspace w;
    ASSERT_TRUE(w.send(matter_create("c-create", "m1", 0)).contains("ok"));
    ASSERT_TRUE(w.send(chronology_add("c-add", "m1", "ch1", 0)).contains("ok"));
    sqlite3_set_authorizer(w.db().raw(), deny_rollback, nullptr);

    // The handler's insert fails half-way, after the row is in; the dispatcher's ROLLBACK is
    // then refused and the transaction stays open.
    ASSERT_TRUE(w.db()
                    .exec("CREATE TEMP TRIGGER half_applied AFTER INSERT ON chronology WHEN NEW.id "
                          "= 'ch2' BEGIN "
                          "SELECT RAISE(FAIL, 'refused'); END")
                    .ok());
    EXPECT_EQ(message_of(w.send(chronology_add("c-half", "m1", "ch2", 1))),
              "The local repository operation failed");
    EXPECT_TRUE(w.connection.broken);
    EXPECT_TRUE(w.db().in_transaction());

    // Nothing more runs on the connection, so the open transaction can never be committed.
    sqlite3_set_authorizer(w.db().raw(), nullptr, nullptr);
    EXPECT_EQ(message_of(w.send(chronology_add("c-next", "m1", "ch3", 1))),
              "The local repository operation failed");
    EXPECT_TRUE(w.db().in_transaction());
    ASSERT_TRUE(w.db().exec("ROLLBACK").ok());
    EXPECT_EQ(w.count("SELECT count(*) FROM chronology"), 1);
}

}  // namespace
}  // namespace pelmiran::repositories
