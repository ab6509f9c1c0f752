// The commands that act on a whole run (verification, purge, recovery) on a real encrypted
// workspace: one state of the database per call while another window writes, the purge's
// state rule over every state, the frame's failures, and stored texts that only look like
// JSON up to a NUL byte.
#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "run_outbox/outbox_fixture.h"
#include "run_outbox/validation.h"

namespace pelmiran::run_outbox::testing {
namespace {

// Runs `write` on another window's connection at the moment the main connection starts the
// statement beginning with `prefix`, i.e. between two reads of one call.
class WriteBetweenReads {
  public:
    WriteBetweenReads(sqlite3* db, std::string_view prefix, std::function<void()> write)
        : db_(db), prefix_(prefix), write_(std::move(write)) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &WriteBetweenReads::on_statement, this);
    }
    ~WriteBetweenReads() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    bool fired() const { return fired_; }

  private:
    static int on_statement(unsigned, void* self, void*, void* sql) {
        auto* hook = static_cast<WriteBetweenReads*>(self);
        if (!hook->fired_ &&
            std::string_view(static_cast<const char*>(sql)).starts_with(hook->prefix_)) {
            hook->fired_ = true;
            hook->write_();
        }
        return 0;
    }
    sqlite3* db_;
    std::string_view prefix_;
    std::function<void()> write_;
    bool fired_ = false;
};

TEST_F(OutboxStore, ReadsOfOneCallSeeOneState) {
    Json drafting = create_input("d", "d:create");
    drafting["task"] = {{"taskType", "controlled_drafting.draft"}};
    ASSERT_EQ(create(create_input("r", "r:create")), written("r", "local_created", 0));
    ASSERT_EQ(create(drafting), written("d", "local_created", 0));
    ws.approve("second");
    ASSERT_EQ(verify("r", "m1", "second"), Json({{"ok", true}}));  // its connection is open
    sqlite3* main_db = nullptr;
    {
        auto locked = lock_workspace_connection(*ws.state, ws.keys, "main", ws.path);
        ASSERT_TRUE(locked.ok());
        main_db = locked->db().raw();
    }

    // The other window appends an event after the revision was read: still one whole log.
    {
        WriteBetweenReads hook(main_db, "SELECT sequence,outbox_revision", [&] {
            const auto in = read_update_run_outbox(update_input("r", 0, "r:u1")).value();
            EXPECT_TRUE(update_run_outbox(*ws.state, ws.keys, "second", ws.path, in).ok());
        });
        EXPECT_EQ(verify("r"), Json({{"ok", true}}));
        EXPECT_TRUE(hook.fired());
    }
    EXPECT_EQ(list("r")["ok"].size(), 2u);
    EXPECT_EQ(verify("r"), Json({{"ok", true}}));

    // The other window ends and purges the run after its record was read: the texts answered
    // are those of the record's state, not the purged ones.
    {
        WriteBetweenReads hook(main_db, "SELECT task_json,context_json", [&] {
            const auto in =
                read_transition_run_outbox(transition_input("d", 0, "cancelled", "d:t1")).value();
            EXPECT_TRUE(transition_run_outbox(*ws.state, ws.keys, "second", ws.path, in).ok());
            EXPECT_EQ(purge("d", "m1", "second"), Json({{"ok", nullptr}}));
        });
        const Json answer = recover_drafting("m1");
        EXPECT_TRUE(hook.fired());
        EXPECT_EQ(answer["ok"]["record"]["state"], "local_created") << answer;
        EXPECT_EQ(answer["ok"]["task"], drafting["task"]) << answer;
    }
    EXPECT_EQ(recover_drafting("m1"), Json({{"ok", nullptr}}));
}

// The answer is that of reading every row before checking any: a row that cannot be read
// outranks a broken event before it, a log that is not whole outranks a payload that is not
// JSON, and otherwise the first failing event decides.
TEST_F(OutboxStore, VerificationJudgesTheWholeReading) {
    const std::string bad_hash = "event_hash='sha256:'||printf('%064d',0)";
    const std::string not_json = "payload_json='{'";
    struct Case {
        std::string name;
        std::vector<std::pair<int, std::string>> changes;  // event sequence, SET clause
        Json expected;
    };
    const std::vector<Case> cases = {
        {"changed event, then an unreadable hash",
         {{2, bad_hash}, {4, "event_hash=X'00'"}},
         error("PERSISTENCE_ERROR")},
        {"changed event, then an unreadable sequence type",
         {{2, bad_hash}, {5, "outbox_revision='four'"}},
         error("PERSISTENCE_ERROR")},
        {"changed event, then a payload that is not JSON",
         {{2, bad_hash}, {4, not_json}},
         Json({{"ok", false}})},
        {"payload that is not JSON, then a changed event",
         {{2, not_json}, {4, bad_hash}},
         error("PERSISTENCE_ERROR")},
        {"payload that is not JSON in a log cut short",
         {{2, not_json}, {5, "DELETE"}},
         Json({{"ok", false}})},
        {"payload that is not JSON in a log with a gap",
         {{2, not_json}, {3, "sequence=9"}},
         Json({{"ok", false}})},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const std::string id = "r" + std::to_string(c);
        ASSERT_EQ(make_run(id, {{"admission_pending", {}},
                                {"admitted", admission("cloud-" + id)},
                                {"staging", {}},
                                {"submitted", {}}}),
                  4);
        ASSERT_EQ(verify(id), Json({{"ok", true}}));
        for (const auto& [sequence, change] : cases[c].changes) {
            const std::string where =
                " WHERE desktop_request_id='" + id + "' AND sequence=" + std::to_string(sequence);
            ws.exec(change == "DELETE" ? "DELETE FROM run_outbox_events" + where
                                       : "UPDATE run_outbox_events SET " + change + where);
        }
        EXPECT_EQ(verify(id), cases[c].expected) << cases[c].name;
    }
}

