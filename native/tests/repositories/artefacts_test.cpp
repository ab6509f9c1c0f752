// Artefacts, versions, reviews and matter-intelligence bundles sent through the dispatcher on
// one keyed workspace; rows read back with SQL.
#include <gtest/gtest.h>

#include "repositories/artefact_repository.h"
#include "repositories/artefact_text.h"
#include "repositories/controlled_drafting/tables.h"
#include "repositories/pipeline_fixture.h"

namespace pelmiran::repositories {
namespace {

using namespace testing;

// The content hash expected for empty text. It is bare hexadecimal, unlike the bundle digests from
// digest(), which begin with "sha256:".
const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// One letter repeated 64 times, so different letters give different digests. The bundle tests rely
// on the part after the prefix: digest('a') leads to a version id that ends in 64 times "a".
std::string digest(char c) {
    return "sha256:" + std::string(64, c);
}

// The Json is taken by value, so the caller's payload stays as it was and calls can be nested to
// change several keys of one shared base.
Json with(Json j, const std::string& key, Json value) {
    j[key] = std::move(value);
    return j;
}

// send() keeps the whole answer in last_, and data() reads from it. The helpers that send, such as
// ensure(), version() and send_bundle(), replace last_ too, so a test has to copy an id or an
// answer before its next command.
class Artefacts : public ::testing::Test {
  protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without both
    // matters.
    void SetUp() override {
        for (const char* m : {"m1", "m2"}) {
            ASSERT_TRUE(w.send_current(matter_create("", m, 0)).contains("ok"));
        }
    }

    // "ok", the validation message, "NOT_FOUND <entity>" or "PERSISTENCE_ERROR".
    std::string send(const std::string& matter, const std::string& entity, Json payload) {
        // The payload's matter is set from the argument here, so the payload builders below leave
        // it out and a case cannot name a matter that differs from the envelope's.
        payload["matter_id"] = matter;
        last_ = w.send_current(envelope("", "matter", matter, "record", entity, 0, payload));
        if (last_.contains("ok")) return "ok";
        // A persistence error is reduced to its code, so the tests do not depend on its wording.
        // Other errors go through message_of, which gives the texts they compare.
        if (last_["error"]["code"] == "PERSISTENCE_ERROR") return "PERSISTENCE_ERROR";
        return message_of(last_);
    }
    // Call this only after a send that answered "ok". The lookup is const, and in nlohmann json a
    // const operator[] on an absent key is undefined behaviour, not a null.
    Json data() const { return last_["ok"]["data"]; }
    // A failed query and an SQL NULL both come back as "NULL". Where a test must be sure that a
    // column is null, it selects "IS NULL" and expects "1".
    std::string text(const std::string& sql) {
        auto v = w.db().query_text(sql);
        return v.ok() && v.value() ? *v.value() : "NULL";
    }
    // The counter is kept per matter, so a test can show that a refused or repeated command on one
    // matter left its number alone.
    std::int64_t revision(const std::string& matter = "m1") {
        return w.count("SELECT revision FROM domain_revisions WHERE scope_id='" + matter + "'");
    }

    std::string ensure(const std::string& type, const std::string& title,
                       const std::string& matter = "m1") {
        send(matter, matter, {{"type", type}, {"title", title}});
        return data().value("id", "");
    }
    std::string legal_draft(const std::string& matter = "m1") {
        return ensure("artefactEnsureDefaultLegalDraft", "Written statement", matter);
    }
    // The artefact id is left out here: send_save() adds it, and the validation table adds it
    // through its own lambda. The title matters beyond the version, since a save also renames the
    // artefact.
    static Json save(const std::string& content, Json metadata = Json::object()) {
        return {{"type", "artefactVersionSave"},
                {"title", "Written statement v2"},
                {"content", content},
                {"content_format", "html"},
                {"metadata", std::move(metadata)}};
    }
    std::string send_save(const std::string& artefact, Json payload,
                          const std::string& matter = "m1") {
        payload["artefact_id"] = artefact;
        return send(matter, artefact, std::move(payload));
    }
    // A saved version's id.
    std::string version(const std::string& artefact, const std::string& matter = "m1") {
        // EXPECT is used because the function returns a value, so ASSERT would not compile here.
        EXPECT_EQ(send_save(artefact, save("<p>Reply to para 4</p>"), matter), "ok");
        return data().value("id", "");
    }
    // Findings are accepted as any Json, not just an array, so that the validation cases can send
    // a string or an object in their place.
    static Json submit(const std::string& id, const std::string& version,
                       Json findings = Json::array()) {
        return {{"type", "reviewSubmit"}, {"id", id},       {"artefact_version_id", version},
                {"findings", findings},   {"note", "Read"}, {"reviewer_email", "a@b.in"}};
    }
    // Two ids are at work: id names the new row that records the decision, while review names the
    // pending review being decided.
    static Json decide(const std::string& id, const std::string& review, const std::string& version,
                       const std::string& status) {
        return {{"type", "reviewDecide"},
                {"id", id},
                {"review_id", review},
                {"artefact_version_id", version},
                {"status", status},
                {"decided_by", "senior"},
                {"note", ""}};
    }
    // The digest goes both into the payload and into the metadata, so the two agree in the tests
    // that use this builder.
    static Json bundle(const std::string& digest_text, const std::string& title,
                       const std::string& content) {
        return {{"type", "matterIntelligenceBundlePersist"},
                {"bundle_digest", digest_text},
                {"title", title},
                {"content", content},
                {"metadata",
                 {{"bundleDigest", digest_text},
                  {"components", Json::array({{{"componentDigest", digest('c')}}})}}}};
    }
    std::string send_bundle(Json payload, const std::string& matter = "m1") {
        // The digest has to be read in a statement of its own, before the payload is moved into
        // send(). The envelope's entity is the bundle digest, not an artefact id.
        const std::string entity = payload["bundle_digest"];
        return send(matter, entity, std::move(payload));
    }

