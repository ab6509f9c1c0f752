// An ordinary draft's PDF read back through poppler, as a lawyer's reader shows it: its text,
// its pages, and where a centred heading and a right-aligned line stand on the page.
#include "document_export/draft_pdf.h"

#include <gtest/gtest.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>

namespace pelmiran::document_export {
namespace {

constexpr double kPageWidth = 595.276;
constexpr double kLeft = 108, kRight = 72;  // the Word document's margins

Json paragraph(const std::string& text, const char* align, Json extra = Json::object()) {
    Json p = {{"align", align}, {"runs", Json::array({{{"text", text}}})}};
    p.update(extra);
    return p;
}

std::unique_ptr<poppler::document> load(const std::string& pdf) {
    return std::unique_ptr<poppler::document>(
        poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
}

std::string text_of(poppler::page& page) {
    const auto bytes = page.text().to_utf8();
    return {bytes.begin(), bytes.end()};
}

// The horizontal extent of the first word on the page reading `word`.
std::pair<double, double> extent_of(poppler::page& page, const std::string& word) {
    for (const auto& box : page.text_list()) {
        const auto bytes = box.text().to_utf8();
        if (std::string(bytes.begin(), bytes.end()) == word)
            return {box.bbox().left(), box.bbox().right()};
    }
    ADD_FAILURE() << word << " is not on the page";
    return {0, 0};
}

TEST(DraftPdf, KeepsAlignmentStylesAndPagesOfTheWordLayout) {
    Json paragraphs = Json::array();
    paragraphs.push_back(paragraph("IN THE HIGH COURT OF DELHI", "center",
                                   {{"size", 14}, {"keep_with_next", true}}));
    paragraphs.push_back(paragraph("Petitioner", "right"));
    paragraphs.push_back({{"align", "both"},
                          {"runs", Json::array({{{"text", "The "}},
                                                {{"text", "petitioner"}, {"bold", true}},
                                                {{"text", " humbly "}, {"italic", true}},
                                                {{"text", "submits"}, {"underline", true}},
                                                {{"text", " न्यायालय में।"}}})}});
    // Enough paragraphs for a second and third page, so page numbers show.
    for (int i = 0; i < 40; ++i)
        paragraphs.push_back(paragraph("Ground " + std::to_string(i) +
                                           " of the petition, long enough to wrap across the "
                                           "width of one line of text on an A4 page.",
                                       "both"));
    auto pdf = render_draft_pdf({{"title", "Writ petition — draft"}, {"paragraphs", paragraphs}});
    ASSERT_TRUE(pdf.ok()) << pdf.error();
    auto doc = load(pdf.value());
    ASSERT_TRUE(doc);
    EXPECT_GE(doc->pages(), 3);
    const auto title = doc->info_key("Title").to_utf8();
    EXPECT_EQ(std::string(title.begin(), title.end()), "Writ petition — draft");

    std::unique_ptr<poppler::page> first(doc->create_page(0));
    const std::string text = text_of(*first);
    for (const char* expected : {"IN THE HIGH COURT OF DELHI", "The petitioner humbly submits",
                                 "न्यायालय", "Ground 0 of the petition"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
    EXPECT_EQ(text.find("NON-CONTROLLED"), std::string::npos);

    // The heading's middle is the text column's middle; the right-aligned line ends at the
    // right margin; body text starts at the left margin.
    const double column_middle = kLeft + (kPageWidth - kLeft - kRight) / 2;
    const auto [in_left, _] = extent_of(*first, "IN");
    const auto [__, delhi_right] = extent_of(*first, "DELHI");
    EXPECT_NEAR((in_left + delhi_right) / 2, column_middle, 2.0);
    const auto [___, petitioner_right] = extent_of(*first, "Petitioner");
    EXPECT_NEAR(petitioner_right, kPageWidth - kRight, 2.0);
    const auto [ground_left, ____] = extent_of(*first, "Ground");
    EXPECT_NEAR(ground_left, kLeft, 1.0);

    std::unique_ptr<poppler::page> second(doc->create_page(1));
    EXPECT_NE(text_of(*second).find('2'), std::string::npos);
}

TEST(DraftPdf, RefusesALayoutItCannotRead) {
    const Json ok_runs = Json::array({{{"text", "x"}}});
    struct Case {
        const char* name;
        Json document;
    } cases[] = {
        {"not an object", Json::array()},
        {"no paragraphs", {{"title", "t"}}},
        {"a paragraph that is text", {{"paragraphs", Json::array({"x"})}}},
        {"an unknown alignment",
         {{"paragraphs", Json::array({{{"align", "middle"}, {"runs", ok_runs}}})}}},
        {"a size out of range",
         {{"paragraphs", Json::array({{{"size", 0.5}, {"runs", ok_runs}}})}}},
        {"spacing that is text",
         {{"paragraphs", Json::array({{{"after", "9"}, {"runs", ok_runs}}})}}},
        {"a run without text", {{"paragraphs", Json::array({{{"runs", Json::array({{}})}}})}}},
        {"a flag that is not a boolean",
         {{"paragraphs", Json::array({{{"runs", Json::array({{{"text", "x"}, {"bold", 1}}})}}})}}},
    };
    for (const Case& c : cases) {
        auto pdf = render_draft_pdf(c.document);
        ASSERT_FALSE(pdf.ok()) << c.name;
        EXPECT_EQ(pdf.error().rfind("The draft could not be laid out as a PDF: ", 0), 0u)
            << c.name << ": " << pdf.error();
    }
    // An empty draft is one page holding its number.
    auto empty = render_draft_pdf({{"paragraphs", Json::array()}});
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(load(empty.value())->pages(), 1);
}

}  // namespace
}  // namespace pelmiran::document_export
