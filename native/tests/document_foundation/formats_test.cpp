// Word text as the lawyer wrote it (tabs, breaks, tables, notes, headers once), ODT, RTF and
// DOC, recognition of scans and photos, and the helper process that parses all of them: its
// answer read back, and its failures (a bound overrun, a death) as plain outcomes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "document_foundation/confined_extraction.h"
#include "document_foundation/confined_process.h"
#include "document_foundation/document_fixtures.h"
#include "document_foundation/extraction.h"
#include "document_foundation/ocr.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pelmiran::document_foundation {
namespace {

namespace fs = std::filesystem;
using namespace testing;

std::vector<std::string> texts(const ExtractionOutcome& out) {
    std::vector<std::string> t;
    for (const ExtractedSpan& s : out.spans) t.push_back(s.text);
    return t;
}

// Offsets run on without a gap over the span texts, byte for byte.
void expect_exact_offsets(const ExtractionOutcome& out) {
    std::int64_t offset = 0;
    for (const ExtractedSpan& s : out.spans) {
        EXPECT_EQ(s.start_offset, offset) << s.text;
        offset += static_cast<std::int64_t>(s.text.size());
        EXPECT_EQ(s.end_offset, offset) << s.text;
    }
}

class Formats : public ::testing::Test {
  protected:
    fs::path file(const std::string& name, const std::string& bytes) {
        fs::path p = dir / name;
        pelmiran::testing::write_file(p, bytes);
        return p;
    }
    // Through the helper process, as the job runner reads a custody file.
    ExtractionOutcome confined(const fs::path& path, const std::string& ext,
                               ExtractionSettings settings = {}) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        ExtractionOutcome out = extract_confined(fd, ext, settings);
        ::close(fd);
        return out;
    }
    pelmiran::testing::TempDir dir;
};

constexpr const char* kW =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

TEST_F(Formats, WordTextKeepsTabsBreaksTablesNotesAndHeadersOnce) {
    const std::string body =
        "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
        "<w:r><w:t>Section</w:t><w:tab/><w:t>438</w:t></w:r></w:p>"
        "<w:p><w:r><w:t>Line one</w:t><w:br/><w:t>line two</w:t><w:cr/><w:t>three</w:t>"
        "<w:footnoteReference w:id=\"2\"/></w:r></w:p>"
        "<w:p><w:r><w:t>Cr.P.C</w:t><w:noBreakHyphen/><w:t>1973</w:t></w:r></w:p>"
        "<w:tbl><w:tblPr/><w:tr><w:tc><w:p><w:r><w:t>Party</w:t></w:r></w:p></w:tc>"
        "<w:tc><w:p><w:r><w:t>Role</w:t></w:r></w:p></w:tc></w:tr>"
        "<w:tr><w:tc><w:p><w:r><w:t>Rao</w:t></w:r></w:p><w:p><w:r><w:t>(A1)</w:t></w:r></w:p>"
        "</w:tc><w:tc><w:p><w:r><w:t>Accused</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
        "<w:p><w:r><w:t>After the table</w:t></w:r></w:p>";
    const std::string notes = std::string("<w:footnotes ") + kW +
                              "><w:footnote w:type=\"separator\" w:id=\"0\"><w:p><w:r>"
                              "<w:separator/></w:r></w:p></w:footnote><w:footnote w:id=\"2\">"
                              "<w:p><w:r><w:t>See AIR 1980 SC 1632</w:t></w:r></w:p>"
                              "</w:footnote></w:footnotes>";
    const std::string endnotes = std::string("<w:endnotes ") + kW +
                                 "><w:endnote w:id=\"1\"><w:p><w:r><w:t>Endnote text</w:t>"
                                 "</w:r></w:p></w:endnote></w:endnotes>";
    auto part = [](const char* root, const char* text) {
        return std::string("<w:") + root + " " + kW + "><w:p><w:r><w:t>" + text +
               "</w:t></w:r></w:p></w:" + root + ">";
    };
    ASSERT_TRUE(
        write_zip(dir / "w.docx", {{"[Content_Types].xml", "<Types/>"},
                                   {"word/document.xml", docx_xml(body)},
                                   {"word/footnotes.xml", notes},
                                   {"word/endnotes.xml", endnotes},
                                   {"word/header2.xml", part("hdr", "IN THE HIGH COURT")},
                                   {"word/header1.xml", part("hdr", "IN THE HIGH COURT")},
                                   {"word/footer1.xml", part("ftr", "Page footer")},
                                   {"word/headerX.xml", part("hdr", "not a header part")}}));
    const ExtractionOutcome out = extract_document(dir / "w.docx", "docx");
    ASSERT_EQ(out.state, "complete") << json_text(out.quality_report);
    EXPECT_EQ(texts(out),
              (std::vector<std::string>{"Section\t438", "Line one\nline two\nthree", "Cr.P.C-1973",
                                        "Party\tRole\nRao (A1)\tAccused", "After the table",
                                        "See AIR 1980 SC 1632", "Endnote text", "IN THE HIGH COURT",
                                        "Page footer"}));
    expect_exact_offsets(out);
    // The body keeps its paragraph numbers; the notes and headers follow it.
    EXPECT_EQ(out.spans[4].paragraph, 5);
}

