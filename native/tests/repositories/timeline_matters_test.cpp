// Messages, NOT_FOUND entities and stored values of the matter and timeline commands, sent
// through the dispatcher on one workspace.
#include <gtest/gtest.h>

#include "repositories/pipeline_fixture.h"

namespace pelmiran::repositories {
namespace {

using namespace testing;

struct TimelineCase {
    const char* name;
    std::string entity_type;
    Json payload;
    std::string expected;
};

class Commands : public CommandSession {
  protected:
    void SetUp() override { ASSERT_EQ(send(matter_create("", "m1", 0)), "ok"); }

    std::string timeline(const std::string& entity_type, Json payload,
                         const std::string& matter = "m1") {
        return send(matter_command("", matter, 0, entity_type, std::move(payload)));
    }
    template <std::size_t N>
    void expect_answers(const TimelineCase (&cases)[N]) {
        for (const auto& c : cases)
            EXPECT_EQ(timeline(c.entity_type, c.payload), c.expected) << c.name;
    }
};

Json entry(const std::string& type, const std::string& id) {
    return {{"type", type},
            {"id", id},
            {"date", "2024-01-05"},
            {"event", "Bail hearing"},
            {"source_reference", "order"}};
}
Json citation(const std::string& id) {
    return {
        {"type", "citationAdd"}, {"id", id},         {"section", "303"},  {"act", "BNS"},
        {"status", "active"},    {"equivalent", ""}, {"change_note", ""}, {"source_reference", ""}};
}
Json deadline(const std::string& type, const std::string& id) {
    return {{"type", type},
            {"id", id},
            {"label", "Reply"},
            {"date", "2024-02-01"},
            {"deadline_type", "filing"},
            {"notified", true}};
}

TEST_F(Commands, TimelineChecksAndNotFound) {
    const std::string big(10001, 'x');
    const TimelineCase cases[] = {
        {"add", "chronology", entry("chronologyAdd", "ch1"), "ok"},
        {"source of 10000 bytes", "chronology",
         with(entry("chronologyAdd", "ch2"), "source_reference", std::string(10000, 's')), "ok"},
        {"source of 10001 bytes", "chronology",
         with(entry("chronologyAdd", "ch3"), "source_reference", big),
         "sourceReference is too large"},
        {"empty source", "chronology", with(entry("chronologyAdd", "ch4"), "source_reference", ""),
         "ok"},
        {"blank event", "chronology", with(entry("chronologyAdd", "ch5"), "event", "  "),
         "event is invalid"},
        {"day-first date", "chronology", with(entry("chronologyAdd", "ch5"), "date", "13/06/2024"),
         "date is not a calendar date (YYYY-MM-DD)"},
        {"event of 10001 bytes", "chronology", with(entry("chronologyAdd", "ch5"), "event", big),
         "event is invalid"},
        {"all blank: id first", "chronology",
         with(with(with(entry("chronologyAdd", " "), "date", " "), "event", " "), "id", " "),
         "id is invalid"},
        {"unknown document", "chronology",
         with(entry("chronologyAdd", "ch6"), "document_id", "d404"), "PERSISTENCE_ERROR"},
        {"duplicate id", "chronology", entry("chronologyAdd", "ch1"), "PERSISTENCE_ERROR"},
        {"update", "chronology", entry("chronologyUpdate", "ch1"), "ok"},
        {"update missing", "chronology", entry("chronologyUpdate", "ch404"),
         "NOT_FOUND chronology"},
        {"remove missing",
         "chronology",
         {{"type", "chronologyRemove"}, {"id", "ch404"}},
         "NOT_FOUND chronology"},
        {"remove", "chronology", {{"type", "chronologyRemove"}, {"id", "ch4"}}, "ok"},
        {"citation", "citation", citation("ci1"), "ok"},
        {"citation rejected", "citation", with(citation("ci2"), "status", "rejected"), "ok"},
        {"citation mapping-suggested", "citation",
         with(citation("ci3"), "status", "mapping-suggested"), "ok"},
        {"citation status case", "citation", with(citation("ci4"), "status", "Active"),
         "status is invalid"},
        {"citation blank act", "citation", with(citation("ci4"), "act", "\u3000"),
         "act is invalid"},
        {"citation big equivalent", "citation", with(citation("ci4"), "equivalent", big),
         "equivalent is too large"},
        {"citation big note", "citation", with(citation("ci4"), "change_note", big),
         "changeNote is too large"},
        {"citation unknown proposition", "citation",
         with(citation("ci4"), "legal_proposition_id", "lp404"), "PERSISTENCE_ERROR"},
        {"citation remove missing",
         "citation",
         {{"type", "citationRemove"}, {"id", "ci404"}},
         "NOT_FOUND citation"},
        {"citation remove", "citation", {{"type", "citationRemove"}, {"id", "ci3"}}, "ok"},
        {"deadline", "deadline", deadline("deadlineAdd", "dl1"), "ok"},
        {"deadline type", "deadline",
         with(deadline("deadlineAdd", "dl2"), "deadline_type", "appeal"), "type is invalid"},
        {"deadline blank label", "deadline", with(deadline("deadlineAdd", "dl2"), "label", ""),
         "label is invalid"},
        {"deadline written day first", "deadline",
         with(deadline("deadlineAdd", "dl2"), "date", "01/02/2026"),
         "date is not a calendar date (YYYY-MM-DD)"},
        {"deadline update to no such day", "deadline",
         with(deadline("deadlineUpdate", "dl1"), "date", "2026-02-30"),
         "date is not a calendar date (YYYY-MM-DD)"},
        {"deadline update missing", "deadline", deadline("deadlineUpdate", "dl404"),
         "NOT_FOUND deadline"},
        {"deadline update", "deadline", with(deadline("deadlineUpdate", "dl1"), "notified", false),
         "ok"},
        {"deadline remove missing",
         "deadline",
         {{"type", "deadlineRemove"}, {"id", "dl404"}},
         "NOT_FOUND deadline"},
    };
    expect_answers(cases);

    EXPECT_EQ(text("SELECT document_id IS NULL FROM chronology WHERE id='ch1'"), "1");
    EXPECT_EQ(text("SELECT source_reference FROM chronology WHERE id='ch4'"), "NULL");  // removed
    EXPECT_EQ(text("SELECT notified FROM deadlines WHERE id='dl1'"), "0");
    EXPECT_EQ(text("SELECT status FROM citations WHERE id='ci2'"), "rejected");

    // A row of another matter is neither changed nor removed.
    ASSERT_EQ(send(matter_create("", "m2", 0)), "ok");
    EXPECT_EQ(timeline("chronology", entry("chronologyUpdate", "ch1"), "m2"),
              "NOT_FOUND chronology");
    EXPECT_EQ(timeline("chronology", {{"type", "chronologyRemove"}, {"id", "ch1"}}, "m2"),
              "NOT_FOUND chronology");
    EXPECT_EQ(timeline("deadline", {{"type", "deadlineRemove"}, {"id", "dl1"}}, "m2"),
              "NOT_FOUND deadline");

    EXPECT_EQ(timeline("chronology", {{"type", "chronologyClear"}}, "m2"), "ok");
    EXPECT_EQ(last_["ok"]["data"], (Json{{"matterId", "m2"}, {"removed", 0}}));
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "chronology.cleared");
    EXPECT_EQ(timeline("chronology", {{"type", "chronologyClear"}}), "ok");
    EXPECT_EQ(last_["ok"]["data"], (Json{{"matterId", "m1"}, {"removed", 2}}));
    EXPECT_EQ(text("SELECT count(*) FROM citations WHERE matter_id='m1'"), "2");
    EXPECT_EQ(text("SELECT count(*) FROM deadlines WHERE matter_id='m1'"), "1");
}

// The foreign keys alone would accept a document, legal proposition or source snapshot of
// another matter: each is refused as not found in this one, with nothing written.
TEST_F(Commands, TimelineReferencesMustBelongToTheMatter) {
    ASSERT_EQ(send(matter_create("", "m2", 0)), "ok");
    ASSERT_TRUE(
        w.db()
            .exec(
                "INSERT INTO documents(id,matter_id,path,name,extension,size_bytes,fingerprint) "
                "VALUES"
                " ('d1','m1','/w/a.pdf','a.pdf','pdf',1,'f1'), "
                "('d2','m2','/w/b.pdf','b.pdf','pdf',1,'f2');"
                "INSERT INTO legal_propositions(id,matter_id,text) VALUES ('lp2','m2','Bail is the "
                "rule');"
                "INSERT INTO sources(id,matter_id,kind,title) VALUES ('s2','m2','manual','Note'),"
                " ('s0',NULL,'official-legal','BNS, 2023');"
                "INSERT INTO source_snapshots(id,source_id,content_hash) VALUES ('ss2','s2','h2'),"
                " ('ss0','s0','h0');")
            .ok());
    ASSERT_EQ(timeline("chronology", entry("chronologyAdd", "own")), "ok");
    const auto revision = w.count("SELECT revision FROM domain_revisions WHERE scope_id='m1'");
    const TimelineCase cases[] = {
        {"entry, document of another matter", "chronology",
         with(entry("chronologyAdd", "e1"), "document_id", "d2"), "NOT_FOUND document"},
        {"update, document of another matter", "chronology",
         with(entry("chronologyUpdate", "own"), "document_id", "d2"), "NOT_FOUND document"},
        {"citation, proposition of another matter", "citation",
         with(citation("c1"), "legal_proposition_id", "lp2"), "NOT_FOUND legalProposition"},
        {"citation, document of another matter", "citation",
         with(citation("c1"), "document_id", "d2"), "NOT_FOUND document"},
        {"citation, snapshot of another matter", "citation",
         with(citation("c1"), "source_snapshot_id", "ss2"), "NOT_FOUND sourceSnapshot"},
        {"citation, no such snapshot", "citation",
         with(citation("c1"), "source_snapshot_id", "ss404"), "PERSISTENCE_ERROR"},
    };
    expect_answers(cases);
    EXPECT_EQ(w.count("SELECT revision FROM domain_revisions WHERE scope_id='m1'"), revision);
    EXPECT_EQ(text("SELECT count(*) FROM chronology WHERE id='e1'"), "0");
    EXPECT_EQ(text("SELECT document_id IS NULL FROM chronology WHERE id='own'"), "1");
    EXPECT_EQ(text("SELECT count(*) FROM citations"), "0");

    // The matter's own rows, and a source of no matter (shared by all), are accepted.
    EXPECT_EQ(timeline("chronology", with(entry("chronologyAdd", "e2"), "document_id", "d1")),
              "ok");
    EXPECT_EQ(timeline("citation", with(citation("c2"), "source_snapshot_id", "ss0")), "ok");
    EXPECT_EQ(
        timeline("citation",
                 with(with(citation("c3"), "document_id", "d2"), "legal_proposition_id", "lp2"),
                 "m2"),
        "ok");
}

Json verification(const std::string& id, bool verified, const std::string& by) {
    return {{"type", "citationSetVerification"},
            {"id", id},
            {"verified", verified},
            {"verified_by", by}};
}

// Who checked a citation comes from the page; when comes from the host's clock, in UTC.
// Withdrawing the mark returns the citation to what the correspondence gave it.
TEST_F(Commands, CitationVerificationRecordsWhoAndTheHostTime) {
    ASSERT_EQ(timeline("citation", with(with(citation("c1"), "status", "mapping-suggested"),
                                        "equivalent", "S. 103(1) BNS")),
              "ok");
    ASSERT_EQ(timeline("citation", with(citation("c2"), "status", "unverified")), "ok");
    ASSERT_EQ(send(matter_create("", "m2", 0)), "ok");
    ASSERT_EQ(timeline("citation", citation("c3"), "m2"), "ok");
    const auto revision = w.count("SELECT revision FROM domain_revisions WHERE scope_id='m1'");

    struct Refusal {
        const char* name;
        Json payload;
        std::string matter;
        std::string expected;
    };
    const Refusal refusals[] = {
        {"unknown citation", verification("c404", true, "Asha Menon"), "m1", "NOT_FOUND citation"},
        {"citation of another matter", verification("c3", true, "Asha Menon"), "m1",
         "NOT_FOUND citation"},
        {"no name", verification("c1", true, ""), "m1", "verifiedBy is invalid"},
        {"a blank name", verification("c1", true, " \u3000 "), "m1", "verifiedBy is invalid"},
        {"a name of 201 bytes", verification("c1", true, std::string(201, 'a')), "m1",
         "verifiedBy is too large"},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(timeline("citation", r.payload, r.matter), r.expected) << r.name;
    EXPECT_EQ(w.count("SELECT revision FROM domain_revisions WHERE scope_id='m1'"), revision);
    EXPECT_EQ(text("SELECT group_concat(status || ':' || ifnull(verified_by, '-') || ':' || "
                   "ifnull(verified_at, '-'), ',') FROM citations ORDER BY id"),
              "mapping-suggested:-:-,unverified:-:-,active:-:-");

    const std::string before = text("SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 'now')");
    ASSERT_EQ(timeline("citation", verification("c1", true, "Asha Menon")), "ok");
    const std::string after = text("SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 'now')");
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "citation.verificationSet");
    const Json data = last_["ok"]["data"];
    EXPECT_EQ(data["id"], "c1");
    EXPECT_EQ(data["status"], "verified");
    EXPECT_EQ(data["verifiedBy"], "Asha Menon");
    const std::string at = data["verifiedAt"].get<std::string>();
    EXPECT_TRUE(before <= at && at <= after) << at;
    EXPECT_EQ(text("SELECT verified_by || '|' || verified_at FROM citations WHERE id='c1'"),
              "Asha Menon|" + at);
    EXPECT_EQ(w.count("SELECT revision FROM domain_revisions WHERE scope_id='m1'"), revision + 1);

    // Unverified again: a mapped citation is a suggestion, the other plain unverified; who and
    // when are forgotten.
    ASSERT_EQ(timeline("citation", verification("c2", true, "Asha Menon")), "ok");
    ASSERT_EQ(timeline("citation", verification("c1", false, "")), "ok");
    EXPECT_EQ(last_["ok"]["data"], (Json{{"id", "c1"},
                                         {"status", "mapping-suggested"},
                                         {"verifiedBy", nullptr},
                                         {"verifiedAt", nullptr}}));
    ASSERT_EQ(timeline("citation", verification("c2", false, "")), "ok");
    EXPECT_EQ(text("SELECT group_concat(status || ':' || ifnull(verified_by, '-') || ':' || "
                   "ifnull(verified_at, '-'), ',') FROM citations WHERE matter_id='m1' "
                   "ORDER BY id"),
              "mapping-suggested:-:-,unverified:-:-");
}

Json equivalent(const std::string& id, const std::string& equivalent_text) {
    return {{"type", "citationSetEquivalent"},
            {"id", id},
            {"equivalent", equivalent_text},
            {"change_note", "Sedition is not carried into the BNS"}};
}

// A corrected equivalent is a new suggestion: whoever verified the old one has not checked it.
TEST_F(Commands, CitationEquivalentReturnsTheCitationToASuggestion) {
    ASSERT_EQ(timeline("citation", with(with(citation("c1"), "status", "mapping-suggested"),
                                        "equivalent", "S. 150 BNS")),
              "ok");
    ASSERT_EQ(timeline("citation", verification("c1", true, "Asha Menon")), "ok");
    ASSERT_EQ(send(matter_create("", "m2", 0)), "ok");
    ASSERT_EQ(timeline("citation", citation("c3"), "m2"), "ok");

    EXPECT_EQ(timeline("citation", equivalent("c3", "")), "NOT_FOUND citation");
    EXPECT_EQ(timeline("citation", equivalent("c1", std::string(10001, 'a'))),
              "equivalent is too large");
    auto row = [&] {
        return text(
            "SELECT status || '|' || equivalent || '|' || change_note || '|' || "
            "ifnull(verified_by, '-') FROM citations WHERE id='c1'");
    };
    EXPECT_EQ(row(), "verified|S. 150 BNS||Asha Menon");

    ASSERT_EQ(timeline("citation", equivalent("c1", "S. 152 BNS")), "ok");
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "citation.equivalentSet");
    EXPECT_EQ(row(), "mapping-suggested|S. 152 BNS|Sedition is not carried into the BNS|-");
    ASSERT_EQ(timeline("citation", equivalent("c1", "")), "ok");
    EXPECT_EQ(row(), "unverified||Sedition is not carried into the BNS|-");
}

