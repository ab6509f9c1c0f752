// Verification, purge and recovery through the headless runner on a real encrypted workspace
// whose key lives in the session's Secret Service, on runs written by the run-outbox write
// commands and then changed with SQL under the workspace key. Every verification answer is
// also reached by the test's own reading of the stored rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "json/json.h"
#include "run_outbox/outbox_fixture.h"
#include "run_outbox/outbox_runner_fixture.h"

namespace pelmiran::run_outbox::testing {
namespace {

// Whole answer lines, compared byte for byte. A broken chain is a successful answer of false,
// while a payload that cannot be read is an error; the verification cases keep the two apart.
const std::string kTrue = R"({"ok":true})";
const std::string kFalse = R"({"ok":false})";
// Shared by two commands: a purge that succeeded and a recovery that found no run to resume.
const std::string kNull = R"({"ok":null})";
const std::string kPersistence =
    R"({"error":{"code":"PERSISTENCE_ERROR","details":{},"version":1}})";
const std::string kNotFound = R"({"error":{"code":"NOT_FOUND","details":{},"version":1}})";

// Adds builders for request lines, which send nothing by themselves, and helpers that do act:
// accept goes through the runner, while sql and own_verdict open the workspace directly. A test
// usually collects lines, sends them in one batch and then reads or alters the rows.
class WholeRunThroughRunner : public OutboxThroughRunner {
  protected:
    // purge, get and events rely on the default matter, so a run of another matter needs its
    // matterId replaced in the finished line, as the recovery test does for m-run.
    Json args(const std::string& id, const std::string& matter = "matter-1") {
        return {{"desktopRequestId", id}, {"matterId", matter}};
    }
    Json verify(const std::string& id, const std::string& matter = "matter-1") {
        return line("verify_run_outbox_chain", args(id, matter));
    }
    Json purge(const std::string& id) { return line("purge_run_outbox_private", args(id)); }
    Json get(const std::string& id) { return line("get_run_outbox", args(id)); }
    Json events(const std::string& id) { return line("list_run_outbox_events", args(id)); }
    // Names no run: the command itself picks one from the matter, and that choice is what the
    // recovery test examines.
    Json recover_task(const std::string& matter, const std::string& task_type) {
        return line("recover_runtime_task", {{"matterId", matter}, {"taskType", task_type}});
    }
    Json recover_drafting(const std::string& matter) {
        return line("recover_controlled_drafting_run", {{"matterId", matter}});
    }

    // The lines that create a run with this task and move it along `moves`.
    std::vector<Json> run_lines(const std::string& id, const std::string& matter, const Json& task,
                                const Moves& moves = {}, Json context = nullptr) {
        // The task is replaced in each case, the context just when one is passed; a null context
        // keeps what create_input supplied.
        Json create = create_input(id, id + ":create", matter);
        create["task"] = task;
        if (!context.is_null()) create["context"] = std::move(context);
        std::vector<Json> lines = {line("create_run_outbox", {{"input", create}})};
        // A new run stands at revision 0 and each accepted move adds one, so the counter serves
        // both as the expected revision and as the end of the idempotency key. Three moves of run
        // "p" use the keys p:0, p:1 and p:2, and a continuation has to start at p:3.
        std::int64_t revision = 0;
        for (const auto& [target, extra] : moves) {
            lines.push_back(line(
                "transition_run_outbox",
                {{"input", transition_input(id, revision, target,
                                            id + ":" + std::to_string(revision), extra, matter)}}));
            ++revision;
        }
        return lines;
    }

    // Runs lines that must all be accepted.
    void accept(const std::vector<Json>& lines) {
        // The approval's own answer is not among those returned, so answers and lines pair up by
        // index.
        const auto out = run_approved(lines);
        ASSERT_EQ(out.size(), lines.size());
        // gtest's fatal assertions return from the function they stand in and need it to be void,
        // which is why this helper gives nothing back.
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE(out[i].starts_with(R"({"ok":)")) << lines[i] << " -> " << out[i];
    }

