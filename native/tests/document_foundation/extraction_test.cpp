// Deterministic extraction by format: the trim and split rules, text, DOCX from hand-written
// XML (read with a parser, never by substring), PDFs printed by Debian tools, and the outcomes
// that are built without opening the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "document_foundation/document_fixtures.h"
#include "document_foundation/extraction.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "text/white_space.h"

namespace pelmiran::document_foundation {
namespace {

namespace fs = std::filesystem;
using namespace testing;

}  // namespace

void PrintTo(const ExtractedSpan& s, std::ostream* os) {
    *os << "{" << (s.paragraph ? std::to_string(*s.paragraph) : "-") << ", \"" << s.text << "\", p"
        << s.page << ", " << s.start_offset << ".." << s.end_offset << "}";
}

namespace {

struct Span {
    std::optional<std::int64_t> paragraph;
    std::string text;
    std::int64_t page, start, end;
};
std::vector<ExtractedSpan> spans_of(const std::vector<Span>& spans) {
    std::vector<ExtractedSpan> out;
    for (const auto& s : spans) out.push_back({s.paragraph, s.text, s.page, s.start, s.end});
    return out;
}

// Settings under which no OCR language is installed: today's outcomes without an engine.
const ExtractionSettings kNoOcr{"", 0, {}};

class Extraction : public ::testing::Test {
  protected:
    fs::path file(const std::string& name, const std::string& bytes) {
        fs::path p = dir / name;
        pelmiran::testing::write_file(p, bytes);
        return p;
    }
    ExtractionOutcome docx(const std::string& body) {
        write_docx(dir / "d.docx", body);
        return extract_document(dir / "d.docx", "docx");
    }
    pelmiran::testing::TempDir dir;
};

TEST(WhiteSpace, TrimsExactlyTheWhiteSpaceProperty) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {" \t\n\v\f\rword\r\n", "word"},
        {"\xC2\x85\xC2\xA0word\xE1\x9A\x80", "word"},                      // U+0085 U+00A0 U+1680
        {"\xE2\x80\x80\xE2\x80\x8Aword\xE2\x80\xA8\xE2\x80\xA9", "word"},  // U+2000 U+200A U+2028/9
        {"\xE2\x80\xAF\xE2\x81\x9Fword\xE3\x80\x80", "word"},              // U+202F U+205F U+3000
        {"\xEF\xBB\xBFword", "\xEF\xBB\xBFword"},                          // U+FEFF is text
        {"\xE2\x80\x8Bword\xE2\x80\x8B", "\xE2\x80\x8Bword\xE2\x80\x8B"},  // U+200B is text
        {"  two  words  ", "two  words"},
        {" \xFF ", "\xFF"},  // a stray byte is never white space
        {" \xE2\x80 ", "\xE2\x80"},
        {" \t ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
    EXPECT_EQ(trimmed_text_bytes({" ab ", "\xE3\x80\x80", "\xC3\xA9\n"}), 4u);
}

TEST(TextSplit, CutsAtEveryDoubleLineFeedLeftToRight) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_text_paragraphs("a\n\nb"), (V{"a", "b"}));
    EXPECT_EQ(split_text_paragraphs("a\n\n\nb"), (V{"a", "\nb"}));
    EXPECT_EQ(split_text_paragraphs("a\n\n\n\nb"), (V{"a", "", "b"}));
    EXPECT_EQ(split_text_paragraphs("a\r\n\r\nb"), (V{"a\r\n\r\nb"}));
    EXPECT_EQ(split_text_paragraphs(""), (V{""}));
    EXPECT_EQ(build_extracted_spans({" a ", "", "\n", "bc"}),
              spans_of({{1, "a", 1, 0, 1}, {2, "bc", 1, 1, 3}}));
    EXPECT_EQ(build_extracted_spans({"x"}, 4, 10), spans_of({{5, "x", 1, 10, 11}}));
}