Json matter_update(const std::string& id) {
    return {{"type", "matterUpdate"}, {"id", id},          {"name", "State v. Rao"},
            {"status", "Pending"},    {"outcome", "None"}, {"opposing_counsel", ""},
            {"judge_notes", ""}};
}

TEST_F(Commands, MatterUpdateKeepsUnsentParticularsAndArchivesOnce) {
    ASSERT_TRUE(w.db()
                    .exec("UPDATE matters SET fir_number='112/2024', police_station='Andheri' "
                          "WHERE id='m1'")
                    .ok());
    auto update = [&](std::int64_t revision, Json payload) {
        return send(envelope("", "matter", "m1", "matter", "m1", revision, std::move(payload)));
    };
    auto row = [&] {
        return text(
            "SELECT fir_number || '|' || police_station || '|' || cnr_number || '|' || "
            "COALESCE(archived_at, '<null>') FROM matters WHERE id='m1'");
    };
    // A writer that does not know the particulars leaves them as they are.
    EXPECT_EQ(update(0, matter_update("m1")), "ok");
    EXPECT_EQ(row(), "112/2024|Andheri||<null>");
    EXPECT_EQ(update(1, with(with(matter_update("m1"), "fir_number", "7/2025"), "cnr_number",
                             "MHMM010012342024")),
              "ok");
    EXPECT_EQ(row(), "7/2025|Andheri|MHMM010012342024|<null>");

    // Archiving keeps the first archive time; restoring clears it.
    EXPECT_EQ(update(2, with(matter_update("m1"), "archived", true)), "ok");
    EXPECT_EQ(text("SELECT archived_at IS NOT NULL FROM matters WHERE id='m1'"), "1");
    ASSERT_TRUE(
        w.db().exec("UPDATE matters SET archived_at='2026-01-02 03:04:05' WHERE id='m1'").ok());
    EXPECT_EQ(update(3, with(matter_update("m1"), "archived", true)), "ok");
    EXPECT_EQ(update(4, matter_update("m1")), "ok");
    EXPECT_EQ(row(), "7/2025|Andheri|MHMM010012342024|2026-01-02 03:04:05");
    EXPECT_EQ(update(5, with(matter_update("m1"), "archived", false)), "ok");
    EXPECT_EQ(row(), "7/2025|Andheri|MHMM010012342024|<null>");

    EXPECT_EQ(update(6, with(matter_update("m1"), "fir_number", std::string(1001, 'f'))),
              "firNumber is too large");
}

