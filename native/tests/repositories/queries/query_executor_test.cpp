// The query executor on a keyed, migrated workspace database with fixture rows written straight
// into its tables: row order, the revision each kind answers with, NOT_FOUND and the default
// brief, the column readers, rows that fail a whole list, and what a query leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "repositories/page_settings.h"
#include "repositories/pipeline_fixture.h"
#include "repositories/queries/columns.h"
#include "repositories/queries/executor.h"

namespace pelmiran::repositories {
namespace {

using testing::kWorkspaceUuid;
using testing::Workspace;

const std::string kPersistence =
    R"(error {"code":"PERSISTENCE_ERROR","message":"The local repository operation failed"})";

struct QueryWorkspace : Workspace {
    void sql(const std::string& text) {
        auto done = db().exec(text);
        ASSERT_TRUE(done.ok()) << done.error() << "\n" << text;
    }

    // "ok <result text>" or "error <repository error>".
    std::string run(const std::string& query) {
        auto envelope = decode_query_envelope(R"({"version":1,"query":)" + query + "}");
        EXPECT_TRUE(envelope.ok()) << envelope.error();
        if (!envelope.ok()) return "undecodable";
        auto answer = run_repository_query(connection, envelope.value().query);
        if (!answer.ok()) return "error " + repository_error_json(answer.error()).dump();
        // A generic object of the same text writes the same bytes: members in key byte order.
        EXPECT_EQ(parse_json(answer.value()).value().dump(), answer.value());
        return "ok " + answer.value();
    }

    std::string list(const std::string& type, const std::string& params = "") {
        return run(R"({"type":")" + type + "\"" + params + "}");
    }
    std::string of_matter(const std::string& type, const std::string& matter) {
        return list(type, R"(,"matterId":")" + matter + "\"");
    }

    // The identifiers of a list answer, in order.
    std::vector<std::string> ids(const std::string& answer) {
        std::vector<std::string> out;
        if (answer.rfind("ok ", 0) != 0) return {answer};
        const Json parsed = parse_json(answer.substr(3)).value();
        for (const auto& item : parsed["items"]) out.push_back(item["id"].get<std::string>());
        return out;
    }
    std::int64_t revision(const std::string& answer) {
        if (answer.rfind("ok ", 0) != 0) return -1;
        return parse_json(answer.substr(3)).value()["revision"].get<std::int64_t>();
    }
};

const char* const kMatters = R"(
    INSERT INTO matters(id, name, client_name, court, case_number, category, status, outcome,
                        opposing_counsel, judge_notes, created_at, updated_at)
    VALUES ('m-b', 'Bhosale v. State', NULL, NULL, NULL, NULL, 'Disposed', NULL, NULL, NULL,
            '2024-01-01 09:00:00', '2024-01-03 09:00:00'),
           ('m-a', 'Apte v. Apte', 'S. Apte', 'Family Court', 'PA 4/2024', 'Family', 'Active',
            'Won', 'K. Rane', 'Mediation failed', '2024-01-01 09:00:00', '2024-01-02 09:00:00'),
           ('M-c', 'Mehta v. Union', '', '', '', '', 'Pending', 'None', '', '',
            '2024-01-01 09:00:00', '2024-01-02 09:00:00'),
           ('m-norev', 'Nair v. Nair', '', '', '', '', 'Active', 'None', '', '',
            '2024-01-01 09:00:00', '2024-01-09 09:00:00');
    INSERT INTO domain_revisions(scope_type, scope_id, revision)
    VALUES ('matter', 'm-a', 3), ('matter', 'm-b', 5), ('matter', 'M-c', 0);
    UPDATE domain_revisions SET revision = 7 WHERE scope_type = 'workspace';
)";

// A column the schema leaves nullable (it has a default) that a record reads as required.
struct NullColumn {
    const char* table;
    const char* column;
    const char* id;
    const char* kind;
    const char* stored;  // the value put back
};

// A NULL there fails the whole list; the stored value put back gives the same answer again.
void expect_null_fails_list(QueryWorkspace& w, const NullColumn& n, bool of_workspace = false) {
    SCOPED_TRACE(std::string(n.table) + "." + n.column);
    auto run = [&] { return of_workspace ? w.list(n.kind) : w.of_matter(n.kind, "m-a"); };
    const std::string set = std::string("UPDATE ") + n.table + " SET " + n.column + " = ";
    const std::string where = std::string(" WHERE id = '") + n.id + "'";
    const std::string before = run();
    ASSERT_EQ(before.rfind("ok ", 0), 0u) << before;
    w.sql(set + "NULL" + where);
    EXPECT_EQ(run(), kPersistence);
    w.sql(set + n.stored + where);
    EXPECT_EQ(run(), before);
}

TEST(QueryExecutor, MatterRecordsOrderRevisionsAndDefaults) {
    QueryWorkspace w;
    EXPECT_EQ(w.list("matterList"), R"(ok {"items":[],"revision":0})");
    w.sql(kMatters);
    const std::string uuid = kWorkspaceUuid;

    // Latest update first, ties by identifier in binary order; no revision row, no listing.
    const std::string listed = w.list("matterList");
    EXPECT_EQ(w.ids(listed), (std::vector<std::string>{"m-b", "M-c", "m-a"}));
    EXPECT_EQ(w.revision(listed), 7);

    const std::string m_b =
        R"({"archivedAt":null,"caseNumber":"","category":"","clientId":null,"clientName":"",)"
        R"("cnrNumber":"","court":"","createdAt":"2024-01-01 09:00:00","firNumber":"","id":"m-b",)"
        R"("judgeNotes":"","name":"Bhosale v. State","opposingCounsel":"","outcome":"None",)"
        R"("policeStation":"","revision":5,"status":"Disposed",)"
        R"("updatedAt":"2024-01-03 09:00:00","workspaceId":")" +
        uuid + R"("})";
    // The one matter read alone also says whether it can be deleted; the list does not.
    std::string m_b_detail = m_b;
    m_b_detail.insert(m_b_detail.find(R"("firNumber")"), R"("deletionRefusal":null,)");
    EXPECT_EQ(w.of_matter("matterGet", "m-b"), R"(ok {"data":)" + m_b_detail + R"(,"revision":5})");
    EXPECT_EQ(parse_json(listed.substr(3)).value()["items"][0].dump(), m_b);

    const Json a = parse_json(w.of_matter("matterGet", "m-a").substr(3)).value();
    EXPECT_EQ(a["data"]["clientName"], "S. Apte");
    EXPECT_EQ(a["data"]["outcome"], "Won");
    EXPECT_EQ(a["data"]["judgeNotes"], "Mediation failed");
    EXPECT_EQ(a["revision"], 3);

    // A matter without a revision row is found by matterGet with revision 0.
    const Json norev = parse_json(w.of_matter("matterGet", "m-norev").substr(3)).value();
    EXPECT_EQ(norev["revision"], 0);
    EXPECT_EQ(norev["data"]["revision"], 0);
    EXPECT_EQ(w.of_matter("matterGet", "m-A"), R"(error {"code":"NOT_FOUND","entity":"matter"})");
    EXPECT_EQ(w.of_matter("matterGet", ""), R"(error {"code":"NOT_FOUND","entity":"matter"})");

    EXPECT_EQ(w.list("workspaceIdentity"), R"(ok {"data":{"id":")" + uuid + R"("},"revision":7})");
}

// The list is ordered after it is read: the same order as ORDER BY updated_at DESC, id in
// SQLite, over ties, a time that is a prefix of another, the empty text, identifiers that
// differ in case or only by a suffix, and bytes above ASCII.
TEST(QueryExecutor, MatterListOrderIsTheDatabaseOrder) {
    QueryWorkspace w;
    const std::vector<std::string> times = {
        "2024-01-02 09:00:00",   "2024-01-02",          "",
        "2024-01-02 09:00:00.5", "2024-11-30 23:59:59", "२०२४-०१-०२"};
    const std::vector<std::string> ids = {"m", "M", "m-1", "m-10", "m-2", "é", "e", "Z", "मामला"};
    std::string insert = "INSERT INTO matters(id, name, updated_at) VALUES ";
    std::string revisions = "INSERT INTO domain_revisions(scope_type, scope_id, revision) VALUES ";
    int n = 0;
    for (const std::string& id : ids) {
        for (std::size_t t = 0; t < times.size(); ++t) {
            // Not every identifier at every time, and not in either order.
            if ((n * 5 + t) % 3 == 0) continue;
            const std::string matter = id + "-" + std::to_string((n * 7) % 11);
            insert += (n ? ", ('" : "('") + matter + "', 'x', '" +
                      times[(t * 4 + n) % times.size()] + "')";
            revisions += (n ? ", ('matter', '" : "('matter', '") + matter + "', 1)";
            ++n;
        }
    }
    w.sql(insert + "; " + revisions);
    std::vector<std::string> expected;
    auto st = w.db().prepare("SELECT id FROM matters ORDER BY updated_at DESC, id");
    ASSERT_TRUE(st.ok());
    while (st.value().step().value())
        expected.push_back(
            std::string(reinterpret_cast<const char*>(sqlite3_column_text(st.value().raw(), 0))));
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(w.ids(w.list("matterList")), expected);
}