    void sql(const std::string& statements) {
        // The connection is local to the call, so none stays open when the runner is started next.
        Database db = direct();
        ASSERT_TRUE(db.exec(statements).ok()) << statements << ": " << db.errmsg();
    }

    // The verification answer as the test reads the stored rows itself: the run under that
    // matter, the log exactly 1 … revision + 1 with outbox revisions one below, each link, and
    // each hash rebuilt with the test's own writer.
    std::string own_verdict(const std::string& id, const std::string& matter) {
        // Returns at the first mismatch, so the order of the checks decides the verdict: a wrong
        // position or link in an event gives false before its payload is parsed, and an unreadable
        // payload gives the persistence error before its hash is compared.
        Database db = direct();
        // Both ids are in the condition, so an existing run asked for under another matter gives
        // no row and ends as not found.
        auto run = db.prepare(
            "SELECT revision FROM run_outbox WHERE desktop_request_id=?1 AND matter_id=?2");
        EXPECT_TRUE(run.ok());
        (void)run->bind_text(1, id), (void)run->bind_text(2, matter);
        auto found = run->step();
        if (!found.ok() || !found.value()) return kNotFound;
        const std::int64_t revision = run->column_int64(0);
        // The reads below go by column position: 7 is the payload text, 8 the previous hash, the
        // one column checked for NULL. Sorting by sequence lets the position in the result stand
        // for the expected number.
        auto st = db.prepare(
            "SELECT sequence,outbox_revision,event_type,correlation_id,causation_id,"
            "idempotency_key,classification,payload_json,previous_hash,event_hash FROM "
            "run_outbox_events WHERE desktop_request_id=?1 ORDER BY sequence");
        EXPECT_TRUE(st.ok());
        (void)st->bind_text(1, id);
        std::vector<Json> rows;
        std::vector<std::string> payloads;
        for (auto row = st->step(); row.ok() && row.value(); row = st->step()) {
            rows.push_back(
                {{"sequence", st->column_int64(0)},
                 {"outboxRevision", st->column_int64(1)},
                 {"eventType", st->column_text(2)},
                 {"correlationId", st->column_text(3)},
                 {"causationId", st->column_text(4)},
                 {"idempotencyKey", st->column_text(5)},
                 {"classification", st->column_text(6)},
                 {"previousHash", st->column_is_null(8) ? Json(nullptr) : Json(st->column_text(8))},
                 {"eventHash", st->column_text(9)}});
            // Kept as raw text, because a tampered payload may not parse and that must not be
            // judged before the count, the position and the link.
            payloads.push_back(st->column_text(7));
        }
        // A run at revision 4 must have five events. This is what finds a deleted last event,
        // whose remaining links are all intact, and a log with no rows, which the loop below would
        // pass without a single check.
        if (static_cast<std::int64_t>(rows.size()) != revision + 1) return kFalse;
        Json previous = nullptr;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            Json& e = rows[i];
            // Sequences count from 1 and outbox revisions from 0, so row 0 must hold 1 and 0.
            if (e["sequence"] != i + 1 || e["outboxRevision"] != i) return kFalse;
            // previous starts as null, so a first event that names a predecessor fails here, and
            // so does a later one whose link was removed.
            if (e["previousHash"] != previous) return kFalse;
            try {
                e["payload"] = Json::parse(payloads[i]);
            } catch (const Json::exception&) {
                return kPersistence;
            }
            // The hash is rebuilt from the parsed payload, so blanks and key order in the stored
            // text make no difference. A changed value does, and so does 1 written as 1.0.
            if (event_hash_of(id, e) != e["eventHash"]) return kFalse;
            previous = e["eventHash"];
        }
        return kTrue;
    }
};

// The stored payload with blanks and its keys in reverse order.
std::string relaid(const std::string& text) {
    // Gives a different text with the same JSON value. {"a":1,"b":2} becomes { "b" : 2 , then a
    // new line and "a" : 1 }. Just the top level is laid out anew; nested values are dumped
    // compactly.
    const Json value = Json::parse(text);
    std::vector<std::string> members;
    // Inserting at the front reverses the order in which the members are visited.
    for (const auto& [k, v] : value.items())
        members.insert(members.begin(), Json(k).dump() + " : " + v.dump());
    std::string out = "{ ";
    for (std::size_t i = 0; i < members.size(); ++i) out += (i ? " ,\n  " : "") + members[i];
    return out + " }";
}

// Each case gets a run of its own, so one change cannot hide another. The runs are written in one
// batch, altered over a direct connection, then verified in one batch, with the case's index as
// the link between run, change and answer.
TEST_F(WholeRunThroughRunner, VerificationAgainstATamperTable) {
    initialize({"matter-1", "matter-2"});
    // Each case changes the stored rows of its own run; "{id}" stands for the run, "E" for
    // "UPDATE run_outbox_events SET" and "W{n}" for the condition on its event n.
    struct Case {
        // The matter is the one asked about in the verification, not the one the run is created
        // under; the last case alone overrides the default.
        std::string name;
        std::string sql;
        std::string expected;
        std::string matter = "matter-1";
    };
    // The cases with a change that still expect true mark what the chain does not cover: payload
    // layout, created_at, event_id and command_hash. A changed event_hash on event 5 has no
    // successor to contradict it and is found by rebuilding the hash. Setting the run's revision
    // to 5 leaves the log untouched but asks for six events. The broken JSON sits in event 4,
    // whose number and link are still right, so the payload is really reached.
    const std::vector<Case> cases = {
        {"untampered", "", kTrue},
        {"sequence", "E sequence=7 W5", kFalse},
        {"outbox revision", "E outbox_revision=3 W3", kFalse},
        {"revision of the run", "UPDATE run_outbox SET revision=5 WHERE desktop_request_id='{id}'",
         kFalse},
        {"event type", "E event_type='outbox.updated' W3", kFalse},
        {"correlation id", "E correlation_id='other' W2", kFalse},
        {"causation id", "E causation_id='other' W4", kFalse},
        {"idempotency key", "E idempotency_key='other' W5", kFalse},
        {"classification", "E classification='metadata' W1", kFalse},
        {"payload value",
         "E payload_json=replace(payload_json,'\"cloudRevision\":1','\"cloudRevision\":2') W4",
         kFalse},
        {"payload integer as float",
         "E payload_json=replace(payload_json,'\"cloudRevision\":1','\"cloudRevision\":1.0') W4",
         kFalse},
        {"previous hash of another event",
         "E previous_hash=(SELECT event_hash FROM run_outbox_events WHERE "
         "desktop_request_id='{id}' AND sequence=1) W3",
         kFalse},
        {"previous hash given to the first event", "E previous_hash=event_hash W1", kFalse},
        {"previous hash removed", "E previous_hash=NULL W4", kFalse},
        {"event hash of the last event", "E event_hash='sha256:'||printf('%064d',0) W5", kFalse},
        {"payload re-laid", "relay W4", kTrue},
        {"created at", "E created_at='2000-01-01 00:00:00' W2", kTrue},
        {"event id", "E event_id='{id}:99' W2", kTrue},
        {"command hash", "E command_hash='sha256:'||printf('%064d',0) W3", kTrue},
        {"last event deleted",
         "DELETE FROM run_outbox_events WHERE desktop_request_id='{id}' AND sequence=5", kFalse},
        {"middle event deleted",
         "DELETE FROM run_outbox_events WHERE desktop_request_id='{id}' AND sequence=3", kFalse},
        {"every event deleted", "DELETE FROM run_outbox_events WHERE desktop_request_id='{id}'",
         kFalse},
        {"payload not JSON", "E payload_json='{\"cloudRevision\":' W4", kPersistence},
        {"another matter", "", kNotFound, "matter-2"},
    };

    // Five events per run: created, updated, transitioned, updated (cloudRevision 1), ended.
    std::vector<Json> lines;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        // The same name is built from the index in the loops below, so the order of the cases must
        // not change between them.
        const std::string id = "run-" + std::to_string(c);
        // No moves are passed, so this is the creation alone; the four lines added next expect
        // revisions 0 to 3 and leave the run at revision 4.
        auto l = run_lines(id, "matter-1", {{"taskType", "summary"}});
        l.push_back(line(
            "update_run_outbox",
            {{"input", update_input(id, 0, id + ":u1", {{"cloudState", "queued"}}, "matter-1")}}));
        l.push_back(line(
            "transition_run_outbox",
            {{"input", transition_input(id, 1, "admission_pending", id + ":t1", {}, "matter-1")}}));
        // Writes the "cloudRevision":1 into event 4 that the two payload replacements search for.
        l.push_back(
            line("update_run_outbox",
                 {{"input", update_input(id, 2, id + ":u2", {{"cloudRevision", 1}}, "matter-1")}}));
        l.push_back(
            line("transition_run_outbox",
                 {{"input", transition_input(id, 3, "cancelled", id + ":t2", {}, "matter-1")}}));
        lines.insert(lines.end(), l.begin(), l.end());
    }
    accept(lines);

