// resolve_local_input_revisions through the headless runner on a real encrypted workspace
// (keys in the session's Secret Service), on fixture rows written by SQL.
#include <gtest/gtest.h>

#include "run_context/context_fixture.h"

namespace pelmiran {
namespace {

using testing::completion;
using testing::ContextWorkspace;
using testing::generation;
using testing::hash_hex;
using testing::prefixed_hash;

// Taking the revision as Json rather than an integer lets a case send values the command must
// refuse, such as 1.5 or 9223372036854775808. The default 0 suits document versions, which are
// refused with a reference mismatch when the same entry is sent at revision 1.
Json entry(std::string type, std::string id, Json revision = 0) {
    return {{"entityType", std::move(type)},
            {"entityId", std::move(id)},
            {"revision", std::move(revision)}};
}

// Changes its own copy of the entry and returns it. Without ref_id the reference names the entry
// itself, as an accepted reference must; the case that passes "dv0" for entry "dv1" is refused.
Json with_ref(Json e, std::string kind, std::string digest,
              std::optional<std::string> media = std::nullopt,
              std::optional<std::string> ref_id = std::nullopt) {
    // value_or evaluates its argument even when ref_id is set, so the entry must already hold a
    // string entityId, or get would throw.
    Json ref = {{"referenceId", ref_id.value_or(e["entityId"].get<std::string>())},
                {"kind", std::move(kind)},
                {"digest", std::move(digest)}};
    // With no media the member is absent rather than null. The null form is built by hand in the
    // second test.
    if (media) ref["mediaType"] = *media;
    e["versionReference"] = std::move(ref);
    return e;
}

// Serves both as input and as expected answer, because an accepted document version comes back
// unchanged, reference included, at revision 0.
Json version_entry(std::string id, std::string digest, Json revision = 0) {
    return with_ref(entry("document_version", std::move(id), std::move(revision)),
                    "immutable_document_version", std::move(digest), "text/plain");
}

// The entry goes out at revision 0, but the answer carries the extraction's own revision, 2 for
// generation(1) and 1 for generation(0). The expected answers are therefore put together with
// with_ref instead of this helper. The digest to pass is the completion digest; a different one
// ends in a digest mismatch.
Json generation_entry(std::string id, std::string digest,
                      std::optional<std::string> media = "application/json") {
    return with_ref(entry("extraction_generation", std::move(id)), "document_extraction_generation",
                    std::move(digest), std::move(media));
}

// The shape of failures reported by the command itself, including refused workspace access.
// Arguments that cannot be decoded are answered with a bare string under "error" instead, so those
// expectations cannot use this helper.
Json failed(std::string_view message) {
    return {
        {"error",
         {{"code", "NATIVE_COMMAND_FAILED"}, {"details", {{"message", message}}}, {"version", 1}}}};
}

// Tests build requests with resolve, send them to the runner as one batch and compare the answers
// by position. gtest creates a new fixture object for each test, so each one starts from its own
// ContextWorkspace with the fixture rows loaded.
class LocalRevisions : public ::testing::Test {
  protected:
    void SetUp() override { ws.exec(testing::context_fixture_sql()); }

    // Builds the request and leaves running it to the caller. An empty path selects ws.ws, so an
    // empty workspacePath cannot be sent through here. The revisions key is always written, which
    // is why the case without it goes to ContextWorkspace::call directly.
    Json resolve(Json revisions, std::string matter = "m1", std::string path = "") {
        return ContextWorkspace::call("resolve_local_input_revisions",
                                      {{"workspacePath", path.empty() ? ws.ws : path},
                                       {"matterId", std::move(matter)},
                                       {"revisions", std::move(revisions)}});
    }