// Each column the check reads holds exactly its own storage class: any other is Persistence,
// a missing link or a hash that is not the event's is false.
TEST_F(OutboxStore, VerificationReadsEveryColumnStrictly) {
    const std::vector<std::pair<std::string, Json>> cases = {
        {"sequence=2.5", error("PERSISTENCE_ERROR")},
        {"outbox_revision=X'01'", error("PERSISTENCE_ERROR")},
        {"event_type=X'00'", error("PERSISTENCE_ERROR")},
        {"correlation_id=X'00'", error("PERSISTENCE_ERROR")},
        {"causation_id=X'00'", error("PERSISTENCE_ERROR")},
        {"idempotency_key=X'00'", error("PERSISTENCE_ERROR")},
        {"payload_json=CAST(payload_json AS BLOB)", error("PERSISTENCE_ERROR")},
        {"previous_hash=CAST(previous_hash AS BLOB)", error("PERSISTENCE_ERROR")},
        {"event_hash=CAST(event_hash AS BLOB)", error("PERSISTENCE_ERROR")},
        {"previous_hash=NULL", Json({{"ok", false}})},
        {"event_hash=7", Json({{"ok", false}})},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const std::string id = "s" + std::to_string(c);
        ASSERT_EQ(make_run(id, {{"admission_pending", {}}, {"admitted", admission("cloud-" + id)}}),
                  2);
        ASSERT_EQ(verify(id), Json({{"ok", true}}));
        ws.exec("UPDATE run_outbox_events SET " + cases[c].first + " WHERE desktop_request_id='" +
                id + "' AND sequence=2");
        EXPECT_EQ(verify(id), cases[c].second) << cases[c].first;
    }
}

TEST_F(OutboxStore, PurgeOnlyOfTerminalRuns) {
    for (std::string_view state : kOutboxStates) {
        const std::string id = "r-" + std::string(state);
        ASSERT_EQ(create(create_input(id, id)), written(id, "local_created", 0));
        ws.exec("UPDATE run_outbox SET state='" + std::string(state) +
                "',staging_reference='staging:1',updated_at='2000-01-01 00:00:00' WHERE "
                "desktop_request_id='" +
                id + "'");
        const std::string before = dump();
        if (!is_terminal_outbox_state(state)) {
            EXPECT_EQ(purge(id), validation("private purge requires terminal run")) << state;
            EXPECT_EQ(dump(), before) << state;
            continue;
        }
        EXPECT_EQ(purge(id), Json({{"ok", nullptr}})) << state;
        EXPECT_EQ(ws.count("SELECT COUNT(*) FROM run_outbox WHERE desktop_request_id='" + id +
                           "' AND task_json='{}' AND context_json='{}' AND payload_json='{}' AND "
                           "staging_reference IS NULL AND updated_at>'2000-01-01 00:00:00'"),
                  1)
            << state;
    }
    EXPECT_EQ(purge("r-failed", "m2"), error("NOT_FOUND"));
    EXPECT_EQ(purge("nothing"), error("NOT_FOUND"));
}

TEST_F(OutboxStore, WholeRunFrameFailures) {
    ASSERT_EQ(create(create_input("r", "k")), written("r", "local_created", 0));
    const std::vector<std::function<Json(const std::string&)>> calls = {
        [&](const std::string& w) { return verify("r", "m1", w); },
        [&](const std::string& w) { return purge("r", "m1", w); },
        [&](const std::string& w) { return recover_task("m1", "summary", w); },
        [&](const std::string& w) { return recover_drafting("m1", w); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Json wrong_window = calls[i]("second");
        EXPECT_EQ(wrong_window["error"]["code"], "NATIVE_COMMAND_FAILED") << i;
        EXPECT_TRUE(wrong_window["error"]["details"]["message"].is_string()) << i;
        {
            auto locked = lock_workspace_connection(*ws.state, ws.keys, "main", ws.path);
            ASSERT_TRUE(locked.ok());
            locked->handle->broken = true;
        }
        EXPECT_EQ(calls[i]("main"),
                  error("NATIVE_COMMAND_FAILED", {{"message", "outbox lock failed"}}))
            << i;
        EXPECT_FALSE(calls[i]("main").contains("error") &&
                     calls[i]("main")["error"]["code"] == "NATIVE_COMMAND_FAILED")
            << i;
    }
}

// The parser would stop at the NUL and take the text before it for the whole value.
TEST_F(OutboxStore, StoredTextsHoldingNulAreNotJson) {
    Json in = create_input("r", "k");
    in["task"] = {{"taskType", "summary"}};
    ASSERT_EQ(create(in), written("r", "local_created", 0));
    ASSERT_EQ(verify("r"), Json({{"ok", true}}));
    ASSERT_EQ(recover_task("m1", "summary")["ok"]["record"]["desktopRequestId"], "r");
    ws.exec("UPDATE run_outbox_events SET payload_json=payload_json||char(0)||'x'");
    ws.exec("UPDATE run_outbox SET context_json=context_json||char(0)||'x'");
    EXPECT_EQ(verify("r"), error("PERSISTENCE_ERROR"));
    EXPECT_EQ(list("r"), error("PERSISTENCE_ERROR"));
    EXPECT_EQ(recover_task("m1", "summary"), error("PERSISTENCE_ERROR"));
    ws.exec("UPDATE run_outbox SET input_revisions_json=input_revisions_json||char(0)||'x'");
    EXPECT_EQ(get("r"), error("PERSISTENCE_ERROR"));
}

}  // namespace
}  // namespace pelmiran::run_outbox::testing