    {
        // The enclosing block ends this connection before the runner verifies.
        Database db = direct();
        for (std::size_t c = 0; c < cases.size(); ++c) {
            const std::string id = "run-" + std::to_string(c);
            std::string s = cases[c].sql;
            // The untampered run and the one asked for under another matter keep their rows as
            // written.
            if (s.empty()) continue;
            // Not SQL but a marker for a change that SQL alone cannot express. The prefix is seven
            // characters long, so "relay W4" leaves "4". It must be handled before the shorthand
            // is expanded.
            if (s.starts_with("relay W")) {
                const std::string sequence = s.substr(7);
                auto read = db.prepare(
                    "SELECT payload_json FROM run_outbox_events WHERE desktop_request_id=?1 AND "
                    "sequence=" +
                    sequence);
                ASSERT_TRUE(read.ok());
                (void)read->bind_text(1, id);
                ASSERT_TRUE(read->step().value());
                const std::string text = relaid(read->column_text(0));
                // If the new text equalled the old one, the expected true would prove nothing.
                ASSERT_NE(text, read->column_text(0));
                // The text is bound as a parameter, so quotes inside the payload need no escaping.
                auto write = db.prepare(
                    "UPDATE run_outbox_events SET payload_json=?2 WHERE desktop_request_id=?1 AND "
                    "sequence=" +
                    sequence);
                ASSERT_TRUE(write.ok());
                (void)write->bind_text(1, id), (void)write->bind_text(2, text);
                ASSERT_TRUE(write->run().ok());
                continue;
            }
            if (s.starts_with("E ")) s = "UPDATE run_outbox_events SET " + s.substr(2);
            // Must run before the id is filled in, because it brings in another "{id}". "E
            // sequence=7 W5" becomes UPDATE run_outbox_events SET sequence=7 WHERE
            // desktop_request_id='{id}' AND sequence=5. The pattern is anchored at the end, so
            // nothing earlier in a statement can match.
            s = std::regex_replace(s, std::regex(" W([0-9]+)$"),
                                   " WHERE desktop_request_id='{id}' AND sequence=$1");
            // Ends because a run id such as run-3 does not contain the four-character mark itself.
            for (auto at = s.find("{id}"); at != std::string::npos; at = s.find("{id}"))
                s.replace(at, 4, id);
            ASSERT_TRUE(db.exec(s).ok()) << cases[c].name << ": " << s << ": " << db.errmsg();
            // A statement that matched no row would leave the run intact, and the cases expecting
            // true would then pass without testing anything.
            ASSERT_GT(db.changes(), 0) << cases[c].name;
        }
    }

