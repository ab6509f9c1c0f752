#include "repositories/controlled_drafting/render.h"

#include <zip.h>

#include <array>
#include <cctype>
#include <memory>

#include "text/utf8_encode.h"

namespace pelmiran::controlled_drafting {

namespace {

// The page's head up to the quotation mark that opens the version attribute (105 bytes).
constexpr std::string_view kPageHead =
    "<!doctype html><meta charset=\"utf-8\"><title>Controlled legal draft</title>"
    "<main data-controlled-version=\"";
static_assert(kPageHead.size() == 105);

// An entity at `at` (which holds '&'): its text and length, or nothing when it is not one we
// read (the ampersand then stands for itself).
bool decode_entity(std::string_view html, std::size_t at, std::string& out, std::size_t& used) {
    const std::size_t end = html.find(';', at);
    if (end == std::string_view::npos || end - at > 10) return false;
    const std::string_view name = html.substr(at + 1, end - at - 1);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> named = {{
        {"amp", "&"},
        {"lt", "<"},
        {"gt", ">"},
        {"quot", "\""},
        {"apos", "'"},
        {"nbsp", " "},
    }};
    for (const auto& [n, text] : named) {
        if (name == n) {
            out += text;
            used = end - at + 1;
            return true;
        }
    }
    if (name.size() < 2 || name[0] != '#') return false;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    std::uint32_t cp = 0;
    for (char ch : digits) {
        const int d = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                      : hex && std::isxdigit(static_cast<unsigned char>(ch))
                          ? (std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10)
                          : -1;
        if (d < 0 || cp > 0x10FFFF) return false;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    // A reference to NUL stands for no character, as a surrogate does.
    append_utf8(out, cp == 0 ? U'\uFFFD' : static_cast<char32_t>(cp));
    used = end - at + 1;
    return true;
}

bool is_block_tag(std::string_view tag) {
    static constexpr std::array<std::string_view, 16> blocks = {
        "p",  "div", "section", "article", "li", "ul", "ol", "blockquote",
        "h1", "h2",  "h3",      "h4",      "h5", "h6", "tr", "table"};
    for (auto b : blocks)
        if (tag == b) return true;
    return false;
}

bool is_heading_tag(std::string_view tag) {
    return tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6';
}

// Collapses runs of white space to one space and trims the ends.
std::string collapse(std::string_view text) {
    std::string out;
    bool space = false;
    for (char ch : text) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += ch;
    }
    return out;
}

std::string xml_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // Control characters are not allowed in XML 1.0; a tab or line feed in the
                // text has already become a space.
                if (static_cast<unsigned char>(ch) < 0x20) continue;
                out += ch;
        }
    }
    return out;
}

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct SourceFree {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
};

std::string zip_failure(zip_error_t* error) {
    return std::string("Unable to build the Word document: ") + zip_error_strerror(error);
}