TEST(QueryExecutor, BriefsFallBackAndDefault) {
    QueryWorkspace w;
    w.sql(kMatters);
    w.sql(R"(
        INSERT INTO matter_briefs(matter_id, summary, current_status, active_risks_json,
                                  open_questions_json, research_summary, updated_at)
        VALUES ('m-a', 'Custody', 'Listed', 'not json', '[1, 2] x', NULL, '2024-02-01 10:00:00'),
               ('m-b', 'Appeal', 'Reserved', '', ' {"z": 1, "a": [true, null, 1.5]} ',
                'SC 2019', '2024-02-02 10:00:00');
    )");
    EXPECT_EQ(
        w.of_matter("matterBriefGet", "m-a"),
        R"(ok {"data":{"activeRisks":[],"currentStatus":"Listed","matterId":"m-a","openQuestions":[],)"
        R"("researchSummary":"","summary":"Custody","updatedAt":"2024-02-01 10:00:00"},"revision":3})");
    EXPECT_EQ(w.of_matter("matterBriefGet", "m-b"),
              R"(ok {"data":{"activeRisks":[],"currentStatus":"Reserved","matterId":"m-b",)"
              R"("openQuestions":{"a":[true,null,1.5],"z":1},"researchSummary":"SC 2019",)"
              R"("summary":"Appeal","updatedAt":"2024-02-02 10:00:00"},"revision":5})");
    // No brief row: the default brief, written like a record; nothing is stored. A matter that
    // does not exist has no brief at all.
    EXPECT_EQ(w.of_matter("matterBriefGet", "m-norev"),
              R"(ok {"data":{"activeRisks":[],"currentStatus":"Case is active. No status update )"
              R"(generated yet.","matterId":"m-norev","openQuestions":[],"researchSummary":"No )"
              R"(statutory precedent research pinned.","summary":"No matter summary has been )"
              R"(recorded yet.","updatedAt":null},"revision":0})");
    EXPECT_EQ(w.of_matter("matterBriefGet", "unknown"),
              R"(error {"code":"NOT_FOUND","entity":"matter"})");
    EXPECT_EQ(w.of_matter("matterBriefGet", "m-A"),
              R"(error {"code":"NOT_FOUND","entity":"matter"})");
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM matter_briefs"), 2);
    // A brief whose updated_at is NULL cannot be read.
    w.sql("UPDATE matter_briefs SET updated_at = NULL WHERE matter_id = 'm-a'");
    EXPECT_EQ(w.of_matter("matterBriefGet", "m-a"), kPersistence);
}

TEST(QueryExecutor, DocumentsSourcesAndSnapshots) {
    QueryWorkspace w;
    w.sql(kMatters);
    w.sql(R"(
        INSERT INTO documents(id, matter_id, path, name, extension, size_bytes, fingerprint, kind,
                              created_at)
        VALUES ('d2', 'm-a', 'a/2.pdf', 'Reply.pdf', 'pdf', 10, 'fp-doc-2', 'filing', '2024-03-01'),
               ('d1', 'm-a', 'a/1.pdf', 'Petition.pdf', 'pdf', 10, 'fp-doc-1', 'source', '2024-03-01'),
               ('d0', 'm-a', 'a/0.pdf', 'Notice.pdf', 'pdf', 10, 'fp-doc-0', 'other', '2024-02-29'),
               ('d9', 'm-b', 'b/9.pdf', 'Other.pdf', 'pdf', 10, 'fp-doc-9', 'source', '2024-01-01');
        INSERT INTO document_versions(id, document_id, version_number, path, name, extension,
                                      size_bytes, fingerprint, mime_type)
        VALUES ('v1', 'd1', 1, 'a/1.pdf', 'Petition.pdf', 'pdf', 10, 'fp-version-1', 'application/pdf');
        UPDATE documents SET current_version_id = 'v1' WHERE id = 'd1';
        INSERT INTO sources(id, matter_id, kind, document_id, title, canonical_locator, publisher,
                            created_at)
        VALUES ('s2', 'm-a', 'matter-document', 'd1', 'Petition', 'doc:d1', 'Registry', '2024-03-02'),
               ('s1', 'm-a', 'manual', NULL, 'Notes', '', '', '2024-03-02'),
               ('sw', NULL, 'official-legal', NULL, 'BNS 2023', 'https://example.invalid/bns', 'Gazette',
                '2024-01-01');
        INSERT INTO sources(id, matter_id, kind, title) VALUES ('sd', NULL, 'manual', 'Defaults');
        INSERT INTO source_snapshots(id, source_id, document_version_id, content_hash, canonical_url,
                                     captured_at, locator_json)
        VALUES ('n2', 's2', 'v1', 'abc', NULL, '2024-03-03', '{"page":1}'),
               ('n1', 's2', NULL, 'def', 'https://example.invalid/p', '2024-03-03', '{}'),
               ('n0', 's2', NULL, 'ghi', NULL, '2024-03-01', '{}');
    )");

    const std::string docs = w.of_matter("documentList", "m-a");
    EXPECT_EQ(w.ids(docs), (std::vector<std::string>{"d0", "d1", "d2"}));
    EXPECT_EQ(w.revision(docs), 3);
    const Json items = parse_json(docs.substr(3)).value()["items"];
    EXPECT_EQ(items[1].dump(),
              R"({"createdAt":"2024-03-01","currentVersionId":"v1","fingerprint":"fp-version-1",)"
              R"("id":"d1","kind":"source","matterId":"m-a","name":"Petition.pdf"})");
    EXPECT_EQ(items[0]["currentVersionId"], nullptr);
    EXPECT_EQ(items[0]["fingerprint"], nullptr);
    // A current version whose row is missing: the identifier as stored, no fingerprint.
    w.sql(
        "PRAGMA foreign_keys = OFF; UPDATE documents SET current_version_id = 'gone' WHERE id = "
        "'d2'; PRAGMA foreign_keys = ON;");
    const Json d2 = parse_json(w.of_matter("documentList", "m-a").substr(3)).value()["items"][2];
    EXPECT_EQ(d2["currentVersionId"], "gone");
    EXPECT_EQ(d2["fingerprint"], nullptr);

    // Sources of a matter with its revision; without a matter the workspace's own, with the
    // workspace revision.
    const std::string of_a = w.of_matter("sourceList", "m-a");
    EXPECT_EQ(w.ids(of_a), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(w.revision(of_a), 3);
    for (const std::string& unscoped :
         {w.list("sourceList"), w.list("sourceList", R"(,"matterId":null)")}) {
        EXPECT_EQ(w.ids(unscoped), (std::vector<std::string>{"sw", "sd"}));
        EXPECT_EQ(w.revision(unscoped), 7);
    }
    const std::string sd = parse_json(w.list("sourceList").substr(3)).value()["items"][1].dump();
    EXPECT_EQ(sd, R"({"canonicalLocator":"","documentId":null,"id":"sd","kind":"manual",)"
                  R"("matterId":null,"publisher":"","title":"Defaults"})");

    EXPECT_EQ(w.list("sourceGet", R"(,"sourceId":"sw")"),
              "ok {\"data\":" + sd.substr(0, 0) +
                  parse_json(w.list("sourceList").substr(3)).value()["items"][0].dump() +
                  ",\"revision\":7}");
    EXPECT_EQ(w.revision(w.list("sourceGet", R"(,"sourceId":"s2")")), 3);
    EXPECT_EQ(parse_json(w.list("sourceGet", R"(,"sourceId":"s2")").substr(3)).value()["data"],
              Json({{"canonicalLocator", "doc:d1"},
                    {"documentId", "d1"},
                    {"id", "s2"},
                    {"kind", "matter-document"},
                    {"matterId", "m-a"},
                    {"publisher", "Registry"},
                    {"title", "Petition"}}));
    EXPECT_EQ(w.list("sourceGet", R"(,"sourceId":"nope")"),
              R"(error {"code":"NOT_FOUND","entity":"source"})");

    const std::string snaps = w.list("sourceSnapshotList", R"(,"sourceId":"s2")");
    EXPECT_EQ(w.ids(snaps), (std::vector<std::string>{"n0", "n1", "n2"}));
    EXPECT_EQ(w.revision(snaps), 3);
    EXPECT_EQ(parse_json(snaps.substr(3)).value()["items"][2].dump(),
              R"({"canonicalUrl":null,"capturedAt":"2024-03-03","contentHash":"abc",)"
              R"("documentVersionId":"v1","id":"n2","sourceId":"s2"})");
    EXPECT_EQ(w.list("sourceSnapshotList", R"(,"sourceId":"sw")"),
              R"(ok {"items":[],"revision":7})");
    EXPECT_EQ(w.list("sourceSnapshotList", R"(,"sourceId":"nope")"),
              R"(error {"code":"NOT_FOUND","entity":"source"})");
}

TEST(QueryExecutor, LegalEntitiesInTheirOrder) {
    QueryWorkspace w;
    w.sql(kMatters);
    w.sql(R"(
        INSERT INTO issues(id, matter_id, title, status, parent_issue_id, created_at, updated_at)
        VALUES ('i2', 'm-a', 'Maintenance', 'open', NULL, '2024-04-01', '2024-04-02'),
               ('i1', 'm-a', 'Custody', 'candidate', 'i2', '2024-04-01', '2024-04-01'),
               ('I3', 'm-a', 'Access', 'deferred', NULL, '2024-04-01', '2024-04-01'),
               ('i0', 'm-b', 'Limitation', 'open', NULL, '2024-01-01', '2024-01-01');
        INSERT INTO matter_claims(id, matter_id, issue_id, text, classification, created_at,
                                  updated_at)
        VALUES ('c2', 'm-a', 'i1', 'Child lives with mother', 'client-allegation', '2024-04-03',
                '2024-04-03'),
               ('c1', 'm-a', NULL, 'Income of Rs 2 lakh', 'disputed', '2024-04-04', '2024-04-04');
        INSERT INTO legal_propositions(id, matter_id, issue_id, revision, text, effective_date,
                                       status, created_at, updated_at)
        VALUES ('p1', 'm-a', 'i2', 4, 'Welfare of the child is paramount', '2023-07-01',
                'accepted', '2024-04-05', '2024-04-06'),
               ('p2', 'm-a', NULL, 0, 'BNSS s. 144 maintenance', NULL, 'candidate', '2024-04-05',
                '2024-04-05');
        INSERT INTO evidence(id, matter_id, exhibit_number, description)
        VALUES ('e2', 'm-a', 'P-1', 'School records'), ('e10', 'm-a', NULL, 'Salary slips');
        INSERT INTO parties(id, matter_id, name, role, contact_info)
        VALUES ('pz', 'm-a', 'Meena Iyer', 'Petitioner', NULL),
               ('pa', 'm-a', 'State of Maharashtra', 'Respondent', 'Public Prosecutor'),
               ('pb', 'm-b', 'Ravi Kumar', 'Accused', NULL);
    )");
    EXPECT_EQ(w.ids(w.of_matter("issueList", "m-a")), (std::vector<std::string>{"I3", "i1", "i2"}));
    EXPECT_EQ(
        parse_json(w.of_matter("issueList", "m-a").substr(3)).value()["items"][1].dump(),
        R"({"createdAt":"2024-04-01","description":"","id":"i1","matterId":"m-a",)"
        R"("parentIssueId":"i2","status":"candidate","title":"Custody","updatedAt":"2024-04-01"})");
    EXPECT_EQ(w.ids(w.of_matter("matterClaimList", "m-a")), (std::vector<std::string>{"c2", "c1"}));
    EXPECT_EQ(
        parse_json(w.of_matter("matterClaimList", "m-a").substr(3)).value()["items"][1].dump(),
        R"({"assertingParty":"","classification":"disputed","createdAt":"2024-04-04","id":"c1",)"
        R"("issueId":null,"matterId":"m-a","status":"candidate","text":"Income of Rs 2 lakh",)"
        R"("updatedAt":"2024-04-04"})");
    // A proposition carries its own counter; the answer carries the matter's.
    const std::string props = w.of_matter("legalPropositionList", "m-a");
    EXPECT_EQ(w.revision(props), 3);
    EXPECT_EQ(parse_json(props.substr(3)).value()["items"].dump(),
              R"([{"createdAt":"2024-04-05","effectiveDate":"2023-07-01","id":"p1","issueId":"i2",)"
              R"("jurisdiction":"","matterId":"m-a","revision":4,"status":"accepted","text":)"
              R"("Welfare of the child is paramount","updatedAt":"2024-04-06"},{"createdAt":)"
              R"("2024-04-05","effectiveDate":null,"id":"p2","issueId":null,"jurisdiction":"",)"
              R"("matterId":"m-a","revision":0,"status":"candidate","text":"BNSS s. 144 )"
              R"(maintenance","updatedAt":"2024-04-05"}])");
    // Evidence by identifier only, as text.
    const std::string evidence = w.of_matter("evidenceList", "m-a");
    EXPECT_EQ(w.ids(evidence), (std::vector<std::string>{"e10", "e2"}));
    EXPECT_EQ(
        parse_json(evidence.substr(3)).value()["items"][0].dump(),
        R"({"admissibilityStatus":"unmarked","description":"Salary slips","exhibitNumber":"",)"
        R"("id":"e10","matterId":"m-a","sourceSnapshotId":null})");
    // Parties in the order they were added, with the matter's revision.
    const std::string parties = w.of_matter("partyList", "m-a");
    EXPECT_EQ(w.ids(parties), (std::vector<std::string>{"pz", "pa"}));
    EXPECT_EQ(w.revision(parties), 3);
    EXPECT_EQ(parse_json(parties.substr(3)).value()["items"][1].dump(),
              R"({"contactInfo":"Public Prosecutor","id":"pa","matterId":"m-a","name":)"
              R"("State of Maharashtra","role":"Respondent"})");
    w.sql("UPDATE evidence SET admissibility_status = NULL WHERE id = 'e2'");
    EXPECT_EQ(w.of_matter("evidenceList", "m-a"), kPersistence);
}

