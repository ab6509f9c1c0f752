// The exact spans of a matter through the headless runner on a real encrypted workspace with
// extracted text and PDF fixtures: eligibility, the filters, omissions and their reasons, the
// digests and references of each span.
#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "document_foundation/document_fixtures.h"
#include "document_foundation/operations/exact_spans.h"
#include "document_foundation/runner_fixture.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

TEST(ExactSpanDigest, OnlyLowerCaseHexInEitherForm) {
    const std::string hex(64, 'a');
    EXPECT_EQ(normalize_content_digest(hex), "sha256:" + hex);
    EXPECT_EQ(normalize_content_digest("sha256:" + hex), "sha256:" + hex);
    for (const std::string& bad : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'),
                                   "sha512:" + hex, "sha256:sha256:" + hex, std::string()})
        EXPECT_FALSE(normalize_content_digest(bad)) << bad;
}

class ExactSpans : public DocumentRunner {
  protected:
    Json spans(Json ids = Json::array(), Json pages = Json::array()) {
        Json in = {{"workspacePath", ws.string()}, {"matterId", "m1"}};
        if (!ids.empty()) in["documentVersionIds"] = ids;
        if (!pages.empty()) in["pages"] = pages;
        return app->call(
            {{"command", "list_matter_intelligence_spans"}, {"args", {{"input", in}}}});
    }
    static std::vector<std::string> anchors_of(const Json& answer, const std::string& version) {
        std::vector<std::string> out;
        for (const Json& s : answer["ok"]["spans"])
            if (s["documentVersionId"] == version)
                out.push_back(std::to_string(s["spanOrdinal"].get<int>()) + "@" +
                              std::to_string(s["pageStart"].get<int>()));
        return out;
    }
    static std::vector<std::string> reasons(const Json& answer) {
        std::vector<std::string> out;
        for (const Json& o : answer["ok"]["omissions"])
            out.push_back(o["documentVersionId"].get<std::string>() + ":" +
                          o["reason"].get<std::string>() + ":" +
                          (o.contains("extractionGenerationId") ? "gen" : "nogen"));
        return out;
    }
    void sql(const std::string& statement) {
        Database d = direct();
        ASSERT_TRUE(d.exec(statement).ok()) << statement;
    }
};

