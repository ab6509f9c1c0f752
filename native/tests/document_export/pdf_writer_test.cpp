// The document writer's PDFs read back as a lawyer's tools read them: poppler for where the
// text stands, pdftotext for the words of every script (Urdu in the order it is written),
// pdffonts for the embedded faces, pypdf for words with their spaces, and LibreOffice for the
// page count. One table runs every check over the three exports (an ordinary draft, an
// invoice, a controlled draft).
#include "document_export/pdf_writer.h"

#include <gtest/gtest.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "document_export/layout_form.h"
#include "repositories/controlled_drafting/render.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pelmiran::document_export {
namespace {

using pelmiran::testing::TempDir;

// One line in each language a lawyer here files in, and amounts in rupees.
const std::vector<std::pair<std::string, std::string>> kLines = {
    {"English", "The petitioner humbly submits that the impugned order is bad in law."},
    {"Hindi", "प्रमाणित प्रति हेतु आवेदन न्यायालय में प्रस्तुत है"},
    {"Marathi", "अर्जदार यांनी न्यायालयात अर्ज सादर केला आहे"},
    {"Tamil", "மனுதாரர் நீதிமன்றத்தில் மனு தாக்கல் செய்தார்"},
    {"Bengali", "আবেদনকারী আদালতে আবেদন দাখিল করেছেন"},
    {"Gujarati", "અરજદારે અદાલતમાં અરજી દાખલ કરી છે"},
    {"Punjabi", "ਬਿਨੈਕਾਰ ਨੇ ਅਦਾਲਤ ਵਿੱਚ ਅਰਜੀ ਦਾਇਰ ਕੀਤੀ"},
    {"Odia", "ଆବେଦନକାରୀ ଅଦାଲତରେ ଆବେଦନ ଦାଖଲ କରିଛନ୍ତି"},
    {"Malayalam", "ഹർജിക്കാരൻ കോടതിയിൽ ഹർജി സമർപ്പിച്ചു"},
    {"Kannada", "ಅರ್ಜಿದಾರರು ನ್ಯಾಯಾಲಯದಲ್ಲಿ ಅರ್ಜಿ ಸಲ್ಲಿಸಿದ್ದಾರೆ"},
    {"Telugu", "దరఖాస్తుదారు కోర్టులో దరఖాస్తు దాఖలు చేశారు"},
    {"Urdu", "درخواست گزار نے عدالت میں درخواست دائر کی"},
    {"Amount", "Court fee paid ₹ 1,25,000.00 on filing"},
};
// The cells of the nested table.
const std::vector<std::string> kCells = {"Stamp duty ₹ 2,500.00", "Process fee ₹ 150.00"};

struct Output {
    int status = -1;
    std::string text;
};

Output run(const std::string& command) {
    Output out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.text.append(buf, n);
    out.status = ::pclose(pipe);
    return out;
}

bool have(const std::string& program) {
    return run("command -v " + program).status == 0;
}

std::string squeeze(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
        if (space) {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

Json run_of(const std::string& text, Json extra = Json::object()) {
    Json r = {{"text", text}};
    r.update(extra);
    return r;
}

Json paragraph(const std::string& text, Json extra = Json::object()) {
    Json p = {{"runs", Json::array({run_of(text)})}};
    p.update(extra);
    return p;
}

Json cell(Json blocks) {
    return {{"blocks", std::move(blocks)}};
}

// The fixture's lines as the page sends them: a heading, a paragraph for each line, a bullet,
// and a table whose second cell holds a table of its own.
Json form_blocks() {
    Json blocks = Json::array();
    blocks.push_back(paragraph("IN THE COURT OF THE CIVIL JUDGE",
                               {{"align", "center"}, {"keep_with_next", true}, {"size", 14}}));
    for (const auto& [_, line] : kLines) blocks.push_back(paragraph(line, {{"align", "both"}}));
    blocks.push_back(
        paragraph("Annexures are filed with the petition.", {{"marker", "•"}, {"indent", 36}}));
    Json nested = {
        {"kind", "table"},
        {"rows",
         Json::array({{{"cells", Json::array({cell(Json::array({paragraph(kCells[0])})),
                                              cell(Json::array({paragraph(kCells[1])}))})}}})}};
    blocks.push_back(
        {{"kind", "table"},
         {"widths", Json::array({1, 2})},
         {"rows", Json::array({{{"header", true},
                                {"cells", Json::array({cell(Json::array({paragraph("Item")})),
                                                       cell(Json::array({paragraph("Amount")}))})}},
                               {{"cells", Json::array({cell(Json::array({paragraph("Court fees")})),
                                                       cell(Json::array({nested}))})}}})}});
    return blocks;
}

std::string controlled_html() {
    std::string html = "<h1>IN THE COURT OF THE CIVIL JUDGE</h1>";
    for (const auto& [_, line] : kLines) html += "<p>" + line + "</p>";
    html += "<ul><li>Annexures are filed with the petition.</li></ul>";
    html += "<table><tr><td>Court fees</td><td><table><tr><td>" + kCells[0] + "</td><td>" +
            kCells[1] + "</td></tr></table></td></tr></table>";
    return html;
}

constexpr const char* kCreated = "2026-12-17T10:30:00Z";

WrittenPdf draft_pdf() {
    const Json form = {{"title", "Suit for recovery — draft"},
                       {"author", "Asha Kulkarni"},
                       {"created", kCreated},
                       {"blocks", form_blocks()}};
    auto layout = read_layout_form(form, draft_form());
    EXPECT_TRUE(layout.ok()) << layout.error();
    auto pdf = write_pdf(layout.value());
    EXPECT_TRUE(pdf.ok()) << pdf.error();
    return pdf.value();
}

WrittenPdf invoice_pdf() {
    const Json form = {
        {"title", "Invoice INV/2026-27/0001"},
        {"created", "2026-12-17"},
        {"header", {{"left", "Asha Kulkarni, Advocate"}, {"right", "INV/2026-27/0001"}}},
        {"footer", {{"center", "Page {page} of {pages}"}}},
        {"blocks", form_blocks()}};
    auto layout = read_layout_form(form, invoice_form());
    EXPECT_TRUE(layout.ok()) << layout.error();
    auto pdf = write_pdf(layout.value());
    EXPECT_TRUE(pdf.ok()) << pdf.error();
    return pdf.value();
}

WrittenPdf controlled_pdf() {
    auto pdf = controlled_drafting::render_controlled_pdf("controlled-draft-version:0123",
                                                          "sha256:ab", controlled_html(),
                                                          {kCreated, "Asha Kulkarni", ""});
    EXPECT_TRUE(pdf.ok()) << pdf.error();
    return pdf.value();
}

struct Export {
    const char* name;
    WrittenPdf (*make)();
};
const Export kExports[] = {
    {"draft", draft_pdf}, {"invoice", invoice_pdf}, {"controlled", controlled_pdf}};

TEST(PdfWriter, EveryScriptReadsBackInEveryExport) {
    TempDir dir;
    const bool pypdf = run("/usr/bin/python3 -c 'import pypdf'").status == 0;
    const bool office = have("soffice");
    if (!pypdf) std::printf("pypdf is not installed (python3-pypdf): its column is skipped\n");
    if (!office) std::printf("LibreOffice is not installed: its column is skipped\n");
    std::string files;
    std::vector<std::pair<std::string, int>> reported;
    for (const Export& e : kExports) {
        SCOPED_TRACE(e.name);
        const WrittenPdf pdf = e.make();
        ASSERT_GT(pdf.pages, 0);
        EXPECT_TRUE(pdf.unprinted.empty()) << pdf.unprinted.front().message;
        const std::string file = (dir / (std::string(e.name) + ".pdf")).string();
        pelmiran::testing::write_file(file, pdf.bytes);
        files += " '" + file + "'";
        reported.emplace_back(e.name, pdf.pages);

        // pdftotext: every word of every line, Urdu's in the order they are written.
        const std::string text = squeeze(run("pdftotext '" + file + "' -").text);
        for (const auto& [language, line] : kLines)
            for (const std::string& word : words(line))
                EXPECT_NE(text.find(word), std::string::npos)
                    << language << " word " << word << " is not in\n"
                    << text;
        for (const std::string& c : kCells) EXPECT_NE(text.find(c), std::string::npos) << c;

        // pdffonts: every face embedded.
        const std::string fonts = run("pdffonts '" + file + "'").text;
        std::istringstream rows(fonts);
        int faces = 0;
        for (std::string row; std::getline(rows, row);) {
            if (row.rfind("name", 0) == 0 || row.rfind("---", 0) == 0 || row.empty()) continue;
            ++faces;
            EXPECT_NE(row.find(" yes yes yes "), std::string::npos) << row;
        }
        EXPECT_GT(faces, 5) << fonts;

        // pypdf: the words with the spaces between them.
        if (pypdf) {
            const std::string extracted = squeeze(
                run("/usr/bin/python3 -c 'import sys, pypdf; print(\"\\n\".join(p.extract_text() "
                    "for p in pypdf.PdfReader(sys.argv[1]).pages))' '" +
                    file + "'")
                    .text);
            for (const std::string& line :
                 std::vector<std::string>{kLines[0].second, kLines.back().second, kCells[0]})
                EXPECT_NE(extracted.find(line), std::string::npos) << line << " in\n" << extracted;
        }
    }
    // LibreOffice opens each and counts the pages the writer reported.
    if (office) {
        const std::string out = (dir / "office").string();
        run("soffice -env:UserInstallation=file://" + (dir / "profile").string() +
            " --headless --convert-to pdf --outdir '" + out + "'" + files);
        for (const auto& [name, pages] : reported) {
            const std::string info = run("pdfinfo '" + out + "/" + name + ".pdf'").text;
            EXPECT_NE(info.find("Pages:"), std::string::npos) << name << ": " << info;
            const auto at = info.find("Pages:");
            if (at != std::string::npos) {
                EXPECT_EQ(std::stoi(info.substr(at + 6)), pages) << name;
            }
        }
    }
}

TEST(PdfWriter, TheSameDocumentGivesTheSameBytes) {
    for (const Export& e : kExports) {
        const WrittenPdf first = e.make(), second = e.make();
        EXPECT_EQ(first.bytes, second.bytes) << e.name;
        EXPECT_NE(first.bytes.find("/CreationDate"), std::string::npos) << e.name;
    }
    // A document with no date of its own (an unsaved draft) carries none, not the clock's.
    DocumentLayout undated;
    Block b;
    b.paragraph.runs.push_back({"An unsaved draft"});
    undated.blocks.push_back(b);
    auto pdf = write_pdf(undated);
    ASSERT_TRUE(pdf.ok()) << pdf.error();
    EXPECT_EQ(pdf.value().bytes.find("/CreationDate"), std::string::npos);
}

std::unique_ptr<poppler::document> load(const std::string& pdf) {
    return std::unique_ptr<poppler::document>(
        poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
}

std::string text_of(poppler::page& page) {
    const auto bytes = page.text().to_utf8();
    return {bytes.begin(), bytes.end()};
}

// The box of the first word on the page reading `word`.
poppler::rectf box_of(poppler::page& page, const std::string& word) {
    for (const auto& box : page.text_list()) {
        const auto bytes = box.text().to_utf8();
        if (std::string(bytes.begin(), bytes.end()) == word) return box.bbox();
    }
    ADD_FAILURE() << word << " is not on the page";
    return {};
}

TEST(PdfWriter, LaysOutAlignmentListsPagesAndBands) {
    constexpr double kLeft = 108, kRight = 72;
    Json blocks = Json::array();
    blocks.push_back(paragraph("IN THE HIGH COURT OF DELHI", {{"align", "center"}}));
    blocks.push_back(paragraph("Petitioner", {{"align", "right"}}));
    blocks.push_back({{"runs", Json::array({run_of("The "), run_of("petitioner", {{"bold", true}}),
                                            run_of(" humbly ", {{"italic", true}}),
                                            run_of("submits", {{"underline", true}})})}});
    // A numbered item long enough to wrap: its second line starts where its first line's text
    // does, right of the number.
    std::string ground;
    for (int i = 10; i < 40; ++i) ground += "w" + std::to_string(i) + " ";
    blocks.push_back(paragraph(ground, {{"marker", "1."}, {"indent", 36}, {"hang", 18}}));
    for (int i = 0; i < 60; ++i)
        blocks.push_back(paragraph("Ground " + std::to_string(i) + " of the petition."));
    const Json form = {{"title", "Writ petition — draft"},
                       {"created", kCreated},
                       {"page", {{"size", "Legal"}}},
                       {"watermark", "NON-CONTROLLED"},
                       {"header", {{"right", "W.P. 12 of 2026"}}},
                       {"footer", {{"center", "Page {page} of {pages}"}}},
                       {"blocks", blocks}};
    auto layout = read_layout_form(form, draft_form());
    ASSERT_TRUE(layout.ok()) << layout.error();
    auto pdf = write_pdf(layout.value());
    ASSERT_TRUE(pdf.ok()) << pdf.error();
    auto doc = load(pdf.value().bytes);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->pages(), pdf.value().pages);
    EXPECT_GE(doc->pages(), 2);
    const auto title = doc->info_key("Title").to_utf8();
    EXPECT_EQ(std::string(title.begin(), title.end()), "Writ petition — draft");

    std::unique_ptr<poppler::page> first(doc->create_page(0));
    EXPECT_NEAR(first->page_rect().width(), 612, 0.5);  // Legal
    EXPECT_NEAR(first->page_rect().height(), 1008, 0.5);
    const double page_width = 612;
    const std::string text = text_of(*first);
    for (const std::string& expected : std::vector<std::string>{
             "IN THE HIGH COURT OF DELHI", "The petitioner humbly submits", "NON-CONTROLLED",
             "W.P. 12 of 2026", "Page 1 of " + std::to_string(pdf.value().pages)})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;

    const double column_middle = kLeft + (page_width - kLeft - kRight) / 2;
    EXPECT_NEAR((box_of(*first, "IN").left() + box_of(*first, "DELHI").right()) / 2, column_middle,
                2.0);
    EXPECT_NEAR(box_of(*first, "Petitioner").right(), page_width - kRight, 2.0);
    EXPECT_NEAR(box_of(*first, "The").left(), kLeft, 1.0);
    // The hanging indent: the number at the margin, the text 36 points in on both lines.
    EXPECT_NEAR(box_of(*first, "1.").left(), kLeft + 18, 1.0);
    const poppler::rectf number = box_of(*first, "1.");
    EXPECT_NEAR(box_of(*first, "w10").left(), kLeft + 36, 1.0);
    double wrapped_left = page_width;
    for (const auto& box : first->text_list()) {
        const auto bytes = box.text().to_utf8();
        const std::string word(bytes.begin(), bytes.end());
        if (word.size() == 3 && word[0] == 'w' && box.bbox().top() > number.bottom())
            wrapped_left = std::min(wrapped_left, box.bbox().left());
    }
    EXPECT_NEAR(wrapped_left, kLeft + 36, 1.0) << "the ground's second line";

    std::unique_ptr<poppler::page> last(doc->create_page(doc->pages() - 1));
    EXPECT_NE(text_of(*last).find("Page " + std::to_string(doc->pages()) + " of"),
              std::string::npos);
}

// The page a text is first found on, or -1.
int page_of(poppler::document& doc, const std::string& text) {
    for (int p = 0; p < doc.pages(); ++p) {
        std::unique_ptr<poppler::page> page(doc.create_page(p));
        if (text_of(*page).find(text) != std::string::npos) return p;
    }
    return -1;
}

TEST(PdfWriter, AHeadingMovesToTheNextPageWithItsText) {
    // About 21 one-line paragraphs fill an A4 page: around that count the heading comes to
    // the page's end, and is then moved on with the line it heads.
    for (int filler = 15; filler < 28; ++filler) {
        Json blocks = Json::array();
        for (int k = 0; k < filler; ++k)
            blocks.push_back(paragraph("Filler line " + std::to_string(k)));
        blocks.push_back(paragraph("HEADING", {{"keep_with_next", true}}));
        blocks.push_back(paragraph("Body after the heading"));
        const Json form = {{"blocks", blocks}};
        auto layout = read_layout_form(form, draft_form());
        ASSERT_TRUE(layout.ok());
        auto pdf = write_pdf(layout.value());
        ASSERT_TRUE(pdf.ok());
        auto doc = load(pdf.value().bytes);
        EXPECT_EQ(page_of(*doc, "HEADING"), page_of(*doc, "Body after the heading"))
            << filler << " lines before the heading";
    }
}

TEST(PdfWriter, ACharacterNoFontHasIsReportedAndTheFileStillWritten) {
    DocumentLayout layout;
    layout.created = kCreated;
    Block b;
    b.paragraph.runs.push_back({"Korean 가나 and a private sign \xEE\x80\x80 in the text"});
    layout.blocks.push_back(b);
    auto pdf = write_pdf(layout);
    ASSERT_TRUE(pdf.ok()) << pdf.error();
    EXPECT_EQ(load(pdf.value().bytes)->pages(), 1);
    ASSERT_EQ(pdf.value().unprinted.size(), 2u);
    EXPECT_EQ(pdf.value().unprinted[0].script, "Korean");
    EXPECT_EQ(pdf.value().unprinted[0].characters, "가나");
    EXPECT_EQ(pdf.value().unprinted[0].message,
              "Characters in Korean could not be printed: install a Korean font (fonts-noto-cjk)");
    EXPECT_EQ(pdf.value().unprinted[1].message,
              "Some characters could not be printed (U+E000): no installed font has them");

    // With only a Latin face at hand, Tamil is named with the package that prints it.
    layout.blocks[0].paragraph.runs = {{"Filed in மனு and more மனு"}};
    const std::string latin_only = "/usr/share/fonts/truetype/noto/NotoSerif-Regular.ttf";
    auto tamil = write_pdf(layout, {{latin_only}});
    ASSERT_TRUE(tamil.ok()) << tamil.error();
    ASSERT_EQ(tamil.value().unprinted.size(), 1u);
    EXPECT_EQ(tamil.value().unprinted[0].characters, "மனு");
    EXPECT_EQ(tamil.value().unprinted[0].message,
              "Characters in Tamil could not be printed: install a Tamil font (fonts-noto-core)");
}

TEST(LayoutForm, RefusesAFormItCannotRead) {
    const Json ok_runs = Json::array({{{"text", "x"}}});
    struct Case {
        const char* name;
        Json form;
    } cases[] = {
        {"not an object", Json::array()},
        {"no blocks", {{"title", "t"}}},
        {"a paragraph that is text", {{"blocks", Json::array({"x"})}}},
        {"an unknown kind", {{"blocks", Json::array({{{"kind", "image"}, {"runs", ok_runs}}})}}},
        {"an unknown alignment",
         {{"blocks", Json::array({{{"align", "middle"}, {"runs", ok_runs}}})}}},
        {"a size out of range", {{"blocks", Json::array({{{"size", 0.5}, {"runs", ok_runs}}})}}},
        {"spacing that is text", {{"blocks", Json::array({{{"after", "9"}, {"runs", ok_runs}}})}}},
        {"a run without text", {{"blocks", Json::array({{{"runs", Json::array({{}})}}})}}},
        {"a flag that is not a boolean",
         {{"blocks", Json::array({{{"runs", Json::array({{{"text", "x"}, {"bold", 1}}})}}})}}},
        {"an unknown page size", {{"page", {{"size", "A3"}}}, {"blocks", Json::array()}}},
        {"a date that is not one", {{"created", "yesterday"}, {"blocks", Json::array()}}},
        {"a table without rows", {{"blocks", Json::array({{{"kind", "table"}}})}}},
        {"a cell without blocks",
         {{"blocks",
           Json::array({{{"kind", "table"},
                         {"rows", Json::array({{{"cells", Json::array({Json::object()})}}})}}})}}},
        {"a negative column width",
         {{"blocks",
           Json::array(
               {{{"kind", "table"}, {"widths", Json::array({-1})}, {"rows", Json::array()}}})}}},
    };
    for (const Case& c : cases) {
        auto layout = read_layout_form(c.form, draft_form());
        ASSERT_FALSE(layout.ok()) << c.name;
        EXPECT_EQ(layout.error().rfind("The draft could not be laid out as a PDF: ", 0), 0u)
            << c.name << ": " << layout.error();
    }
    // Tables nested deeper than any draft holds are refused, not followed.
    Json deep = {{"kind", "table"}, {"rows", Json::array()}};
    for (int i = 0; i < 12; ++i)
        deep = {{"kind", "table"},
                {"rows", Json::array({{{"cells", Json::array({cell(Json::array({deep}))})}}})}};
    const Json too_deep = {{"blocks", Json::array({deep})}};
    EXPECT_FALSE(read_layout_form(too_deep, draft_form()).ok());
    // The older form (a list of paragraphs) still reads, and an empty draft is one page.
    const Json older = {{"paragraphs", Json::array()}};
    auto empty = read_layout_form(older, draft_form());
    ASSERT_TRUE(empty.ok());
    auto pdf = write_pdf(empty.value());
    ASSERT_TRUE(pdf.ok());
    EXPECT_EQ(pdf.value().pages, 1);
    EXPECT_EQ(load(pdf.value().bytes)->pages(), 1);
}

}  // namespace
}  // namespace pelmiran::document_export
