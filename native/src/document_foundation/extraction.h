#pragma once
// What a document file is: its claimed type (the extension) checked against its leading bytes,
// or for text its whole content, and the MIME type its version carries. A file whose content
// does not match its extension is refused, never re-labelled. The DOCX main part is opened the
// same way here and by the extractor.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "result.h"

struct zip;
struct zip_file;

namespace pelmiran::document_foundation {

inline constexpr std::string_view kDocxMainPart = "word/document.xml";

// The MIME type for a lower-cased extension, or a refusal text. The path form opens the file
// itself; the descriptor form reads one the caller opened and checked (by offset, so its
// position is left alone).
Result<std::string> sniff_document_type(const std::filesystem::path& path,
                                        std::string_view extension);
Result<std::string> sniff_document_descriptor(int fd, std::string_view extension);

// "word/document.xml" of a DOCX package, open for reading: the archive's central directory was
// read and checked, the entry's name matched byte for byte, and it is neither encrypted nor
// compressed other than stored or deflated.
class DocxMainPart {
  public:
    DocxMainPart() = default;
    ~DocxMainPart();
    DocxMainPart(DocxMainPart&& other) noexcept;
    DocxMainPart& operator=(DocxMainPart&& other) noexcept;
    DocxMainPart(const DocxMainPart&) = delete;
    DocxMainPart& operator=(const DocxMainPart&) = delete;

    // Up to `size` decompressed bytes; 0 at the end, -1 on a read failure.
    long long read(char* buffer, std::size_t size);
    std::string error_text() const;

  private:
    friend Result<DocxMainPart> open_docx_main_part(int fd);
    void close();
    ::zip* archive_ = nullptr;
    ::zip_file* entry_ = nullptr;
};

// Opens the package from a duplicate of `fd` (the caller's descriptor stays its own). Failure
// texts: the system's text when the descriptor cannot be duplicated, "Corrupt DOCX: invalid
// ZIP container", "Corrupt DOCX: missing word/document.xml".
Result<DocxMainPart> open_docx_main_part(int fd);

}  // namespace pelmiran::document_foundation
