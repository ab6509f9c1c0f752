// The legacy matter import through the headless runner on a real encrypted workspace keyed from
// the session's Secret Service: one whole matter in one command, every refusal of the checks in
// their order with nothing written, clashes with stored rows rolled back whole, and the draft
// hashes stored as the content's own. Rows are read back over the test process's connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/runner_workspace.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;
using LegacyImport = testing::RunnerWorkspace;

constexpr const char* kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kEmptyHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kFinalHash =
    "9ec0f7d41bbc8fd3dfe1e9bff67d520bd53d1c9defcbac11562c3570f6d7bc33";
constexpr const char* kFinalContent = "To the Sessions Court,\u00a0Pune\n bail";

Json document(const std::string& id, const std::string& path) {
    return {{"id", id},
            {"path", path},
            {"name", "FIR 12-2024.pdf"},
            {"sizeBytes", 4096},
            {"fingerprint", "fp-" + id},
            {"mimeType", "application/pdf"},
            {"needsOcr", false}};
}

// A payload with one or two items in every list, each list's references inside the payload.
// Items of a matter other than m1 carry its id in theirs, so two imports clash only where a test
// makes them.
Json full_payload(const std::string& matter = "m1") {
    const std::string suffix = matter == "m1" ? "" : "-" + matter;
    auto id = [&](const char* base) { return base + suffix; };
    Json d1 = document(id("d1"), "/old/" + matter + "/FIR.pdf");
    d1["versionId"] = "v-" + matter;
    d1["sourceId"] = "s-" + matter;
    d1["sourceSnapshotId"] = "ss-" + matter;
    d1["contentHash"] = "sha256:old-fir";
    d1["createdAt"] = "2023-12-01 08:00:00";
    d1["kind"] = "filing";
    Json d2 = document(id("d2"), "/old/" + matter + "/notes.txt");
    d2["name"] = "notes.txt";
    d2["needsOcr"] = true;
    return {
        {"type", "legacyMatterImport"},
        {"id", matter},
        {"name", "State v. Rao"},
        {"court", "Sessions Court, Pune"},
        {"status", "Pending"},
        {"created_at", "2023-11-30 09:00:00"},
        {"documents", Json::array({d1, d2})},
        {"parties",
         Json::array(
             {{{"id", id("p1")}, {"name", "Ravi Rao"}, {"role", "Accused"}, {"contactInfo", ""}},
              {{"id", id("p2")},
               {"name", "State of Maharashtra"},
               {"role", "Complainant"},
               {"contactInfo", "APP, Pune"}}})},
        {"witnesses",
         Json::array({{{"id", id("w1")},
                       {"name", "Asha Patil"},
                       {"associatedPartyId", id("p2")},
                       {"testimonySummary", "Saw the accused"},
                       {"credibilityScore", 4}},
                      {{"id", id("w2")}, {"name", "Constable More"}, {"testimonySummary", ""}}})},
        {"evidence", Json::array({{{"id", id("e1")},
                                   {"documentId", id("d1")},
                                   {"exhibitNumber", "P-1"},
                                   {"description", "FIR copy"},
                                   {"admissibilityStatus", "marked"}},
                                  {{"id", id("e2")},
                                   {"documentId", id("d2")},
                                   {"exhibitNumber", ""},
                                   {"description", "Notes"},
                                   {"admissibilityStatus", "unmarked"}}})},
        {"billing_entries", Json::array({{{"id", id("b1")},
                                          {"description", "Bail hearing"},
                                          {"entryType", "Time"},
                                          {"quantity", 1.5},
                                          {"rate", 0},
                                          {"totalAmount", -0.0},
                                          {"entryDate", "2024-03-01"},
                                          {"status", "Unbilled"},
                                          {"createdAt", "2024-03-01 18:00:00"}}})},
        {"invoices", Json::array({{{"id", id("i1")},
                                   {"invoiceNumber", "INV-" + matter},
                                   {"issueDate", "2024-03-02"},
                                   {"dueDate", "2024-04-01"},
                                   {"taxRate", 18},
                                   {"discount", 0},
                                   {"totalBilled", 11800.5},
                                   {"status", "Sent"}}})},
        {"matter_brief",
         {{"summary", "Theft case"},
          {"currentStatus", "Bail granted"},
          {"activeRisks", Json::array({"witness hostile"})},
          {"openQuestions", Json::array()},
          {"researchSummary", ""},
          {"updatedAt", "2024-03-05 10:00:00"}}},
        {"chronology", Json::array({{{"id", id("c1")},
                                     {"documentId", id("d1")},
                                     {"date", "2024-01-05"},
                                     {"event", "FIR registered"},
                                     {"sourceReference", "FIR p. 1"}},
                                    {{"id", id("c2")},
                                     {"date", "2024-02-10"},
                                     {"event", "Arrest"},
                                     {"sourceReference", "Panchnama"}}})},
        {"citations", Json::array({{{"id", id("ct1")},
                                    {"documentId", id("d1")},
                                    {"sourceSnapshotId", "ss-" + matter},
                                    {"section", "303"},
                                    {"act", "BNS"},
                                    {"status", "active"},
                                    {"equivalent", "379 IPC"},
                                    {"changeNote", ""},
                                    {"sourceReference", "FIR p. 2"}}})},
        {"deadlines", Json::array({{{"id", id("dl1")},
                                    {"label", "Next hearing"},
                                    {"date", "2024-05-01"},
                                    {"deadlineType", "hearing"},
                                    {"notified", true}}})},
        {"research_notes", Json::array({{{"id", id("r1")},
                                         {"content", "Bail in theft"},
                                         {"citations", Json::array({"2020 SCC 1"})},
                                         {"source", "SCC Online"},
                                         {"createdAt", "2024-02-20 12:00:00"}}})},
        {"tasks", Json::array({{{"id", id("t1")},
                                {"phase", "Bail"},
                                {"title", "File bail"},
                                {"description", ""},
                                {"status", "completed"}},
                               {{"id", id("t2")},
                                {"phase", "Trial"},
                                {"title", "Cross-examine"},
                                {"description", "PW-1"},
                                {"status", "pending"},
                                {"isActive", true}}})},
        {"draft_history", Json::array({{{"id", id("dv1")},
                                        {"title", "Bail application"},
                                        {"content", "abc"},
                                        {"contentHash", kAbcHash},
                                        {"metadata", {{"source", "old"}}},
                                        {"createdBy", "advocate"},
                                        {"savedAt", "2024-02-01 10:00:00"}},
                                       {{"id", id("dv2")},
                                        {"title", "Bail application"},
                                        {"content", ""},
                                        {"contentFormat", "html"},
                                        {"contentHash", "sha256:ABC"}},
                                       {{"id", id("dv3")},
                                        {"title", "Bail application (final)"},
                                        {"content", kFinalContent},
                                        {"savedAt", "2024-02-03 09:30:00"}}})},
    };
}

