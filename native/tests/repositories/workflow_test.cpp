// Research notes and the task list sent through the dispatcher on one workspace: the task and
// list rules in their order, what a replacement keeps and restores, the active flag, and the
// commands that would otherwise report success on a deleted matter.
#include <gtest/gtest.h>

#include <vector>

#include "repositories/pipeline_fixture.h"

namespace pelmiran::repositories {
namespace {

using namespace testing;

// Builds a task that passes every rule as long as the id is not blank and the status is in the
// list. It carries no isActive key, and rows stored from it read back with the flag at 0.
Json task(const std::string& id, const std::string& status = "pending") {
    return {{"id", id},
            {"phase", "Investigation"},
            {"title", "Obtain the CCTV footage"},
            {"description", ""},
            {"status", status}};
}
Json replace(std::vector<Json> tasks) {
    return {{"type", "workflowReplace"}, {"tasks", Json(std::move(tasks))}};
}
Json note(const std::string& id, Json citations = Json::array()) {
    return {{"type", "researchNoteAdd"},
            {"id", id},
            {"content", "Anticipatory bail under BNSS s. 482"},
            {"citations", std::move(citations)},
            {"source", "research"}};
}

// Sends commands to two live matters, m1 and m2, on one workspace, so a test can show that a
// command for one matter neither finds nor changes the rows of the other. SetUp asserts, so a
// failed creation ends the test before its body runs.
class Workflow : public CommandSession {
  protected:
    void SetUp() override {
        ASSERT_EQ(send(matter_create("", "m1", 0)), "ok");
        ASSERT_EQ(send(matter_create("", "m2", 0)), "ok");
    }
    // Addresses a payload to the workflow entity of a matter and returns the short answer from
    // send: "ok" or the refusal text. The full answer stays readable through last_ and data().
    std::string on(Json payload, const std::string& matter = "m1") {
        return send(matter_command("", matter, 0, "workflow", std::move(payload)));
    }
    // taskAdd's entity is the task.
    std::string add(Json t, const std::string& matter = "m1") {
        // The id is copied out first, because t is moved into the payload within the same call
        // expression and could already be empty when the entity id is read.
        const std::string id = t["id"].get<std::string>();
        return send(envelope("", "matter", matter, "task", id, 0,
                             {{"type", "taskAdd"}, {"matter_id", matter}, {"task", std::move(t)}}));
    }
    // Gives the tasks of one matter as "id:flag" in insertion order, for example "t3:0 t1:0". The
    // inner query sorts by rowid before the aggregate joins the rows. With no rows group_concat
    // gives SQL NULL, which arrives here as the text "NULL".
    std::string tasks_of(const std::string& matter) {
        return text(
            "SELECT group_concat(id||':'||is_active, ' ') FROM (SELECT id, is_active FROM "
            "tasks WHERE matter_id='" +
            matter + "' ORDER BY rowid)");
    }
};

// Pairs of errors in one request show which rule answers first: the number of tasks, then the
// fields of each task, and the uniqueness of ids last. That is why a repeated id together with the
// status "Pending" answers with the status text.
TEST_F(Workflow, TaskAndListRulesInTheirOrder) {
    // 501 is one above the accepted 500. Each task also has a blank id and an unknown status, so
    // the answer shows that the count is tested before any task is looked at.
    const std::vector<Json> all_wrong(501, task(" ", "?"));
    const std::string big(100001, 'd');
    struct Case {
        const char* name;
        std::vector<Json> tasks;
        std::string expected;
    } cases[] = {
        {"501 wrong tasks", all_wrong, "workflow has too many tasks"},
        {"a repeated id", {task("t1"), task("t1")}, "task ids must be unique"},
        {"a repeated id with a wrong status",
         {task("t1"), task("t1", "Pending")},
         "status is invalid"},
        {"blank id", {task("\u2003")}, "id is invalid"},
        {"phase before title",
         {with(with(task("t1"), "phase", ""), "title", "")},
         "phase is invalid"},
        {"blank title", {with(task("t1"), "title", " ")}, "title is invalid"},
        {"title before description",
         {with(with(task("t1"), "title", ""), "description", big)},
         "title is invalid"},
        {"description of 100001 bytes",
         {with(task("t1"), "description", big)},
         "description is too large"},
        {"status outside the list", {task("t1", "done")}, "status is invalid"},
        {"status in capitals", {task("t1"), task("t2", "Completed")}, "status is invalid"},
    };
    for (const auto& c : cases) EXPECT_EQ(on(replace(c.tasks)), c.expected) << c.name;
    // A refused replacement must not use up a revision, so m1 still reads 0 after the whole table.
    EXPECT_EQ(w.count("SELECT revision FROM domain_revisions WHERE scope_id='m1'"), 0);

    // The edges that pass; taskAdd applies the same task rule.
    std::vector<Json> five_hundred;
    // Fills the list to its limit with t0 to t499. The first task carries a description of exactly
    // 100000 bytes and the second the hyphenated status, so one accepted command covers three
    // edges.
    for (int i = 0; i < 500; ++i) five_hundred.push_back(task("t" + std::to_string(i)));
    five_hundred[0]["description"] = std::string(100000, 'd');
    five_hundred[1]["status"] = "in-progress";
    ASSERT_EQ(on(replace(five_hundred)), "ok");
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "workflow.replaced");
    EXPECT_EQ(data(), (Json{{"matterId", "m1"}, {"taskCount", 500}}));
    EXPECT_EQ(w.count("SELECT count(*) FROM tasks WHERE matter_id='m1'"), 500);
    EXPECT_EQ(text("SELECT length(description)||'|'||status FROM tasks WHERE id='t0'"),
              "100000|pending");