    Workspace w;
    Json last_;
};

TEST_F(Artefacts, EnsureAnswersTheOldestArtefactOfItsKind) {
    EXPECT_EQ(send("m1", "m1", {{"type", "artefactEnsureDefaultLegalDraft"}, {"title", "Plaint"}}),
              "ok");
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "artefact.defaultEnsured");
    EXPECT_EQ(data()["created"], true);
    const std::string draft = data()["id"];
    EXPECT_EQ(draft.rfind("artefact:", 0), 0u);
    // The id is the 9 characters of "artefact:" followed by 32 more.
    EXPECT_EQ(draft.size(), 9u + 32u);
    const auto before = revision();

    EXPECT_EQ(send("m1", "m1", {{"type", "artefactEnsureDefaultLegalDraft"}, {"title", "Other"}}),
              "ok");
    // A repeated ensure finds the first draft by its kind, so the new title "Other" is ignored and
    // "Plaint" stays in the row.
    EXPECT_EQ(data(), (Json{{"created", false}, {"id", draft}}));
    EXPECT_EQ(revision(), before + 1);  // an ensure that wrote nothing still counts
    EXPECT_EQ(text("SELECT title FROM artefacts WHERE id='" + draft + "'"), "Plaint");

    EXPECT_EQ(send("m1", "m1", {{"type", "artefactEnsureMatterIntelligence"}, {"title", "MI"}}),
              "ok");
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "artefact.matterIntelligenceEnsured");
    EXPECT_EQ(data()["created"], true);
    // The two ensure commands look for different kinds, so an existing legal draft does not
    // satisfy this one, although both belong to m1.
    const std::string intelligence = data()["id"];
    EXPECT_NE(intelligence, draft);
    EXPECT_EQ(text("SELECT kind FROM artefacts WHERE id='" + intelligence + "'"),
              "matter-intelligence");
    EXPECT_EQ(ensure("artefactEnsureMatterIntelligence", "again"), intelligence);

    // Another matter gets its own.
    EXPECT_NE(legal_draft("m2"), draft);
}

TEST_F(Artefacts, EnsureOrdersByCreationTimeThenId) {
    // The rows are inserted with SQL because the order depends on created_at, which the tests must
    // choose. In the second case "a" sorts before "y", yet "y" is a day older and wins; the id
    // decides only when the times are equal.
    struct Case {
        const char* name;
        const char* rows;  // artefacts of m2, as (id, created_at)
        const char* expected;
    } cases[] = {
        {"tie: smaller id", "('z','2024-01-01 10:00:00'),('b','2024-01-01 10:00:00')", "b"},
        {"older wins over smaller id", "('a','2024-01-02 00:00:00'),('y','2024-01-01 00:00:00')",
         "y"},
        {"legacy import's draft", "('legacy-draft-artefact:m2','2023-05-01 00:00:00')",
         "legacy-draft-artefact:m2"},
    };
    for (const auto& c : cases) {
        // The previous case's rows go first, so that the answer can come only from this case's
        // rows.
        ASSERT_TRUE(w.db().exec("DELETE FROM artefacts WHERE matter_id='m2'").ok());
        // SQLite names the columns of a VALUES list column1 and column2; here they carry the id
        // and the creation time.
        ASSERT_TRUE(
            w.db()
                .exec(std::string("INSERT INTO artefacts(id,matter_id,kind,title,created_at)"
                                  " SELECT column1,'m2','legal-draft','t',column2 FROM "
                                  "(VALUES ") +
                      c.rows + ")")
                .ok());
        EXPECT_EQ(legal_draft("m2"), c.expected) << c.name;
        // A false here shows that the ensure found one of the inserted rows and did not add its
        // own.
        EXPECT_EQ(data()["created"], false) << c.name;
    }
}