TEST(QueryExecutor, TimelineAndWorkflowRecords) {
    QueryWorkspace w;
    w.sql(kMatters);
    w.sql(R"(
        INSERT INTO documents(id, matter_id, path, name, extension, size_bytes, fingerprint, kind,
                              created_at)
        VALUES ('d1', 'm-a', 'a/1.pdf', 'Notice.pdf', 'pdf', 10, 'fp-doc-1', 'source', '2024-01-01');
        INSERT INTO chronology(id, matter_id, document_id, event_date, event_description,
                               source_reference, created_at)
        VALUES ('ch2', 'm-a', 'd1', '2024-03-01', 'Notice served', 'Ex. P-1', '2024-05-01'),
               ('ch1', 'm-a', NULL, '2024-03-01', 'Petition filed', NULL, '2024-05-02'),
               ('ch3', 'm-a', NULL, '2023-12-31', 'Marriage', '', '2024-05-03'),
               ('ch0', 'm-b', NULL, '2020-01-01', 'Other matter', NULL, '2024-05-03');
        INSERT INTO citations(id, matter_id, legal_proposition_id, document_id, source_snapshot_id,
                              section, act, status, equivalent, change_note, source_reference,
                              created_at, verified_by, verified_at)
        VALUES ('ct2', 'm-a', NULL, NULL, NULL, '125', 'CrPC', 'repealed', NULL, NULL, NULL,
                '2024-05-01', NULL, NULL),
               ('ct1', 'm-a', NULL, 'd1', NULL, '144', 'BNSS', 'verified', '125 CrPC', 'Renumbered',
                'Gazette', '2024-05-01', 'Asha Menon', '2026-12-17T09:30:00Z');
        INSERT INTO deadlines(id, matter_id, label, deadline_date, type, notified)
        VALUES ('dl2', 'm-a', 'Reply', '2024-06-01', 'filing', 1),
               ('dl1', 'm-a', 'Hearing', '2024-06-01', 'hearing', 0),
               ('dl3', 'm-a', 'Limitation', '2024-05-15', 'limitation', 0);
        INSERT INTO research_notes(id, matter_id, content, citations_json, source, created_at)
        VALUES ('rn2', 'm-a', 'Maintenance quantum', '[{"act":"BNSS","section":"144"}]', 'manual',
                '2024-05-02'),
               ('rn1', 'm-a', 'No citations', NULL, 'assistant', '2024-05-02'),
               ('rn3', 'm-a', 'Broken', '[1,', 'manual', '2024-05-03');
        INSERT INTO tasks(id, matter_id, phase, title, description, status, is_active)
        VALUES ('t9', 'm-a', 'intake', 'Collect papers', NULL, 'completed', 0),
               ('t1', 'm-a', 'hearing', 'Prepare notes', 'For the bench', 'in-progress', 1),
               ('t5', 'm-a', 'intake', 'Call client', '', 'pending', 0);
    )");
    struct Case {
        const char* kind;
        std::vector<std::string> ids;
        std::size_t item;  // the item whose whole record is checked
        const char* record;
    };
    for (
        const Case& c : std::vector<Case>{
            {"chronologyList",
             {"ch3", "ch1", "ch2"},
             1,
             R"({"createdAt":"2024-05-02","date":"2024-03-01","documentId":null,)"
             R"("event":"Petition filed","id":"ch1","matterId":"m-a","sourceReference":""})"},
            {"chronologyList",
             {"ch3", "ch1", "ch2"},
             2,
             R"({"createdAt":"2024-05-01","date":"2024-03-01","documentId":"d1",)"
             R"("event":"Notice served","id":"ch2","matterId":"m-a","sourceReference":"Ex. P-1"})"},
            {"citationList",
             {"ct1", "ct2"},
             1,
             R"({"act":"CrPC","changeNote":"","createdAt":"2024-05-01","documentId":null,)"
             R"("equivalent":"","id":"ct2","legalPropositionId":null,"matterId":"m-a",)"
             R"("section":"125","sourceReference":"","sourceSnapshotId":null,"status":"repealed",)"
             R"("verifiedAt":null,"verifiedBy":null})"},
            {"citationList",
             {"ct1", "ct2"},
             0,
             R"({"act":"BNSS","changeNote":"Renumbered","createdAt":"2024-05-01","documentId":"d1",)"
             R"("equivalent":"125 CrPC","id":"ct1","legalPropositionId":null,"matterId":"m-a",)"
             R"("section":"144","sourceReference":"Gazette","sourceSnapshotId":null,)"
             R"("status":"verified","verifiedAt":"2026-12-17T09:30:00Z","verifiedBy":"Asha Menon"})"},
            {"deadlineList",
             {"dl3", "dl1", "dl2"},
             2,
             R"({"date":"2024-06-01","id":"dl2","label":"Reply","matterId":"m-a","notified":true,)"
             R"("type":"filing"})"},
            {"deadlineList",
             {"dl3", "dl1", "dl2"},
             1,
             R"({"date":"2024-06-01","id":"dl1","label":"Hearing","matterId":"m-a",)"
             R"("notified":false,"type":"hearing"})"},
            {"researchNoteList",
             {"rn1", "rn2", "rn3"},
             0,
             R"({"citationsJson":[],"content":"No citations","createdAt":"2024-05-02","id":"rn1",)"
             R"("matterId":"m-a","source":"assistant"})"},
            {"researchNoteList",
             {"rn1", "rn2", "rn3"},
             1,
             R"({"citationsJson":[{"act":"BNSS","section":"144"}],"content":"Maintenance quantum",)"
             R"("createdAt":"2024-05-02","id":"rn2","matterId":"m-a","source":"manual"})"},
            {"researchNoteList",
             {"rn1", "rn2", "rn3"},
             2,
             R"({"citationsJson":[],"content":"Broken","createdAt":"2024-05-03","id":"rn3",)"
             R"("matterId":"m-a","source":"manual"})"},
            // Tasks in the order they were added, whatever their identifiers.
            {"taskList",
             {"t9", "t1", "t5"},
             0,
             R"({"description":"","id":"t9","isActive":false,"matterId":"m-a","phase":"intake",)"
             R"("status":"completed","title":"Collect papers"})"},
            {"taskList",
             {"t9", "t1", "t5"},
             1,
             R"({"description":"For the bench","id":"t1","isActive":true,"matterId":"m-a",)"
             R"("phase":"hearing","status":"in-progress","title":"Prepare notes"})"},
        }) {
        SCOPED_TRACE(c.kind);
        const std::string answer = w.of_matter(c.kind, "m-a");
        EXPECT_EQ(w.ids(answer), c.ids);
        EXPECT_EQ(w.revision(answer), 3);
        EXPECT_EQ(parse_json(answer.substr(3)).value()["items"][c.item].dump(), c.record);
    }

    for (const NullColumn& n : std::vector<NullColumn>{
             {"chronology", "created_at", "ch2", "chronologyList", "'2024-05-01'"},
             {"citations", "status", "ct1", "citationList", "'verified'"},
             {"citations", "created_at", "ct2", "citationList", "'2024-05-01'"},
             {"deadlines", "notified", "dl1", "deadlineList", "0"},
             {"research_notes", "created_at", "rn3", "researchNoteList", "'2024-05-03'"},
             {"tasks", "status", "t5", "taskList", "'pending'"},
             {"tasks", "is_active", "t1", "taskList", "1"}})
        expect_null_fails_list(w, n);
}