TEST_F(Extraction, TextFilesGiveBlankLineParagraphs) {
    auto three = extract_document(file("a.txt", "Alpha\n\nBeta\n\n\nGamma\n"), "txt");
    EXPECT_EQ(three.state, "complete");
    EXPECT_EQ(three.quality, "good");
    EXPECT_EQ(three.language, "und");
    EXPECT_EQ(three.page_count, 1);
    EXPECT_FALSE(three.needs_ocr);
    EXPECT_EQ(three.review_reason, std::nullopt);
    EXPECT_EQ(three.spans,
              spans_of({{1, "Alpha", 1, 0, 5}, {2, "Beta", 1, 5, 9}, {3, "Gamma", 1, 9, 14}}));
    EXPECT_EQ(json_text(three.quality_report),
              R"({"extractor":"native_utf8","pageAnchors":true,"paragraphAnchors":true})");

    auto crlf = extract_document(file("b.txt", "Alpha\r\n\r\nBeta\r\n\r\n\r\nGamma\r\n"), "txt");
    EXPECT_EQ(crlf.spans, spans_of({{1, "Alpha\r\n\r\nBeta\r\n\r\n\r\nGamma", 1, 0, 24}}));

    auto empty = extract_document(file("c.md", ""), "md");
    EXPECT_EQ(empty.state, "complete");
    EXPECT_EQ(empty.page_count, 1);
    EXPECT_TRUE(empty.spans.empty());

    auto bom = extract_document(file("d.csv", "\xEF\xBB\xBFname,age\n"), "csv");
    ASSERT_EQ(bom.spans.size(), 1u);
    EXPECT_EQ(bom.spans[0].text, "\xEF\xBB\xBFname,age");

    auto latin1 = extract_document(file("e.csv", "caf\xE9,1\n"), "csv");
    EXPECT_EQ(latin1.state, "failed");
    EXPECT_EQ(latin1.quality, "failed");
    EXPECT_EQ(latin1.review_reason, "extraction_failed");
    EXPECT_EQ(latin1.page_count, std::nullopt);
    EXPECT_EQ(json_text(latin1.quality_report),
              R"({"error":"stream did not contain valid UTF-8"})");

    auto missing = extract_document(dir / "gone.txt", "txt");
    EXPECT_EQ(json_text(missing.quality_report), R"({"error":"No such file or directory"})");
}

TEST_F(Extraction, OutcomesBuiltWithoutOpeningTheFile) {
    struct Case {
        std::string ext, state, reason;
        bool needs_ocr;
    };
    // Images too when no OCR language is available.
    const std::vector<Case> cases = {
        {"png", "needs_ocr", "image_document", true},
        {"jpg", "needs_ocr", "image_document", true},
        {"jpeg", "needs_ocr", "image_document", true},
        {"tif", "needs_ocr", "image_document", true},
        {"tiff", "needs_ocr", "image_document", true},
        {"PDF", "unsupported", "format_not_supported", false},
        {"TXT", "unsupported", "format_not_supported", false},
        {"xlsx", "unsupported", "format_not_supported", false},
        {"", "unsupported", "format_not_supported", false},
        {"docx ", "unsupported", "format_not_supported", false},
    };
    for (const auto& c : cases) {
        // The custody file is missing: none of these reads it.
        auto out = extract_document(dir / ("missing." + c.ext), c.ext, kNoOcr);
        EXPECT_EQ(out.state, c.state) << c.ext;
        EXPECT_EQ(out.quality, "unavailable") << c.ext;
        EXPECT_EQ(out.review_reason, c.reason) << c.ext;
        EXPECT_EQ(out.needs_ocr, c.needs_ocr) << c.ext;
        EXPECT_EQ(out.language, std::nullopt) << c.ext;
        EXPECT_EQ(out.page_count, std::nullopt) << c.ext;
        EXPECT_TRUE(out.spans.empty()) << c.ext;
    }
    EXPECT_EQ(json_text(extract_document(dir / "x.png", "png", kNoOcr).quality_report),
              R"({"ocrCapability":"unavailable","ocrRequired":true,"reason":"image_document"})");
    EXPECT_EQ(json_text(extract_document(dir / "x.xls", "xls").quality_report),
              R"({"reason":"format_not_supported","supported":false})");
}