TEST_F(Artefacts, VersionSaveCountsWordsHashesAndNumbers) {
    const std::string draft = legal_draft();
    // Words are runs of text between Unicode blanks. A run of several blanks separates once, a
    // no-break space separates too, and a zero-width space does not. Tags are not stripped:
    // "<p>Reply</p> <b>now</b>" is two words because of its single space.
    struct Case {
        const char* name;
        std::string content;
        int words;
    } cases[] = {
        {"empty", "", 0},
        {"blanks around and between", "  \tBail   granted \n", 2},
        {"no-break space separates", "Bail\u00a0granted", 2},
        {"zero-width space does not", "Bail\u200bgranted", 1},
        {"markup is text", "<p>Reply</p> <b>now</b>", 2},
        {"ideographic space", "\u3000\u0928\u094d\u092f\u093e\u092f\u3000", 1},
    };
    // The cases save to one draft, so the versions must number 1 to 6 in table order, the empty
    // content included.
    int number = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(send_save(draft, save(c.content)), "ok") << c.name;
        EXPECT_EQ(data()["wordCount"], c.words) << c.name;
        EXPECT_EQ(data()["contentHash"], artefact_content_hash(c.content)) << c.name;
        EXPECT_EQ(data()["versionNumber"], ++number) << c.name;
    }
    EXPECT_EQ(artefact_content_hash(""), kEmptyHash);

    // Numbering continues from the greatest number, never refilling a gap.
    const std::string memo = ensure("artefactEnsureMatterIntelligence", "Notes");
    // Versions 1 and 3 are planted with SQL to leave a gap at 2. The next save has to be 4, one
    // above the greatest, not 2 and not a count of rows plus one, which would give 3.
    ASSERT_TRUE(w.db()
                    .exec("INSERT INTO artefact_versions(id,artefact_id,version_number,title,"
                          "content,content_format,word_count,content_hash) VALUES "
                          "('v1','" +
                          memo + "',1,'a','','text',0,''),('v3','" + memo +
                          "',3,'b','','text',0,'')")
                    .ok());
    // The keys are given out of order at both levels. The stored text has them sorted, without
    // spaces, while the array [1,2] keeps its order.
    Json metadata = {{"zeta", 1}, {"alpha", {{"y", true}, {"b", {1, 2}}}}};
    Json payload = with(save("Two words", metadata), "created_by", "advocate");
    ASSERT_EQ(send_save(memo, payload), "ok");
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "artefact.versionSaved");
    const Json saved = data();
    EXPECT_EQ(saved["versionNumber"], 4);
    EXPECT_EQ(saved["artefactId"], memo);
    const std::string id = saved["id"];
    EXPECT_EQ(id.rfind("artefact-version:", 0), 0u);
    // Here the prefix "artefact-version:" takes 17 characters, again followed by 32.
    EXPECT_EQ(id.size(), 17u + 32u);
    EXPECT_EQ(text("SELECT metadata_json FROM artefact_versions WHERE id='" + id + "'"),
              R"({"alpha":{"b":[1,2],"y":true},"zeta":1})");
    // The three columns are joined without a separator: "advocate", "html" and the word count 2.
    EXPECT_EQ(text("SELECT created_by||content_format||word_count FROM artefact_versions WHERE "
                   "id='" +
                   id + "'"),
              "advocatehtml2");
    // Saving a version also updates the artefact itself: it takes the version's title and points
    // to the new version as its current one.
    EXPECT_EQ(text("SELECT title||'|'||current_version_id FROM artefacts WHERE id='" + memo + "'"),
              "Written statement v2|" + id);
    // The first draft version was saved without created_by, and that is stored as null, not as
    // empty text.
    EXPECT_EQ(text("SELECT created_by IS NULL FROM artefact_versions WHERE artefact_id='" + draft +
                   "' AND version_number=1"),
              "1");
}