TEST(QueryExecutor, ClientsBillingAndSettings) {
    QueryWorkspace w;
    w.sql(kMatters);
    EXPECT_EQ(w.list("settingList"), R"(ok {"items":[],"revision":7})");
    w.sql(R"(
        INSERT INTO clients(id, name, email, phone, company, address, created_at)
        VALUES ('cl2', 'Rao', NULL, NULL, NULL, NULL, '2024-01-02'),
               ('cl1', 'Rao', 'r@x.in', '98', 'Rao & Co', 'Pune', '2024-01-01'),
               ('cl3', 'Apte', '', '', '', '', '2024-01-03'),
               ('cl4', 'apte', '', '', '', '', '2024-01-03');
        INSERT INTO billing_entries(id, matter_id, description, entry_type, quantity, rate,
                                    total_amount, entry_date, status, created_at)
        VALUES ('b2', 'm-a', 'Drafting', 'Time', 3, 2500.5, 7501.5, '2024-05-01', 'Unbilled',
                '2024-05-01'),
               ('b1', 'm-a', 'Court fee', 'Expense', 1, 9e999, 100, '2024-05-01', 'Paid',
                '2024-05-01'),
               ('b3', 'm-a', 'Retainer', 'FlatFee', 1, 50000, 50000, '2024-04-01', 'Billed',
                '2024-04-01');
        INSERT INTO invoices(id, matter_id, invoice_number, issue_date, due_date, tax_rate,
                             discount, total_billed, status, created_at)
        VALUES ('iv1', 'm-a', 'INV-1', '2024-04-01', '2024-04-30', 18, 0.0, 59000, 'Sent',
                '2024-04-01'),
               ('iv2', 'm-a', 'INV-2', '2024-05-01', '2024-05-31', 18, 500, 58500, 'Draft',
                '2024-05-01');
        INSERT INTO app_settings(key, value)
        VALUES ('theme', '"dark"'), ('lawyerName', 'Adv. S. Apte'), ('Theme', 'x'),
               ('other', 'y'), ('aiFeatures', 'off'), ('documentOcrEngines', '2');
    )");
    // Names in byte order (capitals first), ties by identifier; NULL contacts as "".
    const std::string clients = w.list("clientList");
    EXPECT_EQ(w.ids(clients), (std::vector<std::string>{"cl3", "cl1", "cl2", "cl4"}));
    EXPECT_EQ(w.revision(clients), 7);
    EXPECT_EQ(parse_json(clients.substr(3)).value()["items"][2].dump(),
              R"({"address":"","company":"","createdAt":"2024-01-02","email":"","id":"cl2",)"
              R"("name":"Rao","phone":""})");

    // Latest date first, ties by identifier; an INTEGER is a number, an infinite value null.
    const std::string billing = w.of_matter("billingEntryList", "m-a");
    EXPECT_EQ(w.ids(billing), (std::vector<std::string>{"b1", "b2", "b3"}));
    EXPECT_EQ(w.revision(billing), 3);
    EXPECT_EQ(parse_json(billing.substr(3)).value()["items"][0].dump(),
              R"({"createdAt":"2024-05-01","description":"Court fee","entryDate":"2024-05-01",)"
              R"("entryType":"Expense","id":"b1","matterId":"m-a","quantity":1,"rate":null,)"
              R"("status":"Paid","totalAmount":100})");
    EXPECT_NE(billing.find(R"("quantity":3,"rate":2500.5,)"), std::string::npos) << billing;
    const std::string invoices = w.of_matter("invoiceList", "m-a");
    EXPECT_EQ(w.ids(invoices), (std::vector<std::string>{"iv2", "iv1"}));
    EXPECT_EQ(parse_json(invoices.substr(3)).value()["items"][1].dump(),
              R"({"createdAt":"2024-04-01","discount":0,"dueDate":"2024-04-30","id":"iv1",)"
              R"("invoiceNumber":"INV-1","issueDate":"2024-04-01","matterId":"m-a",)"
              R"("status":"Sent","taxRate":18,"totalBilled":59000})");

    // Only the page's own settings, in key order, values as stored.
    EXPECT_EQ(w.list("settingList"), R"(ok {"items":[{"key":"aiFeatures","value":"off"},)"
                                     R"({"key":"documentOcrEngines","value":"2"},)"
                                     R"({"key":"lawyerName","value":"Adv. S. Apte"},)"
                                     R"({"key":"theme","value":"\"dark\""}],"revision":7})");

    expect_null_fails_list(w, {"clients", "created_at", "cl4", "clientList", "'2024-01-03'"},
                           /*of_workspace=*/true);
    for (const NullColumn& n : std::vector<NullColumn>{
             {"billing_entries", "status", "b3", "billingEntryList", "'Billed'"},
             {"billing_entries", "created_at", "b2", "billingEntryList", "'2024-05-01'"},
             {"invoices", "tax_rate", "iv1", "invoiceList", "18"},
             {"invoices", "discount", "iv2", "invoiceList", "500"},
             {"invoices", "status", "iv2", "invoiceList", "'Draft'"}})
        expect_null_fails_list(w, n);

    // A revision that cannot be read fails billing and invoices as it fails every kind.
    w.sql("UPDATE domain_revisions SET revision = 'seven' WHERE scope_id = 'm-a'");
    EXPECT_EQ(w.of_matter("billingEntryList", "m-a"), kPersistence);
    EXPECT_EQ(w.of_matter("invoiceList", "m-a"), kPersistence);
    w.sql("UPDATE domain_revisions SET revision = 'seven' WHERE scope_type = 'workspace'");
    EXPECT_EQ(w.list("clientList"), kPersistence);
    EXPECT_EQ(w.list("settingList"), kPersistence);
}

