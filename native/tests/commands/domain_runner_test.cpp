// The domain commands through the headless runner on a real encrypted workspace keyed from the
// session's Secret Service; every row is read back over a connection of the test process.
#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "support/runner_workspace.h"

namespace pelmiran {
namespace {

using DomainRunner = testing::RunnerWorkspace;

Json matter(const std::string& id, Json documents = Json::array()) {
    return {{"type", "matterCreate"},
            {"id", id},
            {"name", "State v. " + id},
            {"documents", std::move(documents)}};
}

Json document_input(const std::string& id, const std::string& path) {
    return {{"id", id},         {"path", path},        {"name", "statement.txt"},
            {"sizeBytes", 12},  {"fingerprint", "fp"}, {"mimeType", "text/plain"},
            {"needsOcr", false}};
}

TEST_F(DomainRunner, DocumentsAttachAndRemove) {
    ASSERT_EQ(send(matter("m1"), "m1"), "ok");
    ASSERT_EQ(send(matter("m2"), "m2"), "ok");
    const Json attach = {{"type", "documentAttach"},
                         {"id", "d1"},
                         {"matter_id", "m1"},
                         {"path", "/Case/FIR 12-2024.Scan.PDF"},
                         {"name", "FIR 12-2024.Scan.PDF"},
                         {"size_bytes", 40960},
                         {"fingerprint", "sha256:9f2c"},
                         {"mime_type", "application/pdf"},
                         {"needs_ocr", true}};
    ASSERT_EQ(send(attach, "d1"), "ok");
    const Json d = data();
    const std::regex generated("(document-version|source|source-snapshot):[0-9a-f]{32}");
    for (const char* member : {"versionId", "sourceId", "sourceSnapshotId"})
        EXPECT_TRUE(std::regex_match(d[member].get<std::string>(), generated)) << d;
    EXPECT_EQ(d["versionId"].get<std::string>().rfind("document-version:", 0), 0u);
    EXPECT_EQ(d["sourceSnapshotId"].get<std::string>().rfind("source-snapshot:", 0), 0u);
    EXPECT_EQ(d["contentHash"], "sha256:9f2c");
    EXPECT_EQ(d["kind"], "source");

    const std::string version = d["versionId"].get<std::string>();
    EXPECT_EQ(text("SELECT extension||'|'||kind||'|'||needs_ocr||'|'||current_version_id FROM "
                   "documents WHERE id='d1' AND matter_id='m1'"),
              "PDF|source|1|" + version);
    EXPECT_EQ(text("SELECT version_number||'|'||mime_type||'|'||(finalized_at IS NULL)||"
                   "(source_hash IS NULL)||(custody_path IS NULL) FROM document_versions WHERE "
                   "document_id='d1'"),
              "1|application/pdf|111");
    EXPECT_EQ(
        text("SELECT s.kind||'|'||s.title||'|'||s.canonical_locator||'|'||ss.content_hash||"
             "'|'||ss.document_version_id FROM sources s JOIN source_snapshots ss ON "
             "ss.source_id=s.id WHERE s.document_id='d1'"),
        "matter-document|FIR 12-2024.Scan.PDF|/Case/FIR 12-2024.Scan.PDF|sha256:9f2c|" + version);

    ASSERT_EQ(send({{"type", "chronologyAdd"},
                    {"id", "e1"},
                    {"matter_id", "m1"},
                    {"document_id", "d1"},
                    {"date", "2024-02-12"},
                    {"event", "FIR registered"},
                    {"source_reference", "FIR p. 1"}},
                   "e1"),
              "ok");

    // Another matter's id removes nothing; the same path cannot be attached twice.
    const std::string rows_of_d1 =
        "SELECT (SELECT count(*) FROM documents WHERE id='d1')||(SELECT count(*) FROM "
        "document_versions WHERE document_id='d1')||(SELECT count(*) FROM sources WHERE "
        "document_id='d1')||(SELECT count(*) FROM source_snapshots)";
    EXPECT_EQ(send({{"type", "documentRemove"}, {"id", "d1"}, {"matter_id", "m2"}}, "d1"),
              "NOT_FOUND document");
    EXPECT_EQ(text(rows_of_d1), "1111");
    Json same_path = attach;
    same_path["id"] = "d2";
    same_path["matter_id"] = "m2";
    EXPECT_EQ(send(same_path, "d2"), "PERSISTENCE_ERROR");
    EXPECT_EQ(text("SELECT count(*) FROM documents WHERE id='d2'"), "0");
    EXPECT_EQ(revision("matter", "m2"), 0);

    ASSERT_EQ(send({{"type", "documentRemove"}, {"id", "d1"}, {"matter_id", "m1"}}, "d1"), "ok");
    EXPECT_EQ(text(rows_of_d1), "0000");
    EXPECT_EQ(text("SELECT count(*)||'|'||ifnull(document_id, 'none') FROM chronology WHERE "
                   "id='e1'"),
              "1|none");
}

TEST_F(DomainRunner, MatterCreateWithDocuments) {
    Json documents = Json::array();
    for (int i = 0; i < 500; ++i)
        documents.push_back(document_input("d" + std::to_string(i), "/Case/" + std::to_string(i)));
    ASSERT_EQ(send(matter("m1", documents), "m1"), "ok");
    ASSERT_EQ(data()["documents"].size(), 500u);
    EXPECT_EQ(data()["documents"][499]["id"], "d499");
    EXPECT_EQ(text("SELECT count(*) FROM documents d JOIN document_versions v ON "
                   "v.id=d.current_version_id JOIN sources s ON s.document_id=d.id JOIN "
                   "source_snapshots ss ON ss.source_id=s.id WHERE d.matter_id='m1'"),
              "500");

    documents.push_back(document_input("d500", "/Case/500"));
    EXPECT_EQ(send(matter("m2", documents), "m2"), "documents has too many items");
    EXPECT_EQ(
        send(matter("m2", {document_input("a", "/Case/new"), document_input("b", "/Case/new")}),
             "m2"),
        "document ids and paths must be unique");
    EXPECT_EQ(text("SELECT count(*) FROM matters WHERE id='m2'"), "0");
    EXPECT_EQ(text("SELECT count(*) FROM documents"), "500");
    EXPECT_EQ(revision("workspace", uuid), 1);
}

Json issue_update(const std::string& id, const std::string& parent) {
    return {{"type", "issueUpdate"},    {"id", id},          {"matter_id", "m1"},
            {"title", "Issue " + id},   {"description", ""}, {"status", "open"},
            {"parent_issue_id", parent}};
}
Json task(const std::string& id, bool active = false) {
    return {{"id", id},          {"phase", "Trial"},    {"title", "Prepare cross-examination"},
            {"description", ""}, {"status", "pending"}, {"isActive", active}};
}
Json replace(const std::string& matter, std::vector<Json> tasks) {
    return {{"type", "workflowReplace"}, {"matter_id", matter}, {"tasks", Json(std::move(tasks))}};
}

TEST_F(DomainRunner, IssueTreesWorkflowsAndDeletedMatters) {
    ASSERT_EQ(send(matter("m1"), "m1"), "ok");
    ASSERT_EQ(send(matter("m2"), "m2"), "ok");
    for (const char* id : {"a", "b", "c"})
        ASSERT_EQ(
            send({{"type", "issueCreate"}, {"id", id}, {"matter_id", "m1"}, {"title", id}}, id),
            "ok");
    ASSERT_EQ(send(issue_update("b", "a"), "b"), "ok");
    const auto revision = this->revision("matter", "m1");
    EXPECT_EQ(send(issue_update("a", "b"), "a"), "parentIssueId cannot reference a descendant");
    ASSERT_EQ(send(issue_update("c", "b"), "c"), "ok");
    EXPECT_EQ(send(issue_update("a", "c"), "a"), "parentIssueId cannot reference a descendant");
    EXPECT_EQ(this->revision("matter", "m1"), revision + 1);
    EXPECT_EQ(text("SELECT group_concat(id||'<'||ifnull(parent_issue_id,'-'), ' ') FROM (SELECT * "
                   "FROM issues ORDER BY id)"),
              "a<- b<a c<b");

    // Evidence on a snapshot of a source of the whole workspace.
    {
        Database db = direct();
        ASSERT_TRUE(db.exec("INSERT INTO sources(id,matter_id,kind,title) VALUES "
                            "('s0',NULL,'official-legal','BSA, 2023');"
                            "INSERT INTO source_snapshots(id,source_id,content_hash) VALUES "
                            "('ss0','s0','h0')")
                        .ok());
    }
    ASSERT_EQ(send({{"type", "evidenceCreate"},
                    {"id", "ev1"},
                    {"matter_id", "m1"},
                    {"source_snapshot_id", "ss0"},
                    {"description", "Certificate under BSA s. 63"}},
                   "ev1"),
              "ok");
    EXPECT_EQ(text("SELECT source_snapshot_id||'|'||admissibility_status FROM evidence"),
              "ss0|unmarked");

    // The matter's own task ids may come back; another matter's may not.
    const std::string tasks =
        "SELECT group_concat(id||':'||is_active, ' ') FROM (SELECT * FROM "
        "tasks WHERE matter_id='m1' ORDER BY rowid)";
    ASSERT_EQ(send(replace("m1", {task("t1", true), task("t2")}), "m1"), "ok");
    ASSERT_EQ(send(replace("m2", {task("x1")}), "m2"), "ok");
    ASSERT_EQ(send(replace("m1", {task("t2"), task("t1", true)}), "m1"), "ok");
    EXPECT_EQ(text(tasks), "t2:0 t1:1");
    EXPECT_EQ(send(replace("m1", {task("t3"), task("x1")}), "m1"), "PERSISTENCE_ERROR");
    EXPECT_EQ(text(tasks), "t2:0 t1:1");
    ASSERT_EQ(send({{"type", "taskSetActive"}, {"matter_id", "m1"}, {"task_id", "t2"}}, "m1"),
              "ok");
    EXPECT_EQ(text(tasks), "t2:1 t1:0");
    EXPECT_EQ(send({{"type", "taskSetActive"}, {"matter_id", "m1"}, {"task_id", "x1"}}, "m1"),
              "NOT_FOUND task");
    EXPECT_EQ(text(tasks), "t2:1 t1:0");

    // A deleted matter keeps its revision row: these three would otherwise answer success.
    ASSERT_EQ(send({{"type", "matterDelete"}, {"id", "m2"}}, "m2"), "ok");
    const auto deleted_revision = this->revision("matter", "m2");
    const std::string audit = text("SELECT count(*) FROM audit_events");
    EXPECT_EQ(send(replace("m2", {}), "m2"), "NOT_FOUND matter");
    EXPECT_EQ(send({{"type", "taskSetActive"}, {"matter_id", "m2"}}, "m2"), "NOT_FOUND matter");
    EXPECT_EQ(send({{"type", "chronologyClear"}, {"matter_id", "m2"}}, "m2"), "NOT_FOUND matter");
    EXPECT_EQ(this->revision("matter", "m2"), deleted_revision);
    EXPECT_EQ(text("SELECT count(*) FROM audit_events"), audit);
}

}  // namespace
}  // namespace pelmiran
