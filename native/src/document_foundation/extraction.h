#pragma once
// What a document file is: its claimed type (the extension) checked against its leading bytes,
// or for text its whole content, and the MIME type its version carries. A file whose content
// does not match its extension is refused, never re-labelled. The DOCX main part is opened the
// same way here and by the extractor.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "document_foundation/ocr.h"
#include "fs_util/posix_file.h"
#include "json/json.h"
#include "result.h"

struct zip;
struct zip_file;
namespace poppler {
class document;
}

namespace pelmiran::document_foundation {

inline constexpr std::string_view kDocxMainPart = "word/document.xml";
inline constexpr std::string_view kOdtMainPart = "content.xml";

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
    // The decompressed size the archive's directory states for the entry.
    std::uint64_t stated_size() const { return stated_size_; }

    // The names of the package's entries, raw and in directory order.
    std::vector<std::string> part_names() const;
    // Another entry of the same package, whole; none when the package has no such entry (or
    // holds it encrypted or compressed in a way it cannot read). Refused past `limit` bytes,
    // whatever the directory states, with `limit_text`.
    Result<std::optional<std::string>> read_part(std::string_view name, std::uint64_t limit,
                                                 std::string_view limit_text);

  private:
    friend Result<DocxMainPart, struct DocxOpenFailure> open_zip_package(int fd,
                                                                         std::string_view main);
    void close();
    ::zip* archive_ = nullptr;
    ::zip_file* entry_ = nullptr;
    std::uint64_t stated_size_ = 0;
};

// Why a package did not open: the archive itself (with the archive reader's own text), or its
// main part (absent, encrypted, or compressed in a way it cannot read).
struct DocxOpenFailure {
    enum class Kind { Descriptor, Archive, MainPart };
    Kind kind = Kind::Archive;
    std::string detail;
    const std::string& message() const { return detail; }
};
Result<DocxMainPart, DocxOpenFailure> open_docx_package(int fd);
// The same for any ZIP package whose main part is `main` ("missing <main>").
Result<DocxMainPart, DocxOpenFailure> open_zip_package(int fd, std::string_view main);

// Opens the package from a duplicate of `fd` (the caller's descriptor stays its own). Failure
// texts: the system's text when the descriptor cannot be duplicated, "Corrupt DOCX: invalid
// ZIP container", "Corrupt DOCX: missing word/document.xml".
Result<DocxMainPart> open_docx_main_part(int fd);

// ---- Extraction: one custody file to located text spans, by its stored extension ----

// Past this the DOCX main part is refused: a small package can expand to gigabytes.
inline constexpr std::uint64_t kDocxMainPartLimitBytes = 268435456;
// A PDF with less trimmed text than this is taken for scanned.
inline constexpr std::size_t kPdfTextThresholdBytes = 20;

struct ExtractedSpan {
    std::optional<std::int64_t> paragraph;  // from 1; none for PDF pages
    std::string text;                       // trimmed at both ends
    std::int64_t page = 1;                  // from 1
    // UTF-8 byte offsets in the span texts of the outcome joined with nothing between them.
    std::int64_t start_offset = 0;
    std::int64_t end_offset = 0;
    friend bool operator==(const ExtractedSpan&, const ExtractedSpan&) = default;
};

struct ExtractionOutcome {
    std::optional<std::int64_t> page_count;
    std::string state;    // "complete", "needs_ocr", "unsupported", "failed"
    std::string quality;  // "good", "unavailable", "failed"
    std::vector<ExtractedSpan> spans;
    std::optional<std::string> language;       // "und" when complete
    std::optional<std::string> review_reason;  // opens the version's review row
    Json quality_report = Json::object();      // members in byte order of their keys
    bool needs_ocr = false;
    // The job's own error when the reader itself failed (died, overran a bound).
    std::optional<std::string> job_error;
    // Where the words of each recognised page are, in page order.
    std::vector<PageWordLayer> word_layers;
};

// What one extraction may use: the OCR language list, how many engines may recognise its
// pages at once (0: as many as the machine allows), and who hears "page N of M" as pages are
// recognised.
struct ExtractionSettings {
    std::string ocr_languages = "eng+hin";
    std::size_t ocr_engines = 0;
    std::function<void(int page, int pages)> progress;
};

// The outcome of one custody file; the extension as stored, compared byte for byte (an
// upper-case or empty one is unsupported). Never fails and never writes: every failure,
// an exception included, comes back as an outcome. Unsupported types are answered without
// opening the file, and images too when no OCR engine is installed. These parse in the calling
// process: the application itself goes through `extract_confined`.
ExtractionOutcome extract_document(const std::filesystem::path& path, std::string_view extension,
                                   const ExtractionSettings& settings = {});
