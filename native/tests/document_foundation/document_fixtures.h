#pragma once
// Document files for the extraction and import tests: ZIP packages written with libzip itself
// (so each differs from a good one in exactly one way), DOCX main parts from hand-written XML,
// and PDFs printed by Debian tools (enscript for the pages, ps2pdf for the PDF).
#include <gtest/gtest.h>

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pelmiran::document_foundation::testing {

struct ZipEntry {
    std::string name;
    std::string bytes;
    zip_int32_t method = ZIP_CM_DEFLATE;
    bool encrypted = false;
};

// Writes a ZIP archive; answers false when this libzip cannot write the asked form.
inline bool write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (z == nullptr) return false;
    for (const auto& e : entries) {
        zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
        const zip_int64_t index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0 ||
            zip_set_file_compression(z, static_cast<zip_uint64_t>(index), e.method, 0) != 0 ||
            (e.encrypted && zip_file_set_encryption(z, static_cast<zip_uint64_t>(index),
                                                    ZIP_EM_AES_256, "secret") != 0)) {
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

// A DOCX package whose main part is `body` inside the document and body elements.
inline std::string docx_xml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
           "<w:body>" +
           body + "</w:body></w:document>";
}
inline void write_docx(const std::filesystem::path& path, const std::string& body) {
    ASSERT_TRUE(write_zip(
        path, {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", docx_xml(body)}}));
}

// A PDF with one page per text (a form feed between them), printed in Courier by enscript.
inline void write_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages) {
    const std::filesystem::path text = path.string() + ".txt";
    {
        std::ofstream out(text, std::ios::binary);
        for (std::size_t i = 0; i < pages.size(); ++i) out << (i ? "\f" : "") << pages[i];
    }
    const std::string ps = path.string() + ".ps";
    const std::string command = "enscript -B -q -p '" + ps + "' '" + text.string() +
                                "' && ps2pdf '" + ps + "' '" + path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A picture of typed text made by ImageMagick (`/usr/bin/convert`; another `convert` may come
// first in PATH): black text on white, in the font given (a name or a file), the type taken
// from the path's extension.
inline void write_text_image(const std::filesystem::path& path, const std::string& text,
                             const std::string& font = "DejaVu-Sans", int points = 56) {
    // ImageMagick's policy refuses text read from a file (@file), so the words go on the
    // command line, quoted for the shell.
    std::string quoted;
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string command = "/usr/bin/convert -size 2000x320 xc:white -font '" + font +
                                "' -pointsize " + std::to_string(points) +
                                " -fill black -type Grayscale -annotate +60+190 '" + quoted +
                                "' '" + path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A PDF written by hand, one page per entry: a page of text in Helvetica (a text layer), or a
// page showing a JPEG file (no text layer at all, as a scanner writes them). Pages are letter
// size unless given a height (in points): a strip just taller than its picture renders and
// reads in a fraction of a full page's time.
struct PdfPage {
    std::string text;                 // ASCII, for a text page
    std::filesystem::path jpeg = {};  // for an image page
    int jpeg_width = 0, jpeg_height = 0;
    int height = 792;
    // An image page stored turned, as a scanner writes a landscape page: drawn sideways on the
    // portrait page and shown upright by its /Rotate 90.
    bool turned = false;
};
inline std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write_pdf_pages(const std::filesystem::path& path, const std::vector<PdfPage>& pages) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    auto object = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    // 1: catalog, 2: page tree, 3: font; then per page: page, content, and image if any.
    const std::size_t first = 4;
    std::vector<std::size_t> page_ids;
    std::size_t next = first;
    for (const PdfPage& p : pages) {
        page_ids.push_back(next);
        next += p.jpeg.empty() ? 2 : 3;
    }
    object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t id : page_ids) kids += std::to_string(id) + " 0 R ";
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const PdfPage& p = pages[i];
        const std::string content_id = std::to_string(page_ids[i] + 1);
        std::string resources = "/Font << /F1 3 0 R >>";
        std::string stream;
        if (p.jpeg.empty()) {
            stream = "BT /F1 16 Tf 72 720 Td (" + p.text + ") Tj ET";
        } else {
            resources += " /XObject << /Im1 " + std::to_string(page_ids[i] + 2) + " 0 R >>";
            if (p.turned) {
                stream = "q 0 1 -1 0 612 0 cm 720 0 0 " +
                         std::to_string(720 * p.jpeg_height / p.jpeg_width) +
                         " 36 300 cm /Im1 Do Q";
            } else {
                const int shown = 540 * p.jpeg_height / p.jpeg_width;
                const int bottom = p.height == 792 ? 400 : (p.height - shown) / 2;
                stream = "q 540 0 0 " + std::to_string(shown) + " 36 " + std::to_string(bottom) +
                         " cm /Im1 Do Q";
            }
        }
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 " + std::to_string(p.height) + "]" +
               std::string(p.turned ? " /Rotate 90" : "") + " /Resources << " + resources +
               " >> /Contents " + content_id + " 0 R >>");
        object("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
               "\nendstream");
        if (!p.jpeg.empty()) {
            const std::string bytes = read_all(p.jpeg);
            object("<< /Type /XObject /Subtype /Image /Width " + std::to_string(p.jpeg_width) +
                   " /Height " + std::to_string(p.jpeg_height) +
                   " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode /Length " +
                   std::to_string(bytes.size()) + " >>\nstream\n" + bytes + "\nendstream");
        }
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[21];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    std::ofstream out(path, std::ios::binary);
    out << pdf;
}

}  // namespace pelmiran::document_foundation::testing