const char* const kMatterTables[] = {"matters",       "documents",        "document_versions",
                                     "sources",       "source_snapshots", "parties",
                                     "witnesses",     "evidence",         "chronology",
                                     "citations",     "deadlines",        "research_notes",
                                     "tasks",         "billing_entries",  "invoices",
                                     "matter_briefs", "artefacts",        "artefact_versions"};

// The number of rows in every table an import writes, read in one statement.
std::string all_rows_sql() {
    std::string sql = "SELECT 0";
    for (const char* table : kMatterTables)
        sql += std::string(" + (SELECT count(*) FROM ") + table + ")";
    return sql;
}

std::set<std::string> files_below(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string relative = fs::relative(entry.path(), folder).string();
        // The database's own files come and go with its log.
        if (relative.rfind("veyrun_matter.db", 0) != 0) names.insert(relative);
    }
    return names;
}

TEST_F(LegacyImport, AWholeMatterImportsInOneCommand) {
    const auto files_before = files_below(ws);
    const std::int64_t workspace_before = revision("workspace", uuid);
    ASSERT_EQ(send(full_payload(), "m1"), "ok");
    EXPECT_EQ(last["ok"]["event"]["eventType"], "matter.imported");
    const Json d = data();
    EXPECT_EQ(d["id"], "m1");
    for (const char* counted : {"billingEntryCount", "citationCount", "deadlineCount",
                                "invoiceCount", "researchNoteCount"})
        EXPECT_EQ(d[counted], 1) << counted;
    for (const char* counted :
         {"chronologyCount", "evidenceCount", "partyCount", "taskCount", "witnessCount"})
        EXPECT_EQ(d[counted], 2) << counted;
    EXPECT_EQ(d["matterBriefImported"], true);
    ASSERT_EQ(d["documents"].size(), 2u);
    EXPECT_EQ(d["documents"][0], (Json{{"contentHash", "sha256:old-fir"},
                                       {"fingerprint", "fp-d1"},
                                       {"id", "d1"},
                                       {"kind", "filing"},
                                       {"name", "FIR 12-2024.pdf"},
                                       {"path", "/old/m1/FIR.pdf"},
                                       {"sourceId", "s-m1"},
                                       {"sourceSnapshotId", "ss-m1"},
                                       {"versionId", "v-m1"}}));
    const std::string d2_snapshot = d["documents"][1]["sourceSnapshotId"].get<std::string>();
    EXPECT_EQ(d2_snapshot.rfind("source-snapshot:", 0), 0u);
    EXPECT_EQ(d["documents"][1]["contentHash"], "fp-d2");
    EXPECT_EQ(
        d["draftHistory"],
        (Json{
            {"artefactId", "legacy-draft-artefact:m1"},
            {"currentVersionId", "dv3"},
            {"versions",
             {{{"contentHash", kAbcHash}, {"id", "dv1"}, {"versionNumber", 1}, {"wordCount", 1}},
              {{"contentHash", kEmptyHash}, {"id", "dv2"}, {"versionNumber", 2}, {"wordCount", 0}},
              {{"contentHash", kFinalHash},
               {"id", "dv3"},
               {"versionNumber", 3},
               {"wordCount", 6}}}}}));

    // The matter at revision 0 with the supplied time; the workspace counter raised once.
    EXPECT_EQ(text("SELECT m.status||'|'||m.outcome||'|'||m.court||'|'||m.created_at||'|'||"
                   "m.updated_at||'|'||r.revision FROM matters m JOIN domain_revisions r ON "
                   "r.scope_type='matter' AND r.scope_id=m.id WHERE m.id='m1'"),
              "Pending|None|Sessions Court, Pune|2023-11-30 09:00:00|2023-11-30 09:00:00|0");
    EXPECT_EQ(revision("workspace", uuid), workspace_before + 1);

    // Documents: supplied identifiers, hash and time kept; the imported versions unfinalized.
    EXPECT_EQ(text("SELECT d.kind||'|'||d.created_at||'|'||v.id||'|'||s.id||'|'||ss.id||'|'||"
                   "ss.content_hash||'|'||ss.captured_at FROM documents d JOIN document_versions v "
                   "ON v.id=d.current_version_id JOIN sources s ON s.document_id=d.id JOIN "
                   "source_snapshots ss ON ss.source_id=s.id WHERE d.id='d1' AND d.matter_id='m1'"),
              "filing|2023-12-01 08:00:00|v-m1|s-m1|ss-m1|sha256:old-fir|2023-12-01 08:00:00");
    EXPECT_EQ(text("SELECT count(*) FROM document_versions WHERE finalized_at IS NULL AND "
                   "source_hash IS NULL AND custody_path IS NULL"),
              "2");

    EXPECT_EQ(text("SELECT group_concat(id||':'||name||':'||role||':'||contact_info, '|') FROM "
                   "(SELECT * FROM parties WHERE matter_id='m1' ORDER BY id)"),
              "p1:Ravi Rao:Accused:|p2:State of Maharashtra:Complainant:APP, Pune");
    EXPECT_EQ(text("SELECT group_concat(id||':'||ifnull(associated_party_id,'NULL')||':'||"
                   "testimony_summary||':'||ifnull(credibility_score,'NULL'), '|') FROM (SELECT * "
                   "FROM witnesses WHERE matter_id='m1' ORDER BY id)"),
              "w1:p2:Saw the accused:4|w2:NULL::NULL");
    // Each evidence row on the snapshot its document's attach recorded.
    EXPECT_EQ(text("SELECT group_concat(id||':'||document_id||':'||source_snapshot_id||':'||"
                   "exhibit_number||':'||admissibility_status, '|') FROM (SELECT * FROM evidence "
                   "WHERE matter_id='m1' ORDER BY id)"),
              "e1:d1:ss-m1:P-1:marked|e2:d2:" + d2_snapshot + "::unmarked");
    EXPECT_EQ(text("SELECT group_concat(id||':'||ifnull(document_id,'NULL')||':'||event_date||':'||"
                   "event_description||':'||source_reference, '|') FROM (SELECT * FROM chronology "
                   "WHERE matter_id='m1' ORDER BY id)"),
              "c1:d1:2024-01-05:FIR registered:FIR p. 1|c2:NULL:2024-02-10:Arrest:Panchnama");
    EXPECT_EQ(text("SELECT document_id||':'||source_snapshot_id||':'||section||':'||act||':'||"
                   "status||':'||equivalent||':'||change_note||':'||source_reference FROM "
                   "citations WHERE id='ct1' AND matter_id='m1'"),
              "d1:ss-m1:303:BNS:active:379 IPC::FIR p. 2");
    EXPECT_EQ(text("SELECT label||':'||deadline_date||':'||type||':'||notified FROM deadlines "
                   "WHERE id='dl1' AND matter_id='m1'"),
              "Next hearing:2024-05-01:hearing:1");
    EXPECT_EQ(text("SELECT content||':'||citations_json||':'||source||':'||created_at FROM "
                   "research_notes WHERE id='r1' AND matter_id='m1'"),
              "Bail in theft:[\"2020 SCC 1\"]:SCC Online:2024-02-20 12:00:00");
    EXPECT_EQ(text("SELECT group_concat(id||':'||phase||':'||status||':'||is_active, '|') FROM "
                   "tasks WHERE matter_id='m1'"),
              "t1:Bail:completed:0|t2:Trial:pending:1");
    // Numbers as floating values, the negative zero among them, nothing recomputed.
    EXPECT_EQ(text("SELECT entry_type||':'||quantity||':'||rate||':'||total_amount||':'||"
                   "entry_date||':'||status||':'||created_at||':'||typeof(rate) FROM "
                   "billing_entries WHERE id='b1' AND matter_id='m1'"),
              "Time:1.5:0.0:0.0:2024-03-01:Unbilled:2024-03-01 18:00:00:real");
    EXPECT_EQ(text("SELECT invoice_number||':'||tax_rate||':'||discount||':'||total_billed||':'||"
                   "status||':'||(created_at GLOB '[0-9][0-9][0-9][0-9]-*') FROM invoices WHERE "
                   "id='i1' AND matter_id='m1'"),
              "INV-m1:18.0:0.0:11800.5:Sent:1");
    EXPECT_EQ(text("SELECT summary||':'||current_status||':'||active_risks_json||':'||"
                   "open_questions_json||':'||research_summary||':'||updated_at FROM "
                   "matter_briefs WHERE matter_id='m1'"),
              "Theft case:Bail granted:[\"witness hostile\"]:[]::2024-03-05 10:00:00");

    // The draft history: one artefact, versions 1-3, the last current, no review or approval.
    EXPECT_EQ(text("SELECT kind||'|'||title||'|'||current_version_id||'|'||created_at||'|'||"
                   "updated_at FROM artefacts WHERE id='legacy-draft-artefact:m1' AND "
                   "matter_id='m1'"),
              "legal-draft|Bail application (final)|dv3|2024-02-01 10:00:00|2024-02-03 09:30:00");
    EXPECT_EQ(text("SELECT group_concat(id||':'||version_number||':'||content_format||':'||"
                   "word_count||':'||content_hash||':'||metadata_json||':'||ifnull(created_by,"
                   "'NULL'), '|') FROM (SELECT * FROM artefact_versions ORDER BY version_number)"),
              std::string("dv1:1:text:1:") + kAbcHash +
                  ":{\"source\":\"old\"}:advocate|dv2:2:html:0:" + kEmptyHash +
                  ":{\"legacyContentHash\":\"sha256:ABC\"}:NULL|dv3:3:text:6:" + kFinalHash +
                  ":{}:NULL");
    EXPECT_EQ(text("SELECT content FROM artefact_versions WHERE id='dv3'"), kFinalContent);
    EXPECT_EQ(text("SELECT created_at FROM artefact_versions WHERE id='dv1'"),
              "2024-02-01 10:00:00");
    EXPECT_EQ(text("SELECT (SELECT count(*) FROM reviews) + (SELECT count(*) FROM approvals)"),
              "0");

    // No file was read, copied or left behind.
    EXPECT_EQ(files_below(ws), files_before);
}