// The same for a descriptor the caller opened (it stays the caller's).
ExtractionOutcome extract_open_document(int fd, std::string_view extension,
                                        const ExtractionSettings& settings = {});
// The same for a stored path relative to the workspace folder: its folders are reached without
// following a link ("Workspace storage path contains a link: <relative>") and a link at the
// file's own name is not followed either.
ExtractionOutcome extract_stored_document(const std::filesystem::path& workspace,
                                          std::string_view relative, std::string_view extension,
                                          const ExtractionSettings& settings = {});
// The custody file behind a stored path, opened as `extract_stored_document` opens it.
Result<std::unique_ptr<FileDescriptor>> open_stored_document(const std::filesystem::path& workspace,
                                                             std::string_view relative);

// Paragraph spans on page 1 from text pieces in order: each piece trimmed, empty ones dropped,
// the counter and the running offset carried on from the given starts.
std::vector<ExtractedSpan> build_extracted_spans(const std::vector<std::string>& pieces,
                                                 std::int64_t paragraph_start = 0,
                                                 std::int64_t offset_start = 0);
ExtractionOutcome failed_extraction_outcome(std::string error);
ExtractionOutcome needs_ocr_outcome(std::string reason);
// The sum of the UTF-8 byte lengths of the texts, each trimmed.
std::size_t trimmed_text_bytes(const std::vector<std::string>& texts);

// The pieces of a text file: cut at every "\n\n", left to right.
std::vector<std::string> split_text_paragraphs(std::string_view text);
// The paragraph texts of a DOCX main part, in document order, untrimmed and with the blank
// ones dropped; or the outcome's error text.
Result<std::vector<std::string>> docx_paragraphs(std::string_view xml);
// The same for one other part of a DOCX package (notes, a header), which may hold no text.
Result<std::vector<std::string>> word_part_paragraphs(std::string_view xml);
// The paragraph and heading texts of an ODT content.xml, tables as one piece each (cells parted
// by a tab, rows by a line break); or the outcome's error text.
Result<std::vector<std::string>> odt_paragraphs(std::string_view xml);
// The paragraph texts of an RTF document, read by a bounded reader of its own (groups nested
// at most kRtfDepthLimit deep); or the outcome's error text.
inline constexpr std::size_t kRtfDepthLimit = 512;
Result<std::vector<std::string>> rtf_paragraphs(std::string_view rtf);

// The PDF behind a descriptor the caller opened and checked, loaded by the PDF reader (which
// keeps its own descriptor of the file), or "PDF error: ..." (a locked one included).
Result<std::unique_ptr<poppler::document>> open_pdf_descriptor(int fd);
// Every byte behind a descriptor the caller opened, read by offset from 0.
Result<std::string> read_open_file(int fd);

// One text per page in page order (empty for a page without text) of the PDF behind a
// descriptor the caller opened and checked, or "PDF error: ...".
Result<std::vector<std::string>> pdf_page_texts(int fd);

// ---- Recognition of a scanned PDF, page by page ----

// What became of one page sent for recognition: its text, or why it has none.
struct PageRecognition {
    std::optional<RecognisedPage> page;
    std::string note;  // when there is no page: kPageTookTooLong, kPageUnreadable
};
inline constexpr std::string_view kPageTookTooLong = "not recognised: took too long";
inline constexpr std::string_view kPageUnreadable = "not recognised: the page could not be read";

// A PDF read as far as its own text layer goes: one text per page, and the pages that have no
// text worth the name (all of a scan, the empty pages of a document with text elsewhere).
struct PdfTextLayer {
    std::vector<std::string> texts;  // one per page, untrimmed
    std::vector<int> to_recognise;   // page numbers from 1, ascending, at most kOcrPageLimit
    bool scanned = false;            // under kPdfTextThresholdBytes of text in all
    bool pages_left = false;         // pages past kOcrPageLimit that wanted recognising
};

// A document read without recognising a PDF's pages: the outcome, or for a PDF with pages to
// recognise (and an engine for its languages) the text layer those pages complete. Never fails.
std::variant<ExtractionOutcome, PdfTextLayer> read_open_document(
    int fd, std::string_view extension, const ExtractionSettings& settings = {});
// The outcome once the layer's pages were sent for recognition, in page order whatever order
// they were recognised in; a page missing from `recognised` was not recognised either.
ExtractionOutcome recognised_pdf_outcome(const PdfTextLayer& layer,
                                         const std::map<int, PageRecognition>& recognised,
                                         const ExtractionSettings& settings);
// Page `page` (from 1) of the PDF behind a descriptor, rendered and read by an engine of its
// own for `languages`.
Result<RecognisedPage> recognise_pdf_page(int fd, int page, std::string_view languages);

}  // namespace pelmiran::document_foundation