    EXPECT_EQ(add(with(task("x1"), "description", big)), "description is too large");
    // t1 is already stored by the replacement above. The task itself is valid, so the refusal
    // comes from storing it and not from a rule, hence the different kind of answer.
    EXPECT_EQ(add(task("t1")), "PERSISTENCE_ERROR");
    EXPECT_EQ(add(task("x1", "in progress")), "status is invalid");
    ASSERT_EQ(add(task("x1")), "ok");
    EXPECT_EQ(data(), (Json{{"id", "x1"}}));
    // x1 belongs to m1, yet m2 cannot use the id either: task ids are unique across the workspace
    // and not per matter.
    EXPECT_EQ(add(task("x1"), "m2"), "PERSISTENCE_ERROR");

    EXPECT_EQ(on({{"type", "taskSetStatus"}, {"id", "x1"}, {"status", "Completed"}}),
              "status is invalid");
    EXPECT_EQ(on({{"type", "taskSetStatus"}, {"id", "x404"}, {"status", "completed"}}),
              "NOT_FOUND task");
    // The id exists but under m1. A status change looks the task up by matter as well, so m2 gets
    // the same answer as for an unknown id.
    EXPECT_EQ(on({{"type", "taskSetStatus"}, {"id", "x1"}, {"status", "completed"}}, "m2"),
              "NOT_FOUND task");
    ASSERT_EQ(on({{"type", "taskSetStatus"}, {"id", "x1"}, {"status", "completed"}}), "ok");
    EXPECT_EQ(data(), (Json{{"id", "x1"}, {"status", "completed"}}));
    EXPECT_EQ(text("SELECT status FROM tasks WHERE id='x1'"), "completed");
}

TEST_F(Workflow, ReplacementReusesItsOwnIdsAndAFailureKeepsTheOldList) {
    ASSERT_EQ(on(replace({task("t1"), task("t2"), task("t3")})), "ok");
    ASSERT_EQ(add(task("other")), "ok");
    ASSERT_EQ(on(replace({task("x1")}), "m2"), "ok");

    // Reuses t3 and t1 in a new order. The old rows have to go before the new ones are stored, or
    // the ids would collide. The task added singly and t2 are gone afterwards, since a replacement
    // covers the whole list of the matter.
    ASSERT_EQ(on(replace({task("t3"), task("t1")})), "ok");
    EXPECT_EQ(tasks_of("m1"), "t3:0 t1:0");
    // t4 could be stored but x1 is taken by m2, so the command fails part of the way through. The
    // old list must come back whole, in its old order, and t4 must leave no trace.
    EXPECT_EQ(on(replace({task("t4"), task("x1")})), "PERSISTENCE_ERROR");
    EXPECT_EQ(tasks_of("m1"), "t3:0 t1:0");
    EXPECT_EQ(tasks_of("m2"), "x1:0");

    // An empty list is a valid replacement that clears m1 and reports a count of 0; m2 keeps its
    // task.
    ASSERT_EQ(on(replace({})), "ok");
    EXPECT_EQ(data(), (Json{{"matterId", "m1"}, {"taskCount", 0}}));
    EXPECT_EQ(tasks_of("m1"), "NULL");
    EXPECT_EQ(tasks_of("m2"), "x1:0");
}

TEST_F(Workflow, TheActiveFlag) {
    // The flag is stored as sent. Neither a replacement nor an added task clears the flag
    // elsewhere, so t1 and t4 are active together at this point.
    ASSERT_EQ(on(replace({with(task("t1"), "isActive", true), task("t2"), task("t3")})), "ok");
    ASSERT_EQ(add(with(task("t4"), "isActive", true)), "ok");
    EXPECT_EQ(tasks_of("m1"), "t1:1 t2:0 t3:0 t4:1");

    // Setting one task active clears the flag on the rest of the matter: both t1 and t4 drop to 0
    // while t2 becomes 1.
    ASSERT_EQ(on({{"type", "taskSetActive"}, {"task_id", "t2"}}), "ok");
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "task.activeSet");
    EXPECT_EQ(data(), (Json{{"taskId", "t2"}}));
    EXPECT_EQ(tasks_of("m1"), "t1:0 t2:1 t3:0 t4:0");

