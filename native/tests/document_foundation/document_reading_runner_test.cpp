// The document read commands through the headless runner on a real encrypted workspace with
// extracted fixtures: the version list, the preview text and its join rules.
#include <gtest/gtest.h>

#include "document_foundation/document_fixtures.h"
#include "document_foundation/operations/preview.h"
#include "document_foundation/runner_fixture.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

class DocumentReading : public DocumentRunner {
  protected:
    Json call(const std::string& command, Json input) {
        input["workspacePath"] = ws.string();
        return app->call({{"command", command}, {"args", {{"input", input}}}, {"window", "main"}});
    }
    Json versions(const std::string& document) {
        return call("list_document_versions", {{"documentId", document}});
    }
    Json preview(const std::string& version) {
        return call("get_document_preview", {{"documentVersionId", version}});
    }
    // A new version of `document` from `bytes`, extracted.
    Json add_version(const std::string& name, const std::string& bytes,
                     const std::string& document) {
        const Json answer = import(file(ws / "src" / name, bytes), revision, document);
        EXPECT_TRUE(answer.contains("ok")) << answer;
        if (!answer.contains("ok")) return Json::object();
        revision = answer["ok"]["revision"].get<std::int64_t>();
        EXPECT_TRUE(run().contains("ok"));
        return answer["ok"];
    }
};

TEST(PreviewJoin, PageMarkersParagraphBreaksAndLineFeeds) {
    struct Case {
        const char* what;
        std::vector<PreviewSpan> spans;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no spans", {}, ""},
        {"one span, no trailing line feed", {{1, 1, "only"}}, "[Page 1]\nonly"},
        {"two paragraphs then a page change",
         {{1, 1, "a"}, {1, 2, "b"}, {2, 3, "c"}},
         "[Page 1]\na\n\nb\n\n[Page 2]\nc"},
        {"same page without paragraphs", {{4, {}, "x"}, {4, {}, "y"}}, "[Page 4]\nx\ny"},
        {"page change without paragraphs",
         {{1, {}, "x"}, {3, {}, "y"}},
         "[Page 1]\nx\n\n[Page 3]\ny"},
    };
    for (const Case& c : cases) EXPECT_EQ(join_preview_text(c.spans), c.text) << c.what;
}

TEST_F(DocumentReading, ListsEveryVersionInOrderWithItsStates) {
    const Json v1 = add("brief.txt", "First draft\n");
    const std::string document = v1["documentId"];
    EXPECT_TRUE(run().contains("ok"));
    const Json v2 = add_version("brief2.txt", "Second draft\n", document);
    const Json v3 = add_version("brief3.txt", "Third draft\n", document);
    const std::string id1 = v1["documentVersionId"], id2 = v2["documentVersionId"],
                      id3 = v3["documentVersionId"];
    {
        Database d = direct();
        ASSERT_TRUE(d.exec("UPDATE document_versions SET lifecycle_state='tombstoned', "
                           "quality_report_json='{}' WHERE id=" +
                           q(id2))
                        .ok());
        ASSERT_TRUE(
            d.exec("UPDATE document_versions SET quality_report_json='not json' WHERE id=" + q(id1))
                .ok());
    }
    const Json listed = versions(document);
    ASSERT_TRUE(listed.contains("ok") && listed["ok"].size() == 3) << listed;
    const Json& list = listed["ok"];
    EXPECT_EQ(list[0]["lifecycleState"], "superseded");
    EXPECT_EQ(list[1]["lifecycleState"], "tombstoned");
    EXPECT_EQ(list[2]["lifecycleState"], "active");
    EXPECT_EQ(list[0]["qualityReport"], Json({{"invalid", true}}));
    EXPECT_EQ(list[1]["qualityReport"], Json::object());
    EXPECT_EQ(list[1]["predecessorVersionId"], id1);
    EXPECT_EQ(list[2]["versionNumber"], 3);

    // The answer text itself: the nineteen keys in order, the report's members in byte order.
    const std::string answer = app->call_text(
        {{"command", "list_document_versions"},
         {"args", {{"input", {{"workspacePath", ws.string()}, {"documentId", document}}}}}});
    const std::size_t third = answer.find(R"({"id":")" + id3);
    ASSERT_NE(third, std::string::npos) << answer;
    const Json& v = list[2];
    const std::string expected =
        R"({"id":")" + id3 + R"(","documentId":")" + document +
        R"(","versionNumber":3,"name":"brief3.txt","sizeBytes":12,"sourceHash":")" +
        v["sourceHash"].get<std::string>() +
        R"(","mimeType":"text/plain","predecessorVersionId":")" + id2 +
        R"(","lifecycleState":"active","extractionState":"complete",)" +
        R"("extractionQuality":"good","language":"und","pageCount":1,"qualityReport":)" +
        json_text(v["qualityReport"]) + R"(,"extractionGenerationId":")" +
        v["extractionGenerationId"].get<std::string>() + R"(","extractionVersion":"native-v1",)" +
        R"("extractionCompletionDigest":")" + v["extractionCompletionDigest"].get<std::string>() +
        R"(","extractionRevision":1,"createdAt":")" + v["createdAt"].get<std::string>() + R"("})";
    EXPECT_EQ(answer.substr(third, expected.size()), expected);

    EXPECT_EQ(versions("document:unknown"), Json({{"ok", Json::array()}}));
}