// matterGet names the first kept record that refuses the matter's deletion, in the order the
// deletion checks them, and nothing for a matter that can go.
TEST(QueryExecutor, MatterGetSaysWhyTheMatterCannotBeDeleted) {
    QueryWorkspace w;
    w.sql(kMatters);
    const auto refusal = [&w](const char* matter) {
        return parse_json(w.of_matter("matterGet", matter).substr(3))
            .value()["data"]["deletionRefusal"];
    };
    EXPECT_EQ(refusal("m-a"), nullptr);
    // A document attached but never taken into custody (no job, span, review or snapshot)
    // does not keep the matter.
    w.sql(
        "INSERT INTO documents(id,matter_id,path,name,extension,size_bytes,fingerprint) VALUES "
        "('d1','m-a','/w/a.pdf','a.pdf','pdf',1,'f1');"
        "INSERT INTO document_versions(id,document_id,version_number,path,name,extension,"
        "size_bytes,fingerprint,mime_type) VALUES ('v1','d1',1,'/w/a.pdf','a.pdf','pdf',1,'f1',"
        "'application/pdf');");
    EXPECT_EQ(refusal("m-a"), nullptr);
    w.sql(
        "INSERT INTO document_jobs(id,kind,document_version_id,status) VALUES "
        "('j1','extract','v1','completed')");
    EXPECT_EQ(refusal("m-a"), "custody_documents");
    EXPECT_EQ(refusal("m-b"), nullptr);
    // Run records come first, as the deletion checks them first.
    w.sql(
        "INSERT INTO run_outbox(desktop_request_id,matter_id,task_hash,context_hash,"
        "payload_hash,input_revisions_json,task_json,context_json,payload_json,state) VALUES "
        "('r1','m-a','t','c','p','{}','{}','{}','{}','local_created'),"
        "('r2','m-b','t','c','p','{}','{}','{}','{}','local_created')");
    EXPECT_EQ(refusal("m-a"), "ai_runs");
    EXPECT_EQ(refusal("m-b"), "ai_runs");
    EXPECT_EQ(w.list("matterList").find("deletionRefusal"), std::string::npos);
}

// Every setting the page may write is read back to it, so nothing it saves is lost at the next
// start; the workspace identity and keys of no record stay inside.
TEST(QueryExecutor, SettingListReadsBackEverySettingThePageWrites) {
    QueryWorkspace w;
    std::vector<std::string> expected;
    for (std::string_view key : kPageSettingKeys) expected.emplace_back(key);
    for (std::string_view prefix : kRecordSettingPrefixes)
        expected.push_back(std::string(prefix) + "r1");
    std::string insert =
        "INSERT INTO app_settings(key, value) VALUES ('clientTax:', 'x'), "
        "('matterTax:m1', 'x'), ('gstrate', 'x'), ('xclientTax:r1', 'x')";
    for (const std::string& key : expected) insert += ", ('" + key + "', '" + key + "=v')";
    w.sql(insert);
    std::sort(expected.begin(), expected.end());

    const Json answer = parse_json(w.list("settingList").substr(3)).value();
    std::vector<std::string> keys;
    for (const auto& item : answer["items"]) {
        keys.push_back(item["key"].get<std::string>());
        EXPECT_EQ(item["value"], keys.back() + "=v");
    }
    EXPECT_EQ(keys, expected);
}

// A stored value its record cannot read (text in a number column, a blob in a text column)
// fails the whole answer; putting the value back gives the same answer again.
void expect_bad_value_fails(QueryWorkspace& w, const std::string& query, const std::string& table,
                            const std::string& column, const std::string& id,
                            const std::string& bad) {
    SCOPED_TRACE(table + "." + column + " = " + bad);
    const std::string before = w.run(query);
    ASSERT_EQ(before.rfind("ok ", 0), 0u) << before;
    const std::string where = " WHERE id = '" + id + "'";
    w.sql("CREATE TEMP TABLE kept AS SELECT " + column + " AS value FROM " + table + where);
    w.sql("UPDATE " + table + " SET " + column + " = " + bad + where);
    EXPECT_EQ(w.run(query), kPersistence);
    w.sql("UPDATE " + table + " SET " + column + " = (SELECT value FROM kept)" + where +
          "; DROP TABLE kept");
    EXPECT_EQ(w.run(query), before);
}

