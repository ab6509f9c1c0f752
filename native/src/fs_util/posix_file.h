#pragma once
// Small POSIX file helpers for the durable writes of the workspace store: owned
// descriptors, complete writes, full synchronisation and the system's error texts.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace pelmiran {

// The refusal of a path text holding a NUL byte: the system would cut the path there.
inline constexpr std::string_view kPathHoldsNul = "Path contains null bytes";

// The operating system's text for an errno value.
std::string os_error(int err);

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor to a new owner (fdopendir, say); this one no longer closes it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; answers the errno of a failed close, 0 on success.
    int close();

  private:
    int fd_;
};

// Each answers 0 or the errno of the failure; interrupted calls are retried.
int write_all(int fd, std::string_view bytes);
int full_sync(int fd);
// Opens a folder and synchronises it, so a rename inside it survives a power cut.
int sync_directory(const std::filesystem::path& folder);

// Moves `from` to `to` unless something already exists at `to` (EEXIST then); a file
// system that cannot rename exclusively gets a hard link and an unlink instead, which is
// exclusive too. Answers 0 or the errno.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// The same between two open folders, each name resolved in its own folder only.
int rename_no_replace_at(int from_folder, const char* from, int to_folder, const char* to);

// Reading a small file by name without ever waiting on it.
enum class LinkRule { Follow, Refuse };

struct SmallFileFailure {
    enum Kind {
        Missing,        // nothing at the name (ENOENT, ENOTDIR)
        Uninspectable,  // its metadata cannot be read; `err` holds the errno
        NotRegular,     // a FIFO, device, socket or folder, or a link under LinkRule::Refuse
        TooLarge,       // more than the bound
        InUse,          // a database file (or companion) a connection of this process holds
        Unreadable,     // any other failure; `err` holds its errno
    };
    Kind kind = Unreadable;
    int err = 0;
};

struct SmallFileRead {
    std::string bytes;
    std::optional<SmallFileFailure> failure;
    bool ok() const { return !failure.has_value(); }
};

// Opens with O_NONBLOCK (so a FIFO never holds the caller) and O_NOFOLLOW under
// LinkRule::Refuse, checks on the descriptor that it is a regular file of at most
// `max_bytes`, and reads no more than one byte past the bound, so a file that grows meanwhile
// is refused too. A file that SQLite holds is never opened (fs_util/held_files.h).
SmallFileRead read_small_file(const std::filesystem::path& path, std::size_t max_bytes,
                              LinkRule links);
// The usual texts of a failure: "<what> is not a regular file", "<what> is too large",
// "<what> is in use by an open workspace database", "Unable to read <what>: <error>".
std::string small_file_failure_text(const SmallFileFailure& failure, std::string_view what);

// Nothing at the name, or a regular file there (a link is not followed): a writer that
// renames over a name, or truncates it, must never replace a FIFO, a device or a link.
// Fails with "<what> is not a regular file", or "Unable to inspect <what>: <error>".
Status require_absent_or_regular(const std::filesystem::path& path, std::string_view what);

// Overwrites a secret's bytes before its memory is released.
void wipe_secret(std::string& secret);

}  // namespace pelmiran
