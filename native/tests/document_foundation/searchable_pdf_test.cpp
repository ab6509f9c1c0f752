// The words of recognised pages and what is made from them: their places kept at recognition,
// a searchable PDF written by the helper from the stored file and those words (read back with
// pdftotext, page by page), the page frame of turned pages, and the pictures of pages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "document_foundation/confined_extraction.h"
#include "document_foundation/confined_pages.h"
#include "document_foundation/document_fixtures.h"
#include "document_foundation/ocr.h"
#include "document_foundation/page_image.h"
#include "document_foundation/searchable_pdf.h"
#include "document_foundation/word_layer.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pelmiran::document_foundation {
namespace {

namespace fs = std::filesystem;
using namespace testing;

constexpr const char* kDevanagariFont =
    "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";

// The text of each page of a PDF as pdftotext reads it (form feeds part the pages).
std::vector<std::string> pdftotext_pages(const fs::path& pdf) {
    const std::string command = "pdftotext -q '" + pdf.string() + "' -";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    if (pipe != nullptr) {
        std::array<char, 4096> buffer{};
        std::size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            out.append(buffer.data(), n);
        ::pclose(pipe);
    }
    std::vector<std::string> pages;
    std::size_t start = 0;
    for (std::size_t at; (at = out.find('\f', start)) != std::string::npos; start = at + 1)
        pages.push_back(out.substr(start, at - start));
    return pages;
}

bool holds(const std::string& text, const std::string& word) {
    return text.find(word) != std::string::npos;
}

// The words of a text with one space between them.
std::string folded(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out += (out.empty() ? "" : " ") + w;
    return out;
}

class SearchablePdfs : public ::testing::Test {
  protected:
    struct Opened {
        int fd;
        ~Opened() { ::close(fd); }
    };
    ExtractionOutcome recognise(const fs::path& path, const std::string& ext) {
        Opened in{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
        EXPECT_GE(in.fd, 0) << path;
        return extract_confined(in.fd, ext, {});
    }
    static TextLayers layers_of(const ExtractionOutcome& out) {
        TextLayers layers;
        for (const PageWordLayer& l : out.word_layers) layers[l.page] = l;
        return layers;
    }
    // The searchable PDF of `path` through the helper, written to `target`.
    Result<SearchablePdf> make(const fs::path& path, const std::string& ext,
                               const TextLayers& layers, const fs::path& target) {
        Opened in{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
        std::string bytes;
        auto made = searchable_pdf_confined(in.fd, ext, layers, [&](std::string_view piece) {
            bytes += piece;
            return true;
        });
        pelmiran::testing::write_file(target, bytes);
        return made;
    }
    pelmiran::testing::TempDir dir;
};

// A scan of three pages (one stored turned) beside a typed page: every recognised word is kept
// with its place, and the searchable PDF gives each page's words back on that page, the typed
// page's own text once, and the scan's images byte for byte.
TEST_F(SearchablePdfs, TheRecognisedWordsComeBackOnTheirPages) {
    ASSERT_TRUE(ocr_languages_installed(kDefaultOcrLanguages));
    write_text_image(dir / "bail.jpg", "Bail is granted to the accused");
    write_text_image(dir / "notice.jpg", "Notice issued to the respondent");
    const std::string typed = "ORDER SHEET dated 12 March 2024";
    PdfPage turned{"", dir / "notice.jpg", 2000, 320};
    turned.turned = true;
    write_pdf_pages(dir / "order.pdf", {{"", dir / "bail.jpg", 2000, 320}, {typed}, turned});
    const ExtractionOutcome out = recognise(dir / "order.pdf", "pdf");
    ASSERT_EQ(out.state, "complete") << json_text(out.quality_report);
    ASSERT_EQ(out.word_layers.size(), 2u) << json_text(out.quality_report);
    EXPECT_EQ(out.word_layers[0].page, 1);
    EXPECT_EQ(out.word_layers[1].page, 3);
    // The words of the layer are the page's text, in its order, each inside the picture.
    for (const PageWordLayer& layer : out.word_layers) {
        std::string words;
        for (const LayerLine& line : layer.lines)
            for (const LayerWord& w : line.words) {
                words += (words.empty() ? "" : " ") + w.text;
                EXPECT_LE(w.box.x1, layer.width);
                EXPECT_LT(w.box.x0, w.box.x1) << w.text;
            }
        const auto span =
            std::find_if(out.spans.begin(), out.spans.end(),
                         [&](const ExtractedSpan& s) { return s.page == layer.page; });
        ASSERT_NE(span, out.spans.end());
        EXPECT_EQ(words, span->text);
    }

    const auto made = make(dir / "order.pdf", "pdf", layers_of(out), dir / "searchable.pdf");
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(made->pages, 3);
    EXPECT_EQ(made->pages_with_text, 2);
    const auto pages = pdftotext_pages(dir / "searchable.pdf");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_TRUE(holds(pages[0], "Bail is granted to the accused")) << pages[0];
    EXPECT_TRUE(holds(pages[1], typed)) << pages[1];
    EXPECT_EQ(pages[1].find(typed), pages[1].rfind(typed)) << pages[1];
    EXPECT_TRUE(holds(pages[2], "Notice issued to the respondent")) << pages[2];
    EXPECT_FALSE(holds(pages[0], "respondent") || holds(pages[2], "Bail")) << pages[0] << pages[2];
    const std::string written = read_all(dir / "searchable.pdf");
    for (const char* image : {"bail.jpg", "notice.jpg"})
        EXPECT_TRUE(holds(written, read_all(dir / image))) << image;

    // The same pages without the helper's words: nothing to lay, nothing found.
    const auto bare = make(dir / "order.pdf", "pdf", {}, dir / "bare.pdf");
    ASSERT_TRUE(bare.ok()) << bare.error();
    EXPECT_EQ(bare->pages_with_text, 0);
    EXPECT_FALSE(holds(pdftotext_pages(dir / "bare.pdf")[0], "granted"));
}

// A Hindi photo becomes one page showing it, its words found in Devanagari; a page whose words'
// places were never kept gets its stored text laid down the page, line by line.
TEST_F(SearchablePdfs, AnImageBecomesOnePageAndStoredTextStandsInForLostPlaces) {
    write_text_image(dir / "hindi.png", "न्यायालय ने याचिका स्वीकार की", kDevanagariFont, 64);
    const ExtractionOutcome out = recognise(dir / "hindi.png", "png");
    ASSERT_EQ(out.state, "complete") << json_text(out.quality_report);
    const auto made = make(dir / "hindi.png", "png", layers_of(out), dir / "hindi.pdf");
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(made->pages, 1);
    // Whatever the engine read, word for word (it may misread a conjunct).
    ASSERT_EQ(out.spans.size(), 1u);
    EXPECT_TRUE(holds(out.spans[0].text, "न्यायालय")) << out.spans[0].text;
    EXPECT_EQ(folded(pdftotext_pages(dir / "hindi.pdf")[0]), folded(out.spans[0].text));

    write_text_image(dir / "photo.jpg", "nothing recognised here matters");
    const TextLayers laid = {
        {1, evenly_laid_layer(1, "Vakalatnama filed\nMatter adjourned to 4 April")}};
    ASSERT_TRUE(make(dir / "photo.jpg", "jpg", laid, dir / "laid.pdf").ok());
    const std::string page = pdftotext_pages(dir / "laid.pdf")[0];
    EXPECT_TRUE(holds(page, "Vakalatnama filed\n")) << page;
    EXPECT_TRUE(holds(page, "Matter adjourned to 4 April")) << page;
    // The JPEG is the page's image as it was stored.
    EXPECT_TRUE(holds(read_all(dir / "laid.pdf"), read_all(dir / "photo.jpg")));

    // A receiver that cannot keep the bytes stops the helper.
    {
        Opened in{::open((dir / "photo.jpg").c_str(), O_RDONLY | O_CLOEXEC)};
        const auto refused =
            searchable_pdf_confined(in.fd, "jpg", laid, [](std::string_view) { return false; });
        EXPECT_EQ(refused.error(), "The file could not be written");
    }

    // A document that is neither, and a PDF that does not read, fail in plain words.
    pelmiran::testing::write_file(dir / "note.txt", "plain text");
    const auto text = make(dir / "note.txt", "txt", laid, dir / "x.pdf");
    EXPECT_EQ(text.error(), "Only scanned PDFs and images can be made searchable");
    pelmiran::testing::write_file(dir / "broken.pdf", "%PDF-1.4 not really");
    EXPECT_FALSE(make(dir / "broken.pdf", "pdf", laid, dir / "y.pdf").ok());
}

// The upright frame of a page turned by /Rotate: each corner of the shown page lands on the
// corner of the crop box a reader shows there.
TEST(PageFrames, EachTurnMapsTheShownCornersOntoTheCropBox) {
    struct Case {
        int rotate;
        double width, height;
        // Where the shown bottom left and top right corners lie in the page's own space.
        std::array<double, 4> corners;
    };
    // The crop box [10 20 110 220]: 100 wide, 200 high.
    const Case cases[] = {
        {0, 100, 200, {10, 20, 110, 220}},   {90, 200, 100, {110, 20, 10, 220}},
        {180, 100, 200, {110, 220, 10, 20}}, {270, 200, 100, {10, 220, 110, 20}},
        {-90, 200, 100, {10, 220, 110, 20}}, {450, 200, 100, {110, 20, 10, 220}},
    };
    for (const Case& c : cases) {
        const PageFrame f = page_frame(10, 20, 110, 220, c.rotate);
        EXPECT_EQ(f.width, c.width) << c.rotate;
        EXPECT_EQ(f.height, c.height) << c.rotate;
        const double* m = f.matrix;
        auto at = [&](double x, double y) {
            return std::array<double, 2>{m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
        };
        EXPECT_EQ(at(0, 0), (std::array<double, 2>{c.corners[0], c.corners[1]})) << c.rotate;
        EXPECT_EQ(at(f.width, f.height), (std::array<double, 2>{c.corners[2], c.corners[3]}))
            << c.rotate;
    }
}

TEST(WordLayers, ReadBackAsWrittenAndRefusedWhenDamaged) {
    const PageWordLayer layer{
        2,
        100,
        50,
        {{{5, 5, 60, 20}, 18, {{"Bail", {5, 5, 25, 20}}, {"granted", {30, 5, 60, 20}}}}}};
    const auto back = word_layer_from_json(word_layer_json(layer));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), layer);

    const Json line = {{"box", {0, 0, 10, 10}}, {"baseline", 9}};
    const Json damaged[] = {
        {{"page", 0}, {"width", 10}, {"height", 10}, {"lines", Json::array()}},
        {{"page", 1}, {"width", 0}, {"height", 10}, {"lines", Json::array()}},
        {{"page", 1}, {"width", 10}, {"height", 10}, {"lines", {line}}},
        {{"page", 1},
         {"width", 10},
         {"height", 10},
         {"lines", {{{"box", {0, 0, 10, 10}}, {"baseline", 9}, {"words", {{"w", 0, 0, 11, 5}}}}}}},
        {{"page", 1},
         {"width", 10},
         {"height", 10},
         {"lines", {{{"box", {5, 0, 2, 10}}, {"baseline", 9}, {"words", Json::array()}}}}},
        {{"page", 1},
         {"width", 10},
         {"height", 10},
         {"lines", {{{"box", {0, 0, 10, 10}}, {"baseline", 9}, {"words", {{"", 0, 0, 5, 5}}}}}}},
    };
    for (const Json& d : damaged)
        EXPECT_EQ(word_layer_from_json(d).error(), "Word layer is damaged") << d;
}

// A page's picture is a PNG of at most the preview's size, grey for a scan; the pages a
// document does not have, and documents without pages, are refused in plain words.
TEST_F(SearchablePdfs, PagePicturesAreDrawnByTheHelper) {
    write_text_image(dir / "bail.jpg", "Bail is granted to the accused");
    write_pdf_pages(dir / "scan.pdf", {{"", dir / "bail.jpg", 2000, 320}, {"a typed page"}});
    Opened pdf{::open((dir / "scan.pdf").c_str(), O_RDONLY | O_CLOEXEC)};
    for (int page : {1, 2}) {
        const auto png = page_image_confined(pdf.fd, "pdf", page);
        ASSERT_TRUE(png.ok()) << png.error();
        const auto size = png_size(png.value());
        ASSERT_TRUE(size.ok());
        // A letter page, its long side at the preview's size.
        EXPECT_EQ(size->height, kPageImageLongestSide) << page;
        EXPECT_NEAR(size->width, kPageImageLongestSide * 612 / 792, 2) << page;
    }
    EXPECT_EQ(page_image_confined(pdf.fd, "pdf", 3).error(), "This document has no page 3");

    Opened photo{::open((dir / "bail.jpg").c_str(), O_RDONLY | O_CLOEXEC)};
    const auto png = page_image_confined(photo.fd, "jpg", 1);
    ASSERT_TRUE(png.ok()) << png.error();
    EXPECT_EQ(png_size(png.value())->width, kPageImageLongestSide);
    EXPECT_EQ(page_image_confined(photo.fd, "jpg", 2).error(), "This document has no page 2");
    EXPECT_EQ(page_image_confined(photo.fd, "docx", 1).error(),
              "This kind of document has no page pictures");
    EXPECT_FALSE(png_size("not a picture").ok());
}

}  // namespace
}  // namespace pelmiran::document_foundation
