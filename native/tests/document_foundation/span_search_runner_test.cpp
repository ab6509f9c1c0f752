// Span search through the headless runner on a real encrypted workspace with extracted text,
// DOCX and PDF fixtures: the full-text and the two exact modes, the limits and the query rules.
#include <gtest/gtest.h>

#include "document_foundation/document_fixtures.h"
#include "document_foundation/operations/span_search.h"
#include "document_foundation/runner_fixture.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

TEST(SpanSearchRules, AlphanumericAndLimit) {
    struct Case {
        const char* text;
        bool alphanumeric;
    };
    const std::vector<Case> cases = {{"abc", true},    {"§", false},     {"- –", false},
                                     {"\u0905", true}, {"\u0966", true}, {"\u2167", true},
                                     {"\u00bd", true}, {"...", false},   {"é", true}};
    for (const Case& c : cases) EXPECT_EQ(has_alphanumeric(c.text), c.alphanumeric) << c.text;
    EXPECT_EQ(effective_search_limit(std::nullopt), 25);
    EXPECT_EQ(effective_search_limit(0u), 1);
    EXPECT_EQ(effective_search_limit(250u), 100);
    EXPECT_EQ(effective_search_limit(7u), 7);
}

class SpanSearchRunner : public DocumentRunner {
  protected:
    Json search(const std::string& query, Json exact = nullptr, Json limit = nullptr) {
        Json in = {{"workspacePath", ws.string()}, {"matterId", "m1"}, {"query", query}};
        if (!exact.is_null()) in["exact"] = exact;
        if (!limit.is_null()) in["limit"] = limit;
        return app->call({{"command", "search_document_spans"}, {"args", {{"input", in}}}});
    }
    std::vector<std::string> snippets(const Json& answer) {
        std::vector<std::string> out;
        EXPECT_TRUE(answer.contains("ok")) << answer;
        if (!answer.contains("ok")) return out;
        for (const Json& hit : answer["ok"]) out.push_back(hit["snippet"].get<std::string>());
        return out;
    }
};

TEST_F(SpanSearchRunner, FullTextAndExactModes) {
    const Json notes = add("notes.txt",
                           "The appellant filed a petition\n\nThe respondent replied\n\n"
                           "Über die Sache\n\nwitnesses were heard\n\nSection \u00a7 12 applies");
    write_pdf(ws / "src" / "order.pdf", {"The court passed an order", "", "Petition dismissed"});
    const Json order = add_file(ws / "src" / "order.pdf");
    EXPECT_TRUE(run().contains("ok"));
    EXPECT_TRUE(run().contains("ok"));

    // Full text: bracketed snippets, OR, prefixes; the engine's texts for bad syntax.
    const Json hit = search("appellant");
    ASSERT_EQ(hit["ok"].size(), 1u) << hit;
    EXPECT_EQ(hit["ok"][0], Json({{"documentId", notes["documentId"]},
                                  {"documentVersionId", notes["documentVersionId"]},
                                  {"page", 1},
                                  {"paragraph", 1},
                                  {"sourceHash", notes["sourceHash"]},
                                  {"snippet", "The [appellant] filed a petition"}}));
    EXPECT_EQ(snippets(search("respondent OR court")).size(), 2u);
    EXPECT_EQ(snippets(search("petition*")).size(), 2u);
    const Json pdf_hit = search("dismissed");
    ASSERT_EQ(pdf_hit["ok"].size(), 1u) << pdf_hit;
    EXPECT_EQ(pdf_hit["ok"][0]["page"], 3);
    EXPECT_TRUE(pdf_hit["ok"][0]["paragraph"].is_null());
    EXPECT_EQ(search("\"unbalanced"), failure("unterminated string"));
    EXPECT_EQ(search("a.b"), failure("fts5: syntax error near \".\""));

    // Exact: only A to Z folded; whole words through the prefilter; punctuation scans.
    EXPECT_EQ(snippets(search("APPELLANT", true)),
              std::vector<std::string>{"The appellant filed a petition"});
    EXPECT_EQ(snippets(search("über", true)).size(), 0u);
    EXPECT_EQ(snippets(search("Über", true)).size(), 1u);
    EXPECT_EQ(snippets(search("witne", true)).size(), 0u);
    EXPECT_EQ(snippets(search("\u00a7", true)),
              std::vector<std::string>{"Section \u00a7 12 applies"});
    {
        Database d = direct();
        ASSERT_TRUE(d.exec("UPDATE document_versions SET lifecycle_state='tombstoned' WHERE id='" +
                           notes["documentVersionId"].get<std::string>() + "'")
                        .ok());
        ASSERT_TRUE(d.exec("DELETE FROM extraction_spans_fts WHERE document_version_id='" +
                           notes["documentVersionId"].get<std::string>() + "'")
                        .ok());
    }
    EXPECT_EQ(snippets(search("\u00a7", true)).size(), 0u);
    EXPECT_EQ(snippets(search("appellant")).size(), 0u);
    EXPECT_EQ(snippets(search("ORDER", true)).size(), 1u);
}

TEST_F(SpanSearchRunner, LimitsAndQueryLength) {
    std::string many;
    for (int i = 0; i < 120; ++i)
        many += (i ? "\n\n" : "") + std::string("clause ") + std::to_string(i);
    add("many.txt", many);
    EXPECT_TRUE(run().contains("ok"));
    EXPECT_EQ(snippets(search("clause")).size(), 25u);
    EXPECT_EQ(snippets(search("clause", nullptr, 0)).size(), 1u);
    EXPECT_EQ(snippets(search("clause", nullptr, 250)).size(), 100u);
    EXPECT_EQ(snippets(search("clause", true, 3)).size(), 3u);
    EXPECT_EQ(search("  clause 7\n")["ok"].size(), 1u);

    const Json too_long = failure(kSearchQueryLengthText);
    EXPECT_TRUE(search(" \t" + std::string(500, 'x') + "\u3000").contains("ok"));
    EXPECT_EQ(search(std::string(501, 'x')), too_long);
    std::string devanagari;
    for (int i = 0; i < 200; ++i) devanagari += "\u0915";
    EXPECT_EQ(search(devanagari), too_long);
    EXPECT_EQ(search(" \u00a0\n"), too_long);
    EXPECT_TRUE(search("clause", nullptr, -1)["error"].is_string());
    EXPECT_EQ(
        app->call(
            {{"command", "search_document_spans"},
             {"args",
              {{"input",
                {{"workspacePath", ws.string()}, {"matterId", "m9"}, {"query", "clause"}}}}}}),
        Json({{"ok", Json::array()}}));
}

}  // namespace
}  // namespace pelmiran::document_foundation
