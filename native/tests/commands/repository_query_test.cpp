// execute_repository_query through the headless runner: the refusals of its reader as the page
// receives them, and the answers of a real encrypted workspace written through
// execute_repository_command, with the workspace key in the session's Secret Service.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.h"
#include "support/repository_envelopes.h"
#include "support/runner_session.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace pelmiran {
namespace {

using Runner = pelmiran::testing::RunnerSession;
using testing::envelope;
using testing::repository_call;

const std::string kPersistence =
    R"({"error":{"code":"PERSISTENCE_ERROR","message":"The local repository operation failed"}})";
// The answers are compared as raw text, so this literal fixes the order of the members (code,
// details, message) and the absence of spaces as well as the content.
const std::string kNotApproved =
    R"({"error":{"code":"PERSISTENCE_ERROR","details":{"cause":"not_approved"},"message":"The local repository operation failed"}})";
// Besides being the refusal for a wrong version, this text serves the reader test as proof that an
// envelope was decoded, because an envelope that fails to decode gets the wrapped reader message
// instead.
const std::string kVersion =
    R"({"error":{"code":"VALIDATION_ERROR","message":"query version must be 1"}})";

// Builds the request by joining text, not from a Json value, so the envelope reaches the runner
// exactly as a case spells it: member order, `1.0` against `1`, and shapes such as `[1]` or
// `null`. The folder is escaped by json_text, but the window goes in bare and must need no
// escaping.
std::string query_line(const std::string& folder, const std::string& envelope_text,
                       const std::string& window = "main") {
    return R"({"command":"execute_repository_query","window":")" + window +
           R"(","args":{"workspacePath":)" + json_text(Json(folder)) + R"(,"envelope":)" +
           envelope_text + "}}";
}

// `params` is raw text placed straight after the kind, so it has to bring its own leading comma.
// With `matterGet` and `,"matterId":"m1"` the result is
// `{"version":1,"query":{"type":"matterGet","matterId":"m1"}}`; left empty, the query holds
// nothing but its type.
std::string query(const std::string& type, const std::string& params = "") {
    return R"({"version":1,"query":{"type":")" + type + "\"" + params + "}}";
}

// The tail of the unknown-variant message, compared word for word. A kind that is added, renamed
// or moved in the reader's list has to change here at the same position.
const char* const kAllKinds =
    "one of `workspaceIdentity`, `matterList`, `matterGet`, `documentList`, `sourceList`, "
    "`sourceGet`, `sourceSnapshotList`, `issueList`, `matterClaimList`, `legalPropositionList`, "
    "`evidenceList`, `chronologyList`, `citationList`, `deadlineList`, `researchNoteList`, "
    "`taskList`, `clientList`, `billingEntryList`, `invoiceList`, `settingList`, "
    "`manualGraphList`, `artefactList`, `artefactGet`, `versionReview`, `matterBriefGet`, "
    "`deadlineAgenda`, `partyList`";