TEST_F(DocumentReading, AStoredValueOfTheWrongTypeFailsTheWholeList) {
    const Json v1 = add("a.txt", "alpha\n");
    add_version("b.txt", "beta\n", v1["documentId"]);
    {
        Database d = direct();
        ASSERT_TRUE(d.exec("UPDATE document_versions SET page_count='three' WHERE id=" +
                           q(v1["documentVersionId"]))
                        .ok());
    }
    EXPECT_EQ(versions(v1["documentId"]),
              failure("Invalid column type Text at index: 12, name: page_count"));
}

// A version not yet adopted into custody is listed with its state, never left out: a document
// whose only version is unadopted must not read as a document without versions.
TEST_F(DocumentReading, AVersionNotYetFinalizedIsListedWithItsState) {
    const Json v1 = add("a.txt", "alpha\n");
    {
        Database d = direct();
        // The guard trigger keeps finalized columns fixed; an attached, unadopted version is
        // written that way by the import before adoption.
        ASSERT_TRUE(d.exec("CREATE TEMP TABLE keep AS SELECT * FROM document_versions").ok());
        ASSERT_TRUE(d.exec("UPDATE keep SET id='version:pending', version_number=2, "
                           "source_hash='" +
                           std::string(64, 'a') + "', finalized_at=NULL")
                        .ok());
        ASSERT_TRUE(d.exec("INSERT INTO document_versions SELECT * FROM keep").ok());
    }
    const Json listed = versions(v1["documentId"]);
    ASSERT_TRUE(listed.contains("ok")) << listed;
    ASSERT_EQ(listed["ok"].size(), 2u);
    EXPECT_EQ(listed["ok"][0]["id"], v1["documentVersionId"]);
    EXPECT_EQ(listed["ok"][1]["id"], "version:pending");
    EXPECT_EQ(listed["ok"][1]["versionNumber"], 2);
}

TEST_F(DocumentReading, PreviewJoinsTheSpansOfTextAndPdfVersions) {
    const Json text = add("three.txt", "Alpha\n\nBeta\n\n\nGamma\n");
    write_pdf(ws / "src" / "petition.pdf",
              {"First page of the petition", "", "Third page holds the prayer"});
    const Json pdf = add_file(ws / "src" / "petition.pdf");
    EXPECT_TRUE(run().contains("ok"));
    EXPECT_TRUE(run().contains("ok"));

    const std::string answer = app->call_text({{"command", "get_document_preview"},
                                               {"args",
                                                {{"input",
                                                  {{"workspacePath", ws.string()},
                                                   {"documentVersionId", text["documentVersionId"]},
                                                   {"destinationPath", "/ignored"}}}}}});
    EXPECT_EQ(answer,
              R"({"ok":{"documentVersionId":")" + text["documentVersionId"].get<std::string>() +
                  R"(","name":"three.txt","extension":"txt","sizeBytes":20,"sourceHash":")" +
                  text["sourceHash"].get<std::string>() +
                  R"(","extractionState":"complete","text":"[Page 1]\nAlpha\n\nBeta\n\nGamma"}})");
    EXPECT_EQ(preview(pdf["documentVersionId"])["ok"]["text"],
              "[Page 1]\nFirst page of the petition\n\n[Page 3]\nThird page holds the prayer");
}

TEST_F(DocumentReading, PreviewOfPendingSupersededAndTombstonedVersions) {
    const Json v1 = add("a.txt", "alpha\n");
    EXPECT_TRUE(run().contains("ok"));
    const Json v2 = import(file(ws / "src" / "b.txt", "beta\n"), revision, v1["documentId"]);
    ASSERT_TRUE(v2.contains("ok")) << v2;
    const std::string pending = v2["ok"]["documentVersionId"];

    const Json waiting = preview(pending);
    EXPECT_EQ(waiting["ok"]["text"], "");
    EXPECT_EQ(waiting["ok"]["extractionState"], "pending");
    EXPECT_EQ(preview(v1["documentVersionId"])["ok"]["text"], "[Page 1]\nalpha");
    {
        Database d = direct();
        ASSERT_TRUE(d.exec("UPDATE document_versions SET lifecycle_state='tombstoned' WHERE id=" +
                           q(v1["documentVersionId"]))
                        .ok());
    }
    EXPECT_EQ(preview(v1["documentVersionId"]), failure("Active document version was not found"));
    EXPECT_EQ(preview("version:unknown"), failure("Active document version was not found"));
    EXPECT_EQ(app->call({{"command", "get_document_preview"},
                         {"args", {{"input", {{"workspacePath", ws.string()}}}}}})["error"]
                  .is_string(),
              true);
}

}  // namespace
}  // namespace pelmiran::document_foundation
