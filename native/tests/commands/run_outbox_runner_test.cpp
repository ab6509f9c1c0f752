// The run-outbox commands through the headless runner on a real encrypted workspace whose key
// lives in the session's Secret Service: one run along the whole road, its record, and its
// event chain and command hashes recomputed here with a writer of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "run_outbox/outbox_fixture.h"
#include "run_outbox/outbox_runner_fixture.h"

namespace pelmiran {
namespace {

using run_outbox::testing::digest;
using run_outbox::testing::OutboxThroughRunner;

// Each digest repeats a single hex letter, so a hash that ends up in the wrong field can be
// recognised at once in a failure message.
const std::string kTask = "sha256:" + std::string(64, 'a');
const std::string kContext = "sha256:" + std::string(64, 'b');
const std::string kPayload = "sha256:" + std::string(64, 'c');
const std::string kResultHash = "sha256:" + std::string(64, 'd');

// The order is part of the test: record_text writes the members in this order and the digest
// covers the written text, so swapping two names would change the expected hash of every update
// step. The unknown-field message checked further down lists the same sixteen names in the same
// order.
const std::vector<std::string> kUpdateMembers = {
    "desktopRequestId", "matterId",       "expectedRevision", "correlationId",
    "causationId",      "idempotencyKey", "cloudState",       "cloudRevision",
    "progressCursor",   "incrementRetry", "nextAttemptAt",    "errorReference",
    "resultReference",  "resultHash",     "resultRunId",      "negotiationReceipt"};
// Twenty-six names, in the order the digest of a transition depends on. No step here sets
// cancellationRequested or stale, yet both must stay in the list, because an absent member still
// adds its null to the hashed text.
const std::vector<std::string> kTransitionMembers = {"desktopRequestId",
                                                     "matterId",
                                                     "expectedRevision",
                                                     "target",
                                                     "correlationId",
                                                     "causationId",
                                                     "idempotencyKey",
                                                     "cloudRunId",
                                                     "cloudState",
                                                     "cloudRevision",
                                                     "progressCursor",
                                                     "stagingReference",
                                                     "stagingHash",
                                                     "resultReference",
                                                     "resultHash",
                                                     "resultRunId",
                                                     "egressDecisionReference",
                                                     "egressDecisionHash",
                                                     "authorisedPayloadHash",
                                                     "acknowledgementReference",
                                                     "acknowledgementHash",
                                                     "negotiationReceipt",
                                                     "nextAttemptAt",
                                                     "cancellationRequested",
                                                     "stale",
                                                     "errorReference"};

// The input as a fixed-field record: the members in declaration order, absent ones as null.
std::string record_text(const std::vector<std::string>& members, const Json& input) {
    // OrderedJson keeps the order of insertion, which the digest needs; a key-sorting object would
    // give other bytes.
    OrderedJson record = OrderedJson::object();
    // The loop follows the member list and not the input, so an input key missing from the list
    // would drop out of the text silently. Values cross from one JSON type to the other as text,
    // by dump and parse.
    for (const auto& m : members)
        record[m] = input.contains(m) ? OrderedJson::parse(input[m].dump()) : OrderedJson(nullptr);
    return record.dump();
}

// The steps are first built in memory, with a local counter predicting the revisions, then sent in
// one runner call. The answers are read back by position, so the order in which lines are pushed
// and the order in which they are checked must stay the same.
TEST_F(OutboxThroughRunner, OneRunAlongTheWholeRoad) {
    ASSERT_EQ(
        run({allow(), {{"command", "initialize_database"}, {"args", {{"workspacePath", ws}}}}})
            .size(),
        2u);
    // matter-2 has to exist as well: the later requests under it should miss because the run
    // belongs to matter-1, not because the matter is unknown.
    ASSERT_TRUE(
        direct()
            .exec("INSERT INTO matters(id,name) VALUES('matter-1','State v. Rao'),('matter-2','x')")
            .ok());

    // The task, context and payload bodies travel with the creation but stay out of its command
    // hash; the object rebuilt near the end holds the two ids, the three hashes and
    // inputRevisions.
    const Json create = {{"desktopRequestId", "run-1"},
                         {"matterId", "matter-1"},
                         {"taskHash", kTask},
                         {"contextHash", kContext},
                         {"payloadHash", kPayload},
                         {"inputRevisions", Json::array()},
                         {"task", {{"kind", "summary"}}},
                         {"context", {{"spans", Json::array()}}},
                         {"payload", {{"prompt", "Summarise"}}},
                         {"correlationId", "c1"},
                         {"causationId", "k1"},
                         {"idempotencyKey", "run-1:create"}};
    // Predicts the run's revision. Creation leaves it at 0 and each step adds one, so the first
    // step expects 0, the thirteenth expects 12, and the counter ends at 13.
    std::int64_t revision = 0;
    // Reads the counter through its reference at the moment of the call, so a step must be built
    // before the counter moves on. The key "u1" gives the causation id "ku1" and the idempotency
    // key "run-1:u1".
    auto base = [&](const std::string& key) {
        return Json{{"desktopRequestId", "run-1"},  {"matterId", "matter-1"},
                    {"expectedRevision", revision}, {"correlationId", "c1"},
                    {"causationId", "k" + key},     {"idempotencyKey", "run-1:" + key}};
    };
    struct Step {
        std::string command;  // update_run_outbox or transition_run_outbox
        Json input;
        std::string state;  // after the step
    };
    // The index ties everything together: step i is answered in out[2 + i], takes the run to
    // revision i + 1, and is entry i + 1 of both the event list and the stored hashes.
    std::vector<Step> steps;
    // An update leaves the state alone, so the caller names the state it expects to find.
    // incrementRetry is set before the extra members are merged, which lets u5 replace false with
    // true.
    auto update = [&](const std::string& key, Json extra, const std::string& state) {
        Json in = base(key);
        in["incrementRetry"] = false;
        in.update(extra);
        steps.push_back({"update_run_outbox", in, state});
        ++revision;
    };
    // A transition ends in its target, so the target also serves as the expected state.
    auto move = [&](const std::string& key, const std::string& target,
                    Json extra = Json::object()) {
        Json in = base(key);
        in["target"] = target;
        in.update(extra);
        steps.push_back({"transition_run_outbox", in, target});
        ++revision;
    };
    update("u1", {{"cloudState", "queued"}}, "local_created");
    move("t1", "admission_pending");
    // The authorised payload hash repeats the payloadHash given at creation. The egress members
    // are sent here but do not show in the event payload checked below.
    move("t2", "admitted",
         {{"cloudRunId", "cloud-1"},
          {"egressDecisionReference", "egress:1"},
          {"egressDecisionHash", "sha256:" + std::string(64, 'e')},
          {"authorisedPayloadHash", kPayload}});
    // The braces around the single string make an array, so the receipt's features are ["stream"].
    // The record gives the receipt back with its keys sorted, features before protocol.
    update("u2",
           {{"cloudRevision", 1},
            {"negotiationReceipt", {{"protocol", "v1"}, {"features", {"stream"}}}}},
           "admitted");
    move("t3", "staging", {{"stagingReference", "staging:1"}, {"stagingHash", kContext}});
    move("t4", "submitted");
    update("u3", {{"cloudState", "paused"}}, "submitted");  // a pause is recorded, the state stays
    update("u4", {{"cloudState", "queued"}}, "submitted");  // and so is the resume
    move("t5", "cloud_running", {{"cloudRevision", 2}});
    // This step becomes events[10]. It raises retryCount to 1 and sets nextAttemptAt; the three
    // moves after it do not name that time, and the record still ends with null there.
    update("u5",
           {{"progressCursor", "p-3"},
            {"cloudRevision", 3},
            {"incrementRetry", true},
            {"nextAttemptAt", "2025-01-31T10:00:00Z"}},
           "cloud_running");
    move(
        "t6", "result_ready",
        {{"resultReference", "result:1"}, {"resultHash", kResultHash}, {"resultRunId", "cloud-1"}});
    move("t7", "downloaded");
    // Reference and hash repeat those of the result recorded in t6.
    move("t8", "acknowledged",
         {{"acknowledgementReference", "result:1"}, {"acknowledgementHash", kResultHash}});

    // The approval takes out[0] and the creation out[1], hence the offset of 2 for the steps.
    std::vector<Json> lines = {allow(), line("create_run_outbox", {{"input", create}})};
    for (const auto& s : steps) lines.push_back(line(s.command, {{"input", s.input}}));
    const Json read_args = {{"desktopRequestId", "run-1"}, {"matterId", "matter-1"}};
    lines.push_back(line("get_run_outbox", read_args));
    lines.push_back(line("list_run_outbox_events", read_args));
    // Afterwards: a replay, the same key with other content, a stale revision, another matter.
    lines.push_back(line(steps.back().command, {{"input", steps.back().input}}));
    // Same key and same expected revision 12 as the last step, with one member changed. The
    // revision is out of date by now too, so the expected IDEMPOTENCY_CONFLICT also shows that the
    // key is judged before the revision.
    Json changed = steps.back().input;
    changed["acknowledgementReference"] = "result:2";
    lines.push_back(line("transition_run_outbox", {{"input", changed}}));
    // A fresh key, so this is no replay. base would fill in 13, the current revision; 12 is one
    // behind.
    Json stale = base("u9");
    stale["expectedRevision"] = 12;
    stale["incrementRetry"] = false;
    lines.push_back(line("update_run_outbox", {{"input", stale}}));
    const Json other_matter = {{"desktopRequestId", "run-1"}, {"matterId", "matter-2"}};
    lines.push_back(line("get_run_outbox", other_matter));
    lines.push_back(line("list_run_outbox_events", other_matter));
    // Still carries the outdated revision, but the expected answer speaks of the field alone: the
    // input is refused while being decoded, before any revision is compared.
    Json unknown = stale;
    unknown["paused"] = true;
    lines.push_back(line("update_run_outbox", {{"input", unknown}}));

    const std::vector<std::string> out = run(lines);
    // Fatal on purpose, since everything below indexes into the answers.
    ASSERT_EQ(out.size(), lines.size());
    EXPECT_EQ(
        out[1],
        R"({"ok":{"desktopRequestId":"run-1","state":"local_created","revision":0,"replayed":false}})");
    // The text is compared whole, member order included. For i = 0 that is local_created at
    // revision 1, for i = 12 acknowledged at revision 13.
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(out[2 + i], R"({"ok":{"desktopRequestId":"run-1","state":")" + steps[i].state +
                                  R"(","revision":)" + std::to_string(i + 1) +
                                  R"(,"replayed":false}})")
            << steps[i].input;