    ContextWorkspace ws;
};

// The table fixes which entries pass and also which text wins when an entry fails. A passing entry
// returns with the stored revision in place of the one sent: matter m1 goes out at -5 and returns
// at 7, document d1 goes out at 99 and returns at 7, and proposition lp1 goes out at 0 and returns
// at 4. In the last row the first entry is valid, yet the answer is only the second entry's
// failure: entries are taken in list order and no partial list comes back.
TEST_F(LocalRevisions, EveryKindAndEveryTextInTheOrderTested) {
    const std::string g1 = generation(1), c1 = completion(1);
    // Rows fill this aggregate by position, so a member inserted before the last one would shift
    // the values of the rows below.
    struct Case {
        const char* what;
        Json revisions;
        Json answer;  // the resolved list, or the failure
        // Stands last with a default so that rows can leave it out. Only the row about a matter
        // without a revision row sets it, to "m-bare".
        std::string matter = "m1";
    };
    // Nested braces follow the JSON library's rule: a list becomes an object only if each element
    // is a pair that starts with a string. So {{"ok", ...}} is an object, while a list of entries,
    // themselves objects, stays an array. The empty list has to be written Json::array(), because
    // empty braces would give null.
    const std::vector<Case> cases = {
        {"empty list", Json::array(), {{"ok", Json::array()}}},
        {"matter", {entry("matter", "m1", -5)}, {{"ok", {entry("matter", "m1", 7)}}}},
        {"matter of another matter",
         {entry("matter", "m2")},
         failed("matter revision ownership mismatch")},
        {"matter with a reference",
         {with_ref(entry("matter", "m1"), "immutable_document_version", prefixed_hash(1))},
         failed("matter revision ownership mismatch")},
        {"kinds are exact text",
         {entry("Matter", "m1")},
         failed("unsupported input revision type")},
        {"document", {entry("document", "d1", 99)}, {{"ok", {entry("document", "d1", 7)}}}},
        {"document with a reference",
         {with_ref(entry("document", "d1"), "immutable_document_version", prefixed_hash(1))},
         failed("document revision ownership denied")},
        {"document of another matter",
         {entry("document", "d-other")},
         failed("document revision ownership denied")},
        {"documents pass whatever their or their versions' lifecycle",
         {entry("document", "d3"), entry("document", "d-arch")},
         {{"ok", {entry("document", "d3", 7), entry("document", "d-arch", 7)}}}},
        {"two issues and the matter entities",
         {entry("issue", "i1"), entry("issue", "i2"), entry("chronology", "c1"),
          entry("matter_claim", "mc1")},
         {{"ok",
           {entry("issue", "i1", 7), entry("issue", "i2", 7), entry("chronology", "c1", 7),
            entry("matter_claim", "mc1", 7)}}}},
        {"issue of another matter",
         {entry("issue", "i-other")},
         failed("context entity ownership denied")},
        {"chronology with a reference",
         {with_ref(entry("chronology", "c1"), "immutable_document_version", prefixed_hash(1))},
         failed("context entity ownership denied")},
        {"unknown claim",
         {entry("matter_claim", "mc-none")},
         failed("context entity ownership denied")},
        {"proposition answers its own revision",
         {entry("legal_proposition", "lp1")},
         {{"ok", {entry("legal_proposition", "lp1", 4)}}}},
        {"proposition with a reference",
         {with_ref(entry("legal_proposition", "lp1"), "immutable_document_version",
                   prefixed_hash(1))},
         failed("entity version reference is unsupported")},
        {"unknown proposition",
         {entry("legal_proposition", "lp-none")},
         failed("context entity ownership denied")},
        {"unreadable proposition revision",
         {entry("legal_proposition", "lp-badrev")},
         failed("local revision read failed")},
        {"document version",
         {version_entry("dv1", prefixed_hash(1))},
         {{"ok", {version_entry("dv1", prefixed_hash(1))}}}},
        {"document version without reference",
         {entry("document_version", "dv1")},
         failed("immutable document version reference required")},
        {"document version at revision 1",
         {version_entry("dv1", prefixed_hash(1), 1)},
         failed("immutable document version reference mismatch")},
        {"reference to another version",
         {with_ref(entry("document_version", "dv1"), "immutable_document_version", prefixed_hash(1),
                   "text/plain", "dv0")},
         failed("immutable document version reference mismatch")},
        {"reference of another kind",
         {with_ref(entry("document_version", "dv1"), "document_extraction_generation",
                   prefixed_hash(1))},
         failed("immutable document version reference mismatch")},
        {"upper-case digest, before any lookup",
         {version_entry("dv-none", "sha256:" + std::string(64, 'A'))},
         failed("immutable document version reference mismatch")},
        {"bare stored hash",
         {version_entry("dv2", prefixed_hash(2))},
         {{"ok", {version_entry("dv2", prefixed_hash(2))}}}},
        {"superseded version",
         {version_entry("dv0", prefixed_hash(0))},
         {{"ok", {version_entry("dv0", prefixed_hash(0))}}}},
        {"tombstoned version",
         {version_entry("dv-tomb", prefixed_hash(31))},
         failed("document version ownership denied")},
        {"unfinalized version",
         {version_entry("dv-unfinal", prefixed_hash(32))},
         failed("document version ownership denied")},
        {"version of another matter",
         {version_entry("dv-other", prefixed_hash(50))},
         failed("document version ownership denied")},
        {"other digest",
         {version_entry("dv1", prefixed_hash(0))},
         failed("immutable document version hash mismatch")},
        {"version without source hash",
         {version_entry("dv-nullhash", prefixed_hash(41))},
         failed("local revision read failed")},
        {"generation answers the extraction revision",
         {generation_entry(g1, c1)},
         {{"ok",
           {with_ref(entry("extraction_generation", g1, 2), "document_extraction_generation", c1,
                     "application/json")}}}},
        {"generation reference without media type comes back without it",
         {generation_entry(g1, c1, std::nullopt)},
         {{"ok",
           {with_ref(entry("extraction_generation", g1, 2), "document_extraction_generation",
                     c1)}}}},
        {"generation without reference",
         {entry("extraction_generation", g1)},
         failed("extraction generation reference required")},
        {"generation reference of another kind",
         {with_ref(entry("extraction_generation", g1), "immutable_document_version", c1)},
         failed("extraction generation reference mismatch")},
        {"generation reference to another identifier",
         {with_ref(entry("extraction_generation", g1), "document_extraction_generation", c1,
                   std::nullopt, generation(0))},
         failed("extraction generation reference mismatch")},
        {"generation of a superseded version",
         {generation_entry(generation(0), completion(0))},
         {{"ok",
           {with_ref(entry("extraction_generation", generation(0), 1),
                     "document_extraction_generation", completion(0), "application/json")}}}},
        {"generation of an archived document",
         {generation_entry(generation(70), completion(70))},
         failed("extraction generation ownership denied")},
        {"generation of a tombstoned version",
         {generation_entry(generation(31), completion(31))},
         failed("extraction generation ownership denied")},
        {"other completion digest",
         {generation_entry(g1, completion(0))},
         failed("extraction generation digest mismatch")},
        {"generation without completion digest",
         {generation_entry(generation(37), completion(37))},
         failed("local revision read failed")},
        {"matter without a revision row",
         {entry("issue", "i-bare")},
         failed("matter ownership denied"),
         "m-bare"},
        {"only the second of three failing entries answers",
         {entry("matter", "m1"), entry("issue", "i-other"), entry("Matter", "m1")},
         failed("context entity ownership denied")},
    };
    // All cases share one run, with refused calls between accepted ones, so a failure must not
    // disturb the calls after it.
    std::vector<Json> calls;
    for (const auto& c : cases) calls.push_back(resolve(c.revisions, c.matter));
    auto out = ws.run(calls);
    // Stops the test here on a short answer list; the loop below would otherwise read past the end
    // of out.
    ASSERT_EQ(out.size(), cases.size());
    // Answers match cases by index. EXPECT lets the loop go on after a mismatch, and the label
    // tells which row differed.
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(out[i], cases[i].answer) << cases[i].what;
}

// The accepted call is compared as raw text, so member order and left-out members count. The
// remaining calls each have one thing wrong, and their answers are parsed before comparison.
TEST_F(LocalRevisions, AnswersKeepOrderAndDeclaredMembersAndRefuseMalformedLists) {
    const Json full = version_entry("dv1", prefixed_hash(1));
    Json with_nulls = entry("document_version", "dv1");
    // A null mediaType must be read like an absent one: the last entry of the first answer has no
    // mediaType member at all.
    with_nulls["versionReference"] = {{"referenceId", "dv1"},
                                      {"kind", "immutable_document_version"},
                                      {"digest", prefixed_hash(1)},
                                      {"mediaType", nullptr}};
    Json null_reference = entry("issue", "i1");
    // A null reference must count as no reference. The issue is then accepted and answered at
    // revision 7, without a versionReference member.
    null_reference["versionReference"] = nullptr;
    Json extra = entry("issue", "i1");
    extra["extra"] = 1;
    Json extra_in_reference = full;
    // Puts the unknown member one level down, so the nested reference has to be as strict as the
    // entry around it.
    extra_in_reference["versionReference"]["size"] = 3;
    Json missing = entry("issue", "i1");
    missing.erase("entityId");

    // The order here fixes the indexes used below. The first call also sends the smallest 64-bit
    // integer as a revision, which is valid input and is replaced by 4. The call on ws.other comes
    // after the malformed ones and has a well-formed empty list, so only access can refuse it.
    std::vector<Json> calls = {
        resolve({full, null_reference,
                 entry("legal_proposition", "lp1", std::numeric_limits<std::int64_t>::min()),
                 with_nulls}),
        resolve({extra}),
        resolve({extra_in_reference}),
        resolve({missing}),
        resolve({entry("issue", "i1", 1.5)}),
        resolve({entry("issue", "i1", std::uint64_t{9223372036854775808ull})}),
        resolve(Json::object()),
        resolve(Json::array(), "m1", ws.other),
        ContextWorkspace::call("resolve_local_input_revisions",
                               {{"workspacePath", ws.ws}, {"matterId", "m1"}}),
    };
    // The approval takes index 0, so the answer to calls[0] is out[1] and the one to calls[8] is
    // out[9]. It covers ws.ws but not ws.other, as the refusal in out[8] shows.
    std::vector<Json> lines{ws.allow()};
    lines.insert(lines.end(), calls.begin(), calls.end());
    std::string input;
    // The runner reads one JSON request per line, hence the newline after each.
    for (const auto& l : lines) input += json_text(l) + "\n";
    // Unlike ws.run above, this returns the answer lines as unparsed text and includes the answer
    // to the approval line.
    auto out = testing::run_invoke_text(ws.dir, input);
    ASSERT_EQ(out.size(), lines.size());

    // Declared member order; absent and null members left out; the revision replaced.
    EXPECT_EQ(out[1],
              "{\"ok\":[{\"entityType\":\"document_version\",\"entityId\":\"dv1\",\"revision\":0,"
              "\"versionReference\":"
              "{\"referenceId\":\"dv1\",\"kind\":\"immutable_document_version\",\"digest\":\"" +
                  prefixed_hash(1) +
                  "\",\"mediaType\":\"text/"
                  "plain\"}},{\"entityType\":\"issue\",\"entityId\":\"i1\",\"revision\":7},"
                  "{\"entityType\":\"legal_proposition\",\"entityId\":\"lp1\",\"revision\":4},"
                  "{\"entityType\":\"document_version\",\"entityId\":\"dv1\",\"revision\":0,"
                  "\"versionReference\":"
                  "{\"referenceId\":\"dv1\",\"kind\":\"immutable_document_version\",\"digest\":\"" +
                  prefixed_hash(1) + "\"}}]}");
    // Shared start of the decoding errors. It names the argument but not the position of the bad
    // entry in the list.
    const std::string prefix =
        "invalid args `revisions` for command `resolve_local_input_revisions`: ";
    auto refused = [&](const std::string& line) { return parse_json(line).value(); };
    // The message lists the accepted fields in declared order, so adding, renaming or reordering a
    // field changes this text.
    EXPECT_EQ(
        refused(out[2]),
        Json({{"error",
               prefix +
                   "unknown field `extra`, expected one of `entityType`, `entityId`, `revision`, "
                   "`versionReference`"}}));
    // For the nested member the expected fields are those of the reference, while the prefix still
    // names only `revisions`.
    EXPECT_EQ(
        refused(out[3]),
        Json({{"error", prefix + "unknown field `size`, expected one of `referenceId`, `kind`, "
                                 "`digest`, `mediaType`"}}));
    EXPECT_EQ(refused(out[4]), Json({{"error", prefix + "missing field `entityId`"}}));
    EXPECT_EQ(refused(out[5]),
              Json({{"error", prefix + "invalid type: floating point `1.5`, expected i64"}}));
    // 9223372036854775808 is one more than the largest signed 64-bit value, so it must be refused
    // instead of wrapping to a negative revision.
    EXPECT_EQ(
        refused(out[6]),
        Json({{"error", prefix + "invalid value: integer `9223372036854775808`, expected i64"}}));
    // An empty object is not taken for an empty list, although both hold no entries.
    EXPECT_EQ(refused(out[7]),
              Json({{"error", prefix + "invalid type: map, expected a sequence"}}));
    // The connection comes first, even for an empty list.
    EXPECT_EQ(refused(out[8]),
              failed("Workspace access has not been approved for this application session"));
    // An absent key is reported in a different form from a badly formed value: no prefix, and the
    // command name without backquotes.
    EXPECT_EQ(
        refused(out[9]),
        Json({{"error", "command resolve_local_input_revisions missing required key revisions"}}));
}

}  // namespace
}  // namespace pelmiran