TEST_F(Extraction, DocxParagraphsAreTheTextOfTheirRuns) {
    auto hello = docx(
        "<w:p><w:r><w:t>Hello</w:t></w:r><w:r><w:t xml:space=\"preserve\"> world</w:t></w:r>"
        "</w:p>");
    EXPECT_EQ(hello.state, "complete");
    EXPECT_EQ(hello.page_count, 1);
    EXPECT_EQ(hello.language, "und");
    EXPECT_EQ(hello.spans, spans_of({{1, "Hello world", 1, 0, 11}}));
    EXPECT_EQ(json_text(hello.quality_report),
              R"({"extractor":"docx_xml","pageAnchors":false,)"
              R"("pageConvention":"logical-document","paragraphAnchors":true})");

    // What most Word files hold: tab stops in the paragraph's properties, proofing marks
    // between runs, a tab and a break, deleted text, a field code. Only the runs' text counts,
    // and a run of one space is text.
    auto word = docx(
        "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
        "<w:r><w:t>Section</w:t></w:r><w:proofErr w:type=\"spellStart\"/>"
        "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r><w:r><w:tab/><w:t>438</w:t></w:r>"
        "<w:proofErr w:type=\"spellEnd\"/><w:r><w:br/><w:instrText> PAGE </w:instrText>"
        "<w:delText>deleted</w:delText><w:t><![CDATA[ IPC]]></w:t></w:r></w:p>"
        "<w:p><w:r><w:t>  </w:t></w:r></w:p>"
        "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>");
    EXPECT_EQ(word.spans, spans_of({{1, "Section \t438\n IPC", 1, 0, 17}, {2, "Cell", 1, 17, 21}}));

    // One decoding by the parser: "&amp;lt;" is the text "&lt;"; character references decode.
    auto entities = docx("<w:p><w:r><w:t>&amp;lt; &lt;&#65;&#x3042;&quot;</w:t></w:r></w:p>");
    EXPECT_EQ(entities.spans, spans_of({{1, "&lt; <A\xE3\x81\x82\"", 1, 0, 11}}));

    // A paragraph inside another (a text box) owns its own runs; the outer comes first.
    auto nested = docx(
        "<w:p><w:r><w:t>Outer</w:t><w:pict><w:txbxContent><w:p><w:r><w:t>Inner</w:t></w:r>"
        "</w:p></w:txbxContent></w:pict><w:t>, still outer</w:t></w:r></w:p>");
    EXPECT_EQ(nested.spans,
              spans_of({{1, "Outer, still outer", 1, 0, 18}, {2, "Inner", 1, 18, 23}}));
}

TEST_F(Extraction, DocxFailuresAreOutcomes) {
    auto reason = [](const ExtractionOutcome& out) {
        EXPECT_EQ(out.state, "failed");
        EXPECT_EQ(out.review_reason, "extraction_failed");
        EXPECT_FALSE(out.needs_ocr);
        return out.quality_report.value("error", std::string("<none>"));
    };
    EXPECT_EQ(reason(docx("<w:p><w:r><w:t xml:space=\"preserve\">   </w:t></w:r></w:p><w:p/>")),
              "DOCX contains no deterministic text");
    EXPECT_EQ(reason(docx("<w:p>text outside runs</w:p>")), "DOCX contains no deterministic text");
    EXPECT_THAT(reason(docx("<w:p><w:r><w:t>open</w:r></w:p>")),
                ::testing::MatchesRegex("DOCX XML is invalid: .+ at offset [0-9]+"));

    ASSERT_TRUE(write_zip(dir / "none.docx", {{"word/other.xml", "<x/>"}}));
    EXPECT_EQ(reason(extract_document(dir / "none.docx", "docx")), "missing word/document.xml");
    EXPECT_EQ(reason(extract_document(file("plain.docx", "not a zip at all"), "docx")),
              "Not a zip archive");
    EXPECT_EQ(reason(extract_document(dir / "gone.docx", "docx")), "No such file or directory");

    // Stored bytes changed after the archive was written: the checksum failure in plain words.
    const std::string body = docx_xml("<w:p><w:r><w:t>Checksum</w:t></w:r></w:p>");
    ASSERT_TRUE(write_zip(dir / "crc.docx", {{"word/document.xml", body, ZIP_CM_STORE}}));
    std::string bytes = pelmiran::testing::read_file(dir / "crc.docx");
    bytes[bytes.find("Checksum")] = 'X';
    EXPECT_EQ(reason(extract_document(file("crc2.docx", bytes), "docx")), "Invalid checksum");

    // A main part whose directory states one byte past the limit is refused unread.
    ASSERT_TRUE(write_zip(dir / "big.docx", {{"word/document.xml", body}}));
    bytes = pelmiran::testing::read_file(dir / "big.docx");
    const std::uint32_t stated = static_cast<std::uint32_t>(kDocxMainPartLimitBytes + 1);
    auto patch = [&](std::string_view signature, std::size_t offset) {
        const std::size_t at = bytes.find(signature);
        ASSERT_NE(at, std::string::npos);
        std::memcpy(bytes.data() + at + offset, &stated, 4);  // little-endian, as ZIP is
    };
    patch("PK\x03\x04", 22);
    patch("PK\x01\x02", 24);
    EXPECT_EQ(reason(extract_document(file("big2.docx", bytes), "docx")),
              "DOCX main part exceeds the 268435456-byte extraction limit");
}

