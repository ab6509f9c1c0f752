// Issues, claims, legal propositions and evidence sent through the dispatcher on one
// workspace: the checks in their order with their texts, the guards that name the missing
// entity, what an update without an optional reference stores, what an issue's removal leaves,
// and parent issues that would close a loop.
#include <gtest/gtest.h>

#include "repositories/pipeline_fixture.h"

namespace pelmiran::repositories {
namespace {

using namespace testing;

Json issue(const std::string& type, const std::string& id) {
    Json j = {{"type", type}, {"id", id}, {"title", "Whether the arrest complied with BNSS s. 35"}};
    if (type == "issueUpdate") {
        j["description"] = "";
        j["status"] = "open";
    }
    return j;
}
Json claim(const std::string& type, const std::string& id) {
    Json j = {{"type", type},
              {"id", id},
              {"text", "The accused was not at the scene"},
              {"asserting_party", "Accused"},
              {"classification", "client-allegation"}};
    if (type == "matterClaimUpdate") j["status"] = "accepted";
    return j;
}
Json proposition(const std::string& type, const std::string& id) {
    Json j = {{"type", type},
              {"id", id},
              {"revision", 0},
              {"text", "Bail is the rule and jail the exception"},
              {"jurisdiction", "India"}};
    if (type == "legalPropositionUpdate") j["status"] = "researched";
    return j;
}
Json evidence(const std::string& type, const std::string& id) {
    Json j = {
        {"type", type}, {"id", id}, {"source_snapshot_id", "ss1"}, {"description", "Seizure memo"}};
    if (type == "evidenceUpdate") j["admissibility_status"] = "marked";
    return j;
}
Json party(const std::string& id) {
    return {{"type", "partyAdd"}, {"id", id}, {"name", "Asha Rao"}};
}
Json removal(const std::string& type, const std::string& id) {
    return {{"type", type}, {"id", id}};
}

class Canonical : public CommandSession {
  protected:
    void SetUp() override {
        ASSERT_EQ(send(matter_create("", "m1", 0)), "ok");
        ASSERT_EQ(send(matter_create("", "m2", 0)), "ok");
        // Sources of this matter, of another matter and of the whole workspace.
        ASSERT_TRUE(w.db()
                        .exec("INSERT INTO sources(id,matter_id,kind,title) VALUES "
                              "('s1','m1','manual','Memo'),('s2','m2','manual','Other'),"
                              "('s0',NULL,'official-legal','BNSS, 2023');"
                              "INSERT INTO source_snapshots(id,source_id,content_hash) VALUES "
                              "('ss1','s1','h1'),('ss2','s2','h2'),('ss0','s0','h0');"
                              "INSERT INTO issues(id,matter_id,title) VALUES ('i-m2','m2','x');")
                        .ok());
    }
    std::string on(Json payload, const std::string& matter = "m1") {
        return send(matter_command("", matter, 0, "canonical", std::move(payload)));
    }
    std::int64_t m1_revision() {
        return w.count("SELECT revision FROM domain_revisions WHERE scope_id='m1'");
    }
};

TEST_F(Canonical, ChecksInOrderGuardsAndTheirEntities) {
    const std::string big(10001, 'x');
    struct Case {
        const char* name;
        Json payload;
        std::string expected;
    } cases[] = {
        {"issue", issue("issueCreate", "i1"), "ok"},
        {"issue under i1", with(issue("issueCreate", "i2"), "parent_issue_id", "i1"), "ok"},
        {"issue, blank title", with(issue("issueCreate", "i3"), "title", "\t "), "text is invalid"},
        {"issue, blank id and title", with(issue("issueCreate", " "), "title", ""),
         "id is invalid"},
        {"issue, status in capitals", with(issue("issueCreate", "i3"), "status", "Open"),
         "status is invalid"},
        {"issue, parent of another matter",
         with(issue("issueCreate", "i3"), "parent_issue_id", "i-m2"), "NOT_FOUND parentIssue"},
        {"issue, parent is itself", with(issue("issueCreate", "i3"), "parent_issue_id", "i3"),
         "NOT_FOUND parentIssue"},
        {"issue, existing id", issue("issueCreate", "i1"), "PERSISTENCE_ERROR"},
        {"update, status before self-reference",
         with(with(issue("issueUpdate", "i1"), "status", "closed"), "parent_issue_id", "i1"),
         "status is invalid"},
        {"update, self-reference", with(issue("issueUpdate", "i1"), "parent_issue_id", "i1"),
         "parentIssueId cannot reference itself"},
        {"update, parent of another matter",
         with(issue("issueUpdate", "i2"), "parent_issue_id", "i-m2"), "NOT_FOUND issue"},
        {"update, missing issue", issue("issueUpdate", "i404"), "NOT_FOUND issue"},
        {"update, title of 10001 bytes", with(issue("issueUpdate", "i1"), "title", big),
         "text is invalid"},
        {"update, description of 10001 bytes", with(issue("issueUpdate", "i1"), "description", big),
         "ok"},
        {"delete, missing", removal("issueDelete", "i404"), "NOT_FOUND issue"},
        {"delete, of another matter", removal("issueDelete", "i-m2"), "NOT_FOUND issue"},

        {"claim", with(claim("matterClaimCreate", "c1"), "issue_id", "i1"), "ok"},
        {"claim, blank text", with(claim("matterClaimCreate", "c2"), "text", ""),
         "text is invalid"},
        {"claim, party before classification",
         with(with(claim("matterClaimCreate", "c2"), "asserting_party", " "), "classification",
              "x"),
         "assertingParty is invalid"},
        {"claim, classification in capitals",
         with(claim("matterClaimCreate", "c2"), "classification", "Admitted"),
         "classification is invalid"},
        {"claim, status", with(claim("matterClaimCreate", "c2"), "status", "open"),
         "status is invalid"},
        {"claim, issue of another matter",
         with(claim("matterClaimCreate", "c2"), "issue_id", "i-m2"), "NOT_FOUND issue"},
        {"claim update, missing", claim("matterClaimUpdate", "c404"), "NOT_FOUND matterClaim"},
        {"claim update, issue of another matter",
         with(claim("matterClaimUpdate", "c1"), "issue_id", "i-m2"), "NOT_FOUND matterClaim"},
        {"claim update, status required in the list",
         with(claim("matterClaimUpdate", "c1"), "status", "Accepted"), "status is invalid"},
        {"claim delete, missing", removal("matterClaimDelete", "c404"), "NOT_FOUND matterClaim"},

        {"proposition", with(proposition("legalPropositionCreate", "p1"), "issue_id", "i1"), "ok"},
        {"proposition, revision -1",
         with(proposition("legalPropositionCreate", "p2"), "revision", -1),
         "revision must be non-negative"},
        {"proposition, jurisdiction before revision",
         with(with(proposition("legalPropositionCreate", "p2"), "revision", -1), "jurisdiction",
              ""),
         "jurisdiction is invalid"},
        {"proposition, revision before status",
         with(with(proposition("legalPropositionCreate", "p2"), "revision", -1), "status", "x"),
         "revision must be non-negative"},
        {"proposition, effective on a day written day first",
         with(proposition("legalPropositionCreate", "p2"), "effective_date", "01/07/2024"),
         "effectiveDate is not a calendar date (YYYY-MM-DD)"},
        {"proposition update, effective on a day",
         with(with(proposition("legalPropositionUpdate", "p1"), "issue_id", "i1"), "effective_date",
              "2024-07-01"),
         "ok"},
        {"proposition, unknown issue",
         with(proposition("legalPropositionCreate", "p2"), "issue_id", "i404"), "NOT_FOUND issue"},
        {"proposition update, revision as sent",
         with(with(proposition("legalPropositionUpdate", "p1"), "revision", 7), "issue_id", "i1"),
         "ok"},
        {"proposition update, missing", proposition("legalPropositionUpdate", "p404"),
         "NOT_FOUND legalProposition"},
        {"proposition delete, missing", removal("legalPropositionDelete", "p404"),
         "NOT_FOUND legalProposition"},

        {"evidence", with(evidence("evidenceCreate", "ev1"), "exhibit_number", "P-1"), "ok"},
        {"evidence on a workspace-wide source",
         with(evidence("evidenceCreate", "ev2"), "source_snapshot_id", "ss0"), "ok"},
        {"evidence on another matter's source",
         with(evidence("evidenceCreate", "ev3"), "source_snapshot_id", "ss2"),
         "NOT_FOUND sourceSnapshot"},
        {"evidence on no snapshot",
         with(evidence("evidenceCreate", "ev3"), "source_snapshot_id", "ss404"),
         "NOT_FOUND sourceSnapshot"},
        {"evidence, blank description", with(evidence("evidenceCreate", "ev3"), "description", ""),
         "text is invalid"},
        {"evidence, blank snapshot id",
         with(evidence("evidenceCreate", "ev3"), "source_snapshot_id", " "),
         "sourceSnapshotId is invalid"},
        {"evidence, admissibility in capitals",
         with(evidence("evidenceCreate", "ev3"), "admissibility_status", "Marked"),
         "admissibilityStatus is invalid"},
        {"evidence update, another matter's source",
         with(evidence("evidenceUpdate", "ev1"), "source_snapshot_id", "ss2"),
         "NOT_FOUND evidence"},
        {"evidence update, missing", evidence("evidenceUpdate", "ev404"), "NOT_FOUND evidence"},
        {"evidence delete, missing", removal("evidenceDelete", "ev404"), "NOT_FOUND evidence"},

        {"party, role left out", party("pa1"), "ok"},
        {"party with role and contact",
         with(with(party("pa2"), "role", "Respondent"), "contact_info", "Tihar Jail, Delhi"), "ok"},
        {"party, blank name", with(party("pa3"), "name", " "), "text is invalid"},
        {"party, role in small letters", with(party("pa3"), "role", "respondent"),
         "role is invalid"},
        {"party, the same id again", party("pa1"), "PERSISTENCE_ERROR"},
    };
    const auto before = m1_revision();
    int accepted = 0;
    for (const auto& c : cases) {
        const std::string answer = on(c.payload);
        EXPECT_EQ(answer, c.expected) << c.name;
        if (answer == "ok") ++accepted;
    }
    // Only the accepted commands wrote.
    EXPECT_EQ(m1_revision(), before + accepted);
    EXPECT_EQ(w.count("SELECT count(*) FROM issues WHERE matter_id='m1'"), 2);
    EXPECT_EQ(w.count("SELECT count(*) FROM matter_claims"), 1);
    EXPECT_EQ(w.count("SELECT count(*) FROM legal_propositions"), 1);
    EXPECT_EQ(w.count("SELECT count(*) FROM evidence"), 2);
    EXPECT_EQ(text("SELECT group_concat(id||':'||role||':'||COALESCE(contact_info,'-'),' ') FROM "
                   "parties WHERE matter_id='m1'"),
              "pa1:Other:- pa2:Respondent:Tihar Jail, Delhi");

    EXPECT_EQ(text("SELECT description||'|'||status FROM issues WHERE id='i2'"), "|candidate");
    EXPECT_EQ(text("SELECT status FROM matter_claims WHERE id='c1'"), "candidate");
    EXPECT_EQ(text("SELECT revision||'|'||status FROM legal_propositions WHERE id='p1'"),
              "7|researched");
    EXPECT_EQ(text("SELECT admissibility_status FROM evidence WHERE id='ev2'"), "unmarked");
    ASSERT_EQ(on(removal("evidenceDelete", "ev2")), "ok");
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "evidence.deleted");
    EXPECT_EQ(data(), (Json{{"id", "ev2"}}));
}

TEST_F(Canonical, UpdatesWithoutOptionalReferencesClearThemAndIssueRemovalLeavesChildren) {
    ASSERT_EQ(on(issue("issueCreate", "i1")), "ok");
    ASSERT_EQ(on(with(issue("issueCreate", "i2"), "parent_issue_id", "i1")), "ok");
    ASSERT_EQ(on(with(issue("issueCreate", "i3"), "parent_issue_id", "i1")), "ok");
    ASSERT_EQ(on(with(claim("matterClaimCreate", "c1"), "issue_id", "i1")), "ok");
    ASSERT_EQ(on(with(claim("matterClaimCreate", "c2"), "issue_id", "i1")), "ok");
    ASSERT_EQ(on(with(proposition("legalPropositionCreate", "p1"), "issue_id", "i1")), "ok");
    ASSERT_EQ(on(with(proposition("legalPropositionCreate", "p2"), "issue_id", "i1")), "ok");
    ASSERT_EQ(on(with(evidence("evidenceCreate", "ev1"), "exhibit_number", "P-1")), "ok");

    EXPECT_EQ(on(issue("issueUpdate", "i2")), "ok");
    EXPECT_EQ(on(claim("matterClaimUpdate", "c1")), "ok");
    EXPECT_EQ(on(proposition("legalPropositionUpdate", "p1")), "ok");
    EXPECT_EQ(on(evidence("evidenceUpdate", "ev1")), "ok");
    EXPECT_EQ(text("SELECT (SELECT parent_issue_id IS NULL FROM issues WHERE id='i2')||"
                   "(SELECT issue_id IS NULL FROM matter_claims WHERE id='c1')||"
                   "(SELECT issue_id IS NULL FROM legal_propositions WHERE id='p1')||"
                   "(SELECT exhibit_number IS NULL FROM evidence WHERE id='ev1')"),
              "1111");

    ASSERT_EQ(on(removal("issueDelete", "i1")), "ok");
    EXPECT_EQ(text("SELECT (SELECT count(*) FROM issues WHERE id='i3' AND parent_issue_id IS "
                   "NULL)||(SELECT count(*) FROM matter_claims WHERE id='c2' AND issue_id IS NULL)"
                   "||(SELECT count(*) FROM legal_propositions WHERE id='p2' AND issue_id IS "
                   "NULL)"),
              "111");
}

TEST_F(Canonical, AParentBelowTheIssueIsRefused) {
    for (const char* id : {"a", "b", "c", "x", "y", "z"})
        ASSERT_EQ(on(issue("issueCreate", id)), "ok");
    auto under = [&](const std::string& id, const std::string& parent) {
        return on(with(issue("issueUpdate", id), "parent_issue_id", parent));
    };
    ASSERT_EQ(under("b", "a"), "ok");
    const auto revision = m1_revision();
    EXPECT_EQ(under("a", "b"), "parentIssueId cannot reference a descendant");
    ASSERT_EQ(under("c", "b"), "ok");
    EXPECT_EQ(under("a", "c"), "parentIssueId cannot reference a descendant");
    EXPECT_EQ(under("a", "a"), "parentIssueId cannot reference itself");
    EXPECT_EQ(m1_revision(), revision + 1);
    EXPECT_EQ(text("SELECT group_concat(id||'<'||ifnull(parent_issue_id,'-'), ' ') FROM (SELECT "
                   "* FROM issues WHERE id IN ('a','b','c') ORDER BY id)"),
              "a<- b<a c<b");

    // A loop older data already holds does not hang the walk.
    ASSERT_TRUE(w.db()
                    .exec("UPDATE issues SET parent_issue_id='y' WHERE id='x';"
                          "UPDATE issues SET parent_issue_id='x' WHERE id='y';")
                    .ok());
    EXPECT_EQ(under("z", "x"), "ok");
    EXPECT_EQ(under("c", "z"), "ok");
    EXPECT_EQ(under("x", "z"), "parentIssueId cannot reference a descendant");
}

}  // namespace
}  // namespace pelmiran::repositories