TEST_F(Commands, MatterChecksDefaultsAndUpdates) {
    auto create = [&](const std::string& id, Json extra) {
        Json e = matter_create("", id, 0);
        for (auto& [k, v] : extra.items()) e["payload"][k] = v;
        return send(e);
    };
    const std::string big(10001, 'x');
    struct Case {
        const char* name;
        std::string id;
        Json extra;
        std::string expected;
    } cases[] = {
        {"status lower case", "m3", {{"status", "active"}}, "status is invalid"},
        {"outcome", "m3", {{"outcome", "Dismissed"}}, "outcome is invalid"},
        {"blank name", "m3", {{"name", " "}}, "name is invalid"},
        {"id with a tab", "m\t3", Json::object(), "id is invalid"},
        {"client id blank", "m3", {{"client_id", ""}}, "clientId is invalid"},
        {"client name too large", "m3", {{"client_name", big}}, "clientName is too large"},
        {"court too large", "m3", {{"court", big}}, "court is too large"},
        {"case number too large",
         "m3",
         {{"case_number", std::string(1001, 'c')}},
         "caseNumber is too large"},
        {"category too large",
         "m3",
         {{"category", std::string(1001, 'c')}},
         "category is too large"},
        {"opposing counsel too large",
         "m3",
         {{"opposing_counsel", big}},
         "opposingCounsel is too large"},
        {"judge notes too large",
         "m3",
         {{"judge_notes", std::string(100001, 'j')}},
         "judgeNotes is too large"},
        {"unknown client", "m3", {{"client_id", "cl404"}}, "PERSISTENCE_ERROR"},
        {"existing matter", "m1", Json::object(), "PERSISTENCE_ERROR"},
        {"501 documents", "m3", {{"documents", Json::array()}}, "ok"},
    };
    // 501 documents fail before any document is looked at.
    Json many = Json::array();
    for (int i = 0; i < 501; ++i)
        many.push_back({{"id", "d" + std::to_string(i)},
                        {"path", "/ws/d" + std::to_string(i)},
                        {"name", "n"},
                        {"sizeBytes", 1},
                        {"fingerprint", "f"},
                        {"mimeType", "text/plain"},
                        {"needsOcr", false}});
    EXPECT_EQ(create("m3", {{"documents", many}}), "documents has too many items");
    for (const auto& c : cases) EXPECT_EQ(create(c.id, c.extra), c.expected) << c.name;
    EXPECT_EQ(last_["ok"]["data"], (Json{{"documents", Json::array()}, {"id", "m3"}}));

    EXPECT_EQ(text("SELECT status || '|' || outcome || '|' || client_name || '|' || court || '|' "
                   "|| case_number || '|' || "
                   "category || '|' || opposing_counsel || '|' || judge_notes || '|' || (client_id "
                   "IS NULL) FROM matters "
                   "WHERE id='m3'"),
              "Active|None|||||||1");
    EXPECT_EQ(
        text("SELECT revision FROM domain_revisions WHERE scope_type='matter' AND scope_id='m3'"),
        "0");

    // Update: category has no limit here, absent optional members clear the stored values.
    ASSERT_TRUE(
        w.db().exec("UPDATE matters SET client_name='Rao', category='x' WHERE id='m1'").ok());
    EXPECT_EQ(send(envelope("", "matter", "m1", "matter", "m1", 0,
                            with(matter_update("m1"), "category", std::string(1001, 'c')))),
              "ok");
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "matter.updated");
    EXPECT_EQ(last_["ok"]["data"], (Json{{"id", "m1"}}));
    EXPECT_EQ(text("SELECT status || '|' || client_name || '|' || length(category) FROM matters "
                   "WHERE id='m1'"),
              "Pending||1001");
    EXPECT_EQ(send(envelope("", "matter", "m1", "matter", "m1", 0,
                            with(matter_update("m1"), "outcome", "won"))),
              "outcome is invalid");

    // A matter that never existed has no counter; a deleted one still has it.
    EXPECT_EQ(send(envelope("", "matter", "m404", "matter", "m404", 0, matter_update("m404"))),
              "NOT_FOUND scope");
    ASSERT_EQ(send(envelope("", "matter", "m3", "matter", "m3", 0,
                            {{"type", "matterDelete"}, {"id", "m3"}})),
              "ok");
    EXPECT_EQ(send(envelope("", "matter", "m3", "matter", "m3", 0, matter_update("m3"))),
              "NOT_FOUND matter");
}