    // A cursor over the remaining answers, starting at 15 with the record and 16 with the events.
    // Each check moves it by one, so a check added or removed here needs the matching line above.
    std::size_t at = 2 + steps.size();
    const OrderedJson record = OrderedJson::parse(out[at++])["ok"];
    // Stops the test before the loop below could index kRecordKeys with a wrong count.
    ASSERT_EQ(record.size(), 30u);
    std::size_t k = 0;
    for (const auto& [key, value] : record.items())
        EXPECT_EQ(key, run_outbox::testing::kRecordKeys[k++]);
    EXPECT_EQ(record["state"], "acknowledged");
    EXPECT_EQ(record["revision"], 13);
    // Left by the resume in u4; the later steps do not name cloudState.
    EXPECT_EQ(record["cloudState"], "queued");
    EXPECT_EQ(record["cloudRevision"], 3);
    EXPECT_EQ(record["retryCount"], 1);
    EXPECT_TRUE(record["nextAttemptAt"].is_null());
    EXPECT_EQ(record["acknowledgementHash"], kResultHash);
    EXPECT_EQ(record["negotiationReceipt"].dump(), R"({"features":["stream"],"protocol":"v1"})");
    EXPECT_EQ(record["inputRevisions"], OrderedJson::array());

    // The chain, rebuilt from what the list shows.
    const Json events = parse_json(out[at++]).value()["ok"];
    // Fourteen events: the creation and thirteen steps.
    ASSERT_EQ(events.size(), steps.size() + 1);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Json& e = events[i];
        EXPECT_EQ(e["sequence"], i + 1);
        EXPECT_EQ(e["outboxRevision"], i);
        EXPECT_EQ(e["eventId"], "run-1:" + std::to_string(i + 1));
        EXPECT_EQ(e["classification"], "confidential-reference");
        // The first event has no predecessor and must say null; the others repeat the hash of the
        // event before them.
        EXPECT_EQ(e["previousHash"], i == 0 ? Json(nullptr) : events[i - 1]["eventHash"]);
        EXPECT_EQ(e["eventHash"], run_outbox::testing::event_hash_of("run-1", e)) << i;
    }
    // The literal pins the hash itself, so a mistake shared by the command and the test's writer
    // would still show.
    EXPECT_EQ(events[0]["eventHash"],
              "sha256:6f91786b9673936a513234e3b1655673cde39f01d08865cae4dbff3f09f75b19");
    EXPECT_EQ(events[0]["payload"],
              Json({{"contextHash", kContext}, {"payloadHash", kPayload}, {"taskHash", kTask}}));
    // Event 3 belongs to step t2, as the creation is event 0. Values without content are written
    // as null and not left out, which matters because the payload is hashed.
    EXPECT_EQ(events[3]["payload"], Json({{"cloudRunId", "cloud-1"},
                                          {"errorReference", nullptr},
                                          {"from", "admission_pending"},
                                          {"resultHash", nullptr},
                                          {"to", "admitted"}}));
    EXPECT_EQ(events[10]["payload"], Json({{"cloudRevision", 3},
                                           {"errorReference", nullptr},
                                           {"progressCursor", "p-3"},
                                           {"resultHash", nullptr},
                                           {"retryIncremented", true}}));

    // The replay reports the revision reached the first time, 13, and does not make a 14th.
    EXPECT_EQ(
        out[at++],
        R"({"ok":{"desktopRequestId":"run-1","state":"acknowledged","revision":13,"replayed":true}})");
    EXPECT_EQ(out[at++], R"({"error":{"code":"IDEMPOTENCY_CONFLICT","details":{},"version":1}})");
    EXPECT_EQ(
        out[at++],
        R"({"error":{"code":"REVISION_CONFLICT","details":{"currentRevision":13},"version":1}})");
    EXPECT_EQ(out[at++], R"({"error":{"code":"NOT_FOUND","details":{},"version":1}})");
    // Under the wrong matter the list is empty where the single read above fails with NOT_FOUND.
    EXPECT_EQ(out[at++], R"({"ok":[]})");
    // A decoding failure carries a plain string under "error", unlike the objects with code,
    // details and version above.
    EXPECT_EQ(
        parse_json(out[at++]).value(),
        Json({{"error",
               "invalid args `input` for command `update_run_outbox`: unknown field `paused`, "
               "expected "
               "one of `desktopRequestId`, `matterId`, `expectedRevision`, `correlationId`, "
               "`causationId`, `idempotencyKey`, `cloudState`, `cloudRevision`, `progressCursor`, "
               "`incrementRetry`, `nextAttemptAt`, `errorReference`, `resultReference`, "
               "`resultHash`, `resultRunId`, `negotiationReceipt`"}}));

    // Command hashes, as stored: the creation's six-member object, then each input as its
    // fixed-field record. Nothing after the road added an event.
    Database db = direct();
    auto st = db.prepare(
        "SELECT command_hash FROM run_outbox_events WHERE desktop_request_id='run-1' ORDER BY "
        "sequence");
    ASSERT_TRUE(st.ok());
    std::vector<std::string> stored;
    // A failing step ends the loop just as the last row does; the count check after it catches a
    // list cut short that way.
    for (auto row = st->step(); row.ok() && row.value(); row = st->step())
        stored.push_back(st->column_text(0));
    // Still fourteen, so neither the replay nor the refused requests left a row.
    ASSERT_EQ(stored.size(), steps.size() + 1);
    const Json creation = {{"desktopRequestId", "run-1"}, {"matterId", "matter-1"},
                           {"taskHash", kTask},           {"contextHash", kContext},
                           {"payloadHash", kPayload},     {"inputRevisions", Json::array()}};
    EXPECT_EQ(stored[0], digest(creation.dump()));
    EXPECT_EQ(stored[0], "sha256:d5b40cff36b2c7d13c8273b6e7925f5910d0fda1bf45f166c31e01079dc26393");
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The command picks the member list, since both kinds of step share one table. For u1 the
        // hashed text begins
        // {"desktopRequestId":"run-1","matterId":"matter-1","expectedRevision":0 and has
        // "cloudRevision":null further on.
        const auto& members =
            steps[i].command == "update_run_outbox" ? kUpdateMembers : kTransitionMembers;
        EXPECT_EQ(stored[i + 1], digest(record_text(members, steps[i].input))) << steps[i].input;
    }

    // A stored event payload that is not JSON makes the whole list a persistence failure.
    ASSERT_TRUE(db.exec("UPDATE run_outbox_events SET payload_json='{' WHERE sequence=5").ok());
    // The test's own connection ends before the runner opens the workspace again.
    db.close();
    const auto after = run({allow(), line("list_run_outbox_events", read_args)});
    ASSERT_EQ(after.size(), 2u);
    // One unreadable payload costs the whole answer: the thirteen intact events are not returned
    // either.
    EXPECT_EQ(after[1], R"({"error":{"code":"PERSISTENCE_ERROR","details":{},"version":1}})");
}

}  // namespace
}  // namespace pelmiran