TEST_F(Extraction, PdfPagesBecomeSpans) {
    write_pdf(dir / "three.pdf", {"First page of the petition", "", "Third page holds the prayer"});
    auto three = extract_document(dir / "three.pdf", "pdf");
    EXPECT_EQ(three.state, "complete");
    EXPECT_EQ(three.quality, "good");
    EXPECT_EQ(three.language, "und");
    EXPECT_EQ(three.page_count, 3);
    EXPECT_EQ(three.spans, spans_of({{std::nullopt, "First page of the petition", 1, 0, 26},
                                     {std::nullopt, "Third page holds the prayer", 3, 26, 53}}));
    EXPECT_EQ(json_text(three.quality_report),
              R"({"extractor":"pdf_extract","pageAnchors":true,"paragraphAnchors":false})");

    // 19 bytes of trimmed text over all pages is taken for a scan; 20 is text.
    write_pdf(dir / "19.pdf", {"123456789", "1234567890"});
    auto scanned = extract_document(dir / "19.pdf", "pdf", kNoOcr);
    EXPECT_EQ(scanned.state, "needs_ocr");
    EXPECT_EQ(scanned.review_reason, "scanned_or_image_pdf");
    EXPECT_TRUE(scanned.needs_ocr);
    EXPECT_EQ(scanned.page_count, std::nullopt);
    EXPECT_TRUE(scanned.spans.empty());
    write_pdf(dir / "20.pdf", {"1234567890", "1234567890"});
    EXPECT_EQ(extract_document(dir / "20.pdf", "pdf").state, "complete");
}

TEST_F(Extraction, UnreadablePdfsAskForReview) {
    auto unreadable = [](const ExtractionOutcome& out) {
        EXPECT_EQ(out.state, "needs_ocr");
        EXPECT_EQ(out.quality, "unavailable");
        EXPECT_EQ(out.review_reason, "pdf_extraction_failed");
        EXPECT_TRUE(out.needs_ocr);
        EXPECT_EQ(out.quality_report.value("extractor", ""), "pdf_extract");
        EXPECT_EQ(out.quality_report.value("ocrProvider", ""), "unavailable");
        return out.quality_report.value("error", std::string("<none>"));
    };
    const std::string damaged = unreadable(
        extract_document(file("damaged.pdf", "%PDF-1.7\n1 0 obj <<>> garbage\n"), "pdf"));
    EXPECT_EQ(damaged.rfind("PDF error: ", 0), 0u) << damaged;
    EXPECT_GT(damaged.size(), std::strlen("PDF error: "));
    EXPECT_EQ(unreadable(extract_document(dir / "gone.pdf", "pdf")),
              "IO error: No such file or directory");
}

}  // namespace
}  // namespace pelmiran::document_foundation
