#include "document_foundation/operations/shared.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "crypto/crypto.h"
#include "db/sqlite.h"
#include "fs_util/posix_file.h"

namespace fs = std::filesystem;

namespace pelmiran::document_foundation {

namespace {

bool is_lower_hex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Splits at "/" and answers false when the text does not have exactly `count` components
// (an empty component, from "//" or a leading or trailing "/", never matches a fixed name).
bool split_exact(std::string_view text, std::size_t count, std::vector<std::string_view>& out) {
    out.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        out.push_back(text.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out.size() == count;
}

bool has_separator(std::string_view text) {
    return text.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
}

}  // namespace

long read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) return n;
    }
}

Result<std::string> hash_open_file(int fd, std::string_view failure_prefix) {
    std::vector<char> buffer(kCopyChunkBytes);
    Sha256Stream sha;
    std::uint64_t offset = 0;
    for (;;) {
        const long n = read_at(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) return Err(std::string(failure_prefix) + os_error(errno));
        if (n == 0) break;
        sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        offset += static_cast<std::uint64_t>(n);
    }
    return hex_lower(sha.finish());
}

std::string custody_matter_key(std::string_view matter_id) {
    return sha256_hex(matter_id).substr(0, 16);
}

std::string custody_relative_path(std::string_view matter_id, std::string_view hash,
                                  std::string_view extension) {
    std::string path(kDocumentsFolder);
    path += '/';
    path += custody_matter_key(matter_id);
    path += '/';
    path += hash.substr(0, 2);
    path += '/';
    path += hash;
    path += '.';
    path += extension;
    return path;
}

bool is_custody_path(std::string_view relative) {
    std::vector<std::string_view> parts;
    if (!split_exact(relative, 5, parts)) return false;
    if (parts[0] != kProductFolder || parts[1] != "documents") return false;
    if (!is_lower_hex(parts[2], 16) || !is_lower_hex(parts[3], 2)) return false;
    const std::string_view file = parts[4];
    if (file.size() < 66 || file[64] != '.') return false;
    const std::string_view hash = file.substr(0, 64), ext = file.substr(65);
    return is_lower_hex(hash, 64) && hash.substr(0, 2) == parts[3] && !ext.empty() &&
           !has_separator(ext) && ext.find('.') == std::string_view::npos;
}

bool is_staging_path(std::string_view relative) {
    std::vector<std::string_view> parts;
    if (!split_exact(relative, 4, parts)) return false;
    if (parts[0] != kProductFolder || parts[1] != "documents" || parts[2] != ".staging")
        return false;
    constexpr std::string_view kSuffix = ".part";
    const std::string_view file = parts[3];
    return file.size() > kSuffix.size() && file.ends_with(kSuffix) && !has_separator(file);
}

bool is_trash_path(std::string_view relative) {
    std::vector<std::string_view> parts;
    if (!split_exact(relative, 3, parts)) return false;
    constexpr std::string_view kSuffix = ".deleted";
    return parts[0] == kProductFolder && parts[1] == "trash" && parts[2].ends_with(kSuffix) &&
           is_lower_hex(parts[2].substr(0, parts[2].size() - kSuffix.size()), 64);
}

bool lies_below(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
        if (p == path.end() || p->native() != f->native()) return false;
    }
    // At least one component of its own, and not just the empty one of a trailing "/".
    return p != path.end() && !p->empty();
}

