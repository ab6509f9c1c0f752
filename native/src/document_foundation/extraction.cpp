#include "document_foundation/extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "document_foundation/confined_process.h"
#include "document_foundation/ocr.h"
#include "document_foundation/operations/shared.h"
#include "fs_util/posix_file.h"
#include "text/utf8_check.h"
#include "text/white_space.h"

namespace pelmiran::document_foundation {

namespace {

enum class Check { Header, Docx, Odt, Rtf, Text };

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
constexpr std::array<TypeRow, 13> kTypes = {{
    {"pdf", "application/pdf", Check::Header, "%PDF-"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", Check::Docx,
     "PK\x03\x04"},
    {"odt", "application/vnd.oasis.opendocument.text", Check::Odt, "PK\x03\x04"},
    {"rtf", "application/rtf", Check::Rtf, "{\\rtf"},
    // The compound-file signature of Word 97 and later; the reader tells a Word file apart.
    {"doc", "application/msword", Check::Header, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"},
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

namespace {

// The archive reader's text for a failed read, with a checksum failure in the system's words.
std::string zip_read_error_text(zip_error_t* error) {
    if (zip_error_code_zip(error) == ZIP_ER_CRC) return "Invalid checksum";
    return zip_error_strerror(error);
}

// The entry's index when it is present, plain and stored or deflated; its stated size too.
std::optional<zip_uint64_t> readable_entry(::zip* archive, std::string_view name,
                                           std::uint64_t& stated_size) {
    // Raw names compared byte for byte: a differently cased entry is another entry.
    const std::string owned(name);
    const zip_int64_t index = zip_name_locate(archive, owned.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0) return std::nullopt;
    const bool method_known = (st.valid & ZIP_STAT_COMP_METHOD) != 0 &&
                              (st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE);
    const bool plain =
        (st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method == ZIP_EM_NONE;
    if (!method_known || !plain) return std::nullopt;
    stated_size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    return static_cast<zip_uint64_t>(index);
}

}  // namespace

std::string DocxMainPart::error_text() const {
    if (entry_ == nullptr) return "entry is not open";
    return zip_read_error_text(zip_file_get_error(entry_));
}

std::vector<std::string> DocxMainPart::part_names() const {
    std::vector<std::string> names;
    if (archive_ == nullptr) return names;
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        if (const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW))
            names.emplace_back(name);
    return names;
}

Result<std::optional<std::string>> DocxMainPart::read_part(std::string_view name,
                                                           std::uint64_t limit,
                                                           std::string_view limit_text) {
    using Answer = std::optional<std::string>;
    if (archive_ == nullptr) return Answer();
    std::uint64_t stated = 0;
    const auto index = readable_entry(archive_, name, stated);
    if (!index) return Answer();
    if (stated > limit) return Err(std::string(limit_text));
    ::zip_file* entry = zip_fopen_index(archive_, *index, 0);
    if (entry == nullptr) return Answer();
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(stated));
    std::vector<char> buffer(kCopyChunkBytes);
    for (;;) {
        const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
        if (n < 0) {
            std::string text = zip_read_error_text(zip_file_get_error(entry));
            zip_fclose(entry);
            return Err(std::move(text));
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<std::uint64_t>(n) > limit) {
            zip_fclose(entry);
            return Err(std::string(limit_text));
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    zip_fclose(entry);
    return Answer(std::move(bytes));
}

Result<DocxMainPart, DocxOpenFailure> open_docx_package(int fd) {
    return open_zip_package(fd, kDocxMainPart);
}

Result<DocxMainPart, DocxOpenFailure> open_zip_package(int fd, std::string_view main) {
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
    const auto missing = [&] { return failure(Kind::MainPart, "missing " + std::string(main)); };
    const auto index = readable_entry(archive, main, part.stated_size_);
    if (!index) return missing();
    part.entry_ = zip_fopen_index(archive, *index, 0);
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

namespace {

constexpr std::string_view kOdtMime = "application/vnd.oasis.opendocument.text";

// An ODF text package: its first entry "mimetype" names a text document, and content.xml is
// there to read.
Status check_odt_package(int fd) {
    auto opened = open_zip_package(fd, kOdtMainPart);
    if (!opened.ok()) {
        if (opened.failure().kind == DocxOpenFailure::Kind::Descriptor)
            return Err(opened.failure().detail);
        if (opened.failure().kind == DocxOpenFailure::Kind::Archive)
            return Err("Corrupt ODT: invalid ZIP container");
        return Err("Corrupt ODT: missing content.xml");
    }
    auto mime = opened.value().read_part("mimetype", 256, "Corrupt ODT: mimetype is too long");
    if (!mime.ok()) return mime.take_error();
    if (!mime.value() || trim_white_space(*mime.value()) != kOdtMime)
        return Err("Corrupt or mislabeled odt input");
    return Ok();
}

}  // namespace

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
        case Check::Odt: {
            if (!header_matches(header, *row)) return mislabeled();
            PELMIRAN_TRY(check_odt_package(fd));
            break;
        }
        case Check::Rtf:
            if (!header_matches(header, *row)) return mislabeled();
            break;
        case Check::Text:
            PELMIRAN_TRY(validate_text(fd));
            break;
    }
    return std::string(row->mime);
}

// ---- Extraction ----

namespace {

constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kAntiwordPath = "/usr/bin/antiword";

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

// A descriptor of the caller's own (it stays the caller's), checked to be a regular file.
OpenedFile open_duplicate(int fd) {
    auto copy = std::make_unique<FileDescriptor>(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy->valid()) return Err(os_error(errno));
    struct stat st {};
    if (::fstat(copy->get(), &st) != 0) return Err(os_error(errno));
    if (!S_ISREG(st.st_mode)) return Err(os_error(EINVAL));
    return copy;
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

std::string odt_limit_text() {
    return "ODT content exceeds the " + std::to_string(kDocxMainPartLimitBytes) +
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

// The package's headers (or footers) in number order: "word/header1.xml", "word/header2.xml"...
std::vector<std::string> numbered_parts(const std::vector<std::string>& names,
                                        std::string_view stem) {
    std::vector<std::string> found;
    for (const std::string& name : names) {
        const std::string_view n = name;
        if (!n.starts_with(stem) || !n.ends_with(".xml")) continue;
        const std::string_view digits = n.substr(stem.size(), n.size() - stem.size() - 4);
        if (digits.empty() || digits.size() > 6 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        found.push_back(name);
    }
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return found;
}

// The body first (its paragraph numbers stay those of a package without notes), then the
// footnotes and endnotes, then each distinct header and footer paragraph once: a header
// repeated for the first page or for even pages is the same text.
Result<std::vector<std::string>> docx_text_pieces(DocxMainPart& part, const std::string& main) {
    if (!is_valid_utf8(main)) return Err(std::string(kInvalidUtf8));
    PELMIRAN_TRY_ASSIGN(auto pieces, word_part_paragraphs(main));
    std::uint64_t budget = kDocxMainPartLimitBytes - main.size();
    const std::vector<std::string> names = part.part_names();
    std::vector<std::string> other = {"word/footnotes.xml", "word/endnotes.xml"};
    const std::size_t notes = other.size();
    for (const char* stem : {"word/header", "word/footer"})
        for (std::string& name : numbered_parts(names, stem)) other.push_back(std::move(name));
    std::vector<std::string> repeated;
    for (std::size_t i = 0; i < other.size(); ++i) {
        PELMIRAN_TRY_ASSIGN(auto xml, part.read_part(other[i], budget, docx_limit_text()));
        if (!xml) continue;
        budget -= xml->size();
        if (!is_valid_utf8(*xml)) return Err(std::string(kInvalidUtf8));
        PELMIRAN_TRY_ASSIGN(auto more, word_part_paragraphs(*xml));
        for (std::string& text : more) {
            if (i >= notes) {
                const std::string_view trimmed = trim_white_space(text);
                if (std::find(repeated.begin(), repeated.end(), trimmed) != repeated.end())
                    continue;
                repeated.emplace_back(trimmed);
            }
            pieces.push_back(std::move(text));
        }
    }
    if (pieces.empty()) return Err("DOCX contains no deterministic text");
    return pieces;
}

ExtractionOutcome extract_docx(OpenedFile fd) {
    if (!fd.ok()) return failed_extraction_outcome(fd.error());
    auto part = open_docx_package(fd.value()->get());
    if (!part.ok()) return failed_extraction_outcome(part.failure().detail);
    auto xml = read_docx_main_part(part.value());
    if (!xml.ok()) return failed_extraction_outcome(xml.error());
    auto pieces = docx_text_pieces(part.value(), xml.value());
    if (!pieces.ok()) return failed_extraction_outcome(pieces.error());
    return complete_outcome(build_extracted_spans(pieces.value()), 1,
                            Json{{"extractor", "docx_xml"},
                                 {"pageAnchors", false},
                                 {"pageConvention", "logical-document"},
                                 {"paragraphAnchors", true}});
}

ExtractionOutcome extract_odt(OpenedFile fd) {
    if (!fd.ok()) return failed_extraction_outcome(fd.error());
    auto part = open_zip_package(fd.value()->get(), kOdtMainPart);
    if (!part.ok()) return failed_extraction_outcome(part.failure().detail);
    auto xml = part.value().read_part(kOdtMainPart, kDocxMainPartLimitBytes, odt_limit_text());
    if (!xml.ok()) return failed_extraction_outcome(xml.error());
    if (!xml.value()) return failed_extraction_outcome("missing content.xml");
    if (!is_valid_utf8(*xml.value())) return failed_extraction_outcome(std::string(kInvalidUtf8));
    auto paragraphs = odt_paragraphs(*xml.value());
    if (!paragraphs.ok()) return failed_extraction_outcome(paragraphs.error());
    return complete_outcome(build_extracted_spans(paragraphs.value()), 1,
                            Json{{"extractor", "odt_xml"},
                                 {"pageAnchors", false},
                                 {"pageConvention", "logical-document"},
                                 {"paragraphAnchors", true}});
}

ExtractionOutcome extract_pdf(OpenedFile fd, const ExtractionSettings& settings);
ExtractionOutcome extract_image(OpenedFile fd, const ExtractionSettings& settings);

ExtractionOutcome extract_rtf(OpenedFile fd) {
    if (!fd.ok()) return failed_extraction_outcome(fd.error());
    auto bytes = read_whole(fd.value()->get());
    if (!bytes.ok()) return failed_extraction_outcome(bytes.error());
    if (bytes->size() > kDocxMainPartLimitBytes)
        return failed_extraction_outcome("RTF document exceeds the " +
                                         std::to_string(kDocxMainPartLimitBytes) +
                                         "-byte extraction limit");
    auto paragraphs = rtf_paragraphs(bytes.value());
    if (!paragraphs.ok()) return failed_extraction_outcome(paragraphs.error());
    return complete_outcome(build_extracted_spans(paragraphs.value()), 1,
                            Json{{"extractor", "rtf_reader"},
                                 {"pageAnchors", false},
                                 {"pageConvention", "logical-document"},
                                 {"paragraphAnchors", true}});
}

// Word 97 to 2003 files are read by antiword, itself a child of the (already confined)
// extraction helper, with the file as its standard input.
ExtractionOutcome extract_doc(OpenedFile fd) {
    if (!fd.ok()) return failed_extraction_outcome(fd.error());
    ChildLimits limits;
    limits.wall_clock = std::chrono::milliseconds(120000);
    auto text =
        run_confined({std::string(kAntiwordPath), "-m", "UTF-8.txt", "-w", "0", "/dev/stdin"},
                     fd.value()->get(), limits);
    if (!text.ok()) {
        const ChildFailure& f = text.failure();
        if (f.kind == ChildFailure::Kind::Start && f.code == ENOENT)
            return failed_extraction_outcome("The Word 97-2003 reader (antiword) is not installed");
        if (f.kind == ChildFailure::Kind::Exited &&
            f.message.find("is not a Word Document") != std::string::npos)
            return failed_extraction_outcome("DOC file is not a Word document");
        if (f.kind == ChildFailure::Kind::TimedOut)
            return failed_extraction_outcome("DOC file could not be read in time");
        return failed_extraction_outcome(
            "DOC file could not be read: it is damaged or not a Word document");
    }
    const std::string& out = text.value();
    if (out.find('\0') != std::string::npos || !is_valid_utf8(out))
        return failed_extraction_outcome(std::string(kInvalidUtf8));
    auto spans = build_extracted_spans(split_text_paragraphs(out));
    if (spans.empty()) return failed_extraction_outcome("DOC contains no deterministic text");
    return complete_outcome(std::move(spans), 1,
                            Json{{"extractor", "antiword"},
                                 {"pageAnchors", false},
                                 {"pageConvention", "logical-document"},
                                 {"paragraphAnchors", true}});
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

namespace {

bool is_odf_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Character data of an ODF paragraph: each run of white space is one space, as the format
// reads it (extra spaces are written as text:s).
void append_collapsed(std::string& out, std::string_view text) {
    bool in_space = false;
    for (char c : text) {
        if (is_odf_space(c)) {
            if (!in_space) out += ' ';
            in_space = true;
        } else {
            out += c;
            in_space = false;
        }
    }
}

// The names one word-processing vocabulary gives to paragraphs, tables and inline marks.
struct Vocabulary {
    bool ooxml;
    std::string_view paragraph, heading, table, row, cell, covered_cell;
};
constexpr Vocabulary kOoxml{true, "w:p", "", "w:tbl", "w:tr", "w:tc", ""};
constexpr Vocabulary kOdf{false,
                          "text:p",
                          "text:h",
                          "table:table",
                          "table:table-row",
                          "table:table-cell",
                          "table:covered-table-cell"};

// On the stack of open pieces: the level of a table's rows and cells, outside any paragraph.
constexpr std::size_t kTableLevel = static_cast<std::size_t>(-1);

// One table being read: its text is one piece, cells parted by a tab, rows by a line break.
// A table inside a cell adds its text to the outer cell, its own parts parted by spaces.
struct OpenTable {
    std::size_t piece;
    bool nested;
    bool first_row = true;
    bool first_cell = true;
    bool first_paragraph = true;
};

bool parent_named(const pugi::xml_node& node, std::string_view name) {
    const pugi::xml_node parent = node.parent();
    return parent && parent.type() == pugi::node_element && name == parent.name();
}

// What an inline element of a run adds to its paragraph; none when it adds nothing.
std::optional<std::string> inline_text(const pugi::xml_node& node, const Vocabulary& v) {
    if (v.ooxml) {
        if (!parent_named(node, "w:r")) return std::nullopt;
        const std::string_view name = node.name();
        if (name == "w:tab" || name == "w:ptab") return std::string("\t");
        if (name == "w:br" || name == "w:cr") return std::string("\n");
        if (name == "w:noBreakHyphen") return std::string("-");
        return std::nullopt;
    }
    const std::string_view name = node.name();
    if (name == "text:tab") return std::string("\t");
    if (name == "text:line-break") return std::string("\n");
    if (name == "text:s") {
        // A hostile count is bounded: a paragraph never gains more than a line of spaces.
        const long long count = node.attribute("text:c").as_llong(1);
        return std::string(static_cast<std::size_t>(std::clamp(count, 1LL, 1000LL)), ' ');
    }
    return std::nullopt;
}

// Subtrees that hold no text of the document: note marks, tracked deletions, comments.
bool skipped_subtree(const pugi::xml_node& node, const Vocabulary& v) {
    if (v.ooxml) return false;
    const std::string_view name = node.name();
    return name == "text:note-citation" || name == "text:tracked-changes" ||
           name == "office:annotation";
}

Result<std::vector<std::string>> markup_paragraphs(std::string_view xml, const Vocabulary& v,
                                                   std::string_view label) {
    pugi::xml_document doc;
    // Whitespace-only character data is text here: a run holding one space separates words.
    const pugi::xml_parse_result parsed = doc.load_buffer(
        xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    if (!parsed)
        return Err(std::string(label) + " XML is invalid: " + parsed.description() + " at offset " +
                   std::to_string(parsed.offset));

    // Walked without recursion (a hostile part may nest deeply). `open` holds the pieces the
    // enclosing paragraphs write to, innermost last: a run's text belongs to its nearest
    // paragraph, or to the table holding that paragraph.
    std::vector<std::string> pieces;
    std::vector<std::size_t> open;
    std::vector<OpenTable> tables;
    auto is = [](const pugi::xml_node& node, std::string_view name) {
        return !name.empty() && element_named(node, name);
    };
    auto enter = [&](const pugi::xml_node& node) -> bool {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            if (open.empty() || open.back() == kTableLevel) return false;
            const pugi::xml_node parent = node.parent();
            if (v.ooxml) {
                if (parent_named(node, "w:t")) pieces[open.back()] += node.value();
            } else if (parent && parent.type() == pugi::node_element) {
                append_collapsed(pieces[open.back()], node.value());
            }
            return false;
        }
        if (node.type() != pugi::node_element) return false;
        if (skipped_subtree(node, v)) return false;
        if (is(node, v.table)) {
            if (!open.empty()) {
                // A table inside a paragraph (a text box): its own piece, like a paragraph.
                tables.push_back({pieces.size(), false});
                pieces.emplace_back();
            } else if (!tables.empty()) {
                tables.push_back({tables.back().piece, true});
            } else {
                tables.push_back({pieces.size(), false});
                pieces.emplace_back();
            }
            // Paragraphs inside write to the table's piece, not to the enclosing paragraph.
            open.push_back(kTableLevel);
            return true;
        }
        if (!tables.empty() && open.back() == kTableLevel) {
            OpenTable& t = tables.back();
            std::string& text = pieces[t.piece];
            if (is(node, v.row)) {
                if (!t.first_row) text += t.nested ? " " : "\n";
                t.first_row = false;
                t.first_cell = true;
            } else if (is(node, v.cell) || is(node, v.covered_cell)) {
                if (!t.first_cell) text += t.nested ? " " : "\t";
                t.first_cell = false;
                t.first_paragraph = true;
            } else if (is(node, v.paragraph) || is(node, v.heading)) {
                if (!t.first_paragraph) text += ' ';
                t.first_paragraph = false;
                open.push_back(t.piece);
            }
            return true;
        }
        if (is(node, v.paragraph) || is(node, v.heading)) {
            open.push_back(pieces.size());
            pieces.emplace_back();
        } else if (!open.empty()) {
            if (auto text = inline_text(node, v)) pieces[open.back()] += *text;
        }
        return true;
    };
    auto leave = [&](const pugi::xml_node& node) {
        if (node.type() != pugi::node_element) return;
        if (is(node, v.table)) {
            tables.pop_back();
            open.pop_back();
            return;
        }
        if (is(node, v.paragraph) || is(node, v.heading)) open.pop_back();
    };
    pugi::xml_node node = doc.first_child();
    while (node) {
        const bool descend = enter(node);
        if (descend && node.first_child()) {
            node = node.first_child();
            continue;
        }
        bool skip_leave = !descend;
        for (;;) {
            if (!skip_leave) leave(node);
            skip_leave = false;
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
    for (std::string& text : pieces)
        if (!trim_white_space(text).empty()) kept.push_back(std::move(text));
    return kept;
}

}  // namespace

Result<std::vector<std::string>> docx_paragraphs(std::string_view xml) {
    PELMIRAN_TRY_ASSIGN(auto kept, markup_paragraphs(xml, kOoxml, "DOCX"));
    if (kept.empty()) return Err("DOCX contains no deterministic text");
    return kept;
}

Result<std::vector<std::string>> odt_paragraphs(std::string_view xml) {
    PELMIRAN_TRY_ASSIGN(auto kept, markup_paragraphs(xml, kOdf, "ODT"));
    if (kept.empty()) return Err("ODT contains no deterministic text");
    return kept;
}

Result<std::vector<std::string>> word_part_paragraphs(std::string_view xml) {
    return markup_paragraphs(xml, kOoxml, "DOCX");
}

Result<std::unique_ptr<poppler::document>> open_pdf_descriptor(int fd) {
    route_poppler_messages();
    poppler_last_message.clear();
    // The reader opens by name; the descriptor's own name in /proc is the very file checked,
    // with no folder or link resolved again.
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(name));
    if (!doc || doc->is_locked()) return Err(pdf_error_text());
    return doc;
}

Result<std::string> read_open_file(int fd) {
    return read_whole(fd);
}

Result<std::vector<std::string>> pdf_page_texts(int fd) {
    PELMIRAN_TRY_ASSIGN(auto doc, open_pdf_descriptor(fd));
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

Json ocr_report_base(const ExtractionSettings& settings, std::string_view extractor) {
    return Json{{"extractor", extractor},
                {"ocrLanguages", settings.ocr_languages},
                {"ocrProvider", "tesseract " + ocr_engine_version()},
                {"pageAnchors", true},
                {"paragraphAnchors", false}};
}

Json page_record(std::int64_t page, std::string_view source, std::optional<int> confidence) {
    Json r = {{"page", page}, {"source", source}};
    if (confidence) r["confidence"] = *confidence;
    return r;
}

// An outcome with recognised pages: complete with spans; a page below the confidence floor
// sends the version to review, as do pages past the page limit.
ExtractionOutcome recognised_outcome(std::vector<ExtractedSpan> spans, std::int64_t pages,
                                     Json report, bool low_confidence, bool pages_left) {
    ExtractionOutcome out = complete_outcome(std::move(spans), pages, std::move(report));
    if (low_confidence) {
        out.quality = "limited";
        out.review_reason = "low_ocr_confidence";
    }
    if (pages_left) {
        out.quality = "limited";
        out.review_reason = "ocr_page_limit";
    }
    return out;
}

void report_progress(const ExtractionSettings& settings, int page, int pages) {
    if (settings.progress) settings.progress(page, pages);
}

ExtractionOutcome extract_image(OpenedFile fd, const ExtractionSettings& settings) {
    if (!ocr_languages_installed(settings.ocr_languages))
        return needs_ocr_outcome("image_document");
    if (!fd.ok()) return failed_extraction_outcome(fd.error());
    auto bytes = read_whole(fd.value()->get());
    if (!bytes.ok()) return failed_extraction_outcome(bytes.error());
    auto engine = OcrEngine::start(settings.ocr_languages);
    if (!engine.ok()) return failed_extraction_outcome(engine.error());
    report_progress(settings, 1, 1);
    auto page = engine.value()->recognise_image(bytes.value());
    if (!page.ok()) {
        // Too large to decode is the file's own fault, said plainly; an image that does not
        // decode stays for OCR review as before.
        if (page.error().starts_with("Image is larger"))
            return failed_extraction_outcome(page.error());
        ExtractionOutcome out = needs_ocr_outcome("image_document");
        out.quality_report["error"] = page.error();
        return out;
    }
    if (page->text.empty()) {
        ExtractionOutcome out = needs_ocr_outcome("image_document");
        out.quality_report["ocrProvider"] = "tesseract " + ocr_engine_version();
        out.quality_report["ocrCapability"] = "available";
        out.quality_report["recognisedText"] = false;
        return out;
    }
    Json report = ocr_report_base(settings, "tesseract_ocr");
    report["pages"] = Json::array({page_record(1, "ocr", page->confidence)});
    const auto end = static_cast<std::int64_t>(page->text.size());
    std::vector<ExtractedSpan> spans = {{std::nullopt, page->text, 1, 0, end}};
    ExtractionOutcome out = recognised_outcome(std::move(spans), 1, std::move(report),
                                               page->confidence < kLowOcrConfidence, false);
    out.word_layers.push_back({1, page->width, page->height, std::move(page->lines)});
    return out;
}

// The resolution a page is rendered at: 300 dpi, lowered so the page stays within the pixel
// limit.
double render_dpi(const poppler::page& page) {
    const poppler::rectf box = page.page_rect();
    const double points = std::abs(box.width() * box.height());
    if (points <= 0) return kOcrDpi;
    const double at_full = points / (72.0 * 72.0) * kOcrDpi * kOcrDpi;
    if (at_full <= static_cast<double>(kOcrPixelLimit)) return kOcrDpi;
    return kOcrDpi * std::sqrt(static_cast<double>(kOcrPixelLimit) / at_full);
}

ExtractionOutcome pdf_unreadable(std::string error) {
    ExtractionOutcome out = needs_ocr_outcome("pdf_extraction_failed");
    out.quality_report = Json{
        {"error", std::move(error)}, {"extractor", "pdf_extract"}, {"ocrProvider", "unavailable"}};
    return out;
}

// The PDF behind a descriptor, loaded by the descriptor's own name in /proc (the very file
// checked, with no folder or link resolved again); or the outcome of a PDF that cannot be read.
Result<std::unique_ptr<poppler::document>, ExtractionOutcome> load_pdf(const OpenedFile& fd) {
    using Loaded = Result<std::unique_ptr<poppler::document>, ExtractionOutcome>;
    route_poppler_messages();
    poppler_last_message.clear();
    if (!fd.ok()) return Loaded(pdf_unreadable("IO error: " + fd.error()));
    const std::string name = "/proc/self/fd/" + std::to_string(fd.value()->get());
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(name));
    if (!doc || doc->is_locked()) return Loaded(pdf_unreadable(pdf_error_text()));
    return doc;
}

std::variant<ExtractionOutcome, PdfTextLayer> pdf_text_layer(poppler::document& doc,
                                                             const ExtractionSettings& settings) {
    const int count = doc.pages();
    PdfTextLayer layer;
    layer.texts.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<poppler::page> page(doc.create_page(i));
        if (!page) {
            layer.texts.emplace_back();
            continue;
        }
        const poppler::byte_array utf8 =
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        layer.texts.emplace_back(utf8.begin(), utf8.end());
    }
    layer.scanned = trimmed_text_bytes(layer.texts) < kPdfTextThresholdBytes;
    const bool can_recognise = ocr_languages_installed(settings.ocr_languages);

    // Which pages have no text layer worth the name: all of a scan, the empty pages of a
    // document that has text elsewhere.
    for (int i = 0; i < count; ++i) {
        if (!layer.scanned && !trim_white_space(layer.texts[static_cast<std::size_t>(i)]).empty())
            continue;
        if (layer.to_recognise.size() >= static_cast<std::size_t>(kOcrPageLimit)) {
            layer.pages_left = true;
            break;
        }
        layer.to_recognise.push_back(i + 1);
    }
    if (!can_recognise || layer.to_recognise.empty()) {
        if (layer.scanned) return needs_ocr_outcome("scanned_or_image_pdf");
        layer.to_recognise.clear();
        layer.pages_left = false;
        return recognised_pdf_outcome(layer, {}, settings);
    }
    return layer;
}

// One page (from 0) rendered in grey at up to 300 dpi and read by the engine.
Result<RecognisedPage> recognise_loaded_page(poppler::document& doc, int index, OcrEngine& engine) {
    std::unique_ptr<poppler::page> page(doc.create_page(index));
    if (!page) return Err("PDF error: the page could not be read");
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    const double dpi = render_dpi(*page);
    const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
    if (!image.is_valid()) return Err("PDF error: the page could not be drawn");
    return engine.recognise_grey(reinterpret_cast<const unsigned char*>(image.const_data()),
                                 image.width(), image.height(), image.bytes_per_row(),
                                 static_cast<int>(dpi));
}

// In this process, one page after another on one engine.
ExtractionOutcome extract_pdf(OpenedFile fd, const ExtractionSettings& settings) {
    auto doc = load_pdf(fd);
    if (!doc.ok()) return doc.take_error();
    auto read = pdf_text_layer(*doc.value(), settings);
    if (auto* done = std::get_if<ExtractionOutcome>(&read)) return std::move(*done);
    const PdfTextLayer& layer = std::get<PdfTextLayer>(read);
    auto engine = OcrEngine::start(settings.ocr_languages);
    if (!engine.ok()) return failed_extraction_outcome(engine.error());
    std::map<int, PageRecognition> recognised;
    const int count = static_cast<int>(layer.texts.size());
    for (int number : layer.to_recognise) {
        report_progress(settings, number, count);
        auto page = recognise_loaded_page(*doc.value(), number - 1, *engine.value());
        if (!page.ok()) {
            // A page that cannot be drawn is passed over; a page the engine fails on ends it.
            if (page.error().starts_with("PDF error: ")) {
                recognised[number] = {std::nullopt, std::string(kPageUnreadable)};
                continue;
            }
            return failed_extraction_outcome(page.error());
        }
        recognised[number] = {std::move(page).value(), {}};
    }
    return recognised_pdf_outcome(layer, recognised, settings);
}

template <class Open>
ExtractionOutcome extract_with(const Open& open, std::string_view extension,
                               const ExtractionSettings& settings) {
    try {
        switch (extension.size()) {
            case 2:
                if (extension == "md") return extract_text(open());
                break;
            case 3:
                if (extension == "txt" || extension == "csv") return extract_text(open());
                if (extension == "pdf") return extract_pdf(open(), settings);
                if (extension == "png" || extension == "jpg" || extension == "tif")
                    return extract_image(open(), settings);
                if (extension == "odt") return extract_odt(open());
                if (extension == "rtf") return extract_rtf(open());
                if (extension == "doc") return extract_doc(open());
                break;
            case 4:
                if (extension == "docx") return extract_docx(open());
                if (extension == "jpeg" || extension == "tiff")
                    return extract_image(open(), settings);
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

ExtractionOutcome extract_document(const std::filesystem::path& path, std::string_view extension,
                                   const ExtractionSettings& settings) {
    return extract_with([&] { return open_for_reading(path); }, extension, settings);
}

ExtractionOutcome extract_open_document(int fd, std::string_view extension,
                                        const ExtractionSettings& settings) {
    return extract_with([&] { return open_duplicate(fd); }, extension, settings);
}

std::variant<ExtractionOutcome, PdfTextLayer> read_open_document(
    int fd, std::string_view extension, const ExtractionSettings& settings) {
    if (extension != "pdf") return extract_open_document(fd, extension, settings);
    try {
        auto doc = load_pdf(open_duplicate(fd));
        if (!doc.ok()) return doc.take_error();
        return pdf_text_layer(*doc.value(), settings);
    } catch (const std::exception& e) {
        return failed_extraction_outcome(e.what());
    } catch (...) {
        return failed_extraction_outcome("unknown extraction failure");
    }
}

ExtractionOutcome recognised_pdf_outcome(const PdfTextLayer& layer,
                                         const std::map<int, PageRecognition>& recognised,
                                         const ExtractionSettings& settings) {
    const auto count = static_cast<std::int64_t>(layer.texts.size());
    std::vector<ExtractedSpan> spans;
    std::vector<PageWordLayer> layers;
    Json records = Json::array();
    bool low_confidence = false, any_ocr = false;
    std::int64_t not_recognised = 0;
    std::int64_t offset = 0;
    std::size_t next = 0;  // in `to_recognise`, which ascends like the pages
    for (std::int64_t number = 1; number <= count; ++number) {
        std::string_view text = trim_white_space(layer.texts[static_cast<std::size_t>(number - 1)]);
        const bool sent = next < layer.to_recognise.size() && layer.to_recognise[next] == number;
        if (sent) {
            ++next;
            const auto found = recognised.find(static_cast<int>(number));
            if (found == recognised.end() || !found->second.page) {
                ++not_recognised;
                const std::string note = found == recognised.end() || found->second.note.empty()
                                             ? std::string(kPageUnreadable)
                                             : found->second.note;
                records.push_back({{"note", note}, {"page", number}, {"source", "none"}});
                text = {};
            } else {
                const RecognisedPage& ocr = *found->second.page;
                text = ocr.text;
                if (text.empty()) {
                    records.push_back({{"page", number}, {"source", "ocr"}});
                } else {
                    any_ocr = true;
                    if (ocr.confidence < kLowOcrConfidence) low_confidence = true;
                    records.push_back(page_record(number, "ocr", ocr.confidence));
                    // A page kept before the places of its words were kept has none.
                    if (ocr.width > 0 && ocr.height > 0)
                        layers.push_back({number, ocr.width, ocr.height, ocr.lines});
                }
            }
        } else if (!text.empty()) {
            records.push_back(page_record(number, "text", std::nullopt));
        }
        if (text.empty()) continue;
        const auto end = offset + static_cast<std::int64_t>(text.size());
        spans.push_back({std::nullopt, std::string(text), number, offset, end});
        offset = end;
    }
    if (!any_ocr && !layer.pages_left) {
        if (layer.scanned) {
            ExtractionOutcome out = needs_ocr_outcome("scanned_or_image_pdf");
            out.quality_report["ocrCapability"] = "available";
            out.quality_report["recognisedText"] = false;
            if (not_recognised > 0) out.quality_report["pages"] = std::move(records);
            return out;
        }
        if (layer.to_recognise.empty() || not_recognised == 0)
            return complete_outcome(std::move(spans), count,
                                    Json{{"extractor", "pdf_extract"},
                                         {"pageAnchors", true},
                                         {"paragraphAnchors", false}});
    }
    Json report = ocr_report_base(settings, "pdf_extract+tesseract_ocr");
    report["pages"] = std::move(records);
    if (layer.pages_left) report["ocrPageLimit"] = kOcrPageLimit;
    ExtractionOutcome out = recognised_outcome(std::move(spans), count, std::move(report),
                                               low_confidence, layer.pages_left);
    out.word_layers = std::move(layers);
    // Pages whose text is missing outweigh pages read with little confidence.
    if (not_recognised > 0) {
        out.quality = "limited";
        out.review_reason = "ocr_pages_not_recognised";
        out.quality_report["pagesNotRecognised"] = not_recognised;
    }
    return out;
}

Result<RecognisedPage> recognise_pdf_page(int fd, int page, std::string_view languages) {
    try {
        auto doc = load_pdf(open_duplicate(fd));
        if (!doc.ok()) return Err(doc.failure().quality_report.value("error", "PDF error"));
        if (page < 1 || page > doc.value()->pages()) return Err("PDF error: no such page");
        auto engine = OcrEngine::start(languages);
        if (!engine.ok()) return Err(engine.error());
        return recognise_loaded_page(*doc.value(), page - 1, *engine.value());
    } catch (const std::exception& e) {
        return Err(std::string(e.what()));
    }
}

Result<std::unique_ptr<FileDescriptor>> open_stored_document(const std::filesystem::path& workspace,
                                                             std::string_view relative) {
    auto place = open_entry_below(workspace, relative, MakeFolders::No);
    if (!place.ok()) return Err(place.failure().text(""));
    return open_named(place->folder.get(), place->name.c_str(), O_NOFOLLOW);
}

ExtractionOutcome extract_stored_document(const std::filesystem::path& workspace,
                                          std::string_view relative, std::string_view extension,
                                          const ExtractionSettings& settings) {
    return extract_with([&] { return open_stored_document(workspace, relative); }, extension,
                        settings);
}

}  // namespace pelmiran::document_foundation