    std::vector<Json> checks;
    for (std::size_t c = 0; c < cases.size(); ++c)
        checks.push_back(verify("run-" + std::to_string(c), cases[c].matter));
    const auto out = run_approved(checks);
    ASSERT_EQ(out.size(), cases.size());
    for (std::size_t c = 0; c < cases.size(); ++c) {
        EXPECT_EQ(out[c], cases[c].expected) << cases[c].name;
        // Compared with the runner's answer and not with the table, so the table, the command and
        // the test's own reading must all agree.
        EXPECT_EQ(own_verdict("run-" + std::to_string(c), cases[c].matter), out[c])
            << cases[c].name;
    }
}

// One run is followed through a refused purge while in staging, then through a purge and its
// repetition once acknowledged. The texts are read directly from the table, the rest from the
// answers before and after.
TEST_F(WholeRunThroughRunner, PurgeKeepsTheProofAndDropsThePrivateTexts) {
    initialize({"matter-1"});
    // This type makes the run visible to the drafting recovery, which is used below to tell
    // whether the task text is still there.
    const Json task = {{"taskType", "controlled_drafting.draft"}, {"instruction", "Bail"}};
    // The three moves bring the run to revision 3. They stand for the first three of
    // to_acknowledged, which the second half continues from index 3.
    Moves to_staging = {
        {"admission_pending", {}},
        {"admitted", admission("cloud-p")},
        {"staging", {{"stagingReference", "staging:p"}, {"stagingHash", kContextHash}}}};
    accept(run_lines("p", "matter-1", task, to_staging));
    // In SQL, joining with a NULL gives NULL, so a missing text, a missing row and a failed query
    // all end as the empty string, which cannot pass for the purged form.
    auto texts = [&] {
        Database db = direct();
        auto t = db.query_text(
            "SELECT task_json||'|'||context_json||'|'||payload_json FROM run_outbox WHERE "
            "desktop_request_id='p'");
        return t.ok() && t.value() ? *t.value() : std::string();
    };
    const std::string stored = texts();
    ASSERT_NE(stored, "{}|{}|{}");

    // The read and the recovery follow the purge in the same batch, so they show that the refusal
    // left the staging reference and the task in place.
    auto refused = run_approved({purge("p"), get("p"), recover_drafting("matter-1")});
    EXPECT_EQ(
        refused[0],
        R"({"error":{"code":"VALIDATION_ERROR","details":{"message":"private purge requires terminal run"},"version":1}})");
    EXPECT_EQ(parse_json(refused[1]).value()["ok"]["stagingReference"], "staging:p");
    EXPECT_EQ(parse_json(refused[2]).value()["ok"]["record"]["desktopRequestId"], "p");
    EXPECT_EQ(texts(), stored);

    // On to an acknowledged result, still recoverable as a drafting run without a proposal.
    std::vector<Json> rest;
    Moves road = to_acknowledged("cloud-p");
    // The index is also the expected revision and the end of the key, so the first line here
    // expects 3 under the key p:3, right after the p:0 to p:2 already used.
    for (std::size_t i = 3; i < road.size(); ++i)
        rest.push_back(line(
            "transition_run_outbox",
            {{"input", transition_input("p", static_cast<std::int64_t>(i), road[i].first,
                                        "p:" + std::to_string(i), road[i].second, "matter-1")}}));
    accept(rest);
    // An old, fixed time makes the purge's own time visible; two times taken close together could
    // read the same.
    sql("UPDATE run_outbox SET updated_at='2000-01-01 00:00:00' WHERE desktop_request_id='p'");

    // The first four answers describe the run before the purge, 4 and 5 are the two purges, and 6
    // to 10 repeat the questions afterwards.
    const auto out =
        run_approved({get("p"), events("p"), verify("p"), recover_drafting("matter-1"), purge("p"),
                      purge("p"), get("p"), events("p"), verify("p"), recover_drafting("matter-1"),
                      recover_task("matter-1", "controlled_drafting.draft")});
    ASSERT_EQ(out.size(), 11u);
    Json before = parse_json(out[0]).value()["ok"];
    Json after = parse_json(out[6]).value()["ok"];
    EXPECT_EQ(before["state"], "acknowledged");
    EXPECT_EQ(before["stagingReference"], "staging:p");
    EXPECT_EQ(out[2], kTrue);
    // An acknowledged run is finished for the task recovery, but the drafting recovery still
    // offers it while no proposal exists.
    EXPECT_EQ(parse_json(out[3]).value()["ok"]["record"]["state"], "acknowledged");
    EXPECT_EQ(out[4], kNull);
    EXPECT_EQ(out[5], kNull);  // a purged run purges again
    EXPECT_TRUE(after["stagingReference"].is_null());
    EXPECT_EQ(before["updatedAt"], "2000-01-01 00:00:00Z");
    // Timestamps written year first sort as text, so a plain string comparison is enough.
    EXPECT_GT(after["updatedAt"].get<std::string>(), "2024");
    // The two members that are meant to differ are taken out, which turns the comparison below
    // into a check of everything else.
    before.erase("stagingReference"), before.erase("updatedAt");
    after.erase("stagingReference"), after.erase("updatedAt");
    EXPECT_EQ(after, before);   // hashes, revision and every other member
    // Equal as text, so the purge neither adds an event nor rewrites one, and the chain can still
    // be verified.
    EXPECT_EQ(out[7], out[1]);  // the log
    EXPECT_EQ(out[8], kTrue);
    // State and proposals are as they were for answer 3; what has gone is the task text that held
    // the type.
    EXPECT_EQ(out[9], kNull);
    EXPECT_EQ(out[10], kNull);
    EXPECT_EQ(texts(), "{}|{}|{}");
}

