// Recognised pages through the headless runner on a real encrypted workspace: the preview and
// search say which pages were read from a scan and how surely, the review lists the doubtful
// pages first, a page's picture comes back from the helper, and "Export searchable PDF" writes
// the scan with its stored words where the save dialog granted.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "crypto/crypto.h"
#include "document_foundation/document_fixtures.h"
#include "document_foundation/runner_fixture.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

std::string pdftotext(const fs::path& pdf) {
    std::FILE* pipe = ::popen(("pdftotext -q '" + pdf.string() + "' -").c_str(), "r");
    std::string out;
    if (pipe == nullptr) return out;
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

class RecognisedPages : public DocumentRunner {
  protected:
    void SetUp() override {
        DocumentRunner::SetUp();
        if (IsSkipped()) return;
        src = ws / "src";
        fs::create_directories(src);
        fs::create_directories(dir / "out");
        out = fs::canonical(dir / "out");
    }
    // A scan of two recognised pages around a typed one, extracted.
    Json add_scan() {
        write_text_image(src / "bail.jpg", "Bail is granted to the accused");
        write_text_image(src / "notice.jpg", "Notice issued to the respondent");
        write_pdf_pages(src / "order.pdf", {{"", src / "bail.jpg", 2000, 320},
                                            {"ORDER SHEET dated 12 March 2024"},
                                            {"", src / "notice.jpg", 2000, 320}});
        const Json scan = add_file(src / "order.pdf");
        run_all();
        return scan;
    }
    void run_all() {
        for (int i = 0; i < 10; ++i) {
            const Json ran = run();
            ASSERT_TRUE(ran.contains("ok")) << ran;
            if (ran["ok"].is_null()) return;
        }
    }
    Json call(const std::string& command, const Json& args) {
        Json full = args;
        full["workspacePath"] = ws.string();
        return app->call({{"command", command}, {"args", full}});
    }
    Json in_input(const std::string& command, const Json& input) {
        Json full = input;
        full["workspacePath"] = ws.string();
        return app->call({{"command", command}, {"args", {{"input", full}}}});
    }
    Json export_pdf(const std::string& version, const fs::path& target) {
        return call("export_searchable_pdf",
                    {{"documentVersionId", version}, {"path", target.string()}});
    }
    Json grant(const fs::path& path) {
        return app->call({{"grant", path.string()}, {"dialog", "save"}});
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(out)) found.push_back(e.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    }
    fs::path src, out;
};

TEST_F(RecognisedPages, PreviewSearchAndPicturesTellTheScannedPages) {
    const Json scan = add_scan();
    const std::string version = scan["documentVersionId"];

    const Json preview = in_input("get_document_preview", {{"documentVersionId", version}});
    ASSERT_TRUE(preview.contains("ok")) << preview;
    const Json& pages = preview["ok"]["pages"];
    ASSERT_EQ(pages.size(), 3u) << pages;
    EXPECT_EQ(pages[0]["source"], "ocr");
    EXPECT_GE(pages[0]["confidence"].get<int>(), 70);
    EXPECT_EQ(pages[1], Json({{"page", 2}, {"source", "text"}}));
    EXPECT_EQ(pages[2]["source"], "ocr");

    // A hit on a recognised page says so with the page's confidence; a typed page's does not.
    auto hit = [&](const std::string& query) {
        const Json found =
            in_input("search_document_spans", {{"matterId", "m1"}, {"query", query}});
        EXPECT_TRUE(found.contains("ok") && found["ok"].size() == 1) << found;
        return found.contains("ok") && !found["ok"].empty() ? found["ok"][0] : Json();
    };
    const Json respondent = hit("respondent");
    EXPECT_EQ(respondent["page"], 3);
    EXPECT_EQ(respondent["recognised"], true);
    EXPECT_EQ(respondent["confidence"], pages[2]["confidence"]);
    const Json typed = hit("ORDER");
    EXPECT_FALSE(typed.contains("recognised")) << typed;

    const Json picture =
        call("get_document_page_image", {{"documentVersionId", version}, {"page", 3}});
    ASSERT_TRUE(picture.contains("ok")) << picture;
    EXPECT_EQ(picture["ok"]["mimeType"], "image/png");
    EXPECT_EQ(picture["ok"]["page"], 3);
    EXPECT_GT(picture["ok"]["width"].get<int>(), 0);
    EXPECT_TRUE(picture["ok"]["dataUrl"].get<std::string>().starts_with(
        "data:image/png;base64,iVBORw0KGgo"));
    EXPECT_EQ(call("get_document_page_image", {{"documentVersionId", version}, {"page", 4}}),
              failure("This document has no page 4"));
    EXPECT_EQ(call("get_document_page_image", {{"documentVersionId", version}, {"page", 0}}),
              failure("This document has no page 0"));
    const Json note = add("note.txt", "A typed note");
    EXPECT_EQ(call("get_document_page_image",
                   {{"documentVersionId", note["documentVersionId"]}, {"page", 1}}),
              failure("Only PDFs and images have pages to show"));
    // Nothing of the pictures is kept: no new file anywhere in the workspace folder.
    std::size_t png_files = 0;
    for (const auto& e : fs::recursive_directory_iterator(ws))
        if (e.path().extension() == ".png") ++png_files;
    EXPECT_EQ(png_files, 0u);
}

TEST_F(RecognisedPages, TheReviewListsTheLeastSurePagesFirst) {
    const Json scan = add_scan();
    const std::string version = scan["documentVersionId"];
    // The engine's confidence as a poor scan would leave it: two pages below the floor.
    Database d = direct();
    ASSERT_TRUE(d.exec("UPDATE document_versions SET quality_report_json="
                       "json_set(quality_report_json,'$.pages[0].confidence',64,"
                       "'$.pages[2].confidence',41) WHERE id=" +
                       q(version))
                    .ok());
    ASSERT_TRUE(d.exec("INSERT INTO document_review_queue(document_version_id, reason, status) "
                       "VALUES (" +
                       q(version) + ", 'low_ocr_confidence', 'open')")
                    .ok());
    const Json reviews = in_input("list_document_reviews", {{"matterId", "m1"}});
    ASSERT_TRUE(reviews.contains("ok")) << reviews;
    ASSERT_EQ(reviews["ok"].size(), 1u);
    EXPECT_EQ(reviews["ok"][0]["lowConfidencePages"],
              Json::parse(R"([{"page":3,"confidence":41},{"page":1,"confidence":64}])"));
}

TEST_F(RecognisedPages, ASearchablePdfIsWrittenFromTheStoredWords) {
    const Json scan = add_scan();
    const std::string version = scan["documentVersionId"];
    const fs::path target = out / "order (searchable).pdf";
    // The places of the scanned pages' words, on the pictures the engine read (300 dpi).
    Database d = direct();
    EXPECT_EQ(text(d,
                   "SELECT group_concat(page || ':' || image_width || 'x' || "
                   "image_height, ',') FROM (SELECT * FROM recognised_word_layers "
                   "WHERE document_version_id=" +
                       q(version) + " ORDER BY page)"),
              "1:2550x3300,3:2550x3300");

    // Only where the save dialog granted, and nothing written otherwise.
    EXPECT_EQ(export_pdf(version, target),
              failure("Export path was not approved by the native save dialog"));
    EXPECT_TRUE(names().empty());

    ASSERT_TRUE(grant(target).contains("ok"));
    const Json written = export_pdf(version, target);
    ASSERT_TRUE(written.contains("ok")) << written;
    EXPECT_EQ(written["ok"]["path"], target.string());
    EXPECT_EQ(written["ok"]["pages"], 3);
    EXPECT_EQ(written["ok"]["pages_with_text"], 2);
    EXPECT_EQ(written["ok"]["fingerprint"], sha256_hex(read_file(target)));
    EXPECT_EQ(written["ok"]["bytes_written"], read_file(target).size());
    EXPECT_EQ(names(), std::vector<std::string>{"order (searchable).pdf"});
    const std::string text = pdftotext(target);
    const auto second = text.find('\f'), third = text.find('\f', second + 1);
    ASSERT_NE(third, std::string::npos) << text;
    EXPECT_NE(text.substr(0, second).find("Bail is granted to the accused"), std::string::npos)
        << text;
    EXPECT_NE(text.substr(third).find("Notice issued to the respondent"), std::string::npos)
        << text;

    // Recognised before the words' places were kept: the stored text still lands on its page.
    ASSERT_TRUE(d.exec("DELETE FROM recognised_word_layers").ok());
    ASSERT_TRUE(export_pdf(version, target).contains("ok"));
    const std::string laid = pdftotext(target);
    EXPECT_NE(laid.substr(laid.find('\f', laid.find('\f') + 1)).find("respondent"),
              std::string::npos)
        << laid;

    // A document with no recognised page, and a stored copy that no longer matches its hash.
    const Json typed = add("note.txt", "A typed note");
    EXPECT_EQ(export_pdf(typed["documentVersionId"], target),
              failure("Only scanned PDFs and images can be made searchable"));
    write_pdf_pages(src / "typed.pdf", {{"A typed order of the court"}});
    const Json text_pdf = add_file(src / "typed.pdf");
    run_all();
    EXPECT_EQ(export_pdf(text_pdf["documentVersionId"], target),
              failure("This document has no pages recognised from a scan"));
    const std::string before = read_file(target);
    write_file(ws / scan["custodyPath"].get<std::string>(), "%PDF-1.4 replaced on disk");
    EXPECT_EQ(export_pdf(version, target),
              failure("Custody hash verification failed during export"));
    EXPECT_EQ(read_file(target), before);
    EXPECT_EQ(names(), std::vector<std::string>{"order (searchable).pdf"});
}

}  // namespace
}  // namespace pelmiran::document_foundation