// A ZIP archive in memory with the entries in the order given; every entry carries the same
// fixed time, so one draft always gives the same bytes.
Result<std::string> zip_entries(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_source_t, SourceFree> buffer(
        zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) return Err(zip_failure(&error));
    zip_source_keep(buffer.get());
    zip_t* raw = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
    if (!raw) {
        zip_source_free(buffer.get());  // the reference kept for the archive
        return Err(zip_failure(&error));
    }
    std::unique_ptr<zip_t, ZipCloser> archive(raw);
    for (const auto& [name, data] : entries) {
        zip_source_t* entry = zip_source_buffer(archive.get(), data.data(), data.size(), 0);
        if (!entry) return Err(zip_failure(zip_get_error(archive.get())));
        const zip_int64_t index =
            zip_file_add(archive.get(), name.c_str(), entry, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(entry);
            return Err(zip_failure(zip_get_error(archive.get())));
        }
        // 1 January 2000, 00:00 in DOS form.
        if (zip_file_set_dostime(archive.get(), static_cast<zip_uint64_t>(index), 0,
                                 (20 << 9) | (1 << 5) | 1, 0) != 0)
            return Err(zip_failure(zip_get_error(archive.get())));
    }
    if (zip_close(archive.get()) != 0) return Err(zip_failure(zip_get_error(archive.get())));
    (void)archive.release();

    zip_source_t* src = buffer.get();
    if (zip_source_open(src) != 0) return Err(zip_failure(zip_source_error(src)));
    std::string bytes;
    std::array<char, 1 << 15> chunk{};
    for (;;) {
        const zip_int64_t n = zip_source_read(src, chunk.data(), chunk.size());
        if (n < 0) {
            std::string failure = zip_failure(zip_source_error(src));
            zip_source_close(src);
            return Err(failure);
        }
        if (n == 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    zip_source_close(src);
    return bytes;
}

constexpr std::string_view kXmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kWordNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

std::string docx_paragraph(const DraftBlock& block) {
    std::string p = "<w:p><w:pPr>";
    p += block.heading ? "<w:keepNext/><w:jc w:val=\"center\"/>" : "<w:jc w:val=\"both\"/>";
    p += "</w:pPr>";
    std::size_t start = 0;
    bool first = true;
    // A line feed in the block is a line break inside the paragraph.
    for (;;) {
        const std::size_t end = block.text.find('\n', start);
        const std::string_view line =
            std::string_view(block.text)
                .substr(start, end == std::string::npos ? end : end - start);
        p += "<w:r>";
        if (block.heading) p += "<w:rPr><w:b/><w:bCs/></w:rPr>";
        if (!first) p += "<w:br/>";
        p += "<w:t xml:space=\"preserve\">" + xml_escaped(line) + "</w:t></w:r>";
        first = false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return p + "</w:p>";
}

}  // namespace

bool is_controlled_export_format(std::string_view format) {
    return format == kControlledHtmlFormat || format == kControlledDocxFormat ||
           format == kControlledPdfFormat;
}

std::vector<DraftBlock> draft_blocks(std::string_view html) {
    std::vector<DraftBlock> blocks;
    std::string text;
    int heading_depth = 0;
    bool heading_text = false;
    auto flush = [&] {
        // Each line collapsed on its own; empty lines between breaks are kept out.
        std::string joined;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = text.find('\n', start);
            std::string line = collapse(std::string_view(text).substr(
                start, end == std::string::npos ? std::string::npos : end - start));
            if (!line.empty()) {
                if (!joined.empty()) joined += '\n';
                joined += line;
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
        if (!joined.empty()) blocks.push_back({heading_text, std::move(joined)});
        text.clear();
        heading_text = heading_depth > 0;
    };
    std::size_t i = 0;
    while (i < html.size()) {
        const char ch = html[i];
        if (ch == '<') {
            const std::size_t open = i;
            const std::size_t close = html.find('>', i);
            if (close == std::string_view::npos) break;
            std::string_view tag = html.substr(i + 1, close - i - 1);
            i = close + 1;
            if (tag.starts_with("!--")) {
                // A comment may hold '>': skip to its real end.
                const std::size_t end = html.find("-->", open + 4);
                i = end == std::string_view::npos ? html.size() : end + 3;
                continue;
            }
            const bool closing = tag.starts_with('/');
            if (closing) tag.remove_prefix(1);
            std::size_t name_end = 0;
            while (name_end < tag.size() && std::isalnum(static_cast<unsigned char>(tag[name_end])))
                ++name_end;
            std::string name(tag.substr(0, name_end));
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name == "br") {
                text += '\n';
                continue;
            }
            if (name == "script" || name == "style") {
                // Their text is never part of the draft.
                if (!closing) {
                    const std::string end_tag = "</" + name;
                    std::size_t end = i;
                    for (;; ++end) {
                        end = html.find("</", end);
                        if (end == std::string_view::npos) break;
                        std::string probe(html.substr(end, end_tag.size()));
                        for (char& c : probe)
                            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                        if (probe == end_tag) break;
                    }
                    i = end == std::string_view::npos ? html.size() : end;
                }
                continue;
            }
            if (!is_block_tag(name)) continue;
            flush();
            if (is_heading_tag(name)) heading_depth += closing ? (heading_depth > 0 ? -1 : 0) : 1;
            heading_text = heading_depth > 0;
            continue;
        }
        if (ch == '&') {
            std::size_t used = 0;
            if (decode_entity(html, i, text, used)) {
                i += used;
                continue;
            }
        }
        // A line feed in the source is white space; only a break element ends a line.
        text += (ch == '\n' || ch == '\r') ? ' ' : ch;
        ++i;
    }
    flush();
    return blocks;
}

std::string render_controlled_html(std::string_view version_id, std::string_view content) {
    std::string page;
    page.reserve(kPageHead.size() + version_id.size() + 2 + content.size() + 7);
    page.append(kPageHead).append(version_id).append("\">").append(content).append("</main>");
    return page;
}

Result<std::string> render_controlled_docx(std::string_view version_id,
                                           std::string_view content_hash,
                                           std::string_view content) {
    std::string body;
    for (const DraftBlock& block : draft_blocks(content)) body += docx_paragraph(block);
    // A4, one-inch margins, the footer holding the page number.
    body +=
        "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/>"
        "<w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
        "<w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" "
        "w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/></w:sectPr>";

    std::vector<std::pair<std::string, std::string>> entries;
    entries.emplace_back(
        "[Content_Types].xml",
        std::string(kXmlHead) +
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" "
            "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
            "<Override PartName=\"/word/styles.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
            "<Override PartName=\"/word/footer1.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.wordprocessingml.footer+xml\"/>"
            "<Override PartName=\"/docProps/core.xml\" "
            "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
            "</Types>");
    entries.emplace_back(
        "_rels/.rels",
        std::string(kXmlHead) +
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
            "2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
            "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/"
            "relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
            "</Relationships>");
    entries.emplace_back(
        "docProps/core.xml",
        std::string(kXmlHead) +
            "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/"
            "metadata/core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
            "<dc:title>Controlled legal draft</dc:title><dc:identifier>" +
            xml_escaped(version_id) + "</dc:identifier><cp:keywords>" + xml_escaped(content_hash) +
            "</cp:keywords></cp:coreProperties>");
    entries.emplace_back(
        "word/_rels/document.xml.rels",
        std::string(kXmlHead) +
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rIdStyles\" Type=\"http://schemas.openxmlformats.org/"
            "officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
            "<Relationship Id=\"rIdFooter\" Type=\"http://schemas.openxmlformats.org/"
            "officeDocument/2006/relationships/footer\" Target=\"footer1.xml\"/>"
            "</Relationships>");
    entries.emplace_back(
        "word/styles.xml",
        std::string(kXmlHead) + "<w:styles " + std::string(kWordNs) +
            "><w:docDefaults><w:rPrDefault><w:rPr>"
            "<w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\" "
            "w:cs=\"Noto Serif Devanagari\"/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/>"
            "<w:lang w:val=\"en-IN\" w:bidi=\"hi-IN\"/></w:rPr></w:rPrDefault>"
            "<w:pPrDefault><w:pPr><w:spacing w:after=\"240\" w:line=\"480\" "
            "w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults></w:styles>");
    entries.emplace_back(
        "word/footer1.xml",
        std::string(kXmlHead) + "<w:ftr " + std::string(kWordNs) +
            "><w:p><w:pPr><w:jc w:val=\"center\"/><w:spacing w:line=\"240\" "
            "w:lineRule=\"auto\"/></w:pPr>"
            "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
            "<w:r><w:instrText xml:space=\"preserve\"> PAGE </w:instrText></w:r>"
            "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r>"
            "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p></w:ftr>");
    entries.emplace_back("word/document.xml", std::string(kXmlHead) + "<w:document " +
                                                  std::string(kWordNs) + "><w:body>" + body +
                                                  "</w:body></w:document>");
    return zip_entries(entries);
}

}  // namespace pelmiran::controlled_drafting