TEST_F(Formats, OdtParagraphsHeadingsTablesAndNotes) {
    const std::string content =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
        " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\">\n"
        "  <office:body>\n    <office:text>\n"
        "      <text:h text:outline-level=\"1\">Bail   application</text:h>\n"
        "      <text:p>Section<text:tab/>438 <text:span>Cr.P.C.</text:span><text:s text:c=\"2\"/>"
        "end<text:note text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
        "<text:note-body><text:p>A note</text:p></text:note-body></text:note></text:p>\n"
        "      <text:p>one<text:line-break/>two</text:p>\n"
        "      <table:table>\n        <table:table-row><table:table-cell><text:p>A</text:p>"
        "</table:table-cell><table:table-cell><text:p>B</text:p></table:table-cell>"
        "</table:table-row>\n        <table:table-row><table:table-cell><text:p>C</text:p>"
        "</table:table-cell><table:covered-table-cell/></table:table-row>\n"
        "      </table:table>\n"
        "      <text:p>न्यायालय में</text:p>\n"
        "    </office:text>\n  </office:body>\n</office:document-content>";
    ASSERT_TRUE(write_zip(dir / "a.odt",
                          {{"mimetype", "application/vnd.oasis.opendocument.text", ZIP_CM_STORE},
                           {"content.xml", content}}));
    EXPECT_EQ(sniff_document_type(dir / "a.odt", "odt").value(),
              "application/vnd.oasis.opendocument.text");
    const ExtractionOutcome out = extract_document(dir / "a.odt", "odt");
    ASSERT_EQ(out.state, "complete") << json_text(out.quality_report);
    EXPECT_EQ(texts(out), (std::vector<std::string>{"Bail application", "Section\t438 Cr.P.C.  end",
                                                    "A note", "one\ntwo", "A\tB\nC", "न्यायालय में"}));
    expect_exact_offsets(out);

    // A spreadsheet package, or a ZIP without the ODF text type, is not an ODT.
    ASSERT_TRUE(
        write_zip(dir / "s.odt",
                  {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", ZIP_CM_STORE},
                   {"content.xml", content}}));
    EXPECT_EQ(sniff_document_type(dir / "s.odt", "odt").error(), "Corrupt or mislabeled odt input");
    ASSERT_TRUE(
        write_zip(dir / "n.odt", {{"mimetype", "application/vnd.oasis.opendocument.text"}}));
    EXPECT_EQ(sniff_document_type(dir / "n.odt", "odt").error(),
              "Corrupt ODT: missing content.xml");
}

