// The document review queue through the headless runner on a real encrypted workspace: the
// list and its order, and the decision that closes a review as a matter change, all or nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "document_foundation/runner_fixture.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8);

class ReviewQueue : public DocumentRunner {
  protected:
    Json line(const std::string& command, Json input) const {
        if (!input.contains("workspacePath")) input["workspacePath"] = ws.string();
        return {{"command", command}, {"args", {{"input", input}}}, {"window", "main"}};
    }
    Json list(const std::string& matter = "m1") {
        return app->call(line("list_document_reviews", {{"matterId", matter}}));
    }
    Json decide(const std::string& version, const std::string& status, std::int64_t expected,
                const std::string& matter = "m1") {
        return app->call(line("resolve_document_review", {{"matterId", matter},
                                                          {"documentVersionId", version},
                                                          {"status", status},
                                                          {"expectedRevision", expected}}));
    }
    // An imported image, extracted: its version has an open "image_document" review.
    std::string image(const std::string& name) {
        const Json imported = add(name, kPng + name);
        EXPECT_TRUE(run().contains("ok"));
        return imported.value("documentVersionId", "");
    }
    // What a failed decision must leave as it was: every review, the revision, the audit log.
    std::string state(Database& d) {
        return text(d,
                    "SELECT group_concat(document_version_id||':'||status||':'||"
                    "coalesce(resolved_at,'-'),',') FROM (SELECT * FROM document_review_queue "
                    "ORDER BY document_version_id)") +
               "|" +
               text(d,
                    "SELECT coalesce((SELECT revision FROM domain_revisions WHERE "
                    "scope_type='matter' AND scope_id='m1'),'none')") +
               "|" + std::to_string(count(d, "SELECT COUNT(*) FROM audit_events"));
    }
};

TEST_F(ReviewQueue, ListsOpenReviewsFirstThenOldestThenByVersion) {
    const Json photo = add("photo.png", kPng + "one");
    ASSERT_TRUE(run().contains("ok"));
    Database d = direct();
    const std::string created = text(d, "SELECT created_at FROM document_review_queue");

    // The answer text: seven keys in order, resolvedAt null while open.
    EXPECT_EQ(app->call_text(line("list_document_reviews", {{"matterId", "m1"}})),
              R"({"ok":[{"documentVersionId":")" + photo["documentVersionId"].get<std::string>() +
                  R"(","documentId":")" + photo["documentId"].get<std::string>() +
                  R"(","documentName":"photo.png","reason":"image_document","status":"open",)" +
                  R"("createdAt":")" + created + R"(","resolvedAt":null}]})");

    // A text file needs no review; give it one by hand, and a second image, so that two open
    // reviews share a created_at and the resolved, oldest one still comes last.
    const std::string note = add("note.txt", "plain words").value("documentVersionId", "");
    ASSERT_TRUE(run().contains("ok"));
    const std::string scan = image("scan.png");
    const std::string first = photo["documentVersionId"];
    ASSERT_TRUE(d.exec("UPDATE document_review_queue SET status='resolved', resolved_at="
                       "'2024-01-02 00:00:00', created_at='2020-01-01 00:00:00' WHERE "
                       "document_version_id='" +
                       first +
                       "'; INSERT INTO document_review_queue(document_version_id, reason, "
                       "created_at) VALUES ('" +
                       note +
                       "', 'format_not_supported', '2023-05-05 10:00:00'); UPDATE "
                       "document_review_queue SET created_at='2023-05-05 10:00:00' WHERE "
                       "document_version_id='" +
                       scan + "'")
                    .ok());
    const Json listed = list();
    ASSERT_TRUE(listed.contains("ok")) << listed;
    std::vector<std::string> order;
    for (const Json& entry : listed["ok"])
        order.push_back(entry["documentVersionId"].get<std::string>() + ":" +
                        entry["status"].get<std::string>());
    const auto [low, high] = std::minmax(note, scan);
    EXPECT_EQ(order,
              (std::vector<std::string>{low + ":open", high + ":open", first + ":resolved"}));
    EXPECT_EQ(listed["ok"][2]["resolvedAt"], "2024-01-02 00:00:00");
    EXPECT_EQ(list("m2"), Json({{"ok", Json::array()}}));

    // A stored value of another type fails the whole list with the column text.
    ASSERT_TRUE(d.exec("UPDATE document_review_queue SET reason=X'00' WHERE document_version_id='" +
                       note + "'")
                    .ok());
    EXPECT_EQ(list(), failure("Invalid column type Blob at index: 3, name: reason"));
}

