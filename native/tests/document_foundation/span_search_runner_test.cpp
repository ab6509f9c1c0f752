// Span search through the headless runner on a real encrypted workspace with extracted text,
// DOCX and PDF fixtures: the full-text and the two exact modes, the limits and the query rules.
#include <gtest/gtest.h>

#include "document_foundation/document_fixtures.h"
#include "document_foundation/operations/span_search.h"
#include "document_foundation/runner_fixture.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

// Both rules are plain functions, so no workspace is opened here. The runner tests below meet them
// again through real searches.
TEST(SpanSearchRules, AlphanumericAndLimit) {
    struct Case {
        const char* text;
        bool alphanumeric;
    };
    // Numbers count as well as letters, in scripts beyond Latin: U+0966 is a Devanagari digit,
    // U+2167 a single-character Roman numeral and U+00BD a fraction, and all three pass. Signs,
    // dashes, spaces and dots do not.
    const std::vector<Case> cases = {{"abc", true},    {"§", false},     {"- –", false},
                                     {"\u0905", true}, {"\u0966", true}, {"\u2167", true},
                                     {"\u00bd", true}, {"...", false},   {"é", true}};
    for (const Case& c : cases) EXPECT_EQ(has_alphanumeric(c.text), c.alphanumeric) << c.text;
    // A missing limit gives 25, while a given one is clamped to 1 through 100: 0 becomes 1, 250
    // becomes 100 and 7 stays as it is.
    EXPECT_EQ(effective_search_limit(std::nullopt), 25);
    EXPECT_EQ(effective_search_limit(0u), 1);
    EXPECT_EQ(effective_search_limit(250u), 100);
    EXPECT_EQ(effective_search_limit(7u), 7);
}

class SpanSearchRunner : public DocumentRunner {
  protected:
    // The matter is fixed to m1, so a test of another matter must build its own request. A null
    // exact or limit is left out of the request altogether, which exercises the defaults for
    // absent members rather than an explicit null.
    Json search(const std::string& query, Json exact = nullptr, Json limit = nullptr) {
        Json in = {{"workspacePath", ws.string()}, {"matterId", "m1"}, {"query", query}};
        if (!exact.is_null()) in["exact"] = exact;
        if (!limit.is_null()) in["limit"] = limit;
        return app->call({{"command", "search_document_spans"}, {"args", {{"input", in}}}});
    }
    // Keeps the order of the answer, so callers can compare whole lists. An error answer is
    // recorded as a test failure before the empty list is returned, so an expectation of zero hits
    // cannot pass quietly on a refused search.
    std::vector<std::string> snippets(const Json& answer) {
        std::vector<std::string> out;
        EXPECT_TRUE(answer.contains("ok")) << answer;
        if (!answer.contains("ok")) return out;
        for (const Json& hit : answer["ok"]) out.push_back(hit["snippet"].get<std::string>());
        return out;
    }
};

