// The renderings of an approved controlled draft, read back with the readers a lawyer's tools
// use: the Word package through libzip and pugixml, the PDF through poppler.
#include "repositories/controlled_drafting/render.h"

#include <gtest/gtest.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>
#include <zip.h>
#include <pugixml.hpp>

#include <map>

namespace pelmiran::controlled_drafting {
namespace {

constexpr std::string_view kVersion =
    "controlled-draft-version:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kHash =
    "sha256:fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

TEST(ControlledRender, ParagraphsOfTheStoredHtml) {
    struct Case {
        const char* name;
        std::string_view html;
        std::vector<std::pair<bool, std::string>> blocks;
    } cases[] = {
        {"sections of clauses",
         "<section><h2>Grounds</h2><p data-clause-id=\"c-0\">The &quot;Lessee&quot; &amp; "
         "the Lessor&#39;s heirs</p></section>",
         {{true, "Grounds"}, {false, "The \"Lessee\" & the Lessor's heirs"}}},
        {"white space collapsed, empty blocks dropped",
         "<p>  two\n\t words </p><p> </p><div>third</div>",
         {{false, "two words"}, {false, "third"}}},
        {"a line break stays inside its paragraph",
         "<p>line one<br>line two<br><br></p>",
         {{false, "line one\nline two"}}},
        {"numeric entities and Devanagari",
         "<p>&#x20B9;500 &#8212; न्यायालय</p>",
         {{false, "\u20b9500 \u2014 न्यायालय"}}},
        {"inline markup kept as text, scripts and comments dropped",
         "<p><strong>Bold</strong> and <em>plain</em><!-- a > b --></p><script>x()</script>",
         {{false, "Bold and plain"}}},
        {"an unknown entity and a lone ampersand stand as written",
         "<p>A &bogus; B & C</p>",
         {{false, "A &bogus; B & C"}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<bool, std::string>> got;
        for (const DraftBlock& b : draft_blocks(c.html)) got.emplace_back(b.heading, b.text);
        EXPECT_EQ(got, c.blocks) << c.name;
    }
}

std::map<std::string, std::string> unzip(const std::string& bytes) {
    std::map<std::string, std::string> entries;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        zip_source_free(src);
        ADD_FAILURE() << zip_error_strerror(&error);
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        std::string data(st.size, '\0');
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        entries[st.name] = data;
    }
    zip_close(archive);
    return entries;
}

const std::string kDraft =
    "<section><h2>IN THE HIGH COURT OF DELHI</h2><p data-clause-id=\"c-0\">The petitioner "
    "&amp; the respondent agree.</p><p data-clause-id=\"c-1\">याचिकाकर्ता न्यायालय के समक्ष "
    "प्रस्तुत है।</p></section>";

TEST(ControlledRender, WordDocumentCarriesTheTextLayoutAndBinding) {
    auto docx = render_controlled_docx(kVersion, kHash, kDraft);
    ASSERT_TRUE(docx.ok()) << docx.error();
    // One draft always gives the same bytes.
    EXPECT_EQ(render_controlled_docx(kVersion, kHash, kDraft).value(), docx.value());
    auto entries = unzip(docx.value());
    for (const char* part :
         {"[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/_rels/document.xml.rels",
          "word/styles.xml", "word/footer1.xml", "docProps/core.xml"})
        EXPECT_TRUE(entries.count(part)) << part;

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(entries["word/document.xml"].c_str()));
    std::vector<std::pair<std::string, std::string>> paragraphs;  // alignment, text
    for (auto p : doc.select_nodes("//w:body/w:p")) {
        std::string text;
        for (auto t : p.node().select_nodes(".//w:t")) text += t.node().text().get();
        paragraphs.emplace_back(
            p.node().select_node("w:pPr/w:jc").node().attribute("w:val").value(), text);
    }
    EXPECT_EQ(paragraphs, (std::vector<std::pair<std::string, std::string>>{
                              {"center", "IN THE HIGH COURT OF DELHI"},
                              {"both", "The petitioner & the respondent agree."},
                              {"both", "याचिकाकर्ता न्यायालय के समक्ष प्रस्तुत है।"}}));
    EXPECT_TRUE(doc.select_node("//w:body/w:p[1]//w:b"));
    EXPECT_STREQ(doc.select_node("//w:sectPr/w:pgSz").node().attribute("w:w").value(), "11906");

    pugi::xml_document styles;
    ASSERT_TRUE(styles.load_string(entries["word/styles.xml"].c_str()));
    EXPECT_STREQ(styles.select_node("//w:pPrDefault//w:spacing").node().attribute("w:line").value(),
                 "480");
    EXPECT_NE(entries["word/footer1.xml"].find(" PAGE "), std::string::npos);

    pugi::xml_document core;
    ASSERT_TRUE(core.load_string(entries["docProps/core.xml"].c_str()));
    EXPECT_EQ(std::string(core.select_node("//dc:identifier").node().text().get()), kVersion);
    EXPECT_EQ(std::string(core.select_node("//cp:keywords").node().text().get()), kHash);
}

TEST(ControlledRender, PdfIsSearchablePagedAndBound) {
    // Enough paragraphs for a second page, so each page's number shows.
    std::string html = kDraft;
    for (int i = 0; i < 30; ++i)
        html += "<p>Paragraph " + std::to_string(i) +
                " of the grounds, long enough to wrap across the width of one line of text on "
                "an A4 page.</p>";
    auto pdf = render_controlled_pdf(kVersion, kHash, html, {"2026-12-17T10:30:00Z", "", ""});
    ASSERT_TRUE(pdf.ok()) << pdf.error();
    const std::string& bytes = pdf.value().bytes;
    EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    ASSERT_TRUE(doc);
    ASSERT_GE(doc->pages(), 2);
    EXPECT_EQ(doc->pages(), pdf.value().pages);
    EXPECT_EQ(doc->info_key("Subject").to_latin1(), kVersion);
    EXPECT_EQ(doc->info_key("Keywords").to_latin1(), kHash);

    std::unique_ptr<poppler::page> first(doc->create_page(0));
    const auto page_text = first->text().to_utf8();
    const std::string text(page_text.begin(), page_text.end());
    for (const char* expected : {"IN THE HIGH COURT OF DELHI", "The petitioner & the respondent",
                                 "न्यायालय", "Paragraph 0 of the grounds"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
    std::unique_ptr<poppler::page> second(doc->create_page(1));
    const auto more = second->text().to_utf8();
    EXPECT_NE(std::string(more.begin(), more.end()).find('2'), std::string::npos);
}

}  // namespace
}  // namespace pelmiran::controlled_drafting