TEST(QueryExecutor, GraphArtefactsAndReviews) {
    QueryWorkspace w;
    w.sql(kMatters);
    EXPECT_EQ(w.of_matter("manualGraphList", "m-a"), R"(ok {"edges":[],"nodes":[],"revision":3})");
    w.sql(R"(
        INSERT INTO manual_graph_nodes(id, matter_id, node_type, label, summary, details, x, y,
                                       created_at)
        VALUES ('n2', 'm-a', 'person', 'Witness', 'Saw the accident', '', 12.5, -40,
                '2024-05-01'),
               ('n1', 'm-a', 'person', 'Accused', '', 'Arrested 3 May', 1e21, 9e999,
                '2024-05-01'),
               ('n9', 'm-b', 'person', 'Other matter', '', '', 0, 0, '2024-01-01');
        INSERT INTO manual_graph_nodes(id, matter_id, node_type, label, created_at)
        VALUES ('n3', 'm-a', 'event', 'FIR', '2024-04-01');
        INSERT INTO manual_graph_edges(id, matter_id, source_node_id, target_node_id,
                                       relationship_type, label, created_at)
        VALUES ('e2', 'm-a', 'n1', 'n3', 'named-in', 'FIR names him', '2024-05-01'),
               ('e1', 'm-a', 'n2', 'n1', 'saw', '', '2024-05-01'),
               ('e9', 'm-b', 'n9', 'n9', 'x', '', '2024-01-01');

        INSERT INTO artefacts(id, matter_id, kind, title, created_at, updated_at)
        VALUES ('a1', 'm-a', 'legal-draft', 'Bail application', '2024-05-02', '2024-05-05'),
               ('a2', 'm-a', 'research-memo', 'Memo on s. 483', '2024-05-01', '2024-05-01'),
               ('a9', 'm-b', 'legal-draft', 'Other matter', '2024-01-01', '2024-01-01');
        INSERT INTO artefact_versions(id, artefact_id, version_number, title, content,
                                      content_format, word_count, content_hash, metadata_json,
                                      created_by, created_at)
        VALUES ('v2', 'a1', 2, 'Bail application', '<p>Second</p>', 'html', 1, 'h2', '[1]',
                NULL, '2024-05-05'),
               ('v1', 'a1', 1, 'Bail application', 'First draft', 'text', 2, 'h1', 'not json',
                'advocate', '2024-05-02'),
               ('v9', 'a9', 1, 'Other', 'x', 'text', 1, 'h9', '{}', NULL, '2024-01-01');
        UPDATE artefacts SET current_version_id = 'v2' WHERE id = 'a1';
        INSERT INTO reviews(id, artefact_version_id, reviewer_id, reviewer_email, status,
                            findings_json, note, submitted_at, decided_at, decision_of_review_id)
        VALUES ('r-b', 'v1', NULL, NULL, 'pending', 'oops', '', '2024-05-03', NULL, NULL),
               ('r-a', 'v2', 'u1', NULL, 'pending', '[{"severity":"high","at":3}]', 'See p. 2',
                '2024-05-03', NULL, NULL),
               ('r-c', 'v1', NULL, 'clerk@chambers.in', 'changes-requested', '[]', '',
                '2024-05-01', NULL, NULL),
               ('r-d', 'v1', 'u1', 'senior@chambers.in', 'approved', '[]', 'Fine',
                '2024-05-04', '2024-05-04 10:00:00', 'r-b');
    )");

    // Nodes and edges in creation order with identifier ties; numbers as JSON numbers, an
    // infinite one null, a node saved without a position at 0, 0.
    const std::string graph = w.of_matter("manualGraphList", "m-a");
    const Json g = parse_json(graph.substr(3)).value();
    EXPECT_EQ(graph.substr(3, 10), R"({"edges":[)");
    EXPECT_EQ(g["revision"], 3);
    ASSERT_EQ(g["nodes"].size(), 3u);
    EXPECT_EQ(g["nodes"][0].dump(),
              R"({"createdAt":"2024-04-01","details":"","id":"n3","label":"FIR","matterId":"m-a",)"
              R"("nodeType":"event","summary":"","x":0,"y":0})");
    EXPECT_EQ(g["nodes"][1].dump(),
              R"({"createdAt":"2024-05-01","details":"Arrested 3 May","id":"n1","label":"Accused",)"
              R"("matterId":"m-a","nodeType":"person","summary":"","x":1e+21,"y":null})");
    EXPECT_EQ(g["nodes"][2]["id"], "n2");
    EXPECT_NE(graph.find(R"("x":12.5,"y":-40})"), std::string::npos) << graph;
    ASSERT_EQ(g["edges"].size(), 2u);
    EXPECT_EQ(g["edges"][0].dump(),
              R"({"createdAt":"2024-05-01","id":"e1","label":"","matterId":"m-a",)"
              R"("relationshipType":"saw","sourceNodeId":"n2","targetNodeId":"n1"})");
    EXPECT_EQ(g["edges"][1]["id"], "e2");

    // Artefacts of the matter only; one without a version has currentVersionId null.
    const std::string artefacts = w.of_matter("artefactList", "m-a");
    EXPECT_EQ(w.ids(artefacts), (std::vector<std::string>{"a2", "a1"}));
    EXPECT_EQ(w.revision(artefacts), 3);
    const std::string a2_record =
        R"({"createdAt":"2024-05-01","currentVersionId":null,"id":"a2","kind":"research-memo",)"
        R"("matterId":"m-a","title":"Memo on s. 483","updatedAt":"2024-05-01"})";
    EXPECT_EQ(parse_json(artefacts.substr(3)).value()["items"][0].dump(), a2_record);

    auto artefact_get = [&](const std::string& matter, const std::string& artefact) {
        return w.list("artefactGet",
                      R"(,"matterId":")" + matter + R"(","artefactId":")" + artefact + "\"");
    };
    auto version_review = [&](const std::string& matter, const std::string& version) {
        return w.list("versionReview",
                      R"(,"matterId":")" + matter + R"(","artefactVersionId":")" + version + "\"");
    };
    EXPECT_EQ(artefact_get("m-a", "a2"),
              "ok {\"data\":" + a2_record + R"(,"reviews":[],"revision":3,"versions":[]})");
    const std::string not_found_artefact = R"(error {"code":"NOT_FOUND","entity":"artefact"})";
    EXPECT_EQ(artefact_get("m-b", "a1"), not_found_artefact);  // exists, in another matter
    EXPECT_EQ(artefact_get("m-a", "a9"), not_found_artefact);
    EXPECT_EQ(artefact_get("no such matter", "a1"), not_found_artefact);

    // Versions by number with their whole content; the reviews of every version by
    // submission time, then identifier; the reviewer forms and the JSON fallbacks.
    const std::string a1 = artefact_get("m-a", "a1");
    const Json got = parse_json(a1.substr(3)).value();
    EXPECT_EQ(got["revision"], 3);
    EXPECT_EQ(got["data"]["currentVersionId"], "v2");
    ASSERT_EQ(got["versions"].size(), 2u);
    EXPECT_EQ(got["versions"][0].dump(),
              R"({"artefactId":"a1","content":"First draft","contentFormat":"text",)"
              R"("contentHash":"h1","createdAt":"2024-05-02","createdBy":"advocate","id":"v1",)"
              R"("metadata":{},"title":"Bail application","versionNumber":1,"wordCount":2})");
    EXPECT_EQ(got["versions"][1]["metadata"], Json::array({1}));
    EXPECT_EQ(got["versions"][1]["createdBy"], nullptr);
    std::vector<std::string> review_ids;
    for (const auto& r : got["reviews"]) review_ids.push_back(r["id"]);
    EXPECT_EQ(review_ids, (std::vector<std::string>{"r-c", "r-a", "r-b", "r-d"}));
    EXPECT_EQ(got["reviews"][1].dump(),
              R"({"artefactVersionId":"v2","decidedAt":null,"decisionOfReviewId":null,)"
              R"("findings":[{"at":3,"severity":"high"}],"id":"r-a","note":"See p. 2",)"
              R"("reviewer":{"email":null,"id":"u1"},"status":"pending",)"
              R"("submittedAt":"2024-05-03"})");
    EXPECT_EQ(got["reviews"][0]["reviewer"],
              Json({{"email", "clerk@chambers.in"}, {"id", nullptr}}));
    EXPECT_EQ(got["reviews"][2]["reviewer"], nullptr);
    EXPECT_EQ(got["reviews"][2]["findings"], Json::array());
    EXPECT_EQ(got["reviews"][3]["decisionOfReviewId"], "r-b");
    EXPECT_EQ(got["reviews"][3]["decidedAt"], "2024-05-04 10:00:00");
    EXPECT_EQ(got["reviews"][3]["reviewer"], Json({{"email", "senior@chambers.in"}, {"id", "u1"}}));

    // One version's reviews, checked within the matter first.
    EXPECT_EQ(w.ids(version_review("m-a", "v1")), (std::vector<std::string>{"r-c", "r-b", "r-d"}));
    EXPECT_EQ(parse_json(version_review("m-a", "v2").substr(3)).value()["items"][0],
              got["reviews"][1]);
    EXPECT_EQ(version_review("m-b", "v9"), R"(ok {"items":[],"revision":5})");
    const std::string not_found_version =
        R"(error {"code":"NOT_FOUND","entity":"artefactVersion"})";
    EXPECT_EQ(version_review("m-b", "v1"), not_found_version);
    EXPECT_EQ(version_review("m-a", "nope"), not_found_version);

    const std::string get_a1 = R"({"type":"artefactGet","matterId":"m-a","artefactId":"a1"})";
    const std::string review_v1 =
        R"({"type":"versionReview","matterId":"m-a","artefactVersionId":"v1"})";
    const std::string graph_a = R"({"type":"manualGraphList","matterId":"m-a"})";
    expect_bad_value_fails(w, graph_a, "manual_graph_nodes", "x", "n2", "'east'");
    expect_bad_value_fails(w, graph_a, "manual_graph_edges", "label", "e2", "X'00'");
    expect_bad_value_fails(w, get_a1, "artefacts", "title", "a1", "X'00'");
    expect_bad_value_fails(w, get_a1, "artefact_versions", "word_count", "v2", "'many'");
    expect_bad_value_fails(w, get_a1, "reviews", "reviewer_email", "r-d", "X'00'");
    expect_bad_value_fails(w, review_v1, "reviews", "note", "r-b", "X'00'");
    expect_bad_value_fails(w, R"({"type":"artefactList","matterId":"m-a"})", "artefacts",
                           "updated_at", "a2", "X'00'");
}

TEST(QueryExecutor, UnknownIdentifiersGiveEmptyListsAndUnservedKindsAreNamed) {
    QueryWorkspace w;
    w.sql(kMatters);
    const auto plans = queries::kind_plans();
    ASSERT_EQ(plans.size(), kRepositoryQueryKinds);
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const auto& plan = plans[i];
        EXPECT_EQ(plan.kind, repository_query_kind_names()[i]);
        if (!plan.served) {
            // Unserved kinds refuse by name; their parameters are whatever they need.
            auto q = decode_query_envelope(R"({"version":1,"query":[")" + std::string(plan.kind) +
                                           R"(","m","a"]})");
            if (!q.ok())
                q = decode_query_envelope(R"({"version":1,"query":[")" + std::string(plan.kind) +
                                          R"(","m"]})");
            ASSERT_TRUE(q.ok()) << plan.kind;
            auto refused = run_repository_query(w.connection, q.value().query);
            ASSERT_FALSE(refused.ok());
            EXPECT_EQ(repository_error_json(refused.error()),
                      Json({{"code", "VALIDATION_ERROR"},
                            {"message", "repository query " + std::string(plan.kind) +
                                            " is not available in this version"}}));
            continue;
        }
        if (plan.shape == queries::Shape::List && plan.revision == queries::RevisionRule::Matter) {
            EXPECT_EQ(w.of_matter(std::string(plan.kind), "no such matter"),
                      R"(ok {"items":[],"revision":0})")
                << plan.kind;
        }
    }
}