TEST_F(LegacyImport, TheBareMatterAndAHistoryWithoutTimes) {
    ASSERT_EQ(send({{"type", "legacyMatterImport"}, {"id", "m0"}, {"name", "Old matter"}}, "m0"),
              "ok");
    EXPECT_EQ(data(), (Json{{"billingEntryCount", 0},
                            {"chronologyCount", 0},
                            {"citationCount", 0},
                            {"deadlineCount", 0},
                            {"documents", Json::array()},
                            {"draftHistory", nullptr},
                            {"evidenceCount", 0},
                            {"id", "m0"},
                            {"invoiceCount", 0},
                            {"matterBriefImported", false},
                            {"partyCount", 0},
                            {"researchNoteCount", 0},
                            {"taskCount", 0},
                            {"witnessCount", 0}}));
    EXPECT_EQ(text("SELECT status||'|'||outcome FROM matters WHERE id='m0'"), "Active|None");

    // An artefact id with no history writes nothing; three versions without a time take the
    // database's, and the artefact its title from the last.
    Json drafts = {{"type", "legacyMatterImport"},
                   {"id", "m9"},
                   {"name", "Drafts only"},
                   {"draft_artefact_id", "art-old"}};
    ASSERT_EQ(send(drafts, "m9"), "ok");
    EXPECT_EQ(text("SELECT count(*) FROM artefacts"), "0");
    drafts["id"] = "m10";
    drafts["draft_history"] = Json::array();
    for (const char* id : {"x1", "x2", "x3"})
        drafts["draft_history"].push_back(
            {{"id", id}, {"title", std::string("Title ") + id}, {"content", "a b"}});
    ASSERT_EQ(send(drafts, "m10"), "ok");
    EXPECT_EQ(data()["draftHistory"]["artefactId"], "art-old");
    EXPECT_EQ(data()["draftHistory"]["currentVersionId"], "x3");
    EXPECT_EQ(text("SELECT title||'|'||current_version_id||'|'||(created_at=updated_at)||'|'||"
                   "(created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] *') FROM "
                   "artefacts WHERE id='art-old' AND matter_id='m10'"),
              "Title x3|x3|1|1");
    EXPECT_EQ(text("SELECT group_concat(version_number||':'||word_count, ',') FROM (SELECT * FROM "
                   "artefact_versions ORDER BY version_number)"),
              "1:2,2:2,3:2");
}

