#include "document_foundation/extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "document_foundation/operations/shared.h"
#include "fs_util/posix_file.h"
#include "text/utf8_check.h"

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
    : archive_(other.archive_), entry_(other.entry_) {
    other.archive_ = nullptr;
    other.entry_ = nullptr;
}

DocxMainPart& DocxMainPart::operator=(DocxMainPart&& other) noexcept {
    if (this != &other) {
        close();
        archive_ = other.archive_;
        entry_ = other.entry_;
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

Result<DocxMainPart> open_docx_main_part(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return Err(os_error(errno));
    int zip_err = 0;
    ::zip* archive = zip_fdopen(copy, ZIP_CHECKCONS, &zip_err);
    if (archive == nullptr) {
        ::close(copy);  // on failure the descriptor stays ours
        return Err("Corrupt DOCX: invalid ZIP container");
    }
    DocxMainPart part;
    part.archive_ = archive;
    constexpr std::string_view kMissing = "Corrupt DOCX: missing word/document.xml";
    // Raw names compared byte for byte: a differently cased entry is another entry.
    const zip_int64_t index = zip_name_locate(archive, kDocxMainPart.data(), ZIP_FL_ENC_RAW);
    if (index < 0) return Err(std::string(kMissing));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0)
        return Err(std::string(kMissing));
    const bool method_known = (st.valid & ZIP_STAT_COMP_METHOD) != 0 &&
                              (st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE);
    const bool plain =
        (st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method == ZIP_EM_NONE;
    if (!method_known || !plain) return Err(std::string(kMissing));
    part.entry_ = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (part.entry_ == nullptr) return Err(std::string(kMissing));
    return part;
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

}  // namespace pelmiran::document_foundation