TEST_F(Formats, RtfReaderTable) {
    struct Case {
        std::string rtf;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {R"({\rtf1\ansi{\fonttbl{\f0 Times;}}{\colortbl;\red0;}\f0 Section\tab 438\par Next\line line\par})",
         {"Section\t438", "Next\nline"}},
        {R"({\rtf1\ansi\uc1 \u2344?\u2381?\u2351?\u2366?\u2351?\u2366?\u2354?\u2351? \'93quoted\'94\par})",
         {"न्यायालय \u201cquoted\u201d"}},
        {R"({\rtf1 {\*\generator Writer;}{\info{\title Secret}}Body\par})", {"Body"}},
        {R"({\rtf1 Text{\footnote Note text}continues\par Second\par})",
         {"Textcontinues", "Second", "Note text"}},
        {R"({\rtf1 \trowd\intbl A\cell B\cell\row\intbl C\cell D\cell\row\pard After\par})",
         {"A\tB\nC\tD\n", "After"}},
        {R"({\rtf1 \{braces\} back\\slash non\~breaking Cr\_P\par})",
         {"{braces} back\\slash non\u00a0breaking Cr-P"}},
        {R"({\rtf1 {\field{\*\fldinst HYPERLINK "x"}{\fldrslt Shown}}\par})", {"Shown"}},
        {R"({\rtf1 \u-10179?\u-8704? emoji\par})", {"\U0001F600 emoji"}},
        {R"({\rtf1 bin\bin3 abc after\par})", {"bin after"}},
    };
    for (const Case& c : cases) {
        auto got = rtf_paragraphs(c.rtf);
        ASSERT_TRUE(got.ok()) << c.rtf << " " << got.error();
        EXPECT_EQ(got.value(), c.pieces) << c.rtf;
    }
    EXPECT_EQ(rtf_paragraphs("not rtf").error(), "RTF document is invalid: no {\\rtf header");
    EXPECT_EQ(rtf_paragraphs(R"({\rtf1 {\pict 0102}})").error(),
              "RTF contains no deterministic text");
    EXPECT_EQ(rtf_paragraphs("{\\rtf1 " + std::string(5000, '{')).error(),
              "RTF groups are nested deeper than 512 levels");

    file("p.rtf", R"({\rtf1\ansi Petition under Section 438\par})");
    EXPECT_EQ(sniff_document_type(dir / "p.rtf", "rtf").value(), "application/rtf");
    EXPECT_EQ(texts(extract_document(dir / "p.rtf", "rtf")),
              std::vector<std::string>{"Petition under Section 438"});
    file("fake.rtf", "{\\rtx not really");
    EXPECT_EQ(sniff_document_type(dir / "fake.rtf", "rtf").error(),
              "Corrupt or mislabeled rtf input");
}

TEST_F(Formats, DocIsSniffedAndReadByTheWordReader) {
    // The compound-file signature with nothing behind it: sniffed as a compound file, then
    // refused by the reader in plain words.
    std::string ole = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    ole.resize(4096, '\0');
    file("x.doc", ole);
    EXPECT_EQ(sniff_document_type(dir / "x.doc", "doc").value(), "application/msword");
    const ExtractionOutcome out = confined(dir / "x.doc", "doc");
    EXPECT_EQ(out.state, "failed");
    EXPECT_EQ(out.quality_report.value("error", ""),
              "DOC file could not be read: it is damaged or not a Word document");
    file("y.doc", "PK\x03\x04 a docx renamed");
    EXPECT_EQ(sniff_document_type(dir / "y.doc", "doc").error(), "Corrupt or mislabeled doc input");
}