// Sends a table of envelopes through one runner for a folder that is never approved. A decoding
// failure must come back as the wrapped message. An envelope that decodes must come back as the
// version refusal, which is given before approval is looked at, so neither outcome needs an open
// workspace.
TEST(RepositoryQuery, ReaderRefusalsReachThePageWrapped) {
    pelmiran::testing::TempDir dir;
    fs::create_directories(dir / "ws");
    const std::string folder = fs::canonical(dir / "ws").string();
    Runner runner(dir.path());
    const std::string wrap = "invalid args `envelope` for command `execute_repository_query`: ";
    // A marker, not a message: the loop swaps it for the version refusal. Cases that carry it
    // therefore use version 0, since version 1 would pass that check and be answered by the
    // approval refusal instead.
    const std::string ok = "(decodes)";
    // Each pair is an envelope's text and the message expected after the prefix. The order of
    // checks matters: `{"version":-1,"query":5}` complains of the 5, because "query" is read
    // first, and the -1 is reported once "query" is gone. For positional queries the length counts
    // the parameters after the kind, so `["matterGet"]` has length 0 and `["matterGet","m1","x"]`
    // has length 2.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // The envelope: members in byte order ("query" before "version"), present before missing.
        {R"({})", "missing field `version`"},
        {R"({"query":{"type":"matterList"}})", "missing field `version`"},
        {R"({"version":1})", "missing field `query`"},
        {R"({"version":-1,"query":{"type":"matterList"}})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"version":4294967296,"query":{"type":"matterList"}})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"version":1.5,"query":{"type":"matterList"}})",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"version":1.0,"query":{"type":"matterList"}})",
         "invalid type: floating point `1.0`, expected u32"},
        {R"({"version":"1","query":{"type":"matterList"}})",
         "invalid type: string \"1\", expected u32"},
        {R"({"version":-1,"query":5})",
         "invalid type: integer `5`, expected internally tagged enum RepositoryQuery"},
        {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
        {R"("envelope")", "invalid type: string \"envelope\", expected struct QueryEnvelope"},
        {R"(null)", "invalid type: null, expected struct QueryEnvelope"},
        {R"([1])", "invalid length 1, expected struct QueryEnvelope with 2 elements"},
        {R"([1,{"type":"matterList"},3])", "invalid length 3, expected fewer elements in array"},
        {R"({"version":0,"query":{"type":"matterList"},"trace":[1,{"x":null}]})", ok},
        // Queries that are not objects.
        {R"({"version":1,"query":"matterList"})",
         "invalid type: string \"matterList\", expected internally tagged enum RepositoryQuery"},
        {R"({"version":1,"query":null})",
         "invalid type: null, expected internally tagged enum RepositoryQuery"},
        {R"({"version":1,"query":true})",
         "invalid type: boolean `true`, expected internally tagged enum RepositoryQuery"},
        // The kind, settled before any parameter.
        {R"({"version":1,"query":{}})", "missing field `type`"},
        {R"({"version":1,"query":{"matterId":5,"extra":1}})", "missing field `type`"},
        {R"({"version":1,"query":{"type":5,"extra":1}})",
         "invalid type: integer `5`, expected variant identifier"},
        {R"({"version":1,"query":{"type":null}})",
         "invalid type: null, expected variant identifier"},
        {R"({"version":1,"query":{"type":"MatterGet","matterId":5}})",
         std::string("unknown variant `MatterGet`, expected ") + kAllKinds},
        {R"({"version":1,"query":{"type":""}})",
         std::string("unknown variant ``, expected ") + kAllKinds},
        // Unknown and missing parameters, per family, members in byte order.
        {R"({"version":1,"query":{"type":"matterGet","matterId":"m1","extra":1}})",
         "unknown field `extra`, expected `matterId`"},
        {R"({"version":1,"query":{"type":"matterGet","matterId":5,"a":1}})",
         "unknown field `a`, expected `matterId`"},
        {R"({"version":1,"query":{"type":"evidenceList","b":1,"a":1}})",
         "unknown field `a`, expected `matterId`"},
        {R"({"version":1,"query":{"type":"sourceGet","matterId":"m1"}})",
         "unknown field `matterId`, expected `sourceId`"},
        {R"({"version":1,"query":{"type":"sourceSnapshotList"}})", "missing field `sourceId`"},
        {R"({"version":1,"query":{"type":"sourceList","sourceId":"s"}})",
         "unknown field `sourceId`, expected `matterId`"},
        {R"({"version":1,"query":{"type":"artefactGet","x":1,"matterId":"m1"}})",
         "unknown field `x`, expected `matterId` or `artefactId`"},
        {R"({"version":1,"query":{"type":"versionReview","matterId":"m1","y":1}})",
         "unknown field `y`, expected `matterId` or `artefactVersionId`"},
        {R"({"version":1,"query":{"type":"artefactGet","matterId":"m1"}})",
         "missing field `artefactId`"},
        {R"({"version":1,"query":{"type":"artefactGet","artefactId":"a1"}})",
         "missing field `matterId`"},
        {R"({"version":1,"query":{"type":"versionReview"}})", "missing field `matterId`"},
        {R"({"version":1,"query":{"type":"matterBriefGet"}})", "missing field `matterId`"},
        // Parameter types: text only; null only for sourceList.
        {R"({"version":1,"query":{"type":"matterGet","matterId":5}})",
         "invalid type: integer `5`, expected a string"},
        {R"({"version":1,"query":{"type":"issueList","matterId":null}})",
         "invalid type: null, expected a string"},
        {R"({"version":1,"query":{"type":"sourceGet","sourceId":["s"]}})",
         "invalid type: sequence, expected a string"},
        {R"({"version":1,"query":{"type":"sourceList","matterId":{"id":"m"}}})",
         "invalid type: map, expected a string"},
        {R"({"version":0,"query":{"type":"sourceList","matterId":null}})", ok},
        {R"({"version":0,"query":{"type":"sourceList"}})", ok},
        // Kinds without parameters ignore every other member; "type" may come last.
        {R"({"version":0,"query":{"type":"clientList","matterId":"m1","x":[{}]}})", ok},
        {R"({"version":0,"query":{"matterId":"m1","type":"taskList"}})", ok},
        // Positional queries: the kind, then its parameters.
        {R"({"version":0,"query":["matterGet","m1"]})", ok},
        {R"({"version":0,"query":["workspaceIdentity",1,{"x":2}]})", ok},
        {R"([0,["sourceList",null]])", ok},
        {R"({"version":1,"query":[]})", "missing field `type`"},
        {R"({"version":1,"query":[5]})", "invalid type: integer `5`, expected variant identifier"},
        {R"({"version":1,"query":["matterGet"]})",
         "invalid length 0, expected struct variant RepositoryQuery::MatterGet with 1 element"},
        {R"({"version":1,"query":["sourceList"]})",
         "invalid length 0, expected struct variant RepositoryQuery::SourceList with 1 element"},
        {R"({"version":1,"query":["artefactGet","m1"]})",
         "invalid length 1, expected struct variant RepositoryQuery::ArtefactGet with 2 elements"},
        {R"({"version":1,"query":["matterGet","m1","x"]})",
         "invalid length 2, expected 1 element in sequence"},
        {R"({"version":1,"query":["versionReview","m1","v1",null]})",
         "invalid length 3, expected 2 elements in sequence"},
        {R"({"version":1,"query":["matterGet",7]})",
         "invalid type: integer `7`, expected a string"},
    };
    // The expected line is built through Json so that quotes inside a message are escaped as in
    // the real answer: `string "1"` in the table becomes `string \"1\"` on the wire.
    for (const auto& [text, expected] : cases) {
        // A decoded envelope of version 0 is refused by version after reading: nothing opens.
        const std::string want =
            expected == ok ? kVersion : Json({{"error", wrap + expected}}).dump();
        // A mismatch does not stop the loop, and the envelope's text is printed with it, so one
        // run shows every case that differs.
        EXPECT_EQ(runner.call_raw(query_line(folder, text)), want) << text;
    }
    // The envelope `{}` would be refused too, for its missing version, yet the answer names
    // workspacePath: the path is required before the envelope is read. This refusal also comes
    // without the envelope prefix.
    EXPECT_EQ(runner.call_raw(R"({"command":"execute_repository_query","args":{"envelope":{}}})"),
              R"({"error":"command execute_repository_query missing required key workspacePath"})");
    // A missing envelope is one more refusal of the envelope, under the same prefix.
    EXPECT_EQ(runner.call_raw(R"({"command":"execute_repository_query","args":{"workspacePath":)" +
                              Json(folder).dump() + "}}"),
              Json({{"error", wrap + "command execute_repository_query missing required key "
                                     "envelope"}})
                  .dump());
    // Checked once after the whole table, so it covers the decoded envelopes as well as the
    // refused ones.
    EXPECT_FALSE(fs::exists(dir / "ws" / "veyrun_matter.db"));
}