TEST(QueryExecutor, FailedReadsFailTheirKinds) {
    QueryWorkspace w;
    w.sql(kMatters);
    w.sql("INSERT INTO issues(id, matter_id, title) VALUES ('i1', 'm-a', 'x'), ('i2', 'm-a', 'y')");
    ASSERT_EQ(w.ids(w.of_matter("issueList", "m-a")).size(), 2u);

    // A value the record cannot read fails the whole list: no partial answer. (TEXT columns
    // turn a stored number into text, so a blob, bad UTF-8 and NULL are what can be met.)
    struct Bad {
        const char* column;
        const char* value;
    };
    for (const Bad& bad : std::vector<Bad>{{"name", "X'00ff'"},
                                           {"name", "CAST(X'c328' AS TEXT)"},
                                           {"status", "NULL"},
                                           {"updated_at", "NULL"},
                                           {"created_at", "X'31'"}}) {
        SCOPED_TRACE(std::string(bad.column) + " = " + bad.value);
        const std::string original =
            w.db()
                .query_text(std::string("SELECT ") + bad.column + " FROM matters WHERE id = 'm-a'")
                .value()
                .value();
        w.sql(std::string("UPDATE matters SET ") + bad.column + " = " + bad.value +
              " WHERE id = 'm-a'");
        EXPECT_EQ(w.list("matterList"), kPersistence);
        EXPECT_EQ(w.of_matter("matterGet", "m-a"), kPersistence);
        w.sql(std::string("UPDATE matters SET ") + bad.column + " = '" + original +
              "' WHERE id = 'm-a'");
    }
    for (const char* bad : {"X'00ff'", "CAST(X'c328' AS TEXT)"}) {
        w.sql(std::string("UPDATE issues SET title = ") + bad + " WHERE id = 'i2'");
        EXPECT_EQ(w.of_matter("issueList", "m-a"), kPersistence);
    }
    w.sql("UPDATE issues SET title = 'y' WHERE id = 'i2'");
    ASSERT_EQ(w.ids(w.of_matter("issueList", "m-a")).size(), 2u);

    // A revision that cannot be read fails the kinds that answer with it.
    w.sql("UPDATE domain_revisions SET revision = 'seven' WHERE scope_id = 'm-a'");
    EXPECT_EQ(w.of_matter("issueList", "m-a"), kPersistence);
    EXPECT_EQ(w.of_matter("matterBriefGet", "m-a"), kPersistence);
    EXPECT_EQ(w.of_matter("matterGet", "m-a"), kPersistence);
    EXPECT_EQ(w.ids(w.of_matter("issueList", "m-b")).size(), 0u);
    w.sql("UPDATE domain_revisions SET revision = 3 WHERE scope_id = 'm-a'");

    // Without the identity row, every kind that reads it fails; the others go on.
    w.sql(
        "INSERT INTO sources(id, matter_id, kind, title) VALUES ('sw', NULL, 'manual', 't'), "
        "('sm', 'm-a', 'manual', 't')");
    w.sql("DELETE FROM app_settings WHERE key = '__pelmiran_workspace_uuid'");
    EXPECT_EQ(w.list("workspaceIdentity"), kPersistence);
    EXPECT_EQ(w.list("matterList"), kPersistence);
    EXPECT_EQ(w.of_matter("matterGet", "m-a"), kPersistence);
    EXPECT_EQ(w.list("sourceList"), kPersistence);
    EXPECT_EQ(w.list("sourceGet", R"(,"sourceId":"sw")"), kPersistence);
    EXPECT_EQ(w.list("sourceSnapshotList", R"(,"sourceId":"sw")"), kPersistence);
    EXPECT_EQ(w.revision(w.list("sourceGet", R"(,"sourceId":"sm")")), 3);
    EXPECT_EQ(w.revision(w.of_matter("sourceList", "m-a")), 3);
    EXPECT_EQ(w.revision(w.of_matter("issueList", "m-a")), 3);

    // A broken connection is refused without being used.
    w.connection.broken = true;
    EXPECT_EQ(w.of_matter("issueList", "m-a"), kPersistence);
}

int prepared_statements(Database& db) {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.raw(), nullptr); s != nullptr;
         s = sqlite3_next_stmt(db.raw(), s))
        ++n;
    return n;
}

TEST(QueryExecutor, ReadsOnlyOnceEachStatementAndOneQueryAtATime) {
    QueryWorkspace w;
    w.sql(kMatters);
    const std::vector<std::string> all = {
        R"({"type":"workspaceIdentity"})",
        R"({"type":"matterList"})",
        R"({"type":"matterGet","matterId":"m-a"})",
        R"({"type":"documentList","matterId":"m-a"})",
        R"({"type":"sourceList"})",
        R"({"type":"sourceList","matterId":"m-a"})",
        R"({"type":"sourceGet","sourceId":"s"})",
        R"({"type":"sourceSnapshotList","sourceId":"s"})",
        R"({"type":"issueList","matterId":"m-a"})",
        R"({"type":"matterClaimList","matterId":"m-a"})",
        R"({"type":"legalPropositionList","matterId":"m-a"})",
        R"({"type":"evidenceList","matterId":"m-a"})",
        R"({"type":"partyList","matterId":"m-a"})",
        R"({"type":"matterBriefGet","matterId":"m-a"})",
    };
    const auto changes = sqlite3_total_changes64(w.db().raw());
    std::vector<std::string> first;
    for (const auto& q : all) first.push_back(w.run(q));
    const int prepared = prepared_statements(w.db());
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(w.run(all[i]), first[i]);
    // The second round found every statement in the connection's cache.
    EXPECT_EQ(prepared_statements(w.db()), prepared);
    EXPECT_EQ(sqlite3_total_changes64(w.db().raw()), changes);
    EXPECT_FALSE(w.db().in_transaction());

    // A query waits for the connection's lock; it never runs beside another holder.
    std::future<std::string> waiting;
    {
        std::lock_guard held(w.connection.mutex);
        waiting = std::async(std::launch::async, [&] { return w.run(all[1]); });
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    }
    EXPECT_EQ(waiting.get(), first[1]);
}

// The statements a query runs, as the connection traces them.
std::vector<std::string> traced(QueryWorkspace& w, const std::string& query) {
    std::vector<std::string> seen;
    sqlite3_trace_v2(
        w.db().raw(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void* stmt, void*) {
            const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
            std::string text = sql ? sql : "";
            static_cast<std::vector<std::string>*>(context)->push_back(text.substr(0, 40));
            return 0;
        },
        &seen);
    w.run(query);
    sqlite3_trace_v2(w.db().raw(), 0, nullptr, nullptr);
    return seen;
}

TEST(QueryExecutor, EveryReadOfAQuerySharesOneReadTransaction) {
    QueryWorkspace w;
    w.sql(kMatters);
    w.sql("INSERT INTO sources(id, matter_id, kind, title) VALUES ('s', 'm-a', 'manual', 't')");
    // sourceGet reads its revision after its row; another connection's commit in between
    // would otherwise pair a revision with rows it does not describe.
    EXPECT_EQ(
        traced(w, R"({"type":"sourceGet","sourceId":"s"})"),
        (std::vector<std::string>{"BEGIN DEFERRED", "SELECT id, matter_id, kind, title, canon",
                                  "SELECT revision FROM domain_revisions WH", "COMMIT"}));
    EXPECT_EQ(
        traced(w, R"({"type":"matterList"})"),
        (std::vector<std::string>{"BEGIN DEFERRED", "SELECT value FROM app_settings WHERE key",
                                  "SELECT revision FROM domain_revisions WH",
                                  "SELECT m.id, COALESCE(r.revision, 0), m.", "COMMIT"}));
    w.sql("UPDATE matters SET name = X'00' WHERE id = 'm-a'");
    const auto failed = traced(w, R"({"type":"matterList"})");
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.front(), "BEGIN DEFERRED");
    EXPECT_EQ(failed.back(), "ROLLBACK");
    EXPECT_FALSE(w.db().in_transaction());
}