TEST_F(Commands, AMatterHoldingKeptRecordsIsRefusedWithItsReasonAndLeftWhole) {
    // A document with its extraction job; then, in another matter, a run record.
    ASSERT_EQ(send(matter_create("", "m2", 0)), "ok");
    ASSERT_TRUE(w.db()
                    .exec("INSERT INTO documents(id,matter_id,path,name,extension,size_bytes,"
                          "fingerprint) VALUES ('d1','m1','/w/a.pdf','a.pdf','pdf',1,'f1');"
                          "INSERT INTO document_versions(id,document_id,version_number,path,name,"
                          "extension,size_bytes,fingerprint,mime_type) VALUES ('v1','d1',1,"
                          "'/w/a.pdf','a.pdf','pdf',1,'f1','application/pdf');"
                          "INSERT INTO document_jobs(id,kind,document_version_id,status) VALUES "
                          "('j1','extract','v1','completed');"
                          "INSERT INTO run_outbox(desktop_request_id,matter_id,task_hash,"
                          "context_hash,payload_hash,input_revisions_json,task_json,context_json,"
                          "payload_json,state) VALUES ('r1','m2','t','c','p','{}','{}','{}','{}',"
                          "'local_created');")
                    .ok());
    const struct {
        const char* matter;
        std::string expected;
    } cases[] = {
        {"m1",
         "This matter holds documents taken into custody, which are kept with their record, so "
         "it cannot be deleted. Archive it instead."},
        {"m2",
         "This matter has AI run records, which are kept for their audit trail, so it cannot be "
         "deleted. Archive it instead."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(send(envelope("", "matter", c.matter, "matter", c.matter, 0,
                                {{"type", "matterDelete"}, {"id", c.matter}})),
                  c.expected)
            << c.matter;
        EXPECT_EQ(error_of(last_)["code"], "VALIDATION_ERROR") << c.matter;
    }
    EXPECT_EQ(w.count("SELECT count(*) FROM matters WHERE id IN ('m1','m2')"), 2);
    EXPECT_EQ(w.count("SELECT count(*) FROM document_jobs"), 1);
}

}  // namespace
}  // namespace pelmiran::repositories