TEST_F(SpanSearchRunner, FullTextAndExactModes) {
    // Blank lines part the paragraphs, which are counted from 1. The capital Ü and the section
    // sign are there for the exact searches further down.
    const Json notes = add("notes.txt",
                           "The appellant filed a petition\n\nThe respondent replied\n\n"
                           "Über die Sache\n\nwitnesses were heard\n\nSection \u00a7 12 applies");
    // The middle page is empty on purpose: "dismissed" must still be reported on page 3, not on
    // page 2.
    write_pdf(ws / "src" / "order.pdf", {"The court passed an order", "", "Petition dismissed"});
    const Json order = add_file(ws / "src" / "order.pdf");
    // One run for each of the two documents added above; the searches need the spans of both.
    EXPECT_TRUE(run().contains("ok"));
    EXPECT_TRUE(run().contains("ok"));

    // Full text: bracketed snippets, OR, prefixes; text outside the index's syntax finds nothing.
    const Json hit = search("appellant");
    ASSERT_EQ(hit["ok"].size(), 1u) << hit;
    // The whole object is compared, so a missing or extra member fails too. A plain text file has
    // no pages of its own and answers page 1.
    EXPECT_EQ(hit["ok"][0], Json({{"documentId", notes["documentId"]},
                                  {"documentVersionId", notes["documentVersionId"]},
                                  {"page", 1},
                                  {"paragraph", 1},
                                  {"sourceHash", notes["sourceHash"]},
                                  {"snippet", "The [appellant] filed a petition"}}));
    EXPECT_EQ(snippets(search("respondent OR court")).size(), 2u);
    // One hit is "petition" in the notes and the other "Petition" in the PDF, so full text ignores
    // case as well as taking the prefix.
    EXPECT_EQ(snippets(search("petition*")).size(), 2u);
    const Json pdf_hit = search("dismissed");
    ASSERT_EQ(pdf_hit["ok"].size(), 1u) << pdf_hit;
    EXPECT_EQ(pdf_hit["ok"][0]["page"], 3);
    // PDF hits are placed by page alone; the paragraph member is present but null.
    EXPECT_TRUE(pdf_hit["ok"][0]["paragraph"].is_null());
    EXPECT_EQ(search("\"unbalanced"), Json({{"ok", Json::array()}}));
    EXPECT_EQ(search("a.b"), Json({{"ok", Json::array()}}));

    // Exact: only A to Z folded; whole words through the prefilter; punctuation scans.
    EXPECT_EQ(snippets(search("APPELLANT", true)),
              std::vector<std::string>{"The appellant filed a petition"});
    // The stored word starts with a capital Ü. That letter lies outside A to Z, so it is not
    // folded and the lower-case query misses.
    EXPECT_EQ(snippets(search("über", true)).size(), 0u);
    EXPECT_EQ(snippets(search("Über", true)).size(), 1u);
    // "witne" does occur inside "witnesses", but the prefilter looks up whole words and so rules
    // that span out.
    EXPECT_EQ(snippets(search("witne", true)).size(), 0u);
    // The section sign holds no letter or digit, so there is no word to look up in the index and
    // the spans themselves must be scanned.
    EXPECT_EQ(snippets(search("\u00a7", true)),
              std::vector<std::string>{"Section \u00a7 12 applies"});
    {
        // Puts the notes in the state of a tombstoned version by hand: the version row is marked
        // and its index rows are removed. The inner scope ends this direct handle before the
        // runner searches again.
        Database d = direct();
        ASSERT_TRUE(d.exec("UPDATE document_versions SET lifecycle_state='tombstoned' WHERE id='" +
                           notes["documentVersionId"].get<std::string>() + "'")
                        .ok());
        ASSERT_TRUE(d.exec("DELETE FROM extraction_spans_fts WHERE document_version_id='" +
                           notes["documentVersionId"].get<std::string>() + "'")
                        .ok());
    }
    // This query does not go through the index, so removing the index rows would not hide the span
    // from it; the version's state has to be respected as well.
    EXPECT_EQ(snippets(search("\u00a7", true)).size(), 0u);
    EXPECT_EQ(snippets(search("appellant")).size(), 0u);
    // The PDF was not tombstoned and must still be found.
    EXPECT_EQ(snippets(search("ORDER", true)).size(), 1u);
}