// Each reader against each storage type of a column: the JSON written, or "fails".
// Every record of the timeline, workflow, client, billing, setting, graph, artefact and
// review answers against its published table: exactly these keys, written in byte order, each
// value of its JSON type. One fixture row per table; a nullable member is checked once NULL.
TEST(QueryRecords, EveryRecordHasTheKeysAndTypesOfItsTable) {
    QueryWorkspace w;
    w.sql(kMatters);
    w.sql(R"(
        INSERT INTO chronology(id, matter_id, event_date, event_description)
        VALUES ('c', 'm-a', '2024-01-01', 'Filed');
        INSERT INTO citations(id, matter_id, section, act) VALUES ('c', 'm-a', '1', 'BNS');
        INSERT INTO deadlines(id, matter_id, label, deadline_date, type)
        VALUES ('d', 'm-a', 'Reply', '2024-01-01', 'filing');
        INSERT INTO research_notes(id, matter_id, content, source) VALUES ('n', 'm-a', 'x', 'manual');
        INSERT INTO tasks(id, matter_id, phase, title) VALUES ('t', 'm-a', 'intake', 'Call');
        INSERT INTO clients(id, name) VALUES ('c', 'Rao');
        INSERT INTO billing_entries(id, matter_id, description, entry_type, quantity, rate,
                                    total_amount, entry_date)
        VALUES ('b', 'm-a', 'Fee', 'Time', 1, 9e999, 2, '2024-01-01');
        INSERT INTO invoices(id, matter_id, invoice_number, issue_date, due_date, total_billed)
        VALUES ('i', 'm-a', 'INV', '2024-01-01', '2024-01-31', 10);
        INSERT INTO app_settings(key, value) VALUES ('theme', 'dark');
        INSERT INTO manual_graph_nodes(id, matter_id, node_type, label) VALUES ('g', 'm-a', 'p', 'A');
        INSERT INTO manual_graph_edges(id, matter_id, source_node_id, target_node_id,
                                       relationship_type) VALUES ('e', 'm-a', 'g', 'h', 'saw');
        INSERT INTO artefacts(id, matter_id, kind, title) VALUES ('a', 'm-a', 'legal-draft', 'T');
        INSERT INTO artefact_versions(id, artefact_id, version_number, title, content,
                                      content_format, word_count, content_hash)
        VALUES ('v', 'a', 1, 'T', 'x', 'text', 1, 'h');
        INSERT INTO reviews(id, artefact_version_id, status) VALUES ('r', 'v', 'pending');
    )");
    enum Type { String, StringOrNull, NumberOrNull, Integer, Boolean, Any, ObjectOrNull };
    auto has_type = [](const Json& v, Type t) {
        switch (t) {
            case String:
                return v.is_string();
            case StringOrNull:
                return v.is_string() || v.is_null();
            case NumberOrNull:
                return v.is_number() || v.is_null();
            case Integer:
                return v.is_number_integer();
            case Boolean:
                return v.is_boolean();
            case Any:
                return true;
            case ObjectOrNull:
                return v.is_object() || v.is_null();
        }
        return false;
    };
    struct Record {
        const char* name;
        const char* query;
        const char* member;  // of the answer holding the record
        std::vector<std::pair<std::string, Type>> keys;
    };
    const std::string m = R"(,"matterId":"m-a"})";
    const std::vector<Record> records = {
        {"ChronologyEntryRecord",
         "chronologyList",
         "items",
         {{"id", String},
          {"matterId", String},
          {"documentId", StringOrNull},
          {"date", String},
          {"event", String},
          {"sourceReference", String},
          {"createdAt", String}}},
        {"CitationRecord",
         "citationList",
         "items",
         {{"id", String},
          {"matterId", String},
          {"legalPropositionId", StringOrNull},
          {"documentId", StringOrNull},
          {"sourceSnapshotId", StringOrNull},
          {"section", String},
          {"act", String},
          {"status", String},
          {"equivalent", String},
          {"changeNote", String},
          {"sourceReference", String},
          {"createdAt", String},
          {"verifiedBy", StringOrNull},
          {"verifiedAt", StringOrNull}}},
        {"DeadlineRecord",
         "deadlineList",
         "items",
         {{"id", String},
          {"matterId", String},
          {"label", String},
          {"date", String},
          {"type", String},
          {"notified", Boolean}}},
        {"ResearchNoteRecord",
         "researchNoteList",
         "items",
         {{"id", String},
          {"matterId", String},
          {"content", String},
          {"citationsJson", Any},
          {"source", String},
          {"createdAt", String}}},
        {"TaskRecord",
         "taskList",
         "items",
         {{"id", String},
          {"matterId", String},
          {"phase", String},
          {"title", String},
          {"description", String},
          {"status", String},
          {"isActive", Boolean}}},
        {"ClientRecord",
         "clientList",
         "items",
         {{"id", String},
          {"name", String},
          {"email", String},
          {"phone", String},
          {"company", String},
          {"address", String},
          {"createdAt", String}}},
        {"BillingEntryRecord",
         "billingEntryList",
         "items",
         {{"id", String},
          {"matterId", String},
          {"description", String},
          {"entryType", String},
          {"quantity", NumberOrNull},
          {"rate", NumberOrNull},
          {"totalAmount", NumberOrNull},
          {"entryDate", String},
          {"status", String},
          {"createdAt", String}}},
        {"InvoiceRecord",
         "invoiceList",
         "items",
         {{"id", String},
          {"matterId", String},
          {"invoiceNumber", String},
          {"issueDate", String},
          {"dueDate", String},
          {"taxRate", NumberOrNull},
          {"discount", NumberOrNull},
          {"totalBilled", NumberOrNull},
          {"status", String},
          {"createdAt", String}}},
        {"SettingRecord", "settingList", "items", {{"key", String}, {"value", String}}},
        {"ManualGraphNodeRecord",
         "manualGraphList",
         "nodes",
         {{"id", String},
          {"matterId", String},
          {"nodeType", String},
          {"label", String},
          {"summary", String},
          {"details", String},
          {"x", NumberOrNull},
          {"y", NumberOrNull},
          {"createdAt", String}}},
        {"ManualGraphEdgeRecord",
         "manualGraphList",
         "edges",
         {{"id", String},
          {"matterId", String},
          {"sourceNodeId", String},
          {"targetNodeId", String},
          {"relationshipType", String},
          {"label", String},
          {"createdAt", String}}},
        {"ArtefactRecord",
         "artefactList",
         "items",
         {{"id", String},
          {"matterId", String},
          {"kind", String},
          {"title", String},
          {"currentVersionId", StringOrNull},
          {"createdAt", String},
          {"updatedAt", String}}},
        {"ArtefactVersionRecord",
         "artefactGet",
         "versions",
         {{"id", String},
          {"artefactId", String},
          {"versionNumber", Integer},
          {"title", String},
          {"content", String},
          {"contentFormat", String},
          {"wordCount", Integer},
          {"contentHash", String},
          {"metadata", Any},
          {"createdBy", StringOrNull},
          {"createdAt", String}}},
        {"ReviewRecord",
         "versionReview",
         "items",
         {{"id", String},
          {"artefactVersionId", String},
          {"reviewer", ObjectOrNull},
          {"status", String},
          {"findings", Any},
          {"note", String},
          {"submittedAt", String},
          {"decidedAt", StringOrNull},
          {"decisionOfReviewId", StringOrNull}}},
    };
    for (const Record& r : records) {
        SCOPED_TRACE(r.name);
        std::string params = m;
        if (std::string(r.query) == "artefactGet")
            params = R"(,"matterId":"m-a","artefactId":"a"})";
        if (std::string(r.query) == "versionReview")
            params = R"(,"matterId":"m-a","artefactVersionId":"v"})";
        if (std::string(r.query) == "clientList" || std::string(r.query) == "settingList")
            params = "}";
        const std::string answer = w.run(R"({"type":")" + std::string(r.query) + "\"" + params);
        ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        // The ordered form keeps the keys as written.
        const OrderedJson item = OrderedJson::parse(answer.substr(3))[r.member].at(0);
        std::vector<std::string> expected_keys;
        for (const auto& [key, type] : r.keys) expected_keys.push_back(key);
        std::sort(expected_keys.begin(), expected_keys.end());
        std::vector<std::string> written_keys;
        for (const auto& [key, value] : item.items()) written_keys.push_back(key);
        EXPECT_EQ(written_keys, expected_keys);
        for (const auto& [key, type] : r.keys) {
            ASSERT_TRUE(item.contains(key)) << key;
            EXPECT_TRUE(has_type(Json::parse(item[key].dump()), type)) << key << " " << item[key];
        }
    }
}

TEST(QueryColumns, ReadersAgainstStorageTypes) {
    QueryWorkspace w;
    using queries::Fallback;
    using queries::Read;
    struct Stored {
        const char* label;
        const char* sql;
    };
    const std::vector<Stored> stored = {
        {"null", "NULL"},
        {"integer", "-42"},
        {"zero", "0"},
        {"real", "2.5"},
        {"infinite", "9e999"},
        {"text", "'a\"b\\c\nd'"},
        {"bad utf-8", "CAST(X'ff61' AS TEXT)"},
        {"blob", "X'6162'"},
        {"json", "'[1, {\"b\": 1e2, \"a\": \"x\"}]'"},
    };
    struct Row {
        Read read;
        std::vector<std::string> expected;  // one per stored value
    };
    const std::string f = "fails";
    const std::vector<Row> rows = {
        {Read::Text,
         {f, f, f, f, f, R"("a\"b\\c\nd")", f, f, R"("[1, {\"b\": 1e2, \"a\": \"x\"}]")"}},
        {Read::TextOrNull,
         {"null", f, f, f, f, R"("a\"b\\c\nd")", f, f, R"("[1, {\"b\": 1e2, \"a\": \"x\"}]")"}},
        {Read::Integer, {f, "-42", "0", f, f, f, f, f, f}},
        {Read::Number, {f, "-42", "0", "2.5", "null", f, f, f, f}},
        {Read::Boolean, {f, "true", "false", f, f, f, f, f, f}},
        {Read::JsonText, {f, f, f, f, f, "[]", f, f, R"([1,{"a":"x","b":100}])"}},
    };
    for (std::size_t s = 0; s < stored.size(); ++s) {
        auto stmt = w.db().prepare(std::string("SELECT ") + stored[s].sql);
        ASSERT_TRUE(stmt.ok()) << stored[s].sql;
        ASSERT_TRUE(stmt.value().step().value());
        for (const auto& row : rows) {
            std::string out;
            const bool read =
                queries::append_column(out, stmt.value().raw(), 0, row.read, Fallback::EmptyArray);
            EXPECT_EQ(read ? out : f, row.expected[s])
                << "stored " << stored[s].label << ", reader " << static_cast<int>(row.read);
        }
    }
}

TEST(QueryColumns, JsonTextParsesOneValueOrFallsBack) {
    const std::string deep128 = std::string(128, '[') + std::string(128, ']');
    const std::string deep129 = std::string(129, '[') + std::string(129, ']');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" 5 ", "5"},
        {"\"\\u00e9\"", "\"\xc3\xa9\""},
        {"{\"k\":{\"z\":null,\"a\":-0.0}}", R"({"k":{"a":0,"z":null}})"},
        {"18446744073709551615", "18446744073709551615"},
        {"1e21", "1e+21"},
        {deep128, deep128},
        {"", "fallback"},
        {"   ", "fallback"},
        {"[1] [2]", "fallback"},
        {"{\"a\":1,}", "fallback"},
        {std::string("[1]\0junk", 8), "fallback"},
        {deep129, "fallback"},
    };
    for (const auto& [text, expected] : cases) {
        std::string out;
        EXPECT_EQ(queries::append_json_text(out, text) ? out : "fallback", expected) << text;
    }
}

}  // namespace
}  // namespace pelmiran::repositories