namespace {

Result<FileDescriptor> open_copy_source(const fs::path& source) {
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid()) return Err("Unable to open import source: " + os_error(errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return Err("Unable to open import source: " + os_error(errno));
    // A FIFO or device would never end (or never start); only a regular file has bytes to keep.
    if (!S_ISREG(st.st_mode)) return Err("Unable to open import source: " + os_error(EINVAL));
    return in;
}

}  // namespace

Result<StagedCopy> stage_private_copy(const fs::path& source, const fs::path& staging) {
    PELMIRAN_TRY_ASSIGN(auto in, open_copy_source(source));
    return stage_private_copy_from(in.get(), staging);
}

Result<StagedCopy> stage_private_copy(const fs::path& source, int folder, const std::string& name) {
    PELMIRAN_TRY_ASSIGN(auto in, open_copy_source(source));
    return stage_private_copy_at(in.get(), folder, name);
}

Result<StagedCopy> stage_private_copy_from(int source_fd, const fs::path& staging) {
    return stage_private_copy_at(source_fd, AT_FDCWD, staging.native());
}

Result<StagedCopy> stage_private_copy_at(int source_fd, int folder, const std::string& name) {
    // Created owner-only from the start: a file that is readable by others even for an
    // instant can be opened then and read later, whatever its mode becomes afterwards.
    FileDescriptor out(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid())
        return Error::staging_failed("Unable to create private staging file: " + os_error(errno));
    if (::fchmod(out.get(), 0600) != 0)
        return Err("Unable to restrict staging permissions: " + os_error(errno));

    std::vector<char> buffer(kCopyChunkBytes);
    Sha256Stream sha;
    std::uint64_t total = 0;
    for (;;) {
        const long n = read_at(source_fd, buffer.data(), buffer.size(), total);
        if (n < 0) return Err("Unable to read import source: " + os_error(errno));
        if (n == 0) break;
        const auto count = static_cast<std::uint64_t>(n);
        // Tested before the chunk is written: nothing past the bound ever reaches the disk.
        if (total + count > kCustodyLimitBytes)
            return Err("Document exceeds the 2 GiB custody limit");
        const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        sha.update(chunk);
        if (const int err = write_all(out.get(), chunk); err != 0)
            return Err("Unable to write staging file: " + os_error(err));
        total += count;
    }
    if (const int err = full_sync(out.get()); err != 0)
        return Err("Unable to sync staging file: " + os_error(err));
    if (const int err = out.close(); err != 0)
        return Err("Unable to write staging file: " + os_error(err));
    return StagedCopy{hex_lower(sha.finish()), total};
}

namespace {

Result<std::string> hash_named_file(int folder, const char* name, bool follow_links) {
    constexpr std::string_view kPrefix = "Unable to verify file: ";
    FileDescriptor in(::openat(
        folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW)));
    if (!in.valid()) return Err(std::string(kPrefix) + os_error(errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return Err(std::string(kPrefix) + os_error(errno));
    if (!S_ISREG(st.st_mode)) return Err(std::string(kPrefix) + os_error(EINVAL));
    return hash_open_file(in.get(), kPrefix);
}

}  // namespace

Result<std::string> hash_file_sha256(const fs::path& path, bool follow_links) {
    return hash_named_file(AT_FDCWD, path.c_str(), follow_links);
}

Result<std::string> hash_file_at(int folder, const std::string& name) {
    return hash_named_file(folder, name.c_str(), /*follow_links=*/false);
}

Status sync_directory(const fs::path& folder) {
    if (const int err = pelmiran::sync_directory(folder); err != 0)
        return Err("Unable to sync custody directory: " + os_error(err));
    return Ok();
}

Status sync_folder(int folder) {
    if (const int err = full_sync(folder); err != 0)
        return Err("Unable to sync custody directory: " + os_error(err));
    return Ok();
}

Result<FileDescriptor> open_storage_folder(const fs::path& workspace, std::string_view relative,
                                           MakeFolders make, std::string_view prefix) {
    auto opened = open_folder_below(workspace, relative, make);
    if (!opened.ok()) return Err(opened.failure().text(prefix));
    return std::move(opened).value();
}

Result<EntryBelow> open_storage_entry(const fs::path& workspace, std::string_view relative,
                                      MakeFolders make, std::string_view prefix) {
    auto opened = open_entry_below(workspace, relative, make);
    if (!opened.ok()) return Err(opened.failure().text(prefix));
    return std::move(opened).value();
}

Result<FileDescriptor> create_staging_folder(const fs::path& workspace) {
    return open_storage_folder(workspace, kStagingFolder, MakeFolders::Yes,
                               "Unable to create custody staging: ");
}

Result<EntryBelow> create_custody_folder(const fs::path& workspace,
                                         std::string_view custody_relative) {
    return open_storage_entry(workspace, custody_relative, MakeFolders::Yes,
                              "Unable to create custody directory: ");
}

Result<FileDescriptor> open_stored_file(const fs::path& workspace, std::string_view relative,
                                        std::string_view not_a_file, std::string_view prefix) {
    auto entry = open_entry_below(workspace, relative, MakeFolders::No);
    if (!entry.ok()) {
        const BelowFailure& f = entry.failure();
        // A missing folder, or a file standing where one belongs: the copy is not there.
        if (f.kind == BelowFailure::Missing || (f.kind == BelowFailure::System && f.err == ENOTDIR))
            return Err(std::string(not_a_file));
        return Err(f.text(prefix));
    }
    // Looked at before it is opened: a device is never opened at all.
    struct stat named {};
    if (::fstatat(entry->folder.get(), entry->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Err(std::string(not_a_file));
        return Err(std::string(prefix) + os_error(errno));
    }
    if (!S_ISREG(named.st_mode)) return Err(std::string(not_a_file));
    FileDescriptor in(::openat(entry->folder.get(), entry->name.c_str(),
                               O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!in.valid()) {
        const int err = errno;
        if (err == ENOENT || err == ELOOP || err == ENOTDIR || err == ENXIO)
            return Err(std::string(not_a_file));
        return Err(std::string(prefix) + os_error(err));
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return Err(std::string(prefix) + os_error(errno));
    if (!S_ISREG(st.st_mode)) return Err(std::string(not_a_file));
    return in;
}

}  // namespace pelmiran::document_foundation