// What a lawyer types: citations with dots and slashes, quoted phrases, prefixes, stray quotes
// and operator words. Each answers its hits; none reaches the index parser as an error.
TEST_F(SpanSearchRunner, CitationsAndStrayOperators) {
    // Six paragraphs, and the hit counts below are counts of these. "bailable" is there to tell
    // the word "bail" from the prefix "bail*", and the last paragraph holds "near" and "AND" as
    // ordinary words.
    add("citations.txt",
        "Charged under s. 302 IPC\n\nS.302 read with I.P.C. section 34\n\n"
        "Filed u/s 498A, bail granted\n\nCase 2024/15 is bailable\n\n"
        "This is a quoted phrase here\n\nCRL.A 45 of 2024 heard near the court AND more");
    EXPECT_TRUE(run().contains("ok"));
    struct Case {
        const char* query;
        std::size_t hits;
    };
    // An operator word without a term on both sides is searched as a word. In "s.302 OR OR 498A"
    // the first OR is followed by another operator and becomes a word, the second stays an
    // operator. The words side by side bind tighter, so the query asks for s.302 together with
    // "or", or else for 498A: one hit, the bail paragraph. "bail* NOT granted" starts from two
    // paragraphs and loses the one with "granted".
    const std::vector<Case> cases = {
        {"s.302", 2},
        {"S.302", 2},
        {"s. 302", 2},
        {"(s.302", 2},
        {"I.P.C.", 1},
        {"u/s 498A", 1},
        {"2024/15", 1},
        {"\"quoted phrase\"", 1},
        {"\"phrase quoted\"", 0},
        {"\"quoted phr\"*", 1},
        {"bail*", 2},
        {"bail* NOT granted", 1},
        {"s.302 OR 498A", 3},
        {"\"", 0},
        {"*", 0},
        {"AND", 1},
        {"OR", 0},
        {"OR bail", 0},
        {"bail OR", 0},
        {"s.302 OR OR 498A", 1},
        {"NEAR(", 1},
        {"NEAR(bail granted)", 0},
        {"CRL.A 45", 1},
        {"section:34", 1},
        {"^Filed", 1},
        {"-bail", 1},
        {"\u00a7 / .", 0},
        {"\"\"\"\"", 0},
    };
    for (const Case& c : cases) {
        const Json answer = search(c.query);
        ASSERT_TRUE(answer.contains("ok")) << c.query << " " << answer;
        EXPECT_EQ(answer["ok"].size(), c.hits) << c.query << " " << answer;
    }
    const Json both = search("s.302");
    // Must stop the test on a wrong count, since the next lines index both entries.
    ASSERT_EQ(snippets(both).size(), 2u);
    // The citation is searched as a phrase of the words "s" and "302", so the space after the dot
    // does not matter and one pair of brackets spans the whole match.
    EXPECT_EQ(snippets(both)[0], "Charged under [s. 302] IPC");
    EXPECT_EQ(snippets(both)[1], "[S.302] read with I.P.C. section 34");
    // The exact mode keeps its substring meaning: "s.302" is not "s. 302".
    EXPECT_EQ(snippets(search("s.302", true)),
              std::vector<std::string>{"S.302 read with I.P.C. section 34"});
}

// Indic scripts: vowel signs and the virama belong to their word, so a word is found whole,
// never as the consonants of another word, and the highlight covers all of it.
TEST_F(SpanSearchRunner, IndicWordsAreWholeWords) {
    // One paragraph each in Hindi, Marathi, Tamil and Bengali. The Marathi one holds a longer word
    // that begins with the Hindi word for court, so a whole-word search and a prefix search must
    // differ.
    add("affidavit.txt",
        "याचिकाकर्ता ने न्यायालय में आवेदन दिया\n\n"
        "अर्जदाराने न्यायालयात अर्ज केला\n\n"
        "மனுதாரர் நீதிமன்றத்தில் மனு தாக்கல் செய்தார்\n\n"
        "আবেদনকারী আদালতে আবেদন করেছেন");
    EXPECT_TRUE(run().contains("ok"));
    struct Case {
        const char* query;
        std::vector<std::string> snippets;
    };
    // The queries with no hits are pieces of stored words: "के" begins "केला", and "कर" stands
    // inside "याचिकाकर्ता" before a virama. They would match if signs split words. "न्यायालय"
    // finds the Hindi paragraph alone, while "न्याय*" finds both it and the Marathi one, in that
    // order.
    const std::vector<Case> cases = {
        {"के", {}},
        {"कर", {}},
        {"न", {}},
        {"न्यायालय", {"याचिकाकर्ता ने [न्यायालय] में आवेदन दिया"}},
        {"याचिकाकर्ता", {"[याचिकाकर्ता] ने न्यायालय में आवेदन दिया"}},
        {"न्यायालयात", {"अर्जदाराने [न्यायालयात] अर्ज केला"}},
        {"केला", {"अर्जदाराने न्यायालयात अर्ज [केला]"}},
        {"நீதிமன்றத்தில்", {"மனுதாரர் [நீதிமன்றத்தில்] மனு தாக்கல் செய்தார்"}},
        {"மன", {}},
        {"আদালতে", {"আবেদনকারী [আদালতে] আবেদন করেছেন"}},
        {"আদাল", {}},
        {"न्याय*", {"याचिकाकर्ता ने [न्यायालय] में आवेदन दिया", "अर्जदाराने [न्यायालयात] अर्ज केला"}},
    };
    for (const Case& c : cases) EXPECT_EQ(snippets(search(c.query)), c.snippets) << c.query;
    // The exact mode's index prefilter uses the same words.
    EXPECT_EQ(snippets(search("कर", true)).size(), 0u);
    EXPECT_EQ(snippets(search("न्यायालय में", true)).size(), 1u);
}

