#pragma once
// Document files for the extraction and import tests: ZIP packages written with libzip itself
// (so each differs from a good one in exactly one way), DOCX main parts from hand-written XML,
// and PDFs printed by Debian tools (enscript for the pages, ps2pdf for the PDF).
#include <gtest/gtest.h>

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

}  // namespace pelmiran::document_foundation::testing