// Returns the answer as unparsed text, which lets the callers check key order and escaping as well
// as values. Callers that need a single field parse the result themselves.
std::string answer_of(Runner& runner, const std::string& folder, const std::string& envelope_text,
                      const std::string& window = "main") {
    return runner.call_raw(query_line(folder, envelope_text, window));
}

// One workspace is carried through the whole test, so the order of the steps is fixed: refusals
// while nothing exists, then approval, the query that creates the files, the writes, and the reads
// of what they left. Each write names the revision left by the one before it in its scope, so
// inserting or removing a write means renumbering those that follow in that scope.
TEST(RepositoryQuery, AnswersWhatTheCommandsWroteOnAnEncryptedWorkspace) {
    pelmiran::testing::TempDir dir;
    fs::create_directories(dir / "ws");
    // canonical needs an existing path, hence the directory is created first. The resolved form is
    // used because the approval below must answer with exactly this text.
    const std::string folder = fs::canonical(dir / "ws").string();
    // Without the in-memory store the workspace key goes to the session's Secret Service, so this
    // test needs a session where that service can be reached.
    Runner runner(dir.path(), /*memory_keystore=*/false);

    // Before approval, and with any version but 1 even after it, nothing is opened or created.
    EXPECT_EQ(answer_of(runner, folder, R"({"version":2,"query":{"type":"matterList"}})"),
              kVersion);
    // The folder is unapproved in this call and in the one above, yet they get different refusals:
    // the version is checked before the approval, and version 1 is what lets a query get as far as
    // the approval check.
    EXPECT_EQ(answer_of(runner, folder, query("matterList")), kNotApproved);
    // The call names no window, while the queries that rely on it are sent as "main"; the approval
    // has to count for that window or the first list below would be refused.
    ASSERT_EQ(runner.call({{"command", "allow_workspace_path"}, {"args", {{"path", folder}}}}),
              Json({{"ok", folder}}));
    // Sent again now that the folder is approved, so that approval no longer stands in the way and
    // the version check is the one thing keeping the workspace closed.
    EXPECT_EQ(
        answer_of(runner, folder, R"({"version":2,"query":{"type":"matterGet","matterId":"m1"}})"),
        kVersion);
    EXPECT_FALSE(fs::exists(dir / "ws" / "veyrun_matter.db"));
    // The manifest must be absent as well as the database: a refused query may not leave a
    // workspace identity behind.
    EXPECT_FALSE(fs::exists(dir / "ws" / ".veyrun-workspace.json"));
    // Another window has not approved the folder: the fixed text, never the approval's.
    EXPECT_EQ(answer_of(runner, folder, query("matterList"), "second"), kNotApproved);

    // The first query opens (and creates) the workspace.
    const std::string empty = answer_of(runner, folder, query("matterList"));
    // A fresh workspace starts at revision 0, which is the revision the first matterCreate below
    // has to expect.
    EXPECT_EQ(empty, R"({"ok":{"items":[],"revision":0}})");
    // This can be read no earlier, because the query above is what writes the manifest. Its
    // identifier is needed as the scope of the workspace commands and is expected back as the
    // workspaceId of the matters.
    std::ifstream manifest(dir / "ws" / ".veyrun-workspace.json");
    const std::string uuid = parse_json(std::string(std::istreambuf_iterator<char>(manifest), {}))
                                 .value()["workspaceUuid"]
                                 .get<std::string>();
    {
        // An unencrypted SQLite file begins with the 15 characters "SQLite format 3" and a zero
        // byte. The explicit length 16 keeps that zero byte in the comparison, and the enclosing
        // block closes the file before the writes start.
        std::ifstream db(dir / "ws" / "veyrun_matter.db", std::ios::binary);
        std::string header(16, '\0');
        db.read(header.data(), 16);
        EXPECT_NE(header, std::string("SQLite format 3\0", 16));
    }

    // A refused write is reported but does not end the test. The later writes in that scope would
    // then fail on their expected revisions too, so the first failure is the one to look at.
    auto write = [&](const Json& e) {
        Json answer = runner.call(repository_call(folder, e));
        EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    };
    // Creating a matter is a command on the workspace scope, so it expects the workspace's
    // revision: 0 here and 1 for the second matter, which leaves it at 2. The matters have their
    // own count, starting at 0.
    write(envelope("c1", "workspace", uuid, "m1", 0,
                   {{"type", "matterCreate"}, {"id", "m1"}, {"name", "State v. Rao"}}));
    // Several fields are left out on purpose: the record check for m2 below expects them back as
    // empty text, and clientId as null.
    write(envelope("c2", "workspace", uuid, "m2", 1,
                   {{"type", "matterCreate"},
                    {"id", "m2"},
                    {"name", "Kulkarni v. Joshi"},
                    {"client_name", "R. Kulkarni"},
                    {"status", "Pending"},
                    {"outcome", "Settled"}}));
    // Now the scope is the matter itself, whose revision is still 0 although the workspace stands
    // at 2. The quotes in the name and the line break in the notes are there to test escaping in
    // the exact record text.
    write(envelope("c3", "matter", "m1", "m1", 0,
                   {{"type", "matterUpdate"},
                    {"id", "m1"},
                    {"name", "State v. Rao \"appeal\""},
                    {"client_id", nullptr},
                    {"client_name", ""},
                    {"court", "Sessions Court, Pune"},
                    {"case_number", "CRA 12/2024"},
                    {"category", "Criminal"},
                    {"status", "Active"},
                    {"outcome", "None"},
                    {"opposing_counsel", "APP"},
                    {"judge_notes", "Line one\nline two"}}));
    // An entry in the timeline counts as a change of its matter: m1 goes from 1 to 2, and that 2
    // is what its record shows below.
    write(testing::chronology_add("c4", "e1", 1));

    // The identifier must match the manifest's, and the revision is the workspace's own, raised to
    // 2 by the two creates.
    EXPECT_EQ(answer_of(runner, folder, query("workspaceIdentity")),
              R"({"ok":{"data":{"id":")" + uuid + R"("},"revision":2}})");

    // The exact record text: keys in byte order, the commands' revisions, the defaults.
    const Json m1 = parse_json(answer_of(runner, folder, query("matterGet", R"(,"matterId":"m1")")))
                        .value()["ok"]["data"];
    // The two times come from the clock and cannot be written down beforehand, so they are taken
    // from an earlier answer and set into the expected text. Everything else in the record is
    // literal.
    const std::string created = m1["createdAt"].get<std::string>();
    const std::string updated = m1["updatedAt"].get<std::string>();
    // In these raw strings `\n` and `\"` are a backslash followed by a character, just as they
    // stand in the answer. The fields the commands did not send, such as cnrNumber, are expected
    // as empty text.
    const std::string m1_text =
        R"({"archivedAt":null,"caseNumber":"CRA 12/2024","category":"Criminal","clientId":null,)"
        R"("clientName":"","cnrNumber":"","court":"Sessions Court, Pune","createdAt":")" +
        created +
        R"(","firNumber":"","id":"m1","judgeNotes":"Line one\nline two","name":"State v. Rao \"appeal\"",)"
        R"("opposingCounsel":"APP","outcome":"None","policeStation":"","revision":2,"status":"Active",)"
        R"("updatedAt":")" +
        updated + R"(","workspaceId":")" + uuid + R"("})";
    // The one matter read alone also says whether it can be deleted.
    std::string m1_detail = m1_text;
    // Byte order puts deletionRefusal between createdAt and firNumber, so it is inserted in front
    // of the latter. m1_text itself stays without it, because the list below must return the
    // record in that shorter form.
    m1_detail.insert(m1_detail.find(R"("firNumber")"), R"("deletionRefusal":null,)");
    EXPECT_EQ(answer_of(runner, folder, query("matterGet", R"(,"matterId":"m1")")),
              R"({"ok":{"data":)" + m1_detail + R"(,"revision":2}})");
    // Ten characters of date, one blank and eight of time make 19; a fraction of a second or a
    // zone suffix would make it longer.
    EXPECT_EQ(created.size(), 19u) << created;  // "YYYY-MM-DD HH:MM:SS"

    const Json list = parse_json(answer_of(runner, folder, query("matterList"))).value()["ok"];
    EXPECT_EQ(list["revision"], 2);
    // This stops the test on a wrong count, since the lines below index both items.
    ASSERT_EQ(list["items"].size(), 2u);
    // m2 is picked by its identifier, not its place, so the check of its content does not hang on
    // the sorting, which is tested separately below.
    const Json& m2 = list["items"][0]["id"] == "m2" ? list["items"][0] : list["items"][1];
    // The two times are copied from the record under test, so they match whatever they are.
    // Revision 0 shows that creating a matter does not advance the matter's own count, and that
    // the writes to m1 left m2 alone.
    EXPECT_EQ(m2, Json({{"archivedAt", nullptr},
                        {"cnrNumber", ""},
                        {"firNumber", ""},
                        {"policeStation", ""},
                        {"caseNumber", ""},
                        {"category", ""},
                        {"clientId", nullptr},
                        {"clientName", "R. Kulkarni"},
                        {"court", ""},
                        {"createdAt", m2["createdAt"]},
                        {"id", "m2"},
                        {"judgeNotes", ""},
                        {"name", "Kulkarni v. Joshi"},
                        {"opposingCounsel", ""},
                        {"outcome", "Settled"},
                        {"revision", 0},
                        {"status", "Pending"},
                        {"updatedAt", m2["updatedAt"]},
                        {"workspaceId", uuid}}));
    // Latest change first, then by identifier.
    std::vector<std::pair<std::string, std::string>> order;
    for (const auto& item : list["items"])
        order.emplace_back(item["updatedAt"].get<std::string>(), item["id"].get<std::string>());
    // The times have a fixed width, so comparing them as text compares them as times. They are
    // exact to the second, so two matters may well share one; m1 must then stand before m2.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    }));
    // The record in the list must equal the one built for matterGet, minus deletionRefusal. A
    // field added to one of the two answers shows up here.
    EXPECT_EQ(json_text(list["items"][list["items"][0]["id"] == "m1" ? 0 : 1]), m1_text);

    // An identifier that was never created is an error naming the entity, whereas a list with no
    // entries for an existing matter, as in the next check, is a normal answer with that matter's
    // revision.
    EXPECT_EQ(answer_of(runner, folder, query("matterGet", R"(,"matterId":"m3")")),
              R"({"error":{"code":"NOT_FOUND","entity":"matter"}})");
    EXPECT_EQ(answer_of(runner, folder, query("issueList", R"(,"matterId":"m1")")),
              R"({"ok":{"items":[],"revision":2}})");

    // The timeline as its commands left it: added, changed and removed entries, exact records.
    auto citation = [](const std::string& id, const std::string& status, Json equivalent) {
        // Payload members are in snake case, while the records come back in camel case:
        // change_note here is changeNote in the list. Status and equivalent are parameters because
        // the two citations differ in them.
        return Json({{"type", "citationAdd"},
                     {"id", id},
                     {"matter_id", "m1"},
                     {"legal_proposition_id", nullptr},
                     {"document_id", nullptr},
                     {"source_snapshot_id", nullptr},
                     {"section", "302"},
                     {"act", "Indian Penal Code"},
                     {"status", status},
                     {"equivalent", std::move(equivalent)},
                     {"change_note", ""},
                     {"source_reference", ""}});
    };
    auto deadline = [](const std::string& type, const std::string& id, const std::string& label,
                       const std::string& date, bool notified) {
        // The kind is a parameter because adding and updating take the same members; an update
        // sends the whole record again. The hearing kind travels as deadline_type, since "type"
        // already names the command, and comes back as "type" in the list.
        return Json({{"type", type},
                     {"id", id},
                     {"matter_id", "m1"},
                     {"label", label},
                     {"date", date},
                     {"deadline_type", "hearing"},
                     {"notified", notified}});
    };
    // Ten writes follow, c5 to c14, on the matter's scope. Each expects the revision left by the
    // one before, starting from 2, so m1 ends at 12, the figure in the three lists below.
    write(envelope("c5", "matter", "m1", "ct1", 2, citation("ct1", "repealed", "BNS 103")));
    write(envelope("c6", "matter", "m1", "ct2", 3, citation("ct2", "verified", "")));
    // A removal is a change like the others and takes the revision from 4 to 5. Afterwards the
    // citation list must hold ct1 alone.
    write(envelope("c7", "matter", "m1", "ct2", 4,
                   {{"type", "citationRemove"}, {"id", "ct2"}, {"matter_id", "m1"}}));
    // The later date is added first and the earlier one second, so the expected order, d0 before
    // d1, cannot come from the order of insertion.
    write(envelope("c8", "matter", "m1", "d1", 5,
                   deadline("deadlineAdd", "d1", "Framing of charge", "2024-05-02", true)));
    write(envelope("c9", "matter", "m1", "d0", 6,
                   deadline("deadlineAdd", "d0", "Bail hearing", "2024-04-10", true)));
    // Apart from the command's kind, notified is the one member that differs from the add. The
    // list must show false for d0 while d1 keeps true.
    write(envelope("c10", "matter", "m1", "d0", 7,
                   deadline("deadlineUpdate", "d0", "Bail hearing", "2024-04-10", false)));
    // This replaces the date, text and reference of the entry written by c4. Its new date,
    // 2024-02-20, puts it before e2, which the list shows under 2024-03-01.
    write(envelope("c11", "matter", "m1", "e1", 8,
                   {{"type", "chronologyUpdate"},
                    {"id", "e1"},
                    {"matter_id", "m1"},
                    {"document_id", nullptr},
                    {"date", "2024-02-20"},
                    {"event", "FIR registered"},
                    {"source_reference", "FIR 12/2024"}}));
    write(testing::chronology_add("c12", "e0", 9));
    // e0 is added and removed again, so it must be missing from the timeline even though both
    // steps count towards the revision.
    write(envelope("c13", "matter", "m1", "e0", 10,
                   {{"type", "chronologyRemove"}, {"id", "e0"}, {"matter_id", "m1"}}));
    write(testing::chronology_add("c14", "e2", 11));

    // Fetches the creation time of entry i with a query of its own, i being the place in the
    // answer's order. The calls sit inside the expected values, where C++ does not fix which side
    // is evaluated first; that does no harm because reading changes nothing.
    auto created_of = [&](const std::string& kind, std::size_t i) {
        return parse_json(answer_of(runner, folder, query(kind, R"(,"matterId":"m1")")))
            .value()["ok"]["items"][i]["createdAt"]
            .get<std::string>();
    };
    // Dates order the chronology; a date shared by two entries falls back to the identifier.
    EXPECT_EQ(answer_of(runner, folder, query("chronologyList", R"(,"matterId":"m1")")),
              R"({"ok":{"items":[{"createdAt":")" + created_of("chronologyList", 0) +
                  R"(","date":"2024-02-20","documentId":null,"event":"FIR registered","id":"e1",)"
                  R"("matterId":"m1","sourceReference":"FIR 12/2024"},{"createdAt":")" +
                  created_of("chronologyList", 1) +
                  R"(","date":"2024-03-01","documentId":null,"event":"Charge sheet filed",)"
                  R"("id":"e2","matterId":"m1","sourceReference":""}],"revision":12}})");
    // verifiedAt and verifiedBy were not part of the command and are expected as null. The
    // "repealed" status and its equivalent must come back just as they were sent.
    EXPECT_EQ(answer_of(runner, folder, query("citationList", R"(,"matterId":"m1")")),
              R"({"ok":{"items":[{"act":"Indian Penal Code","changeNote":"","createdAt":")" +
                  created_of("citationList", 0) +
                  R"(","documentId":null,"equivalent":"BNS 103","id":"ct1",)"
                  R"("legalPropositionId":null,"matterId":"m1","section":"302",)"
                  R"("sourceReference":"","sourceSnapshotId":null,"status":"repealed",)"
                  R"("verifiedAt":null,"verifiedBy":null}],)"
                  R"("revision":12}})");
    // These records carry no creation time, so the whole answer can be written out literally.
    EXPECT_EQ(answer_of(runner, folder, query("deadlineList", R"(,"matterId":"m1")")),
              R"({"ok":{"items":[{"date":"2024-04-10","id":"d0","label":"Bail hearing",)"
              R"("matterId":"m1","notified":false,"type":"hearing"},{"date":"2024-05-02",)"
              R"("id":"d1","label":"Framing of charge","matterId":"m1","notified":true,)"
              R"("type":"hearing"}],"revision":12}})");
    // The other matter has no deadlines and is still at revision 0: the writes to m1 neither show
    // up in its list nor move its count.
    EXPECT_EQ(answer_of(runner, folder, query("deadlineList", R"(,"matterId":"m2")")),
              R"({"ok":{"items":[],"revision":0}})");
    // The reads changed nothing: the next write still expects the revisions seen.
    write(testing::chronology_add("c15", "e3", 12));
}

}  // namespace
}  // namespace pelmiran