    // Both refusals must leave t2 active; the state is read only after the status change below,
    // which must not touch the flag either.
    EXPECT_EQ(on({{"type", "taskSetActive"}, {"task_id", "t404"}}), "NOT_FOUND task");
    EXPECT_EQ(on({{"type", "taskSetActive"}, {"task_id", "t2"}}, "m2"), "NOT_FOUND task");
    ASSERT_EQ(on({{"type", "taskSetStatus"}, {"id", "t2"}, {"status", "in-progress"}}), "ok");
    EXPECT_EQ(tasks_of("m1"), "t1:0 t2:1 t3:0 t4:0");

    // Without a task_id the command clears the flag for the whole matter and reports a null
    // taskId.
    ASSERT_EQ(on({{"type", "taskSetActive"}}), "ok");
    EXPECT_EQ(data(), (Json{{"taskId", nullptr}}));
    EXPECT_EQ(tasks_of("m1"), "t1:0 t2:0 t3:0 t4:0");
}

TEST_F(Workflow, ResearchNotes) {
    const std::string at_limit(100000 - 4, 'c');  // ["…"] is four bytes more than its text
    struct Case {
        const char* name;
        Json payload;
        std::string expected;
    } cases[] = {
        {"citations null", note("n1", nullptr), "citations must be an array"},
        {"citations an object", note("n1", Json::object()), "citations must be an array"},
        {"citations a text", note("n1", "Arnesh Kumar"), "citations must be an array"},
        {"citations of 100001 bytes", note("n1", Json::array({at_limit + "c"})),
         "citations is too large"},
        {"blank content first", with(with(note("n1"), "content", ""), "source", ""),
         "content is invalid"},
        {"source before citations", with(note("n1", nullptr), "source", " "), "source is invalid"},
        {"citations of 100000 bytes", note("n1", Json::array({at_limit})), "ok"},
        {"empty citations", note("n2"), "ok"},
        {"existing id", note("n2"), "PERSISTENCE_ERROR"},
        {"remove under another matter",
         {{"type", "researchNoteRemove"}, {"id", "n1"}, {"matter_id", "m2"}},
         "NOT_FOUND researchNote"},
        {"remove missing",
         {{"type", "researchNoteRemove"}, {"id", "n404"}},
         "NOT_FOUND researchNote"},
        {"remove", {{"type", "researchNoteRemove"}, {"id", "n1"}}, "ok"},
    };
    // The cases share one workspace and depend on their order: n1 is stored at the size limit, n2
    // is stored and then refused as a repeat, and the last case removes n1, leaving n2 alone.
    for (const auto& c : cases) {
        // A matter_id in the payload also picks the matter the command is addressed to, so the
        // removal under m2 fails because n1 is not there and not because the two disagree.
        const std::string matter =
            c.payload.contains("matter_id") ? c.payload["matter_id"].get<std::string>() : "m1";
        EXPECT_EQ(on(c.payload, matter), c.expected) << c.name;
    }
    EXPECT_EQ(text("SELECT group_concat(id||'='||citations_json||'|'||source) FROM "
                   "research_notes"),
              "n2=[]|research");
}

// A deleted matter keeps its revision row, so the dispatcher lets these through; each answers
// NOT_FOUND "matter" and neither the revision nor the audit moves.
TEST_F(Workflow, CommandsWithoutRowsOfTheirOwnRefuseADeletedMatter) {
    ASSERT_EQ(send(envelope("", "matter", "m2", "matter", "m2", 0,
                            {{"type", "matterDelete"}, {"id", "m2"}})),
              "ok");
    // Both values are read after the deletion, so whatever the deletion itself recorded is not
    // mistaken for a trace of the refused commands.
    const auto revision = w.count("SELECT revision FROM domain_revisions WHERE scope_id='m2'");
    const auto audit = w.count("SELECT count(*) FROM audit_events");
    EXPECT_EQ(on(replace({}), "m2"), "NOT_FOUND matter");
    EXPECT_EQ(on({{"type", "taskSetActive"}}, "m2"), "NOT_FOUND matter");
    EXPECT_EQ(on({{"type", "chronologyClear"}}, "m2"), "NOT_FOUND matter");
    EXPECT_EQ(w.count("SELECT revision FROM domain_revisions WHERE scope_id='m2'"), revision);
    EXPECT_EQ(w.count("SELECT count(*) FROM audit_events"), audit);
    // A live matter with nothing to clear still answers success.
    EXPECT_EQ(on({{"type", "chronologyClear"}}), "ok");
    EXPECT_EQ(on({{"type", "taskSetActive"}}), "ok");
}

}  // namespace
}  // namespace pelmiran::repositories