// Edits a payload in place.
using Edit = std::function<void(Json&)>;
Edit set(const std::string& pointer, Json value) {
    return [pointer, value](Json& p) { p[Json::json_pointer(pointer)] = value; };
}
Edit add(const std::string& list, const std::string& path_of_item_to_copy,
         std::vector<std::pair<std::string, Json>> changes) {
    return [=](Json& p) {
        Json item = p[Json::json_pointer(path_of_item_to_copy)];
        for (const auto& [key, value] : changes) item[key] = value;
        p[list].push_back(item);
    };
}
Edit both(Edit a, Edit b) {
    return [a, b](Json& p) {
        a(p);
        b(p);
    };
}
// The list made of n copies of its first item, each under its own id.
Edit copies(const std::string& list, int n) {
    return [=](Json& p) {
        const Json first = p[list][0];
        p[list] = Json::array();
        for (int i = 0; i < n; ++i) {
            Json item = first;
            item["id"] = list + std::to_string(i);
            p[list].push_back(std::move(item));
        }
    };
}

TEST_F(LegacyImport, EveryCheckRunsInItsOrderBeforeAnythingIsWritten) {
    const std::string big100k(100001, 'x');
    const std::string big10k(10001, 'x');
    struct Case {
        const char* name;
        Edit edit;
        std::string expected;
    } cases[] = {
        // The matter's id and name, then the count limits.
        {"blank id", set("/id", " "), "id is invalid"},
        {"blank name", set("/name", "\t"), "name is invalid"},
        {"501 documents", copies("documents", 501), "documents has too many items"},
        {"2001 chronology entries", copies("chronology", 2001), "chronology has too many items"},
        {"2001 invoices", copies("invoices", 2001), "invoices has too many items"},
        {"2000 research notes pass the count",
         both(copies("research_notes", 2000), set("/research_notes/7/source", "")),
         "researchNote.source is invalid"},
        {"501 tasks pass the count and fail the task list", copies("tasks", 501),
         "workflow has too many tasks"},
        // Parties: all identifiers first, then each party's rules.
        {"party id with a tab", set("/parties/1/id", "p\t2"), "parties.id is invalid"},
        {"two parties with one id", set("/parties/1/id", "p1"), "parties ids must be unique"},
        {"ids before rules", both(set("/parties/0/role", "x"), set("/parties/1/id", "p1")),
         "parties ids must be unique"},
        {"blank party name", set("/parties/0/name", " "), "party.name is invalid"},
        {"role in lower case", set("/parties/0/role", "accused"), "party.role is invalid"},
        {"contact info of 100001 bytes", set("/parties/0/contactInfo", big100k),
         "party.contactInfo is too large"},
        // Witnesses.
        {"witness ids", set("/witnesses/1/id", "w1"), "witnesses ids must be unique"},
        {"witness testimony of 100001 bytes", set("/witnesses/0/testimonySummary", big100k),
         "witness.testimonySummary is too large"},
        {"witness of an unknown party", set("/witnesses/0/associatedPartyId", "p9"),
         "witness associatedPartyId is not in imported parties"},
        {"credibility 0", set("/witnesses/0/credibilityScore", 0),
         "witness credibilityScore is invalid"},
        {"credibility 6", set("/witnesses/0/credibilityScore", 6),
         "witness credibilityScore is invalid"},
        // Evidence.
        {"evidence ids", set("/evidence/1/id", "e1"), "evidence ids must be unique"},
        {"blank evidence description", set("/evidence/0/description", ""),
         "evidence.description is invalid"},
        {"exhibit number of 10001 bytes", set("/evidence/0/exhibitNumber", big10k),
         "evidence.exhibitNumber is too large"},
        {"admissibility in capitals", set("/evidence/0/admissibilityStatus", "Marked"),
         "evidence admissibilityStatus is invalid"},
        // Billing entries and invoices.
        {"billing entry ids", add("billing_entries", "/billing_entries/0", {}),
         "billingEntries ids must be unique"},
        {"entry date of 101 bytes", set("/billing_entries/0/entryDate", std::string(101, '2')),
         "billingEntry.entryDate is not a calendar date (YYYY-MM-DD)"},
        {"blank billing createdAt", set("/billing_entries/0/createdAt", " "),
         "billingEntry.createdAt is invalid"},
        {"rate -0.01", set("/billing_entries/0/rate", -0.01),
         "numeric values must be finite and nonnegative"},
        {"entry type in lower case", set("/billing_entries/0/entryType", "time"),
         "billing entry type or status is invalid"},
        {"entry status unknown", set("/billing_entries/0/status", "Written off"),
         "billing entry type or status is invalid"},
        {"invoice ids", add("invoices", "/invoices/0", {{"invoiceNumber", "INV-2"}}),
         "invoices ids must be unique"},
        {"invoice number of 1001 bytes", set("/invoices/0/invoiceNumber", std::string(1001, 'n')),
         "invoice.invoiceNumber is too large"},
        {"blank due date", set("/invoices/0/dueDate", ""),
         "invoice.dueDate is not a calendar date (YYYY-MM-DD)"},
        {"day-first due date", set("/invoices/0/dueDate", "31/03/2026"),
         "invoice.dueDate is not a calendar date (YYYY-MM-DD)"},
        {"negative discount", set("/invoices/0/discount", -1),
         "numeric values must be finite and nonnegative"},
        {"one invoice number twice", add("invoices", "/invoices/0", {{"id", "i2"}}),
         "invoice numbers must be unique"},
        {"invoice status in lower case", set("/invoices/0/status", "sent"),
         "invoice.status is invalid"},
        // The brief.
        {"brief summary of 100001 bytes", set("/matter_brief/summary", big100k),
         "matterBrief.summary is too large"},
        {"risks as an object", set("/matter_brief/activeRisks", Json::object()),
         "matter brief risks and questions must be arrays"},
        {"questions null", set("/matter_brief/openQuestions", nullptr),
         "matter brief risks and questions must be arrays"},
        {"risks of more than 100000 bytes",
         set("/matter_brief/activeRisks", Json::array({std::string(100000, 'r')})),
         "matterBrief.activeRisks is too large"},
        {"blank brief time", set("/matter_brief/updatedAt", " "),
         "matterBrief.updatedAt is invalid"},
        // Documents: the attach checks, then uniqueness, then the extras.
        {"document kind unknown", set("/documents/1/kind", "memo"), "document.kind is invalid"},
        {"negative size", set("/documents/1/sizeBytes", -1), "document.sizeBytes is invalid"},
        {"one path twice", set("/documents/1/path", "/old/m1/FIR.pdf"),
         "document ids and paths must be unique"},
        {"one id twice", set("/documents/1/id", "d1"), "document ids and paths must be unique"},
        {"one version id twice", set("/documents/1/versionId", "v-m1"),
         "document version ids must be unique"},
        {"one source id twice", set("/documents/1/sourceId", "s-m1"), "source ids must be unique"},
        {"one snapshot id twice", set("/documents/1/sourceSnapshotId", "ss-m1"),
         "source snapshot ids must be unique"},
        {"version id with a newline", set("/documents/0/versionId", "v\n1"),
         "document.versionId is invalid"},
        {"blank snapshot id", set("/documents/0/sourceSnapshotId", " "),
         "document.sourceSnapshotId is invalid"},
        {"content hash of 1001 bytes", set("/documents/0/contentHash", std::string(1001, 'h')),
         "document.contentHash is too large"},
        {"document time of 101 bytes", set("/documents/0/createdAt", std::string(101, '1')),
         "document.createdAt is too large"},
        {"evidence on a document outside the payload", set("/evidence/1/documentId", "d9"),
         "evidence documentId is not in imported documents"},
        // Chronology, citations, deadlines and research notes.
        {"chronology ids", set("/chronology/1/id", "c1"), "chronology ids must be unique"},
        {"chronology date of 101 bytes", set("/chronology/0/date", std::string(101, '1')),
         "chronology.date is not a calendar date (YYYY-MM-DD)"},
        {"chronology date written day first", set("/chronology/0/date", "13/06/2024"),
         "chronology.date is not a calendar date (YYYY-MM-DD)"},
        {"empty source reference", set("/chronology/1/sourceReference", ""),
         "chronology.sourceReference is invalid"},
        {"chronology on an unknown document", set("/chronology/1/documentId", "d9"),
         "documentId is not in imported documents"},
        {"section of 10001 bytes", set("/citations/0/section", big10k),
         "citation.section is too large"},
        {"all lengths before the required texts",
         both(set("/citations/0/section", ""), set("/citations/0/sourceReference", big10k)),
         "citation.sourceReference is too large"},
        {"empty section", set("/citations/0/section", ""), "citation.section is invalid"},
        {"citation status in capitals", set("/citations/0/status", "Active"),
         "citation.status is invalid"},
        {"citation on an unknown document", set("/citations/0/documentId", "d9"),
         "documentId is not in imported documents"},
        {"citation on a snapshot no document supplies",
         set("/citations/0/sourceSnapshotId", "ss-other"),
         "citation sourceSnapshotId is not in imported documents"},
        {"deadline type in capitals", set("/deadlines/0/deadlineType", "Hearing"),
         "deadline.type is invalid"},
        {"blank deadline label", set("/deadlines/0/label", " "), "deadline.label is invalid"},
        {"note citations as an object", set("/research_notes/0/citations", Json::object()),
         "researchNote.citations must be an array"},
        {"blank note source", set("/research_notes/0/source", ""),
         "researchNote.source is invalid"},
        // Tasks, the artefact id and the draft history.
        {"task ids", set("/tasks/1/id", "t1"), "tasks ids must be unique"},
        {"task id over 200 bytes", set("/tasks/1/id", std::string(201, 't')),
         "tasks.id is invalid"},
        {"task status unknown", set("/tasks/1/status", "done"), "status is invalid"},
        {"blank artefact id", set("/draft_artefact_id", " "), "draftArtefactId is invalid"},
        {"draft ids", set("/draft_history/2/id", "dv1"), "draftHistory ids must be unique"},
        {"blank draft title", set("/draft_history/0/title", " "), "draft.title is invalid"},
        {"draft content over 1500000 bytes",
         set("/draft_history/1/content", std::string(1500001, 'c')), "draft.content is too large"},
        {"content format markdown", set("/draft_history/0/contentFormat", "markdown"),
         "draft.contentFormat is invalid"},
        {"metadata null", set("/draft_history/0/metadata", nullptr),
         "draft.metadata must be an object"},
        {"metadata over 100000 bytes",
         set("/draft_history/0/metadata", {{"k", std::string(100000, 'm')}}),
         "draft.metadata is too large"},
        {"blank draft hash", set("/draft_history/0/contentHash", ""),
         "draft.contentHash is invalid"},
        {"author with a tab", set("/draft_history/0/createdBy", "a\tb"),
         "draft.createdBy is invalid"},
        {"saved time of 101 bytes", set("/draft_history/2/savedAt", std::string(101, '1')),
         "draft.savedAt is too large"},
        // Faulty in two steps: the earlier step is reported.
        {"invoice before documents",
         both(set("/documents/0/kind", "memo"), set("/invoices/0/status", "x")),
         "invoice.status is invalid"},
        {"evidence rules before the evidence documents",
         both(set("/evidence/0/documentId", "d9"), set("/evidence/1/description", " ")),
         "evidence.description is invalid"},
        {"draft versions last",
         both(set("/draft_history/0/metadata", nullptr), set("/tasks/0/phase", "")),
         "phase is invalid"},
        // The matter's own rules run at its write, after every list passed.
        {"invalid status with a faulty list",
         both(set("/status", "Closed"), set("/deadlines/0/deadlineType", "x")),
         "deadline.type is invalid"},
        {"invalid status", set("/status", "Closed"), "status is invalid"},
        {"created time of 101 bytes", set("/created_at", std::string(101, '2')),
         "createdAt is too large"},
    };
    const std::int64_t before = revision("workspace", uuid);
    for (const auto& c : cases) {
        Json payload = full_payload();
        c.edit(payload);
        EXPECT_EQ(send(payload, payload["id"].get<std::string>()), c.expected) << c.name;
    }
    EXPECT_EQ(text(all_rows_sql()), "0");
    EXPECT_EQ(revision("workspace", uuid), before);

    // Identifiers are unique within each list only.
    Json shared = full_payload();
    shared["chronology"][0]["id"] = "dl1";
    EXPECT_EQ(send(shared, "m1"), "ok");
}