// Recognition through the helper: an English photo (JPEG) and scan (PNG), a Hindi image, a
// scanned PDF and a PDF whose text page stays byte-exact beside its recognised image page.
TEST_F(Formats, ScansAndPhotosAreRecognised) {
    ASSERT_TRUE(ocr_languages_installed(kDefaultOcrLanguages));
    write_text_image(dir / "photo.jpg", "The petitioner seeks anticipatory bail");
    write_text_image(dir / "hindi.png", "न्यायालय में आवेदन",
                     "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf", 64);

    std::vector<std::pair<int, int>> progress;
    ExtractionSettings settings;
    settings.progress = [&](int page, int pages) { progress.emplace_back(page, pages); };
    const ExtractionOutcome photo = confined(dir / "photo.jpg", "jpg", settings);
    ASSERT_EQ(photo.state, "complete") << json_text(photo.quality_report);
    ASSERT_EQ(photo.spans.size(), 1u);
    EXPECT_NE(photo.spans[0].text.find("anticipatory bail"), std::string::npos)
        << photo.spans[0].text;
    EXPECT_EQ(photo.quality_report["pages"][0]["source"], "ocr");
    EXPECT_GE(photo.quality_report["pages"][0]["confidence"].get<int>(), kLowOcrConfidence);
    EXPECT_EQ(photo.quality_report["ocrProvider"], "tesseract " + ocr_engine_version());
    EXPECT_EQ(photo.review_reason, std::nullopt);
    EXPECT_FALSE(photo.needs_ocr);
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 1}}));

    const ExtractionOutcome hindi = confined(dir / "hindi.png", "png");
    ASSERT_EQ(hindi.state, "complete") << json_text(hindi.quality_report);
    EXPECT_NE(hindi.spans[0].text.find("न्यायालय"), std::string::npos) << hindi.spans[0].text;

    write_text_image(dir / "order.jpg", "Bail is granted to the accused");
    write_text_image(dir / "blank.jpg", " ");
    write_pdf_pages(dir / "scan.pdf",
                    {{"", dir / "order.jpg", 2000, 320}, {"", dir / "blank.jpg", 2000, 320}});
    progress.clear();
    const ExtractionOutcome scan = confined(dir / "scan.pdf", "pdf", settings);
    ASSERT_EQ(scan.state, "complete") << json_text(scan.quality_report);
    ASSERT_EQ(scan.spans.size(), 1u);
    EXPECT_EQ(scan.page_count, 2);
    EXPECT_NE(scan.spans[0].text.find("granted"), std::string::npos) << scan.spans[0].text;
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));

    const std::string typed = "ORDER SHEET: the matter is listed on 12 March 2024";
    write_pdf_pages(dir / "mixed.pdf", {{typed}, {"", dir / "order.jpg", 2000, 320}});
    const ExtractionOutcome mixed = confined(dir / "mixed.pdf", "pdf");
    ASSERT_EQ(mixed.state, "complete") << json_text(mixed.quality_report);
    ASSERT_EQ(mixed.spans.size(), 2u);
    EXPECT_EQ(mixed.spans[0].text, typed);
    EXPECT_EQ(mixed.spans[0].page, 1);
    EXPECT_EQ(mixed.spans[1].page, 2);
    EXPECT_NE(mixed.spans[1].text.find("accused"), std::string::npos) << mixed.spans[1].text;
    EXPECT_EQ(mixed.quality_report["pages"][0], Json({{"page", 1}, {"source", "text"}}));
    EXPECT_EQ(mixed.quality_report["pages"][1]["source"], "ocr");
    expect_exact_offsets(mixed);

    // A picture of nothing legible stays for OCR review.
    const ExtractionOutcome blank = confined(dir / "blank.jpg", "jpg");
    EXPECT_EQ(blank.state, "needs_ocr");
    EXPECT_EQ(blank.review_reason, "image_document");
}

