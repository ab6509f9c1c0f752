#include "document_foundation/extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <pugixml.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "document_foundation/operations/shared.h"
#include "fs_util/posix_file.h"
#include "text/utf8_check.h"
#include "text/white_space.h"

namespace pelmiran::document_foundation {

namespace {

enum class Check { Header, Docx, Text };

struct TypeRow {
    std::string_view extension;
    std::string_view mime;
    Check check;
    // Header checks: one or two accepted signatures (the second empty when there is one).
    std::string_view signature;
    std::string_view alternative = {};
};

using namespace std::string_view_literals;

// The whole rule: the extension names the type, the bytes must agree. No content guessing.
constexpr std::array<TypeRow, 10> kTypes = {{
    {"pdf", "application/pdf", Check::Header, "%PDF-"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", Check::Docx,
     "PK\x03\x04"},
    {"png", "image/png", Check::Header, "\x89PNG\r\n\x1a\n"},
    {"jpg", "image/jpeg", Check::Header, "\xFF\xD8\xFF"},
    {"jpeg", "image/jpeg", Check::Header, "\xFF\xD8\xFF"},
    {"tif", "image/tiff", Check::Header, "II*\0"sv, "MM\0*"sv},
    {"tiff", "image/tiff", Check::Header, "II*\0"sv, "MM\0*"sv},
    {"txt", "text/plain", Check::Text, {}},
    {"csv", "text/csv", Check::Text, {}},
    {"md", "text/markdown", Check::Text, {}},
}};

constexpr std::size_t kHeaderBytes = 16;

bool header_matches(std::string_view header, const TypeRow& row) {
    auto starts = [&](std::string_view sig) { return !sig.empty() && header.starts_with(sig); };
    return starts(row.signature) || starts(row.alternative);
}

Status validate_text(int fd) {
    std::vector<char> buffer(kCopyChunkBytes);
    Utf8Validator utf8;
    std::uint64_t offset = 0;
    for (;;) {
        const long n = read_at(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) return Err("Unable to validate text input: " + os_error(errno));
        if (n == 0) break;
        const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        if (chunk.find('\0') != std::string_view::npos || !utf8.feed(chunk))
            return Err("Text import must be valid UTF-8 without NUL bytes");
        offset += static_cast<std::uint64_t>(n);
    }
    if (!utf8.finish()) return Err("Text import must be valid UTF-8 without NUL bytes");
    return Ok();
}

}  // namespace

DocxMainPart::~DocxMainPart() {
    close();
}

DocxMainPart::DocxMainPart(DocxMainPart&& other) noexcept
    : archive_(other.archive_), entry_(other.entry_), stated_size_(other.stated_size_) {
    other.archive_ = nullptr;
    other.entry_ = nullptr;
}

DocxMainPart& DocxMainPart::operator=(DocxMainPart&& other) noexcept {
    if (this != &other) {
        close();
        archive_ = other.archive_;
        entry_ = other.entry_;
        stated_size_ = other.stated_size_;
        other.archive_ = nullptr;
        other.entry_ = nullptr;
    }
    return *this;
}

void DocxMainPart::close() {
    if (entry_ != nullptr) zip_fclose(entry_);
    // Read-only: discarding never writes the archive back.
    if (archive_ != nullptr) zip_discard(archive_);
    entry_ = nullptr;
    archive_ = nullptr;
}

long long DocxMainPart::read(char* buffer, std::size_t size) {
    if (entry_ == nullptr) return -1;
    return static_cast<long long>(zip_fread(entry_, buffer, size));
}

std::string DocxMainPart::error_text() const {
    if (entry_ == nullptr) return "entry is not open";
    return zip_error_strerror(zip_file_get_error(entry_));
}

Result<DocxMainPart, DocxOpenFailure> open_docx_package(int fd) {
    using Kind = DocxOpenFailure::Kind;
    auto failure = [](Kind kind, std::string detail) {
        return Result<DocxMainPart, DocxOpenFailure>(DocxOpenFailure{kind, std::move(detail)});
    };
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return failure(Kind::Descriptor, os_error(errno));
    int zip_err = 0;
    ::zip* archive = zip_fdopen(copy, ZIP_CHECKCONS, &zip_err);
    if (archive == nullptr) {
        ::close(copy);  // on failure the descriptor stays ours
        zip_error_t error;
        zip_error_init_with_code(&error, zip_err);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return failure(Kind::Archive, std::move(text));
    }
    DocxMainPart part;
    part.archive_ = archive;
    const auto missing = [&] { return failure(Kind::MainPart, "missing word/document.xml"); };
    // Raw names compared byte for byte: a differently cased entry is another entry.
    const zip_int64_t index = zip_name_locate(archive, kDocxMainPart.data(), ZIP_FL_ENC_RAW);
    if (index < 0) return missing();
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0) return missing();
    const bool method_known = (st.valid & ZIP_STAT_COMP_METHOD) != 0 &&
                              (st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE);
    const bool plain =
        (st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method == ZIP_EM_NONE;
    if (!method_known || !plain) return missing();
    part.stated_size_ = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    part.entry_ = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (part.entry_ == nullptr) return missing();
    return part;
}

Result<DocxMainPart> open_docx_main_part(int fd) {
    auto opened = open_docx_package(fd);
    if (opened.ok()) return std::move(opened).value();
    switch (opened.failure().kind) {
        case DocxOpenFailure::Kind::Descriptor:
            return Err(opened.failure().detail);
        case DocxOpenFailure::Kind::Archive:
            return Err("Corrupt DOCX: invalid ZIP container");
        case DocxOpenFailure::Kind::MainPart:
            break;
    }
    return Err("Corrupt DOCX: missing word/document.xml");
}

Result<std::string> sniff_document_type(const std::filesystem::path& path,
                                        std::string_view extension) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return Err("Unable to inspect import: " + os_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Err("Unable to inspect import: " + os_error(errno));
    if (!S_ISREG(st.st_mode)) return Err("Unable to inspect import: " + os_error(EINVAL));
    return sniff_document_descriptor(fd.get(), extension);
}

Result<std::string> sniff_document_descriptor(int fd, std::string_view extension) {
    std::array<char, kHeaderBytes> buffer{};
    const long n = read_at(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) return Err("Unable to inspect import: " + os_error(errno));
    const std::string_view header(buffer.data(), static_cast<std::size_t>(n));

    if (extension == "doc") return Err("Legacy DOC is unsupported and is not treated as DOCX");
    const TypeRow* row = nullptr;
    for (const auto& candidate : kTypes)
        if (candidate.extension == extension) row = &candidate;
    if (row == nullptr) return Err("Unsupported document type: " + std::string(extension));

    const auto mislabeled = [&] {
        return Err("Corrupt or mislabeled " + std::string(extension) + " input");
    };
    switch (row->check) {
        case Check::Header:
            if (!header_matches(header, *row)) return mislabeled();
            break;
        case Check::Docx: {
            if (!header_matches(header, *row)) return mislabeled();
            PELMIRAN_TRY(open_docx_main_part(fd));
            break;
        }
        case Check::Text:
            PELMIRAN_TRY(validate_text(fd));
            break;
    }
    return std::string(row->mime);
}

// ---- Extraction ----

namespace {

constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// The custody file, opened for reading without blocking on a special file; or the system's
// text of the failure.
using OpenedFile = Result<std::unique_ptr<FileDescriptor>>;

OpenedFile open_named(int folder, const char* name, int extra_flags) {
    auto fd = std::make_unique<FileDescriptor>(
        ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | extra_flags));
    if (!fd->valid()) return Err(os_error(errno));
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return Err(os_error(errno));
    if (!S_ISREG(st.st_mode)) return Err(os_error(EINVAL));
    return fd;
}

OpenedFile open_for_reading(const std::filesystem::path& path) {
    return open_named(AT_FDCWD, path.c_str(), 0);
}

Result<std::string> read_whole(int fd) {
    std::string bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::vector<char> buffer(kCopyChunkBytes);
    std::uint64_t offset = 0;
    for (;;) {
        const long n = read_at(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) return Err(os_error(errno));
        if (n == 0) return bytes;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
}

ExtractionOutcome complete_outcome(std::vector<ExtractedSpan> spans, std::int64_t pages,
                                   Json report) {
    ExtractionOutcome out;
    out.page_count = pages;
    out.state = "complete";
    out.quality = "good";
    out.spans = std::move(spans);
    out.language = "und";
    out.quality_report = std::move(report);
    return out;
}

ExtractionOutcome unsupported_outcome() {
    ExtractionOutcome out;
    out.state = "unsupported";
    out.quality = "unavailable";
    out.review_reason = "format_not_supported";
    out.quality_report = Json{{"reason", "format_not_supported"}, {"supported", false}};
    return out;
}

ExtractionOutcome extract_text(OpenedFile fd) {
    if (!fd.ok()) return failed_extraction_outcome(fd.error());
    auto bytes = read_whole(fd.value()->get());
    if (!bytes.ok()) return failed_extraction_outcome(bytes.error());
    if (!is_valid_utf8(bytes.value())) return failed_extraction_outcome(std::string(kInvalidUtf8));
    return complete_outcome(
        build_extracted_spans(split_text_paragraphs(bytes.value())), 1,
        Json{{"extractor", "native_utf8"}, {"pageAnchors", true}, {"paragraphAnchors", true}});
}

std::string docx_limit_text() {
    return "DOCX main part exceeds the " + std::to_string(kDocxMainPartLimitBytes) +
           "-byte extraction limit";
}

// The main part whole, refused past the limit whatever its directory entry claims.
Result<std::string> read_docx_main_part(DocxMainPart& part) {
    if (part.stated_size() > kDocxMainPartLimitBytes) return Err(docx_limit_text());
    std::string xml;
    xml.reserve(static_cast<std::size_t>(part.stated_size()));
    std::vector<char> buffer(kCopyChunkBytes);
    for (;;) {
        const long long n = part.read(buffer.data(), buffer.size());
        if (n < 0) return Err(part.error_text());
        if (n == 0) return xml;
        if (xml.size() + static_cast<std::uint64_t>(n) > kDocxMainPartLimitBytes)
            return Err(docx_limit_text());
        xml.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

ExtractionOutcome extract_docx(OpenedFile fd) {
    if (!fd.ok()) return failed_extraction_outcome(fd.error());
    auto part = open_docx_package(fd.value()->get());
    if (!part.ok()) return failed_extraction_outcome(part.failure().detail);
    auto xml = read_docx_main_part(part.value());
    if (!xml.ok()) return failed_extraction_outcome(xml.error());
    if (!is_valid_utf8(xml.value())) return failed_extraction_outcome(std::string(kInvalidUtf8));
    auto paragraphs = docx_paragraphs(xml.value());
    if (!paragraphs.ok()) return failed_extraction_outcome(paragraphs.error());
    return complete_outcome(build_extracted_spans(paragraphs.value()), 1,
                            Json{{"extractor", "docx_xml"},
                                 {"pageAnchors", false},
                                 {"pageConvention", "logical-document"},
                                 {"paragraphAnchors", true}});
}

ExtractionOutcome extract_pdf(OpenedFile fd) {
    auto pages = fd.ok() ? pdf_page_texts(fd.value()->get())
                         : Result<std::vector<std::string>>(Err("IO error: " + fd.error()));
    if (!pages.ok()) {
        ExtractionOutcome out = needs_ocr_outcome("pdf_extraction_failed");
        out.quality_report = Json{
            {"error", pages.error()}, {"extractor", "pdf_extract"}, {"ocrProvider", "unavailable"}};
        return out;
    }
    if (trimmed_text_bytes(pages.value()) < kPdfTextThresholdBytes)
        return needs_ocr_outcome("scanned_or_image_pdf");
    std::vector<ExtractedSpan> spans;
    std::int64_t offset = 0;
    std::int64_t number = 0;
    for (const std::string& page : pages.value()) {
        ++number;
        const std::string_view text = trim_white_space(page);
        if (text.empty()) continue;
        const auto end = offset + static_cast<std::int64_t>(text.size());
        spans.push_back({std::nullopt, std::string(text), number, offset, end});
        offset = end;
    }
    return complete_outcome(
        std::move(spans), static_cast<std::int64_t>(pages->size()),
        Json{{"extractor", "pdf_extract"}, {"pageAnchors", true}, {"paragraphAnchors", false}});
}

// Poppler reports through one process-wide function; each thread collects its own messages,
// and nothing reaches stderr.
thread_local std::string poppler_last_message;

void collect_poppler_message(const std::string& message, void*) {
    poppler_last_message = message;
}

void route_poppler_messages() {
    static std::once_flag once;
    std::call_once(once,
                   [] { poppler::set_debug_error_function(collect_poppler_message, nullptr); });
}

std::string pdf_error_text() {
    std::string text = "PDF error: ";
    text += poppler_last_message.empty() ? "unable to load document" : poppler_last_message;
    return text;
}

bool element_named(const pugi::xml_node& node, std::string_view name) {
    return node.type() == pugi::node_element && name == node.name();
}

}  // namespace

std::vector<ExtractedSpan> build_extracted_spans(const std::vector<std::string>& pieces,
                                                 std::int64_t paragraph_start,
                                                 std::int64_t offset_start) {
    std::vector<ExtractedSpan> spans;
    std::int64_t counter = paragraph_start;
    std::int64_t offset = offset_start;
    for (const std::string& piece : pieces) {
        const std::string_view text = trim_white_space(piece);
        if (text.empty()) continue;
        ++counter;
        const auto end = offset + static_cast<std::int64_t>(text.size());
        spans.push_back({counter, std::string(text), 1, offset, end});
        offset = end;
    }
    return spans;
}

ExtractionOutcome failed_extraction_outcome(std::string error) {
    ExtractionOutcome out;
    out.state = "failed";
    out.quality = "failed";
    out.review_reason = "extraction_failed";
    out.quality_report = Json{{"error", std::move(error)}};
    return out;
}

ExtractionOutcome needs_ocr_outcome(std::string reason) {
    ExtractionOutcome out;
    out.state = "needs_ocr";
    out.quality = "unavailable";
    out.needs_ocr = true;
    out.quality_report =
        Json{{"ocrCapability", "unavailable"}, {"ocrRequired", true}, {"reason", reason}};
    out.review_reason = std::move(reason);
    return out;
}

std::size_t trimmed_text_bytes(const std::vector<std::string>& texts) {
    std::size_t total = 0;
    for (const std::string& text : texts) total += trim_white_space(text).size();
    return total;
}

std::vector<std::string> split_text_paragraphs(std::string_view text) {
    std::vector<std::string> pieces;
    for (;;) {
        const std::size_t cut = text.find("\n\n");
        if (cut == std::string_view::npos) break;
        pieces.emplace_back(text.substr(0, cut));
        text.remove_prefix(cut + 2);
    }
    pieces.emplace_back(text);
    return pieces;
}

Result<std::vector<std::string>> docx_paragraphs(std::string_view xml) {
    pugi::xml_document doc;
    // Whitespace-only character data is text here: a run holding one space separates words.
    const pugi::xml_parse_result parsed = doc.load_buffer(
        xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    if (!parsed)
        return Err(std::string("DOCX XML is invalid: ") + parsed.description() + " at offset " +
                   std::to_string(parsed.offset));

    // Walked without recursion (a hostile part may nest deeply). `open` holds the paragraphs
    // enclosing the current node, innermost last: a run's text belongs to its nearest w:p.
    std::vector<std::string> paragraphs;
    std::vector<std::size_t> open;
    auto enter = [&](const pugi::xml_node& node) {
        if (element_named(node, "w:p")) {
            open.push_back(paragraphs.size());
            paragraphs.emplace_back();
        } else if (element_named(node, "w:t") && !open.empty()) {
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
                if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
                    paragraphs[open.back()] += child.value();
        }
    };
    auto leave = [&](const pugi::xml_node& node) {
        if (element_named(node, "w:p")) open.pop_back();
    };
    pugi::xml_node node = doc.first_child();
    while (node) {
        enter(node);
        if (node.type() == pugi::node_element && node.first_child()) {
            node = node.first_child();
            continue;
        }
        for (;;) {
            leave(node);
            if (pugi::xml_node next = node.next_sibling()) {
                node = next;
                break;
            }
            node = node.parent();
            if (!node || node == doc) {
                node = pugi::xml_node();
                break;
            }
        }
    }

    std::vector<std::string> kept;
    for (std::string& text : paragraphs)
        if (!trim_white_space(text).empty()) kept.push_back(std::move(text));
    if (kept.empty()) return Err("DOCX contains no deterministic text");
    return kept;
}

Result<std::vector<std::string>> pdf_page_texts(int fd) {
    route_poppler_messages();
    poppler_last_message.clear();
    // The reader opens by name; the descriptor's own name in /proc is the very file checked,
    // with no folder or link resolved again.
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(name));
    if (!doc || doc->is_locked()) return Err(pdf_error_text());
    const int count = doc->pages();
    std::vector<std::string> pages;
    pages.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) {
            pages.emplace_back();
            continue;
        }
        // The reading order pdftotext gives by default, as UTF-8.
        const poppler::byte_array utf8 =
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        pages.emplace_back(utf8.begin(), utf8.end());
    }
    return pages;
}

namespace {

// Images and unsupported types are answered without calling `open`.
template <class Open>
ExtractionOutcome extract_with(const Open& open, std::string_view extension) {
    try {
        switch (extension.size()) {
            case 2:
                if (extension == "md") return extract_text(open());
                break;
            case 3:
                if (extension == "txt" || extension == "csv") return extract_text(open());
                if (extension == "pdf") return extract_pdf(open());
                if (extension == "png" || extension == "jpg" || extension == "tif")
                    return needs_ocr_outcome("image_document");
                break;
            case 4:
                if (extension == "docx") return extract_docx(open());
                if (extension == "jpeg" || extension == "tiff")
                    return needs_ocr_outcome("image_document");
                break;
            default:
                break;
        }
        return unsupported_outcome();
    } catch (const std::exception& e) {
        return failed_extraction_outcome(e.what());
    } catch (...) {
        return failed_extraction_outcome("unknown extraction failure");
    }
}

}  // namespace

ExtractionOutcome extract_document(const std::filesystem::path& path, std::string_view extension) {
    return extract_with([&] { return open_for_reading(path); }, extension);
}

ExtractionOutcome extract_stored_document(const std::filesystem::path& workspace,
                                          std::string_view relative, std::string_view extension) {
    const auto open = [&]() -> OpenedFile {
        auto place = open_entry_below(workspace, relative, MakeFolders::No);
        if (!place.ok()) return Err(place.failure().text(""));
        return open_named(place->folder.get(), place->name.c_str(), O_NOFOLLOW);
    };
    return extract_with(open, extension);
}

}  // namespace pelmiran::document_foundation