TEST_F(ExactSpans, EligibilityFiltersAndOmissions) {
    const Json text = add("a.txt", "abc\n\nx\u00e9");
    write_pdf(ws / "src" / "order.pdf", {"Order of the court", "", "Petition dismissed"});
    const Json pdf = add_file(ws / "src" / "order.pdf");
    const Json old = add("b.txt", "old text");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run().contains("ok"));
    const Json fresh = import(file(ws / "src" / "b2.txt", "new text"), revision, old["documentId"]);
    ASSERT_TRUE(fresh.contains("ok")) << fresh;
    revision = fresh["ok"]["revision"].get<std::int64_t>();
    ASSERT_TRUE(run().contains("ok"));
    const Json image = add("scan.png", std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
    ASSERT_TRUE(run().contains("ok"));
    const Json pending = add("later.txt", "not yet extracted");
    const std::string t = text["documentVersionId"], p = pdf["documentVersionId"],
                      o = old["documentVersionId"], f = fresh["ok"]["documentVersionId"],
                      img = image["documentVersionId"], w = pending["documentVersionId"];

    // Nothing listed: every eligible span, superseded versions left out, no omission.
    const Json all = spans();
    ASSERT_TRUE(all.contains("ok")) << all;
    EXPECT_EQ(anchors_of(all, t), (std::vector<std::string>{"0@1", "1@1"}));
    EXPECT_EQ(anchors_of(all, p), (std::vector<std::string>{"0@1", "1@3"}));
    EXPECT_EQ(anchors_of(all, f), (std::vector<std::string>{"0@1"}));
    EXPECT_TRUE(anchors_of(all, o).empty());
    EXPECT_TRUE(all["ok"]["omissions"].empty());
    std::vector<std::string> order;
    for (const Json& s : all["ok"]["spans"]) order.push_back(s["documentVersionId"]);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));

    // Listed: a superseded version, a pending one twice, an image that needs OCR.
    const Json listed = spans({o, w, img, w});
    ASSERT_TRUE(listed.contains("ok")) << listed;
    EXPECT_EQ(anchors_of(listed, o), (std::vector<std::string>{"0@1"}));
    EXPECT_EQ(listed["ok"]["spans"].size(), 1u);
    EXPECT_EQ(listed["ok"]["spans"][0]["versionLifecycle"], "superseded");
    EXPECT_EQ(reasons(listed), (std::vector<std::string>{w + ":extraction_incomplete:nogen",
                                                         img + ":needs_ocr:nogen",
                                                         w + ":extraction_incomplete:nogen"}));
    // The pages filter, an id listed twice; a complete version with no span on those pages.
    const Json paged = spans({p, t, p}, {3});
    EXPECT_EQ(anchors_of(paged, p), (std::vector<std::string>{"1@3"}));
    EXPECT_EQ(reasons(paged), (std::vector<std::string>{t + ":extraction_incomplete:gen"}));
    EXPECT_EQ(paged["ok"]["spans"][0]["pageSemantics"], "physical");
    EXPECT_EQ(paged["ok"]["spans"][0]["paragraphStart"], 0);

    sql("UPDATE document_versions SET extraction_state='unsupported', needs_ocr=0 WHERE id='" +
        img + "'");
    EXPECT_EQ(reasons(spans({img})), (std::vector<std::string>{img + ":unsupported:nogen"}));

    // Failures: any one bad entry fails the whole call, before or after the statement.
    EXPECT_EQ(spans({t}, {2, 0}), failure("Matter span pages must be positive"));
    EXPECT_EQ(spans({t, "document-version:elsewhere"}),
              failure("Requested document version was not found in the matter"));
    // A version of another real matter fails the call the same way.
    const std::string moved = image["documentId"];
    sql("INSERT INTO matters(id,name) VALUES('m2','State v. Iyer')");
    sql("UPDATE documents SET matter_id='m2' WHERE id='" + moved + "'");
    sql("UPDATE extraction_spans SET matter_id='m2' WHERE document_id='" + moved + "'");
    EXPECT_EQ(spans({t, img}), failure("Requested document version was not found in the matter"));
    sql("UPDATE document_versions SET lifecycle_state='tombstoned' WHERE id='" + f + "'");
    EXPECT_EQ(spans({t, f}), failure("Archived or tombstoned document version is not selectable"));
    EXPECT_TRUE(anchors_of(spans(), f).empty());
    const Json unknown = app->call(
        {{"command", "list_matter_intelligence_spans"},
         {"args", {{"input", {{"workspacePath", ws.string()}, {"matterId", "m1"}, {"page", 1}}}}}});
    EXPECT_EQ(unknown,
              Json({{"error",
                     "invalid args `input` for command `list_matter_intelligence_spans`: unknown "
                     "field `page`, expected one of `workspacePath`, `matterId`, "
                     "`documentVersionIds`, `pages`"}}));
}