// Every validation and NOT_FOUND text of the three commands' families, in their check order,
// with each byte limit at its edge.
TEST_F(Artefacts, ValidationAndNotFoundTexts) {
    // The cases need a version in each matter, so that a valid id from m2 can be tried in m1, and
    // a pending review r1 for the duplicate and the decision cases.
    const std::string draft = legal_draft();
    const std::string other_draft = legal_draft("m2");
    const std::string v = version(draft);
    const std::string other_v = version(other_draft, "m2");
    ASSERT_EQ(send("m1", "r1", submit("r1", v)), "ok");

    const std::string three_byte = "\u0915";  // one Devanagari letter, 3 bytes
    // The limit counts bytes, not characters: 500,001 letters of 3 bytes are 1,500,003 bytes, just
    // over 1,500,000, although the character count is only a third of that.
    std::string content_500001_chars;
    for (int i = 0; i < 500'001; ++i) content_500001_chars += three_byte;
    Json many(Json::array());
    const Json finding = {{"code", "C1"}, {"severity", "info"}, {"message", "m"}};
    // 501 findings is one over the limit. Erasing index 500, the last, leaves the 500 that are
    // still accepted.
    for (int i = 0; i < 501; ++i) many.push_back(finding);
    Json five_hundred = many;
    five_hundred.erase(500);
    Json wide(Json::array());  // each finding within its limits, the whole text over 100,000 bytes
    // Eleven messages of 10,000 bytes make 110,000 bytes. Each message sits exactly on its own
    // limit, so only the limit on the whole text can refuse them.
    for (int i = 0; i < 11; ++i) wide.push_back(with(finding, "message", std::string(10000, 'w')));
    // Each number takes 4 bytes and a comma, so the array is about 125,000 bytes as text. It is
    // also not an object, and the expected answer is the size error, which shows that the size is
    // checked before the type.
    Json big_array(Json::array());
    for (int i = 0; i < 25'000; ++i) big_array.push_back(1000);

    struct Case {
        const char* name;
        std::string entity;
        Json payload;
        std::string expected;
    };
    // The loop below calls send() directly, not send_save(), so the artefact id must already be in
    // the payload.
    auto saved = [&](Json p) { return with(std::move(p), "artefact_id", draft); };
    // The rows run in order on one workspace, and some of them write. The refused r2 submissions
    // must leave that id free for the later one that succeeds, and r1 has to stay pending
    // throughout. Several rows break two rules at once to fix which check answers first: a blank
    // title comes before large content, and a version of another matter comes before findings of
    // the wrong type.
    const Case cases[] = {
        // ensure
        {"ensure blank title",
         "m1",
         {{"type", "artefactEnsureDefaultLegalDraft"}, {"title", " \u00a0"}},
         "title is invalid"},
        {"ensure title of 10001 bytes",
         "m1",
         {{"type", "artefactEnsureMatterIntelligence"}, {"title", std::string(10001, 't')}},
         "title is invalid"},
        // artefactVersionSave
        {"blank title before large content", draft,
         saved(with(save(std::string(1'500'001, 'c')), "title", "")), "title is invalid"},
        {"content of 1,500,000 bytes", draft, saved(save(std::string(1'500'000, 'c'))), "ok"},
        {"content of 1,500,001 bytes", draft, saved(save(std::string(1'500'001, 'c'))),
         "content is too large"},
        {"500,001 three-byte characters", draft, saved(save(content_500001_chars)),
         "content is too large"},
        {"format in capitals", draft, saved(with(save("x"), "content_format", "HTML")),
         "contentFormat is invalid"},
        {"format text", draft, saved(with(save("x"), "content_format", "text")), "ok"},
        {"metadata array over the limit", draft, saved(save("x", big_array)),
         "metadata is too large"},
        {"metadata array", draft, saved(save("x", Json::array())), "metadata must be an object"},
        {"metadata null", draft, saved(save("x", nullptr)), "metadata must be an object"},
        {"artefact of another matter", other_draft, with(save("x"), "artefact_id", other_draft),
         "NOT_FOUND artefact"},
        // reviewSubmit
        {"review blank id", " ", submit(" ", v), "id is invalid"},
        {"review of another matter's version, before findings", "r2",
         submit("r2", other_v, "not a list"), "NOT_FOUND artefactVersion"},
        {"findings an object", "r2", submit("r2", v, Json::object()), "findings must be an array"},
        {"501 findings", "r2", submit("r2", v, many), "findings has too many items"},
        {"finding not an object", "r2", submit("r2", v, {1}), "finding is invalid"},
        {"finding without message", "r2", submit("r2", v, {{{"code", "C"}, {"severity", "info"}}}),
         "finding is invalid"},
        {"numeric code", "r2", submit("r2", v, {with(finding, "code", 7)}), "finding is invalid"},
        {"code of 10,001 bytes", "r2",
         submit("r2", v, {with(finding, "code", std::string(10001, 'c'))}), "code is too large"},
        {"severity of 10,001 bytes", "r2",
         submit("r2", v, {with(finding, "severity", std::string(10001, 's'))}),
         "severity is too large"},
        {"message of 10,001 bytes", "r2",
         submit("r2", v, {with(finding, "message", std::string(10001, 'm'))}),
         "message is too large"},
        {"severity in capitals", "r2", submit("r2", v, {with(finding, "severity", "Warning")}),
         "finding severity is invalid"},
        {"findings text over 100,000 bytes", "r2", submit("r2", v, wide), "findings is too large"},
        {"note of 100,001 bytes", "r2", with(submit("r2", v), "note", std::string(100'001, 'n')),
         "note is too large"},
        {"email of 1,001 bytes", "r2",
         with(submit("r2", v), "reviewer_email", std::string(1001, 'e')),
         "reviewerEmail is too large"},
        {"duplicate review id", "r1", submit("r1", v), "PERSISTENCE_ERROR"},
        {"500 findings, 100,000-byte note, 1,000-byte email", "r2",
         with(with(submit("r2", v, five_hundred), "note", std::string(100'000, 'n')),
              "reviewer_email", std::string(1000, 'e')),
         "ok"},
        {"code of 10,000 bytes", "r3",
         submit("r3", v, {with(finding, "code", std::string(10000, 'c'))}), "ok"},
        // reviewDecide
        {"decision blank id", "", decide("", "r1", v, "approved"), "id is invalid"},
        {"decided by nobody", "d1", with(decide("d1", "r1", v, "approved"), "decided_by", "\t"),
         "decidedBy is invalid"},
        {"decision note of 100,001 bytes", "d1",
         with(decide("d1", "r1", v, "approved"), "note", std::string(100'001, 'n')),
         "note is too large"},
        {"decision in capitals", "d1", decide("d1", "r1", v, "Approved"),
         "review decision is invalid"},
        {"decision pending", "d1", decide("d1", "r1", v, "pending"), "review decision is invalid"},
        {"decision on another matter's version", "d1", decide("d1", "r1", other_v, "approved"),
         "NOT_FOUND artefactVersion"},
        {"no such review", "d1", decide("d1", "r404", v, "approved"), "NOT_FOUND pendingReview"},
        // bundles
        {"bundle content of 10 MiB and a byte", digest('a'),
         bundle(digest('a'), "MI", std::string(10'485'761, 'b')), "content is too large"},
        {"bundle metadata over the limit", digest('a'),
         with(bundle(digest('a'), "MI", "x"), "metadata",
              with(bundle(digest('a'), "", "")["metadata"], "pad", std::string(100'000, 'p'))),
         "metadata is too large"},
    };
    for (const auto& c : cases) {
        Json payload = c.payload;
        std::string entity = c.entity;
        if (payload["type"] == "matterIntelligenceBundlePersist") entity = payload["bundle_digest"];
        EXPECT_EQ(send("m1", entity, payload), c.expected) << c.name;
    }
    // The refused bundle left nothing, not even the artefact it had created.
    EXPECT_EQ(w.count("SELECT count(*) FROM artefacts WHERE kind='matter-intelligence'"), 0);
    // The duplicate submission neither added a second r1 nor replaced the first, which still has
    // the empty findings it was submitted with.
    EXPECT_EQ(w.count("SELECT count(*) FROM reviews WHERE id='r1'"), 1);
    EXPECT_EQ(text("SELECT findings_json FROM reviews WHERE id='r1'"), "[]");
}

// The handlers' own checks of the matter and bundle identifiers, which the envelope binding
// keeps from being reached through the dispatcher with blank values.
TEST_F(Artefacts, IdentifierChecksOfTheHandlersThemselves) {
    struct Case {
        const char* name;
        RepositoryCommand command;
        std::string expected;
    } cases[] = {
        {"ensure blank matter", ArtefactEnsureDefaultLegalDraft{" ", "t"}, "matterId is invalid"},
        {"ensure blank matter and title", ArtefactEnsureMatterIntelligence{"", ""},
         "matterId is invalid"},
        {"bundle blank matter", MatterIntelligenceBundlePersist{"", digest('a'), "", "", {}, {}},
         "matterId is invalid"},
        {"bundle blank digest", MatterIntelligenceBundlePersist{"m1", "\u2003", "", "", {}, {}},
         "bundleDigest is invalid"},
        {"metadata text that is not UTF-8",
         ArtefactVersionSave{"m1", "a", "t", "", "text", Json{{"k", "\xff"}}, {}},
         "metadata is invalid"},
    };
    for (const auto& c : cases) {
        // The handler is called on the database directly, without an envelope, so its error text
        // is compared as it comes, not through message_of.
        auto answer = execute_artefact_command(w.db(), c.command);
        ASSERT_FALSE(answer.ok()) << c.name;
        EXPECT_EQ(answer.error().text, c.expected) << c.name;
    }
}

TEST_F(Artefacts, DecisionsAreRowsOfTheirOwn) {
    const std::string v = version(legal_draft());
    // The finding has an extra key, "page", beside the three required ones. It is accepted and
    // must still be there when a decision copies the findings.
    for (const char* r : {"r1", "r2", "r3"})
        ASSERT_EQ(send("m1", r,
                       submit(r, v,
                              {{{"code", "C9"},
                                {"severity", "warning"},
                                {"message", "Cite the order"},
                                {"page", 4}}})),
                  "ok");
    EXPECT_EQ(data(), (Json{{"artefactVersionId", v}, {"id", "r3"}}));
    // json_array puts the columns into one comparable string and writes a null as null. Joining
    // with || would turn the whole result into NULL as soon as one column was null.
    const std::string pending_before = text(
        "SELECT json_array(status,findings_json,note,reviewer_email,submitted_at,"
        "decided_at IS NULL) FROM reviews WHERE id='r1'");

    // Approving r1 adds a review row d1 and an approval row, and leaves r1 as it was. The snapshot
    // taken above is compared again once all the decisions are in.
    ASSERT_EQ(send("m1", "d1", decide("d1", "r1", v, "approved")), "ok");
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "review.decided");
    const Json approved = data();
    const std::string approval = approved["approvalId"];
    EXPECT_EQ(approval.rfind("approval:", 0), 0u);
    EXPECT_EQ(approved, (Json{{"approvalId", approval},
                              {"artefactVersionId", v},
                              {"id", "d1"},
                              {"reviewId", "r1"},
                              {"status", "approved"}}));
    // The approval refers to the decision row d1, not to the submitted review r1.
    EXPECT_EQ(text("SELECT review_id||'|'||artefact_version_id||'|'||approved_by||'|'||decision "
                   "FROM approvals"),
              "d1|" + v + "|senior|approved");
    // The decision row copies r1's findings, takes the decider "senior" as its reviewer and links
    // back to r1. The submitter's email is not carried over, hence the final 1.
    EXPECT_EQ(
        text("SELECT reviewer_id||'|'||status||'|'||findings_json||'|'||"
             "decision_of_review_id||'|'||(decided_at IS NOT NULL)||'|'||"
             "(reviewer_email IS NULL) FROM reviews WHERE id='d1'"),
        R"(senior|approved|[{"code":"C9","message":"Cite the order","page":4,"severity":"warning"}]|r1|1|1)");

    for (const char* status : {"rejected", "changes-requested"}) {
        // The first letter picks the review: "rejected" goes to r2 and "changes-requested" to r3.
        // Each decision needs a review that is still undecided.
        const std::string review = status[0] == 'r' ? "r2" : "r3";
        const std::string id = "d-" + review;
        ASSERT_EQ(send("m1", id, decide(id, review, v, status)), "ok") << status;
        EXPECT_TRUE(data()["approvalId"].is_null()) << status;
    }
    // Still the single approval of d1: the other two outcomes add a review row but no approval,
    // which is why their approvalId is null.
    EXPECT_EQ(w.count("SELECT count(*) FROM approvals"), 1);

    // r1's own row does not change when it is decided, so its status cannot give this answer; the
    // refusal has to come from the decision row that links back to it.
    EXPECT_EQ(send("m1", "d2", decide("d2", "r1", v, "rejected")),
              "review has already been decided");
    // d1 exists as a review row but is itself a decision, so it cannot be decided in turn.
    EXPECT_EQ(send("m1", "d3", decide("d3", "d1", v, "approved")), "NOT_FOUND pendingReview");
    // The decided review never changes, nor the artefact's current version.
    EXPECT_EQ(text("SELECT json_array(status,findings_json,note,reviewer_email,submitted_at,"
                   "decided_at IS NULL) FROM reviews WHERE id='r1'"),
              pending_before);
    EXPECT_EQ(text("SELECT current_version_id FROM artefacts WHERE current_version_id='" + v + "'"),
              v);

    // A review of another version of the matter is not pending for this one.
    const std::string v2 = version(legal_draft());
    // legal_draft() returns the same draft as before, so v2 is a second version of it. r4 exists
    // and is pending, but for v2; naming v in the decision must not match it.
    ASSERT_EQ(send("m1", "r4", submit("r4", v2)), "ok");
    EXPECT_EQ(send("m1", "d4", decide("d4", "r4", v, "approved")), "NOT_FOUND pendingReview");
}

TEST_F(Artefacts, ControlledProposalGuardFailsClosed) {
    const std::string v = version(legal_draft());
    for (const char* r : {"r1", "r2"}) ASSERT_EQ(send("m1", r, submit(r, v)), "ok");

    // No proposals table yet: the decision goes on.
    ASSERT_EQ(send("m1", "d1", decide("d1", "r1", v, "changes-requested")), "ok");

    // A table the guard cannot query: the persistence error, and nothing written.
    ASSERT_TRUE(
        w.db().exec("CREATE TABLE controlled_drafting_proposals(proposal_digest TEXT)").ok());
    const auto before = revision();
    EXPECT_EQ(send("m1", "d2", decide("d2", "r2", v, "approved")), "PERSISTENCE_ERROR");
    EXPECT_EQ(w.count("SELECT count(*) FROM reviews WHERE id='d2'"), 0);
    EXPECT_EQ(w.count("SELECT count(*) FROM approvals"), 0);
    EXPECT_EQ(revision(), before);

    // The real table: a version without a proposal is decided, one with a proposal is refused.
    ASSERT_TRUE(w.db().exec("DROP TABLE controlled_drafting_proposals").ok());
    // The table is created from the repository's own statement, so the guard is tried against the
    // real columns.
    ASSERT_TRUE(w.db().exec(std::string(controlled_drafting::kCreateProposalsTable)).ok());
    const std::string other = version(legal_draft());
    // The proposal is tied to version v and review r2. The version saved just before, on the same
    // draft, gets none and serves as the counterexample.
    ASSERT_TRUE(w.db()
                    .exec("INSERT INTO controlled_drafting_proposals(proposal_digest,"
                          "payload_digest,desktop_request_id,matter_id,artefact_id,"
                          "artefact_version_id,review_id) SELECT 'p','q','req','m1',artefact_id,"
                          "id,'r2' FROM artefact_versions WHERE id='" +
                          v + "'")
                    .ok());
    // The guard refuses a rejection as well as an approval, with the same text. The id d2 can be
    // used again because the refused attempts wrote no row.
    for (const char* status : {"approved", "rejected"})
        EXPECT_EQ(send("m1", "d2", decide("d2", "r2", v, status)),
                  "controlled drafting approval requires an authenticated external authorization "
                  "policy")
            << status;
    // The table now holds a proposal, but for another version. The guard looks at the version
    // being decided, so this one goes through.
    ASSERT_EQ(send("m1", "r5", submit("r5", other)), "ok");
    EXPECT_EQ(send("m1", "d5", decide("d5", "r5", other, "approved")), "ok");
}

TEST_F(Artefacts, BundlesBecomeVersionsOfOneArtefact) {
    ASSERT_EQ(send_bundle(with(bundle(digest('a'), "Analysis 1", "Bail  is the rule"), "created_by",
                               "mi-runner")),
              "ok");
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "matterIntelligence.bundlePersisted");
    const Json first = data();
    const std::string artefact = first["artefactId"];
    // The version and review ids are derived from the digest: the part after "sha256:" is put
    // behind a fixed prefix. The same bundle therefore leads to the same ids.
    EXPECT_EQ(first,
              (Json{{"artefactId", artefact},
                    {"artefactVersionId", "matter-intelligence-version:" + std::string(64, 'a')},
                    {"created", true},
                    {"reviewId", "matter-intelligence-review:" + std::string(64, 'a')}}));
    EXPECT_EQ(text("SELECT kind||'|'||title||'|'||current_version_id FROM artefacts WHERE id='" +
                   artefact + "'"),
              "matter-intelligence|Analysis 1|" + first["artefactVersionId"].get<std::string>());
    // The query needs no condition, as this is the only version so far. The word count is 4
    // despite the double blank, and the format is "text" although the payload names none.
    EXPECT_EQ(text("SELECT version_number||'|'||content_format||'|'||word_count||'|'||"
                   "created_by||'|'||content_hash FROM artefact_versions"),
              "1|text|4|mi-runner|" + artefact_content_hash("Bail  is the rule"));
    // Storing a bundle also opens a pending review with empty findings and a fixed note, and the
    // bundle's created_by becomes its reviewer.
    EXPECT_EQ(text("SELECT status||'|'||reviewer_id||'|'||findings_json||'|'||note FROM reviews"),
              "pending|mi-runner|[]|Pending matter-intelligence review");
    EXPECT_EQ(text("SELECT matter_id||'|'||artefact_id FROM matter_intelligence_bundles WHERE "
                   "bundle_digest='" +
                   digest('a') + "'"),
              "m1|" + artefact);
    EXPECT_EQ(text("SELECT metadata_json FROM artefact_versions"),
              R"({"bundleDigest":")" + digest('a') + R"(","components":[{"componentDigest":")" +
                  digest('c') + R"("}]})");

    // The second bundle goes into the same artefact as version 2 and renames it. It has no
    // content, which is allowed, and no created_by, so its review has a null reviewer.
    ASSERT_EQ(send_bundle(bundle(digest('b'), "Analysis 2", "")), "ok");
    EXPECT_EQ(data()["artefactId"], artefact);
    EXPECT_EQ(text("SELECT version_number FROM artefact_versions WHERE id='" +
                   data()["artefactVersionId"].get<std::string>() + "'"),
              "2");
    EXPECT_EQ(text("SELECT title FROM artefacts WHERE id='" + artefact + "'"), "Analysis 2");
    EXPECT_EQ(text("SELECT reviewer_id IS NULL FROM reviews WHERE id='" +
                   data()["reviewId"].get<std::string>() + "'"),
              "1");

    // The same bundle again: the first ids, nothing added, the revision unchanged.
    const auto before = revision();
    // The digest alone decides that a bundle is already stored. The new title and content are
    // ignored, and the answer differs from the first only in "created".
    ASSERT_EQ(send_bundle(bundle(digest('a'), "Renamed", "changed")), "ok");
    EXPECT_EQ(data(), with(first, "created", false));
    // This differs from a repeated ensure, which raises the revision even though it writes
    // nothing.
    EXPECT_EQ(revision(), before);
    EXPECT_EQ(w.count("SELECT count(*) FROM artefact_versions"), 2);

    // The same digest in another matter: the persistence error, nothing left behind.
    const auto m2_before = revision("m2");
    // A digest can be stored once in the whole workspace, not once per matter. m2 had no
    // matter-intelligence artefact, so any left there would come from this failed command; the
    // zero count shows that it was undone.
    EXPECT_EQ(send_bundle(bundle(digest('a'), "Elsewhere", "x"), "m2"), "PERSISTENCE_ERROR");
    EXPECT_EQ(w.count("SELECT count(*) FROM artefacts WHERE matter_id='m2'"), 0);
    EXPECT_EQ(revision("m2"), m2_before);

    // Content of exactly 10 MiB is accepted.
    EXPECT_EQ(send_bundle(bundle(digest('d'), "Large", std::string(10'485'760, 'w'))), "ok");
}

TEST_F(Artefacts, BundleGoesToTheOlderEnsuredArtefact) {
    // The newer artefact is inserted first and its id also sorts first, so neither insertion order
    // nor id can lead to "mi-old"; only the creation time does.
    ASSERT_TRUE(w.db()
                    .exec("INSERT INTO artefacts(id,matter_id,kind,title,created_at) VALUES "
                          "('mi-new','m1','matter-intelligence','n','2024-02-01 00:00:00'),"
                          "('mi-old','m1','matter-intelligence','o','2024-01-01 00:00:00')")
                    .ok());
    ASSERT_EQ(send_bundle(bundle(digest('e'), "Latest", "x")), "ok");
    EXPECT_EQ(data()["artefactId"], "mi-old");
    EXPECT_EQ(text("SELECT title FROM artefacts WHERE id='mi-new'"), "n");
}

// The handler answers a stored bundle itself, whoever calls it.
TEST_F(Artefacts, BundleHandlerAnswersAStoredBundleWithoutWriting) {
    // The dispatcher is bypassed here, so the answer to the repeated command has to come from the
    // handler itself, not from an earlier check.
    const RepositoryCommand command = MatterIntelligenceBundlePersist{
        "m1", digest('f'), "Direct", "text", bundle(digest('f'), "", "")["metadata"], {}};
    auto first = execute_artefact_command(w.db(), command);
    ASSERT_TRUE(first.ok()) << first.error().text;
    EXPECT_EQ(first.value().data["created"], true);
    auto again = execute_artefact_command(w.db(), command);
    ASSERT_TRUE(again.ok()) << again.error().text;
    Json expected = first.value().data;
    expected["created"] = false;
    EXPECT_EQ(again.value().data, expected);
    // A repeat reports the same event type as the first store, so a caller has to read "created"
    // to tell them apart.
    EXPECT_EQ(again.value().event_type, "matterIntelligence.bundlePersisted");
    EXPECT_EQ(w.count("SELECT count(*) FROM artefact_versions"), 1);
}

TEST_F(Artefacts, MatterDeleteTakesDecidedReviewsAndKeepsBundles) {
    // m2 gets an approved and a rejected review, so the delete meets decision rows that link to
    // other reviews as well as an approval that points to one of them.
    const std::string v = version(legal_draft("m2"), "m2");
    ASSERT_EQ(send("m2", "r1", submit("r1", v)), "ok");
    ASSERT_EQ(send("m2", "d1", decide("d1", "r1", v, "approved")), "ok");
    ASSERT_EQ(send("m2", "r2", submit("r2", v)), "ok");
    ASSERT_EQ(send("m2", "d2", decide("d2", "r2", v, "rejected")), "ok");
    // send() would name the matter as "record" and return only a message. Here the matter itself
    // is the entity, and the whole error is returned so that its code is compared too.
    auto matter_delete = [&](const std::string& matter) {
        last_ = w.send_current(envelope("", "matter", matter, "matter", matter, 0,
                                        {{"type", "matterDelete"}, {"id", matter}}));
        return last_.contains("ok") ? std::string("ok") : last_["error"].dump();
    };
    EXPECT_EQ(matter_delete("m2"), "ok");
    // The counts cover whole tables, which works because m1 has no artefacts yet.
    for (const char* table : {"artefacts", "artefact_versions", "reviews", "approvals"})
        EXPECT_EQ(w.count(std::string("SELECT count(*) FROM ") + table), 0) << table;

    // A matter holding a bundle keeps every row, its decided review included, and the refusal
    // says why.
    const std::string draft = legal_draft();
    const std::string v1 = version(draft);
    ASSERT_EQ(send("m1", "r3", submit("r3", v1)), "ok");
    ASSERT_EQ(send("m1", "d3", decide("d3", "r3", v1, "approved")), "ok");
    ASSERT_EQ(send_bundle(bundle(digest('a'), "MI", "x")), "ok");
    // The six counts are joined into one string, so a single comparison before and after shows
    // whether any table gained or lost rows.
    const std::string counts =
        "SELECT (SELECT count(*) FROM artefacts)||(SELECT count(*) FROM artefact_versions)||"
        "(SELECT count(*) FROM reviews)||(SELECT count(*) FROM approvals)||"
        "(SELECT count(*) FROM matter_intelligence_bundles)||(SELECT count(*) FROM matters)";
    const std::string before = text(counts);
    // 2 artefacts (the draft and the bundle's), 2 versions, 3 reviews (r3, its decision d3 and the
    // bundle's pending one), 1 approval, 1 bundle, and 1 matter, as m2 is already deleted.
    EXPECT_EQ(before, "223111");
    EXPECT_EQ(matter_delete("m1"),
              R"({"code":"VALIDATION_ERROR","message":"This matter has AI run records, which are )"
              R"(kept for their audit trail, so it cannot be deleted. Archive it instead."})");
    // The refusal has to leave no partial delete behind: the draft, its reviews and its approval
    // stay, though they are not part of the bundle.
    EXPECT_EQ(text(counts), before);
}

}  // namespace
}  // namespace pelmiran::repositories
