// Create, update and transition on a real encrypted workspace: replay, revisions, the
// binding rules, bounds, and every refusal leaving the row and the log as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "run_outbox/outbox_fixture.h"

namespace pelmiran::run_outbox::testing {
namespace {

class OutboxWrites : public OutboxStore {
  protected:
    // A refused list gives -1, which cannot be mistaken for a number of events.
    std::int64_t events(const std::string& id) {
        const Json l = list(id);
        return l.contains("ok") ? static_cast<std::int64_t>(l["ok"].size()) : -1;
    }
};

// One run is prepared for each state the cases need, then each refusal is checked between two
// dumps. No case may change anything, so the runs keep their revisions throughout: r-adm, r-rec
// and r-done at 1, r-sub at 5, r-rr at 6, and r-dl, r-stale and r-other at 7.
TEST_F(OutboxWrites, EveryRefusalLeavesRowAndLogUnchanged) {
    make_run("r-adm", {{"admission_pending", {}}});
    // This run goes straight from creation to reconciliation, so it has no egress binding stored.
    make_run("r-rec", {{"reconciliation_required", {}}});
    make_run("r-sub", {{"admission_pending", {}},
                       {"admitted", admission("cloud-sub")},
                       {"staging", {}},
                       {"submitted", {}}});
    // Four transitions and this update bring the run to revision 5, with cloud revision 5 stored
    // as well. The update leaves the state at submitted, and its key "cloud-5" is used again
    // below.
    ASSERT_EQ(update(update_input("r-sub", 4, "cloud-5", {{"cloudRevision", 5}})),
              written("r-sub", "submitted", 5));
    // The run reaches result_ready without result values, so a download has no hash to rely on.
    make_run("r-rr", {{"admission_pending", {}},
                      {"admitted", admission("cloud-rr")},
                      {"staging", {}},
                      {"submitted", {}},
                      {"cloud_running", {}},
                      {"result_ready", {}}});
    make_run("r-dl", to_downloaded("cloud-dl", result_of("cloud-dl")));
    // The result matches its run in full; only the stale flag stands in the way of an
    // acknowledgement.
    make_run("r-stale", to_downloaded("cloud-stale", result_of("cloud-stale"), {{"stale", true}}));
    // Here the result names a cloud run other than the run's own "cloud-other".
    make_run("r-other", to_downloaded("cloud-other", result_of("someone-else")));
    make_run("r-done", {{"failed", {}}});

    // Each of the three digest inputs breaks the form in one place only, in a different member
    // each time, so the check is shown for all three.
    Json upper = create_input("r-new", "n");
    upper["taskHash"] = "sha256:" + std::string(64, 'A');
    Json short_digest = create_input("r-new", "n");
    short_digest["contextHash"] = "sha256:" + std::string(63, 'b');
    Json capital_prefix = create_input("r-new", "n");
    capital_prefix["payloadHash"] = "SHA256:" + std::string(64, 'c');
    // Two rules are broken at once: the task takes 10,000,002 bytes with its quotation marks, and
    // the digest has no digits. The message expected for it shows which check comes first.
    Json huge_and_bad = create_input("r-new", "n");
    huge_and_bad["task"] = std::string(10'000'000, 't');
    huge_and_bad["payloadHash"] = "sha256:";
    Json huge = create_input("r-new", "n");
    huge["payload"] = std::string(9'999'999, 'p');  // 10,000,001 bytes with its quotation marks
    // A new key is needed: the key the run was created with would be judged as a reused key before
    // the ids are compared.
    Json other_digests = create_input("r-adm", "new-key");
    other_digests["payloadHash"] = "sha256:" + std::string(64, 'f');
    Json other_revisions = create_input("r-adm", "new-key");
    other_revisions["inputRevisions"] = Json::array();
    // The reader takes the value, but JSON has no text for NaN, so the refusal comes when the
    // command is written out for its digest.
    Json unreadable_receipt = update_input("r-sub", 5, "u-nan");
    unreadable_receipt["negotiationReceipt"] = Json{{"version", std::nan("")}};
    // Reference and run id stay those of r-dl, so only the hash differs from the stored result.
    Json hash_of_another = result_of("cloud-dl");
    hash_of_another["resultHash"] = "sha256:" + std::string(64, '9');
    // Correct for the result of `result_of`; the variants below each change one thing, so their
    // refusal has one possible cause.
    Json ack_exact = {{"acknowledgementReference", "result:1"},
                      {"acknowledgementHash", kResultHash}};
    Json ack_replacing = ack_exact;
    ack_replacing["resultHash"] = hash_of_another["resultHash"];
    Json ack_wrong = ack_exact;
    ack_wrong["acknowledgementReference"] = "result:2";
    Json other_egress = admission("cloud-sub");
    // Without the cloud run id, the changed egress hash is the only binding the input tries to
    // replace.
    other_egress.erase("cloudRunId");
    other_egress["egressDecisionHash"] = "sha256:" + std::string(64, '0');

    struct Case {
        // `name` is printed with a failed check, since the cases share the same two assertions.
        const char* name;
        // The call is stored and not made here, so the write happens in the loop, between the two
        // dumps. The lambdas hold the inputs above by reference, which works because those outlive
        // the table.
        std::function<Json()> call;
        Json expected;
    };
    const Case cases[] = {
        {"upper-case digest", [&] { return create(upper); }, validation("invalid SHA-256 digest")},
        {"63 digits", [&] { return create(short_digest); }, validation("invalid SHA-256 digest")},
        {"prefix in capitals", [&] { return create(capital_prefix); },
         validation("invalid SHA-256 digest")},
        {"digest before size", [&] { return create(huge_and_bad); },
         validation("invalid SHA-256 digest")},
        {"payload over the bound", [&] { return create(huge); }, validation("JSON exceeds bound")},
        {"same id, other digests", [&] { return create(other_digests); },
         validation("desktopRequestId digest mismatch")},
        {"same id, other input revisions", [&] { return create(other_revisions); },
         validation("desktopRequestId digest mismatch")},
        {"same id and digests, other matter",
         [&] { return create(create_input("r-adm", "new-key", "m2")); },
         validation("desktopRequestId digest mismatch")},
        {"no such matter", [&] { return create(create_input("r-new", "n", "no-matter")); },
         validation("matter ownership denied")},
        {"same key, other content",
         [&] { return create(create_input("r-adm", "r-adm:create", "m2")); },
         error("IDEMPOTENCY_CONFLICT")},

        {"cloud revision regresses",
         [&] {
             // Cloud revision 5 is stored, so 4 goes backwards. An equal value is allowed, as the
             // test of kept columns shows.
             return update(update_input("r-sub", 5, "u1", {{"cloudRevision", 4}}));
         },
         validation("cloud revision cannot regress")},
        {"update payload over 4,096 bytes",
         [&] {
             // The cursor alone is longer than 4,096 bytes, before the other members of the
             // payload are counted.
             return update(
                 update_input("r-sub", 5, "u2", {{"progressCursor", std::string(4100, 'x')}}));
         },
         validation("JSON exceeds bound")},
        {"receipt that is not JSON", [&] { return update(unreadable_receipt); },
         validation("command is not serializable")},
        {"update replacing the downloaded result",
         [&] { return update(update_input("r-dl", 7, "u3", hash_of_another)); },
         validation("result binding cannot be replaced")},
        {"update of another matter's run",
         [&] { return update(update_input("r-sub", 5, "u4", {}, "m2")); }, error("NOT_FOUND")},
        {"update with a used key of the run, other matter",
         [&] { return update(update_input("r-sub", 5, "cloud-5", {}, "m2")); },
         error("IDEMPOTENCY_CONFLICT")},
        {"update at a stale revision", [&] { return update(update_input("r-sub", 4, "u5")); },
         error("REVISION_CONFLICT", {{"currentRevision", 5}})},

        {"admission without the payload binding",
         [&] {
             // The other admission values are all present, so one missing binding is enough for
             // the refusal.
             Json partial = admission();
             partial.erase("authorisedPayloadHash");
             return transition(transition_input("r-adm", 1, "admitted", "t1", partial));
         },
         validation("admission requires immutable egress and payload bindings")},
        {"staging after reconciliation without admission",
         [&] {
             // The input brings a full set of admission values, but staging wants them already
             // stored by an earlier admission.
             return transition(
                 transition_input("r-rec", 1, "staging", "t2", admission("cloud-rec")));
         },
         validation("staging requires persisted egress binding")},
        {"result after reconciliation without admission",
         [&] { return transition(transition_input("r-rec", 1, "result_ready", "t3")); },
         validation("staging requires persisted egress binding")},
        {"download after reconciliation without admission",
         [&] {
             // A complete result does not make up for the missing admission either.
             return transition(transition_input("r-rec", 1, "downloaded", "t4", result_of("x")));
         },
         validation("staging requires persisted egress binding")},
        {"egress binding replaced on the way to failed",
         [&] { return transition(transition_input("r-sub", 5, "failed", "t5", other_egress)); },
         validation("immutable egress binding cannot be replaced")},
        {"download without any result hash",
         [&] { return transition(transition_input("r-rr", 6, "downloaded", "t6")); },
         validation("downloaded result requires verified hash")},
        {"acknowledgement replacing the result",
         [&] {
             // The acknowledgement itself is right for r-dl; the extra `resultHash` is what gets
             // refused.
             return transition(transition_input("r-dl", 7, "acknowledged", "t7", ack_replacing));
         },
         validation("result binding cannot be replaced")},
        {"acknowledgement of another reference",
         [&] { return transition(transition_input("r-dl", 7, "acknowledged", "t8", ack_wrong)); },
         validation("acknowledgement is not bound to exact verified result")},
        {"acknowledgement of a stale run",
         [&] {
             // `ack_exact` is the right acknowledgement for a fresh run, so the refusal rests on
             // the stale flag.
             return transition(transition_input("r-stale", 7, "acknowledged", "t9", ack_exact));
         },
         validation("acknowledgement is not bound to exact verified result")},
        {"acknowledgement of another run's result",
         [&] {
             // Reference and hash agree here; the run id stored with the result does not.
             return transition(transition_input("r-other", 7, "acknowledged", "t10", ack_exact));
         },
         validation("acknowledgement is not bound to exact verified result")},
        {"transition payload over 4,096 bytes",
         [&] {
             // The bound covers a transition's event payload as it does an update's: 5,000 bytes
             // of error reference do not fit in 4,096.
             return transition(transition_input("r-sub", 5, "failed", "t11",
                                                {{"errorReference", std::string(5000, 'e')}}));
         },
         validation("JSON exceeds bound")},
        {"pause",
         [&] {
             // A matching `cloudState` does not open the way: submitted has no move to paused.
             return transition(
                 transition_input("r-sub", 5, "paused", "t12", {{"cloudState", "paused"}}));
         },
         error("INVALID_TRANSITION", {{"from", "submitted"}, {"to", "paused"}})},
        {"capitals", [&] { return transition(transition_input("r-sub", 5, "Failed", "t13")); },
         error("INVALID_TRANSITION", {{"from", "submitted"}, {"to", "Failed"}})},
        {"out of a terminal state",
         [&] { return transition(transition_input("r-done", 1, "cancelled", "t14")); },
         error("INVALID_TRANSITION", {{"from", "failed"}, {"to", "cancelled"}})},
        {"back to local_created",
         [&] { return transition(transition_input("r-rec", 1, "local_created", "t15")); },
         error("INVALID_TRANSITION",
               {{"from", "reconciliation_required"}, {"to", "local_created"}})},
        {"a used key of a terminal run",
         [&] { return transition(transition_input("r-done", 1, "expired", "r-done:0")); },
         error("IDEMPOTENCY_CONFLICT")},
        {"transition at a stale revision, before the table",
         [&] { return transition(transition_input("r-done", 0, "paused", "t16")); },
         error("REVISION_CONFLICT", {{"currentRevision", 1}})},
        {"transition of another matter's run",
         [&] { return transition(transition_input("r-sub", 5, "failed", "t17", {}, "m2")); },
         error("NOT_FOUND")},
    };
    for (const auto& c : cases) {
        // Taken anew for each case, so a case that writes something fails under its own name and
        // not under a later one.
        const std::string before = dump();
        EXPECT_EQ(c.call(), c.expected) << c.name;
        // Compares every column of both tables, so a refusal that left a half-written row or a
        // stray event would show.
        EXPECT_EQ(dump(), before) << c.name;
    }
}

// Tests both limits from the side that passes: 10,000,000 bytes for a created payload and 4,096
// for an event's payload.
TEST_F(OutboxWrites, BoundsPassAtExactlyTheBound) {
    Json big = create_input("r-big", "k");
    big["payload"] = std::string(9'999'998, 'p');  // exactly 10,000,000 bytes of outbox text
    ASSERT_EQ(create(big), written("r-big", "local_created", 0));
    // {"cloudRevision":null,"errorReference":null,"progressCursor":"…","resultHash":null,"retryIncremented":false}
    const std::size_t overhead =
        std::string(R"({"cloudRevision":null,"errorReference":null,"progressCursor":"",)"
                    R"("resultHash":null,"retryIncremented":false})")
            .size();
    // The surrounding text takes 107 bytes, which leaves 3,989 for the cursor. The letter x is
    // written as one byte without an escape, so length and bytes agree.
    const std::string exact(4096 - overhead, 'x');
    // One more byte makes 4,097. The refusal must not use up the revision, as the next update
    // still expects 0.
    EXPECT_EQ(update(update_input("r-big", 0, "u1", {{"progressCursor", exact + "x"}})),
              validation("JSON exceeds bound"));
    EXPECT_EQ(update(update_input("r-big", 0, "u2", {{"progressCursor", exact}})),
              written("r-big", "local_created", 1));
    // Two events, the creation and the accepted update, show that the refused one was not logged
    // and that the long cursor was stored whole.
    const Json events = list("r-big")["ok"];
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["payload"]["progressCursor"], exact);
}

TEST_F(OutboxWrites, CreationReplays) {
    EXPECT_EQ(create(create_input("r1", "k1")), written("r1", "local_created", 0));
    // Same key and same content: the stored answer comes back with the replay mark instead of an
    // error.
    EXPECT_EQ(create(create_input("r1", "k1")), written("r1", "local_created", 0, true));
    // A retry after a lost answer under a new key finds the stored run and writes nothing.
    EXPECT_EQ(create(create_input("r1", "k2")), written("r1", "local_created", 0, true));
    // Three creations were sent, and one event was written.
    EXPECT_EQ(events("r1"), 1);
    // After the run moved on, a repeated creation answers where it is now.
    make_run(
        "r2",
        {{"admission_pending", {}}, {"admitted", admission()}, {"staging", {}}, {"submitted", {}}});
    // The answer gives the present state and revision, submitted at 4, not the local_created at 0
    // of the first answer.
    EXPECT_EQ(create(create_input("r2", "r2:create")), written("r2", "submitted", 4, true));
    EXPECT_EQ(create(create_input("r2", "another")), written("r2", "submitted", 4, true));
    // One creation and four transitions; neither repeat added an event.
    EXPECT_EQ(events("r2"), 5);
}

TEST_F(OutboxWrites, UpdatesKeepOrReplaceColumnsAsDescribed) {
    // The run is in a terminal state at revision 1; updates are still accepted there, though
    // transitions out of it are not.
    make_run("r", {{"failed", {}}});
    ASSERT_EQ(update(update_input(
                  "r", 1, "u1",
                  {{"cloudState", "queued"},
                   {"cloudRevision", -3},
                   {"progressCursor", "p1"},
                   {"incrementRetry", true},
                   {"nextAttemptAt", "2025-01-31T10:00:00Z"},
                   {"errorReference", "error:cloud:TIMEOUT"},
                   {"negotiationReceipt", {{"z", 1}, {"a", {{"y", true}, {"b", 2.5}}}}}})),
              written("r", "failed", 2));
    // Only the cloud revision is sent, with the value already stored. Equal is not a step back,
    // and the members left out show which columns are kept and which are cleared.
    ASSERT_EQ(update(update_input("r", 2, "u2", {{"cloudRevision", -3}})),
              written("r", "failed", 3));
    const Json record = get("r")["ok"];
    EXPECT_EQ(record["cloudState"], "queued");
    EXPECT_EQ(record["cloudRevision"], -3);
    EXPECT_EQ(record["progressCursor"], "p1");
    // The first update adds one retry; the second sends false and leaves the count alone.
    EXPECT_EQ(record["retryCount"], 1);
    EXPECT_TRUE(record["nextAttemptAt"].is_null());  // replaced by the latest update's nothing
    EXPECT_EQ(record["errorReference"], "error:cloud:TIMEOUT");
    // This comparison ignores member order, so the stored text is read separately below.
    EXPECT_EQ(record["negotiationReceipt"], Json({{"a", {{"b", 2.5}, {"y", true}}}, {"z", 1}}));
    {
        // The block lets go of `locked` before the commands below run.
        auto locked = lock_workspace_connection(*ws.state, ws.keys, "main", ws.path);
        ASSERT_TRUE(locked.ok());
        // The receipt was sent with "z" first and is stored with its keys sorted at both depths.
        EXPECT_EQ(
            locked->db().query_text("SELECT negotiation_receipt_json FROM run_outbox").value(),
            R"({"a":{"b":2.5,"y":true},"z":1})");
    }
    const Json log = list("r")["ok"];
    // Creation, transition and two updates, so index 2 is the update "u1" and index 3 is "u2".
    ASSERT_EQ(log.size(), 4u);
    // The payload has these five members only; the cloud state, next attempt and receipt are
    // stored in the row but not listed here. A value that was not sent appears as null and is not
    // left out.
    EXPECT_EQ(log[2]["payload"], Json({{"cloudRevision", -3},
                                       {"errorReference", "error:cloud:TIMEOUT"},
                                       {"progressCursor", "p1"},
                                       {"resultHash", nullptr},
                                       {"retryIncremented", true}}));
    EXPECT_EQ(log[3]["payload"]["retryIncremented"], false);
    // The revision is one less than the event's sequence, because the creation is event 1 at
    // revision 0.
    EXPECT_EQ(log[3]["outboxRevision"], 3);

    // The replay test comes before the revision test: a repeat whose answer was lost replays.
    EXPECT_EQ(update(update_input(
                  "r", 1, "u1",
                  {{"cloudState", "queued"},
                   {"cloudRevision", -3},
                   {"progressCursor", "p1"},
                   {"incrementRetry", true},
                   {"nextAttemptAt", "2025-01-31T10:00:00Z"},
                   {"errorReference", "error:cloud:TIMEOUT"},
                   {"negotiationReceipt", {{"a", {{"b", 2.5}, {"y", true}}}, {"z", 1}}}})),
              written("r", "failed", 3, true));
    // The expected revision 1 is stale as well, but the reused key with other content is what gets
    // reported, so keys are judged before revisions.
    EXPECT_EQ(update(update_input("r", 1, "u1", {{"cloudState", "running"}})),
              error("IDEMPOTENCY_CONFLICT"));
    // Neither the replay nor the conflict wrote an event.
    EXPECT_EQ(events("r"), 4);
}

TEST_F(OutboxWrites, TransitionsStoreBindingsAndSerialise) {
    // The seven moves leave the run at revision 7, which the writes below send as their expected
    // revision.
    const std::int64_t at = make_run("r", to_downloaded("cloud-1", result_of("cloud-1")));
    // The binding stored at admission is still there after five later transitions that did not
    // send it.
    EXPECT_EQ(get("r")["ok"]["egressDecisionHash"], "sha256:" + std::string(64, 'e'));
    const Json ack = {{"acknowledgementReference", "result:1"},
                      {"acknowledgementHash", kResultHash}};
    // Reference and hash equal the downloaded result's, the result names this run's cloud run and
    // the run is not stale, so the acknowledgement is accepted.
    const Json accepted = transition(transition_input("r", at, "acknowledged", "ack", ack));
    EXPECT_EQ(accepted, written("r", "acknowledged", at + 1));
    // Resending it replays; a second writer that read the same revision loses the race.
    EXPECT_EQ(transition(transition_input("r", at, "acknowledged", "ack", ack)),
              written("r", "acknowledged", at + 1, true));
    // It sends 7 while the run is at 8. The answer is the conflict and not an invalid transition,
    // although acknowledged is where the run now stands.
    const Json late = transition(transition_input("r", at, "failed", "late"));
    EXPECT_EQ(late, error("REVISION_CONFLICT", {{"currentRevision", at + 1}}));
    // nlohmann treats 8 and 8.0 as equal, so the comparison above would not notice a float.
    EXPECT_TRUE(late["error"]["details"]["currentRevision"].is_number_integer());
    const Json log = list("r")["ok"];
    // `cloudRunId` and `resultHash` are null although the row holds both: the payload shows what
    // this transition sent, not what the run has gathered.
    EXPECT_EQ(log.back()["payload"], Json({{"cloudRunId", nullptr},
                                           {"errorReference", nullptr},
                                           {"from", "downloaded"},
                                           {"resultHash", nullptr},
                                           {"to", "acknowledged"}}));
    EXPECT_EQ(get("r")["ok"]["acknowledgementHash"], kResultHash);

    // A cloud run identifier another run already holds is refused by the database.
    make_run("r2", {{"admission_pending", {}}});
    // The move itself is allowed and its bindings are complete, so the identifier held by "r" is
    // the only obstacle. The caller gets the general persistence code, with no details.
    EXPECT_EQ(transition(transition_input("r2", 1, "admitted", "adm", admission("cloud-1"))),
              error("PERSISTENCE_ERROR"));
    // Creation and admission_pending remain; the refused admission was undone together with its
    // event.
    EXPECT_EQ(events("r2"), 2);
}

TEST_F(OutboxWrites, FrameFailures) {
    make_run("r", {});
    // The command is called directly because the `get` helper always names the window "main".
    auto wrong_window = get_run_outbox(*ws.state, ws.keys, "second", ws.path, "r", "m1");
    ASSERT_FALSE(wrong_window.ok());
    EXPECT_EQ(wrong_window.error().code, "NATIVE_COMMAND_FAILED");
    // Only the type of the message is checked here, so its wording may change without failing this
    // test.
    EXPECT_TRUE(wrong_window.error().details["message"].is_string());

    // A connection left broken answers "outbox lock failed" once and is dropped, so the next
    // call reopens the workspace.
    {
        auto locked = lock_workspace_connection(*ws.state, ws.keys, "main", ws.path);
        ASSERT_TRUE(locked.ok());
        // The mark is set on the shared handle inside a block, so `locked` is gone before the next
        // command looks at it.
        locked->handle->broken = true;
    }
    EXPECT_EQ(update(update_input("r", 0, "u")),
              error("NATIVE_COMMAND_FAILED", {{"message", "outbox lock failed"}}));
    // The same input is a first write here and not a replay, which shows that the failed call
    // stored nothing under the key "u".
    EXPECT_EQ(update(update_input("r", 0, "u")), written("r", "local_created", 1));
}

TEST_F(OutboxStore, RecordAndEventForms) {
    ASSERT_EQ(create(create_input("r", "k")), written("r", "local_created", 0));
    // The column is set by SQL, past the command that would write it sorted, so the keys really
    // are out of order when the record is read.
    ws.exec("UPDATE run_outbox SET input_revisions_json='[{\"z\":1,\"a\":{\"y\":2,\"b\":3}}]'");
    const auto record = get_run_outbox(*ws.state, ws.keys, "main", ws.path, "r", "m1");
    ASSERT_TRUE(record.ok());
    const std::string text = json_text(run_outbox_record_json(record.value()));
    // The ordered type keeps the members as they stand in the text; plain `Json` would sort them
    // and the comparison of keys would prove nothing.
    const OrderedJson ordered = OrderedJson::parse(text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : ordered.items()) keys.push_back(k);
    EXPECT_EQ(keys, kRecordKeys);
    // Nested keys come out sorted although they were stored unsorted, unlike the members of the
    // record, which have a fixed order of their own.
    EXPECT_NE(text.find(R"("inputRevisions":[{"a":{"b":3,"y":2},"z":1}])"), std::string::npos)
        << text;
    EXPECT_TRUE(ordered["negotiationReceipt"].is_null());
    EXPECT_TRUE(ordered["cloudRevision"].is_null());
    EXPECT_EQ(ordered["cancellationRequested"], false);
    const std::string created = ordered["createdAt"];
    // Twenty characters are ten for the date, a blank at index 10, eight for the time and the
    // closing Z.
    EXPECT_EQ(created.size(), 20u);
    EXPECT_EQ(created[10], ' ');
    EXPECT_EQ(created.back(), 'Z');

    EXPECT_EQ(get("r", "m2"), error("NOT_FOUND"));
    // Unlike `get`, the list does not refuse: another matter's run and a run that does not exist
    // both give an empty list.
    EXPECT_EQ(list("r", "m2"), Json({{"ok", Json::array()}}));
    EXPECT_EQ(list("none"), Json({{"ok", Json::array()}}));

    // Events come back by sequence whatever order they were stored in.
    ws.exec(
        "INSERT INTO "
        "run_outbox_events(desktop_request_id,sequence,event_id,outbox_revision,event_type,"
        "correlation_id,causation_id,idempotency_key,command_hash,classification,payload_json,"
        "event_hash)"
        "VALUES('r',3,'r:3',2,'outbox.updated','c','k','k3','h','metadata','{}','e3'),"
        "('r',2,'r:2',1,'outbox.updated','c','k','k2','h','metadata','[]','e2')");
    // Sequence 3 was inserted before 2. The made-up hashes "e2" and "e3" do not stop the listing
    // either, so checking the chain is not part of it.
    const Json log = list("r")["ok"];
    ASSERT_EQ(log.size(), 3u);
    // The first event has nothing before it, which is shown as null and not as an empty text.
    EXPECT_TRUE(log[0]["previousHash"].is_null());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(log[i]["sequence"], i + 1);
    EXPECT_EQ(log[0]["classification"], "confidential-reference");
    EXPECT_EQ(log[0]["eventId"], "r:1");
    // The creation event carries the three digests, not the task, context and payload themselves.
    EXPECT_EQ(log[0]["payload"], Json({{"contextHash", kContextHash},
                                       {"payloadHash", kPayloadHash},
                                       {"taskHash", kTaskHash}}));

    // Stored texts that do not parse and mistyped columns are persistence failures.
    ws.exec("UPDATE run_outbox_events SET payload_json='{\"a\":' WHERE sequence=3");
    // One payload that does not parse refuses the whole list; the two sound events are not
    // returned alone.
    EXPECT_EQ(list("r"), error("PERSISTENCE_ERROR"));
    ws.exec("UPDATE run_outbox SET negotiation_receipt_json='not json'");
    EXPECT_EQ(get("r"), error("PERSISTENCE_ERROR"));
    // The receipt is put back to NULL first, so the text in the revision column is the only thing
    // left to fail on.
    ws.exec("UPDATE run_outbox SET negotiation_receipt_json=NULL, revision='seven'");
    EXPECT_EQ(get("r"), error("PERSISTENCE_ERROR"));
    // An update has to read the stored revision before it can compare it, so the mistyped column
    // stops it as a persistence failure and not as a revision conflict.
    EXPECT_EQ(update(update_input("r", 0, "u")), error("PERSISTENCE_ERROR"));
}

}  // namespace
}  // namespace pelmiran::run_outbox::testing