TEST_F(ExactSpans, SpanRecordDigestsAndReferences) {
    const Json text = add("a.txt", "abc\n\nx\u00e9");
    const Json other = add("b.txt", "other words");
    ASSERT_TRUE(run().contains("ok"));
    ASSERT_TRUE(run().contains("ok"));
    const std::string t = text["documentVersionId"], b = other["documentVersionId"];
    const std::string hash = text["sourceHash"];
    {
        Database d = direct();
        // Damaged and older rows the import never writes itself: the identity guard is lifted
        // in this test's own copy of the workspace only.
        ASSERT_TRUE(d.exec("DROP TRIGGER document_versions_immutable_identity").ok());
        ASSERT_TRUE(d.exec("UPDATE document_versions SET source_hash='sha256:" + hash +
                           "' WHERE id='" + t + "'")
                        .ok());
        std::string upper = other["sourceHash"];
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ASSERT_TRUE(
            d.exec("UPDATE document_versions SET source_hash='" + upper + "' WHERE id='" + b + "'")
                .ok());
        ASSERT_TRUE(d.exec("INSERT INTO sources(id, matter_id, kind, document_id, title) "
                           "VALUES ('a-first', 'm1', 'matter-document', '" +
                           text["documentId"].get<std::string>() + "', 'copy')")
                        .ok());
    }
    const std::string answer = app->call_text(
        {{"command", "list_matter_intelligence_spans"},
         {"args", {{"input", {{"workspacePath", ws.string()}, {"matterId", "m1"}}}}}});
    const Json parsed = parse_json(answer).value();
    ASSERT_EQ(parsed["ok"]["spans"].size(), 2u) << answer;  // the upper-case hash is dropped
    const Json& second = parsed["ok"]["spans"][1];
    const std::string generation = second["extractionGenerationId"];
    const std::string digest = second["extractionCompletionDigest"];
    Database d = direct();
    const std::string snapshot =
        testing::text(d, "SELECT id FROM source_snapshots WHERE document_version_id='" + t + "'");
    const std::string expected =
        R"({"anchorId":")" + generation + R"(:1","matterReference":"m1","documentId":")" +
        text["documentId"].get<std::string>() + R"(","documentLifecycle":"active",)" +
        R"("documentVersionId":")" + t + R"(","versionLifecycle":"active",)" +
        R"("documentContentHash":"sha256:)" + hash + R"(","sourceReference":{"digest":"sha256:)" +
        hash + R"(","kind":"matter_document_source","mediaType":"text/plain",)" +
        R"("referenceId":"a-first"},"sourceSnapshotReference":{"digest":"sha256:)" + hash +
        R"(","kind":"matter_document_snapshot","mediaType":"text/plain","referenceId":")" +
        snapshot + R"("},"extractionGenerationId":")" + generation +
        R"(","extractionVersion":"native-v1","extractionHash":"sha256:)" + sha256_hex("x\u00e9") +
        R"(","extractionCompletionDigest":")" + digest +
        R"(","spanOrdinal":1,"offsetUnit":"utf8_byte","offsetEncoding":"utf-8",)" +
        R"("pageSemantics":"logical","pageStart":1,"pageEnd":1,"paragraphStart":2,)" +
        R"("paragraphEnd":2,"startOffset":0,"endOffset":3})";
    EXPECT_NE(answer.find(expected), std::string::npos) << answer << "\n" << expected;
    EXPECT_EQ(parsed["ok"]["spans"][0]["endOffset"], 3);  // "abc"

    // Without a snapshot row the key is absent; the listed version with a dropped hash gives no
    // omission either.
    ASSERT_TRUE(d.exec("DELETE FROM source_snapshots WHERE document_version_id='" + t + "'").ok());
    const Json bare = spans({t, b});
    EXPECT_FALSE(bare["ok"]["spans"][0].contains("sourceSnapshotReference"));
    EXPECT_TRUE(bare["ok"]["omissions"].empty());
}

TEST_F(ExactSpans, AnchorsKeepTheirGenerationsEscapes) {
    const Json first = add("a.txt", "one\n\ntwo");
    const Json second = add("b.txt", "three");
    ASSERT_TRUE(run().contains("ok"));
    ASSERT_TRUE(run().contains("ok"));
    const std::string a = first["documentVersionId"], b = second["documentVersionId"];
    // A generation the writer escapes, and one that is not UTF-8 (only a damaged row holds
    // either): each span's anchor is its version's generation, written as that member is.
    const std::string escaped = "gen \"q\" \\ \x01 \u00e9";
    const std::string damaged = "gen \xc3";
    {
        Database d = direct();
        ASSERT_TRUE(d.exec("DROP TRIGGER IF EXISTS document_versions_immutable_identity").ok());
        auto set = d.cached("UPDATE document_versions SET extraction_generation_id=?1 WHERE id=?2");
        ASSERT_TRUE(set.ok());
        ASSERT_TRUE(set.value()->bind_all(escaped, a).ok());
        ASSERT_TRUE(set.value()->run().ok());
        set.value()->reset();
        ASSERT_TRUE(set.value()->bind_all(damaged, b).ok());
        ASSERT_TRUE(set.value()->run().ok());
    }
    const std::string answer = app->call_text(
        {{"command", "list_matter_intelligence_spans"},
         {"args", {{"input", {{"workspacePath", ws.string()}, {"matterId", "m1"}}}}}});
    EXPECT_NE(answer.find(R"("anchorId":"gen \"q\" \\ \u0001 )"
                          "\u00e9"
                          R"(:1",)"),
              std::string::npos)
        << answer;
    const Json parsed = parse_json(answer).value();
    ASSERT_EQ(parsed["ok"]["spans"].size(), 3u) << answer;
    for (const Json& span : parsed["ok"]["spans"])
        EXPECT_EQ(span["anchorId"], span["extractionGenerationId"].get<std::string>() + ":" +
                                        std::to_string(span["spanOrdinal"].get<int>()));
}

}  // namespace
}  // namespace pelmiran::document_foundation