// Each matter isolates one question, so runs made for one cannot answer another. All runs are
// written first and then given fixed times, because the choice among matching runs depends on
// updated_at.
TEST_F(WholeRunThroughRunner, RecoveryOfUnfinishedRuns) {
    initialize({"finished", "runtime", "drafting", "tie", "manifest"});
    const std::string extract = "matter_intelligence.extract";
    // Takes Json and not a string, so that a number, an array or an object can stand where a task
    // type is expected.
    auto typed = [](const Json& type) { return Json{{"taskType", type}, {"step", 1}}; };
    std::vector<Json> lines;
    auto add = [&](std::vector<Json> l) { lines.insert(lines.end(), l.begin(), l.end()); };
    // Only finished runs.
    add(run_lines("f-failed", "finished", typed(extract), {{"failed", {}}}));
    add(run_lines("f-ack", "finished", typed(extract), to_acknowledged("cloud-f-ack")));
    // Expired, and so not resumed, although the drafting recovery does accept an acknowledged run.
    add(run_lines("f-drafting", "finished", typed("controlled_drafting.draft"), {{"expired", {}}}));
    // Unfinished runs of one matter whose task types differ in small ways.
    add(run_lines("r-old", "runtime", typed(extract)));
    // One move further than r-old and dated an hour later, so it is the one expected for this
    // type.
    add(run_lines("r-new", "runtime", typed(extract), {{"admission_pending", {}}}));
    add(run_lines("r-case", "runtime", typed("Matter_Intelligence.Extract")));
    add(run_lines("r-missing", "runtime", {{"step", 1}}));
    add(run_lines("r-number", "runtime", typed(5)));
    // The matching question passes the dumped text of this array, which must not count as equal to
    // the array itself.
    add(run_lines("r-array", "runtime", typed(Json::array({extract}))));
    add(run_lines("r-object", "runtime", typed(Json({{"name", extract}}))));
    // Controlled drafting: the LIKE prefix, its case folding and its "_" wildcard.
    add(run_lines("d-ack", "drafting", typed("controlled_drafting.draft"),
                  to_acknowledged("cloud-d-ack")));
    // Found, because LIKE ignores the case of ASCII letters.
    add(run_lines("d-upper", "drafting", typed("CONTROLLED_DRAFTING.revise")));
    add(run_lines("d-wild", "drafting", typed("controlledXdrafting.revise")));
    // No dot after the prefix, so no match. Like d-inner and d-failed it gets a later date than
    // d-ack and would be chosen if it did match.
    add(run_lines("d-nodot", "drafting", typed("controlled_drafting")));
    add(run_lines("d-inner", "drafting", typed("x.controlled_drafting.draft")));
    add(run_lines("d-failed", "drafting", typed("controlled_drafting.draft"), {{"failed", {}}}));
    // Runs that tie on updated_at.
    add(run_lines("t-first", "tie", typed(extract)));
    // Gets the same time as t-first and was created after it; the later one is expected to win.
    add(run_lines("t-second", "tie", typed(extract)));
    add(run_lines("t-draft-first", "tie", typed("controlled_drafting.draft")));
    add(run_lines("t-draft-second", "tie", typed("controlled_drafting.draft")));
    // A stored manifest that lists its own omissions and conflicts.
    const Json manifest = {{"spans", Json::array({"s1"})},
                           {"omissions", Json::array({{{"reason", "limit"}, {"spanId", "s9"}}})},
                           {"conflicts", Json::array({"c1"})}};
    add(run_lines("m-run", "manifest", typed(extract), {}, manifest));
    accept(lines);
    // The ELSE branch dates the runs not named, which makes the tie runs equal. It also makes
    // r-case and the runs with odd task types newer than r-new, so a loose comparison of types
    // would change the answer.
    sql("UPDATE run_outbox SET updated_at=CASE desktop_request_id "
        "WHEN 'r-old' THEN '2025-01-01 10:00:00' WHEN 'r-new' THEN '2025-01-01 11:00:00' "
        "WHEN 'd-ack' THEN '2025-01-03 00:00:00' WHEN 'd-upper' THEN '2025-01-02 00:00:00' "
        "WHEN 'd-wild' THEN '2025-01-01 00:00:00' "
        "WHEN 'd-nodot' THEN '2025-02-01 00:00:00' WHEN 'd-inner' THEN '2025-02-01 00:00:00' "
        "WHEN 'd-failed' THEN '2025-02-01 00:00:00' "
        "WHEN 'f-ack' THEN '2025-02-01 00:00:00' "
        "ELSE '2025-02-01 00:00:00' END");

    // Reduces an answer to the run's id or "null". An error comes back as its whole line, so it
    // cannot pass for an empty result.
    auto chosen = [](const std::string& answer) -> std::string {
        const Json a = parse_json(answer).value();
        if (!a.contains("ok")) return answer;
        return a["ok"].is_null() ? "null"
                                 : a["ok"]["record"]["desktopRequestId"].get<std::string>();
    };
    struct Ask {
        Json line;
        std::string run;
    };
    // The task type is matched exactly: other case finds nothing, "%" is no wildcard, "5" does not
    // equal the number 5, and the empty string does not find the run without a type. The drafting
    // recovery is the looser one, yet it takes d-ack, which the task recovery for the same type
    // refuses.
    const std::vector<Ask> asks = {
        {recover_task("finished", extract), "null"},
        {recover_drafting("finished"), "null"},
        {recover_task("runtime", extract), "r-new"},
        {recover_task("runtime", "Matter_Intelligence.Extract"), "r-case"},
        {recover_task("runtime", "matter_intelligence.EXTRACT"), "null"},
        {recover_task("runtime", "matter_intelligence.%"), "null"},
        {recover_task("runtime", "5"), "null"},
        {recover_task("runtime", Json::array({extract}).dump()), "null"},
        {recover_task("runtime", Json({{"name", extract}}).dump()), "null"},
        {recover_task("runtime", ""), "null"},
        {recover_drafting("runtime"), "null"},
        {recover_drafting("drafting"), "d-ack"},  // no proposals table in this workspace
        {recover_task("drafting", "controlled_drafting.draft"), "null"},
        {recover_task("tie", extract), "t-second"},
        {recover_drafting("tie"), "t-draft-second"},
        {recover_task("nobody", extract), "null"},
    };
    std::vector<Json> ask_lines;
    for (const auto& a : asks) ask_lines.push_back(a.line);
    // Pushed after the table's questions, so this answer sits at out[asks.size()] and the record
    // it is compared with is the last one.
    ask_lines.push_back(recover_task("manifest", extract));
    ask_lines.push_back(get("m-run"));
    // get asks under matter-1, but m-run belongs to the matter "manifest".
    ask_lines[ask_lines.size() - 1]["args"]["matterId"] = "manifest";
    auto out = run_approved(ask_lines);
    ASSERT_EQ(out.size(), ask_lines.size());
    for (std::size_t i = 0; i < asks.size(); ++i)
        EXPECT_EQ(chosen(out[i]), asks[i].run) << asks[i].line;

    // The whole answer: every object's keys in byte order, the record's 30 members included,
    // empty omissions and conflicts beside the manifest's own.
    const std::string& answer = out[asks.size()];
    // Parsed into the ordered type, as the sorting one would hide the order that is being checked.
    const OrderedJson ordered = OrderedJson::parse(answer)["ok"];
    std::vector<std::string> keys;
    for (const auto& [k, v] : ordered.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"context", "record", "task"}));
    keys.clear();
    for (const auto& [k, v] : ordered["record"].items()) keys.push_back(k);
    // kRecordKeys holds the order used by get_run_outbox, so a sorted copy is needed for this
    // answer.
    std::vector<std::string> sorted = kRecordKeys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keys, sorted);
    // The outer lists stay empty although the manifest has entries under both names: its own lists
    // are passed on inside it and not lifted out.
    EXPECT_EQ(
        ordered["context"].dump(),
        R"({"conflicts":[],"manifest":{"conflicts":["c1"],"omissions":[{"reason":"limit","spanId":"s9"}],"spans":["s1"]},"omissions":[],"payload":{"model":"drafting","temperature":0.2}})");
    EXPECT_EQ(ordered["task"].dump(), R"({"step":1,"taskType":"matter_intelligence.extract"})");
    // Both sides are parsed into the sorting type, so the different key orders of the two commands
    // do not matter, just the values.
    EXPECT_EQ(parse_json(answer).value()["ok"]["record"], parse_json(out.back()).value()["ok"]);

    // Proposals: a drafting run named by a proposal row is no longer resumed, whatever its
    // state; the next one is.
    sql("CREATE TABLE controlled_drafting_proposals(desktop_request_id TEXT NOT NULL UNIQUE)");
    // Newest first by the dates set above: 3, 2 and 1 January, then nothing left. The first round
    // runs with the proposals table present but empty and must still give d-ack.
    std::vector<std::string> expected_next = {"d-ack", "d-upper", "d-wild", "null"};
    std::vector<Json> stages;
    for (std::size_t i = 0; i < expected_next.size(); ++i) {
        // Each round names the previous winner in a proposal row, which takes it out of the choice
        // and uncovers the next.
        if (i > 0)
            sql("INSERT INTO controlled_drafting_proposals VALUES('" + expected_next[i - 1] + "')");
        // Sent one question at a time, because a row has to be inserted between the answers.
        out = run_approved({recover_drafting("drafting")});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(chosen(out[0]), expected_next[i]) << i;
    }
}

}  // namespace
}  // namespace pelmiran::run_outbox::testing
