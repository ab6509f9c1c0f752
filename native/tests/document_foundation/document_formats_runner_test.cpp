// Scans, photos and the newer formats through the headless runner on a real encrypted
// workspace: imported, read by the extraction helper, and found by a word on them; a hostile
// file fails its own job while the workspace keeps answering.
#include <gtest/gtest.h>

#include "document_foundation/document_fixtures.h"
#include "document_foundation/runner_fixture.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

class DocumentFormatsRunner : public DocumentRunner {
  protected:
    std::size_t hits(const std::string& query) {
        const Json answer = app->call(
            {{"command", "search_document_spans"},
             {"args",
              {{"input",
                {{"workspacePath", ws.string()}, {"matterId", "m1"}, {"query", query}}}}}});
        EXPECT_TRUE(answer.contains("ok")) << answer;
        return answer.contains("ok") ? answer["ok"].size() : 0;
    }
    Json versions(const Json& imported) {
        return app->call(
            {{"command", "list_document_versions"},
             {"args",
              {{"input",
                {{"workspacePath", ws.string()}, {"documentId", imported["documentId"]}}}}}});
    }
    void run_all() {
        for (int i = 0; i < 20; ++i) {
            const Json ran = run();
            ASSERT_TRUE(ran.contains("ok")) << ran;
            if (ran["ok"].is_null()) return;
        }
    }
};

TEST_F(DocumentFormatsRunner, ScansPhotosAndNewFormatsAreSearchable) {
    const fs::path src = ws / "src";
    fs::create_directories(src);
    write_text_image(src / "photo.jpg", "Anticipatory bail petition of the accused");
    write_text_image(src / "order.jpg", "The respondent shall appear on Monday");
    write_pdf_pages(src / "scan.pdf", {{"", src / "order.jpg", 2000, 320}});
    write_text_image(src / "hindi.png", "न्यायालय में आवेदन",
                     "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf", 64);
    ASSERT_TRUE(write_zip(src / "note.odt",
                          {{"mimetype", "application/vnd.oasis.opendocument.text", ZIP_CM_STORE},
                           {"content.xml",
                            "<office:document-content "
                            "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                            "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
                            "<office:body><office:text><text:p>Vakalatnama filed</text:p>"
                            "</office:text></office:body></office:document-content>"}}));
    {
        std::ofstream rtf(src / "brief.rtf", std::ios::binary);
        rtf << "{\\rtf1\\ansi Written submissions\\tab on limitation\\par}";
    }
    const Json photo = add_file(src / "photo.jpg");
    const Json scan = add_file(src / "scan.pdf");
    const Json hindi = add_file(src / "hindi.png");
    const Json odt = add_file(src / "note.odt");
    const Json rtf = add_file(src / "brief.rtf");
    for (const Json* imported : {&photo, &scan, &hindi, &odt, &rtf})
        ASSERT_TRUE(imported->contains("documentId")) << *imported;
    run_all();

    EXPECT_EQ(hits("anticipatory"), 1u);
    EXPECT_EQ(hits("respondent"), 1u);
    EXPECT_EQ(hits("न्यायालय"), 1u);
    EXPECT_EQ(hits("के"), 0u);
    EXPECT_EQ(hits("Vakalatnama"), 1u);
    EXPECT_EQ(hits("limitation"), 1u);

    const Json listed = versions(scan);
    ASSERT_TRUE(listed.contains("ok")) << listed;
    EXPECT_EQ(listed["ok"][0]["extractionState"], "complete");
    EXPECT_EQ(listed["ok"][0]["qualityReport"]["pages"][0]["source"], "ocr");

    const Json capabilities =
        app->call({{"command", "get_ocr_capabilities"}, {"args", Json::object()}});
    ASSERT_TRUE(capabilities.contains("ok")) << capabilities;
    EXPECT_EQ(capabilities["ok"][1]["state"], "available");
    EXPECT_EQ(capabilities["ok"][2]["outcome"], "extracted");
}

TEST_F(DocumentFormatsRunner, AHostileFileFailsOnlyItsOwnJob) {
    const fs::path src = ws / "src";
    fs::create_directories(src);
    // A PDF whose page tree holds itself.
    {
        std::ofstream pdf(src / "loop.pdf", std::ios::binary);
        pdf << "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
               "2 0 obj << /Type /Pages /Count 1 /Kids [2 0 R] >> endobj\n"
               "trailer << /Root 1 0 R >>\n%%EOF\n";
    }
    const Json loop = add_file(src / "loop.pdf");
    const Json fine = add("fine.txt", "The court adjourned the hearing");
    ASSERT_TRUE(fine.contains("documentId")) << fine;
    run_all();
    // The workspace still answers and the other document is searchable.
    EXPECT_EQ(hits("adjourned"), 1u);
    const Json listed = versions(loop);
    ASSERT_TRUE(listed.contains("ok")) << listed;
    const std::string state = listed["ok"][0]["extractionState"];
    EXPECT_TRUE(state == "needs_ocr" || state == "failed") << listed;
}

}  // namespace
}  // namespace pelmiran::document_foundation
