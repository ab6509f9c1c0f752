#include "fs_util/posix_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fs_util/held_files.h"

namespace pelmiran {

std::string os_error(int err) {
    return std::strerror(err);
}

int FileDescriptor::close() {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int full_sync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int sync_directory(const std::filesystem::path& folder) {
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return errno;
    return full_sync(dir.get());
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return rename_no_replace_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

int rename_no_replace_at(int from_folder, const char* from, int to_folder, const char* to) {
    if (::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
    if (::linkat(from_folder, from, to_folder, to, 0) != 0) return errno;
    ::unlinkat(from_folder, from, 0);
    return 0;
}

SmallFileRead read_small_file(const std::filesystem::path& path, std::size_t max_bytes,
                              LinkRule links) {
    auto failed = [](SmallFileFailure::Kind kind, int err = 0) {
        return SmallFileRead{{}, SmallFileFailure{kind, err}};
    };
    // Looked at before it is opened: a device is never opened at all.
    struct stat named {};
    const int looked =
        links == LinkRule::Refuse ? ::lstat(path.c_str(), &named) : ::stat(path.c_str(), &named);
    if (looked != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return failed(SmallFileFailure::Missing, err);
        return failed(SmallFileFailure::Uninspectable, err);
    }
    if (!S_ISREG(named.st_mode)) return failed(SmallFileFailure::NotRegular);
    if (is_held_database_file(path)) return failed(SmallFileFailure::InUse);
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (links == LinkRule::Refuse) flags |= O_NOFOLLOW;
    FileDescriptor fd(::open(path.c_str(), flags));
    if (!fd.valid()) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return failed(SmallFileFailure::Missing, err);
        if (err == ELOOP && links == LinkRule::Refuse)
            return failed(SmallFileFailure::NotRegular, err);
        return failed(SmallFileFailure::Unreadable, err);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed(SmallFileFailure::Unreadable, errno);
    if (!S_ISREG(st.st_mode)) return failed(SmallFileFailure::NotRegular);
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
        return failed(SmallFileFailure::TooLarge);
    SmallFileRead read;
    read.bytes.resize(max_bytes + 1);
    std::size_t got = 0;
    while (got < read.bytes.size()) {
        const ssize_t n = ::read(fd.get(), read.bytes.data() + got, read.bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(SmallFileFailure::Unreadable, errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > max_bytes) return failed(SmallFileFailure::TooLarge);
    read.bytes.resize(got);
    return read;
}

namespace {

std::string lower_first(std::string_view what) {
    std::string out(what);
    if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z')
        out[0] = static_cast<char>(out[0] - 'A' + 'a');
    return out;
}

}  // namespace

Status require_absent_or_regular(const std::filesystem::path& path, std::string_view what) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Ok();
        return Err("Unable to inspect " + lower_first(what) + ": " + os_error(errno));
    }
    if (!S_ISREG(st.st_mode)) return Err(std::string(what) + " is not a regular file");
    return Ok();
}

std::string small_file_failure_text(const SmallFileFailure& failure, std::string_view what) {
    switch (failure.kind) {
        case SmallFileFailure::NotRegular:
            return std::string(what) + " is not a regular file";
        case SmallFileFailure::TooLarge:
            return std::string(what) + " is too large";
        case SmallFileFailure::InUse:
            return std::string(what) + " is in use by an open workspace database";
        case SmallFileFailure::Uninspectable:
            return "Unable to inspect " + lower_first(what) + ": " + os_error(failure.err);
        case SmallFileFailure::Missing:
        case SmallFileFailure::Unreadable:
            break;
    }
    return "Unable to read " + lower_first(what) + ": " + os_error(failure.err);
}

void wipe_secret(std::string& secret) {
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

}  // namespace pelmiran