// The answer reaches the page as the same bytes the record writer gave it: members in their
// order, quotes, backslashes, tabs and Indic text escaped (or not) alike, in both modes.
TEST_F(SpanSearchRunner, AnswerBytesAreTheRecordWritersBytes) {
    const Json doc = add("quoted.txt",
                         "The \"learned\" counsel cited C:\\orders\\2024\tat para 7\n\n"
                         "न्यायालय ने \"आदेश\" दिया — ₹ 5,00,000");
    EXPECT_TRUE(run().contains("ok"));
    // Members are assigned in the order the answer must have. It is not alphabetical, as
    // sourceHash comes before snippet, so a writer that sorted its keys would fail the byte
    // comparison.
    const auto expected = [&](std::int64_t paragraph, const std::string& snippet) {
        OrderedJson hit = OrderedJson::object();
        hit["documentId"] = doc["documentId"].get<std::string>();
        hit["documentVersionId"] = doc["documentVersionId"].get<std::string>();
        hit["page"] = 1;
        hit["paragraph"] = paragraph;
        hit["sourceHash"] = doc["sourceHash"].get<std::string>();
        hit["snippet"] = snippet;
        return hit;
    };
    // Returns the raw text of the answer. Parsing it first would hide differences in member order
    // and escaping, which are what this test is about.
    const auto answer_text = [&](const std::string& query, bool exact) {
        return app->call_text({{"command", "search_document_spans"},
                               {"args",
                                {{"input",
                                  {{"workspacePath", ws.string()},
                                   {"matterId", "m1"},
                                   {"query", query},
                                   {"exact", exact}}}}}});
    };
    struct Case {
        const char* query;
        bool exact;
        OrderedJson hits;
    };
    // Full-text hits carry brackets, placed inside the quotes around "आदेश", while the exact hit
    // returns the paragraph unmarked. The query with no hits must give an empty array, not a
    // missing member.
    const std::vector<Case> cases = {
        {"counsel", false,
         OrderedJson::array(
             {expected(1, "The \"learned\" [counsel] cited C:\\orders\\2024\tat para 7")})},
        {"आदेश", false, OrderedJson::array({expected(2, "न्यायालय ने \"[आदेश]\" दिया — ₹ 5,00,000")})},
        {"orders\\2024", true,
         OrderedJson::array(
             {expected(1, "The \"learned\" counsel cited C:\\orders\\2024\tat para 7")})},
        {"absent", false, OrderedJson::array()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answer_text(c.query, c.exact), "{\"ok\":" + json_text(c.hits) + "}") << c.query;
}

// Matters whose ids begin alike or hold separators each find their own spans only, in both
// modes, and a matter's id typed as a query finds nothing.
TEST_F(SpanSearchRunner, EachMatterFindsOnlyItsOwnSpans) {
    add("m1.txt", "The appellant of m1 filed a petition");
    // m10 begins with m1, m1-b adds a separator, and M1 differs from m1 in case alone, so neither
    // prefix matching nor case folding may be applied to matter ids.
    const std::vector<std::string> others = {"m10", "m1-b", "M1"};
    for (std::size_t i = 0; i < others.size(); ++i) {
        const std::string& id = others[i];
        ASSERT_TRUE(
            create_matter(id, "Matter " + id, static_cast<std::int64_t>(i + 1)).contains("ok"));
        Json line = import_line(
            file(ws / "src" / (id + ".txt"), "The appellant of " + id + " filed a petition"), 0);
        // Redirects the prepared import to the matter just created; left as it was, the file would
        // not go there.
        line["args"]["input"]["matterId"] = id;
        ASSERT_TRUE(app->call(line).contains("ok"));
    }
    // Four files were imported, the one for m1 and three for the others, and each needs its run
    // before the searches.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(run().contains("ok"));
    auto in_matter = [&](const std::string& matter, const std::string& query, bool exact) {
        return app->call({{"command", "search_document_spans"},
                          {"args",
                           {{"input",
                             {{"workspacePath", ws.string()},
                              {"matterId", matter},
                              {"query", query},
                              {"exact", exact}}}}}});
    };
    for (const std::string& matter :
         {std::string("m1"), std::string("m10"), std::string("m1-b"), std::string("M1")}) {
        const Json full = in_matter(matter, "appellant", false);
        ASSERT_EQ(full["ok"].size(), 1u) << matter << full;
        // The sentence names its own matter, so a span from the wrong matter fails here even when
        // the count is right.
        EXPECT_EQ(full["ok"][0]["snippet"], "The [appellant] of " + matter + " filed a petition");
        const Json exact = in_matter(matter, "Appellant of", true);
        ASSERT_EQ(exact["ok"].size(), 1u) << matter << exact;
        EXPECT_EQ(exact["ok"][0]["snippet"], "The appellant of " + matter + " filed a petition");
    }
    EXPECT_EQ(in_matter("m1", "6d31", false), Json({{"ok", Json::array()}}));
    EXPECT_EQ(in_matter("m1", "6d31", true), Json({{"ok", Json::array()}}));
}

// An exact search answers the first spans in reading order whether its words are in a few of
// the matter's spans or in thousands (the two are read differently).
TEST_F(SpanSearchRunner, ExactSearchKeepsReadingOrderForFewAndManyMatches) {
    // 6000 paragraphs, with "rare" in numbers 999, 1999 and so on up to 5999, six in all. The same
    // document thus gives one query with thousands of matches and one with a handful.
    std::string many;
    for (int i = 0; i < 6000; ++i)
        many += (i ? "\n\n" : "") + std::string(i % 1000 == 999 ? "rare " : "") + "clause " +
                std::to_string(i);
    const Json first = add("b.txt", many);
    const Json second = add("a.txt", "clause first\n\nrare clause second");
    EXPECT_TRUE(run().contains("ok"));
    EXPECT_TRUE(run().contains("ok"));
    // Reading order is by version id, then by position in the version.
    const bool a_first = second["documentVersionId"].get<std::string>() <
                         first["documentVersionId"].get<std::string>();
    // Rebuilds the answer from the generated text: the hits of the earlier version, then those of
    // the later one, cut to n. If a.txt sorts first, the common query expects its two clauses and
    // then "clause 0" to "clause 97". The rare query has 6 + 1 = 7 hits, fewer than the limit, so
    // its full list is checked.
    auto expected = [&](bool rare, std::size_t n) {
        std::vector<std::string> in_b;
        for (int i = 0; i < 6000; ++i)
            if (!rare || i % 1000 == 999)
                in_b.push_back(std::string(i % 1000 == 999 ? "rare " : "") + "clause " +
                               std::to_string(i));
        std::vector<std::string> in_a =
            rare ? std::vector<std::string>{"rare clause second"}
                 : std::vector<std::string>{"clause first", "rare clause second"};
        std::vector<std::string> out = a_first ? in_a : in_b;
        const auto& later = a_first ? in_b : in_a;
        out.insert(out.end(), later.begin(), later.end());
        // The minimum matters: resizing a shorter list up to n would pad it with empty strings.
        out.resize(std::min(out.size(), n));
        return out;
    };
    EXPECT_EQ(snippets(search("CLAUSE", true, 100)), expected(false, 100));
    EXPECT_EQ(snippets(search("rare clause", true, 100)), expected(true, 100));
}

TEST(SpanSearchRules, FullTextExpression) {
    struct Case {
        const char* query;
        const char* expression;
    };
    // Terms are quoted so the index reads them as text, and a star stays outside the quotes to
    // keep its prefix meaning. In "a OR NOT b" the OR has an operator after it and is quoted,
    // while NOT stands between two terms and stays bare. A lone "/" is dropped first, so in "a /
    // OR b" the OR still has a term on its left. An unclosed quote runs to the end, and a query
    // without a letter or digit gives an empty expression.
    const std::vector<Case> cases = {
        {"s.302", "\"s.302\""},
        {"bail*  granted", "\"bail\"* \"granted\""},
        {"\"quoted phrase\"* x", "\"quoted phrase\"* \"x\""},
        {"a OR NOT b", "\"a\" \"OR\" NOT \"b\""},
        {"NOT a AND", "\"NOT\" \"a\" \"AND\""},
        {"say\"hi there", "\"say\" \"hi there\""},
        {"a / OR b", "\"a\" OR \"b\""},
        {"\" ( ) *", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(full_text_expression(c.query), c.expression) << c.query;
}

TEST_F(SpanSearchRunner, LimitsAndQueryLength) {
    std::string many;
    // 120 matching paragraphs, more than the largest limit of 100, so the cap shows in the counts
    // below.
    for (int i = 0; i < 120; ++i)
        many += (i ? "\n\n" : "") + std::string("clause ") + std::to_string(i);
    add("many.txt", many);
    EXPECT_TRUE(run().contains("ok"));
    EXPECT_EQ(snippets(search("clause")).size(), 25u);
    EXPECT_EQ(snippets(search("clause", nullptr, 0)).size(), 1u);
    EXPECT_EQ(snippets(search("clause", nullptr, 250)).size(), 100u);
    EXPECT_EQ(snippets(search("clause", true, 3)).size(), 3u);
    // Outer blanks are ignored, and "7" must be a whole word, so clauses 17 and 70 do not match.
    EXPECT_EQ(search("  clause 7\n")["ok"].size(), 1u);

    const Json too_long = failure(kSearchQueryLengthText);
    // The length is measured after trimming, and the ideographic space counts as a blank: 500
    // letters remain, the longest query accepted.
    EXPECT_TRUE(search(" \t" + std::string(500, 'x') + "\u3000").contains("ok"));
    EXPECT_EQ(search(std::string(501, 'x')), too_long);
    std::string devanagari;
    // Each letter takes three bytes in UTF-8, so 200 of them make 600. The query is refused, which
    // shows the limit counts bytes and not characters.
    for (int i = 0; i < 200; ++i) devanagari += "\u0915";
    EXPECT_EQ(search(devanagari), too_long);
    // A no-break space is trimmed too, leaving nothing; an empty query gets the same refusal as
    // one that is too long.
    EXPECT_EQ(search(" \u00a0\n"), too_long);
    // A negative limit is an error, unlike 0, which is raised to 1.
    EXPECT_TRUE(search("clause", nullptr, -1)["error"].is_string());
    // No matter m9 was created here; searching it answers an empty list rather than an error.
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