TEST_F(Formats, HostileFilesFailTheirOwnExtraction) {
    // A PNG whose header claims 100000 x 100000 pixels: refused before decoding.
    const std::string ihdr =
        std::string("IHDR\x00\x01\x86\xa0\x00\x01\x86\xa0\x08\x00\x00\x00\x00", 17);
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), static_cast<uInt>(ihdr.size())));
    std::string png = "\x89PNG\r\n\x1a\n" + std::string("\0\0\0\x0d", 4) + ihdr;
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>((crc >> shift) & 0xFF);
    png += std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    file("bomb.png", png);
    const ExtractionOutcome bomb = confined(dir / "bomb.png", "png");
    EXPECT_EQ(bomb.state, "failed");
    EXPECT_EQ(bomb.quality_report.value("error", ""), "Image is larger than 120 megapixels");

    // 100,000 pages, none with text, and no OCR language: read to the end and sent for review.
    std::string pdf =
        "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Count 100000 /Kids [";
    for (int i = 0; i < 100000; ++i) pdf += std::to_string(i + 3) + " 0 R ";
    pdf += "] >> endobj\n";
    for (int i = 0; i < 100000; ++i)
        pdf += std::to_string(i + 3) +
               " 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj\n";
    pdf += "trailer << /Root 1 0 R >>\n%%EOF\n";
    file("many.pdf", pdf);
    ExtractionSettings no_ocr;
    no_ocr.ocr_languages = "none";
    const ExtractionOutcome many = confined(dir / "many.pdf", "pdf", no_ocr);
    EXPECT_EQ(many.state, "needs_ocr") << json_text(many.quality_report);

    // A reader that dies (here: too little memory to start) is a failed outcome in plain
    // words, never a crash of this process.
    ChildLimits tiny;
    tiny.address_space_bytes = 32ULL << 20;
    const int fd = ::open((dir / "many.pdf").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const ExtractionOutcome starved = extract_confined(fd, "pdf", {}, {}, tiny);
    ::close(fd);
    EXPECT_EQ(starved.state, "failed");
    ASSERT_TRUE(starved.job_error.has_value());
    EXPECT_EQ(starved.job_error->rfind("extraction_failed: the document reader", 0), 0u)
        << *starved.job_error;
}

// The bounds themselves, on a child that would otherwise never end.
TEST(ConfinedProcess, WallClockBoundAndCancelStopTheChild) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ChildLimits limits;
    limits.wall_clock = std::chrono::milliseconds(300);
    auto slow = run_confined({"/bin/sleep", "600"}, fd, limits);
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.failure().kind, ChildFailure::Kind::TimedOut);

    limits.wall_clock = std::chrono::milliseconds(600000);
    auto cancelled = run_confined({"/bin/sleep", "600"}, fd, limits, {}, [] { return true; });
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.failure().kind, ChildFailure::Kind::Cancelled);

    auto refused = run_confined({"sleep", "1"}, fd, limits);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure().kind, ChildFailure::Kind::Start);

    // Nothing of this process but the three standard descriptors reaches the child.
    auto listed = run_confined({"/bin/ls", "/proc/self/fd"}, fd, limits);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed.value(), "0\n1\n2\n3\n");  // 3: the listing's own directory
    ::close(fd);
}

TEST(ConfinedAnswer, IsReadBackAsOutsideInput) {
    ExtractionOutcome o = failed_extraction_outcome("x");
    o.spans = {{1, "alpha", 1, 0, 5}, {std::nullopt, "beta", 2, 5, 9}};
    auto back = outcome_from_json(json_text(outcome_json(o)));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->spans, o.spans);
    EXPECT_EQ(back->state, "failed");
    for (const std::string& bad :
         {std::string("{\"state\":\"complete\"}"), std::string("[]"),
          std::string("{\"state\":\"done\",\"quality\":\"good\",\"spans\":[]}"),
          std::string("{\"state\":\"complete\",\"quality\":\"good\","
                      "\"spans\":[{\"text\":\"a\\u0000\",\"page\":0}]}"),
          std::string("{\"a\":1}\0junk", 13)})
        EXPECT_FALSE(outcome_from_json(bad).ok()) << bad;
}

}  // namespace
}  // namespace pelmiran::document_foundation