TEST_F(ReviewQueue, DecisionClosesTheReviewRaisesTheRevisionAndWritesTheAudit) {
    const std::string photo = image("photo.png");
    const std::string scan = image("scan.png");
    const std::int64_t at = revision;
    Database d = direct();
    const std::string before = state(d);

    // Refusals that change nothing; the status is judged before the workspace is opened.
    const std::string status_text = "Document review status must be resolved or dismissed";
    struct Case {
        const char* what;
        Json answer;
        Json expected;
    };
    const Case cases[] = {
        {"capitalised", decide(photo, "Resolved", at), failure(status_text)},
        {"not a decision", decide(photo, "open", at), failure(status_text)},
        {"unapproved workspace",
         app->call(line("resolve_document_review", {{"workspacePath", (dir / "elsewhere").string()},
                                                    {"matterId", "m1"},
                                                    {"documentVersionId", photo},
                                                    {"status", "dismissed "},
                                                    {"expectedRevision", at}})),
         failure(status_text)},
        {"stale", decide(photo, "dismissed", at - 1), revision_conflict(at)},
        {"another matter", decide(photo, "dismissed", at, "m2"),
         foundation_failure("Open document review was not found")},
        {"unknown version", decide("document-version:none", "dismissed", at),
         foundation_failure("Open document review was not found")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.answer, c.expected) << c.what;
        EXPECT_EQ(state(d), before) << c.what;
    }
    EXPECT_EQ(app->call(line("resolve_document_review", {{"matterId", "m1"},
                                                         {"documentVersionId", photo},
                                                         {"status", "dismissed"},
                                                         {"expectedRevision", 1.5}})),
              Json({{"error",
                     "invalid args `input` for command `resolve_document_review`: invalid type: "
                     "floating point `1.5`, expected i64"}}));

    ASSERT_EQ(decide(photo, "dismissed", at), Json({{"ok", at + 1}}));
    EXPECT_EQ(text(d,
                   "SELECT status||':'||(resolved_at IS NOT NULL) FROM document_review_queue "
                   "WHERE document_version_id='" +
                       photo + "'"),
              "dismissed:1");
    EXPECT_EQ(count(d, "SELECT revision FROM domain_revisions WHERE scope_id='m1'"), at + 1);
    EXPECT_EQ(text(d,
                   "SELECT matter_id||'|'||actor_type||'|'||entity_type||'|'||entity_id||'|'||"
                   "payload_json||'|'||event_version||'|'||revision||'|'||"
                   "(actor_id IS NULL AND command_id IS NULL AND command_hash IS NULL) FROM "
                   "audit_events WHERE event_type='document.reviewDecided'"),
              "m1|local-user|document-version|" + photo + R"(|{"status":"dismissed"}|1|)" +
                  std::to_string(at + 1) + "|1");
    EXPECT_TRUE(std::regex_match(text(d,
                                      "SELECT event_id FROM audit_events WHERE "
                                      "event_type='document.reviewDecided'"),
                                 std::regex("audit:[0-9a-f]{32}")));

    // Decided already: not found, whether the revision is current or stale.
    const std::string decided = state(d);
    EXPECT_EQ(decide(photo, "resolved", at + 1),
              foundation_failure("Open document review was not found"));
    EXPECT_EQ(decide(photo, "resolved", at),
              foundation_failure("Open document review was not found"));
    EXPECT_EQ(state(d), decided);

    // A write failing after the review was closed and the revision raised undoes both.
    ASSERT_TRUE(d.exec("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_events BEGIN "
                       "SELECT RAISE(ABORT, 'audit refused'); END")
                    .ok());
    EXPECT_EQ(decide(scan, "resolved", at + 1), foundation_failure("audit refused"));
    EXPECT_EQ(state(d), decided);
    ASSERT_TRUE(d.exec("DROP TRIGGER refuse_audit").ok());
    EXPECT_EQ(decide(scan, "resolved", at + 1), Json({{"ok", at + 2}}));
    EXPECT_EQ(text(d, "SELECT status FROM document_review_queue WHERE document_version_id='" +
                          scan + "'"),
              "resolved");

    // A matter without a revision row: the conflict read finds nothing.
    ASSERT_TRUE(d.exec("UPDATE document_review_queue SET status='open', resolved_at=NULL WHERE "
                       "document_version_id='" +
                       scan + "'; DELETE FROM domain_revisions WHERE scope_id='m1'")
                    .ok());
    const std::string orphan = state(d);
    EXPECT_EQ(decide(scan, "resolved", at + 2), foundation_failure("Query returned no rows"));
    EXPECT_EQ(state(d), orphan);
}

}  // namespace
}  // namespace pelmiran::document_foundation