TEST_F(LegacyImport, ClashesWithStoredRowsRollBackTheWholeImport) {
    ASSERT_EQ(send(full_payload("m1"), "m1"), "ok");
    const std::string rows = text(all_rows_sql());
    const std::int64_t before = revision("workspace", uuid);

    // The same payload again, and new matters clashing late (after the matter, its documents and
    // most lists were written) or early.
    Json stored_path = full_payload("m2");
    stored_path["documents"][1]["path"] = "/old/m1/notes.txt";
    Json stored_invoice = full_payload("m3");
    stored_invoice["invoices"][0]["invoiceNumber"] = "INV-m1";
    Json stored_artefact = full_payload("m4");
    stored_artefact["draft_artefact_id"] = "legacy-draft-artefact:m1";
    Json unknown_client = full_payload("m5");
    unknown_client["client_id"] = "client-404";
    for (const Json& payload :
         {full_payload("m1"), stored_path, stored_invoice, stored_artefact, unknown_client}) {
        EXPECT_EQ(send(payload, payload["id"].get<std::string>()), "PERSISTENCE_ERROR")
            << payload["id"];
        EXPECT_EQ(text(all_rows_sql()), rows) << payload["id"];
    }
    EXPECT_EQ(revision("workspace", uuid), before);
    EXPECT_EQ(text("SELECT count(*) FROM domain_revisions WHERE scope_type='matter'"), "1");
}

}  // namespace
}  // namespace pelmiran
