#pragma once
// Small POSIX file helpers for the durable writes of the workspace store: owned
// descriptors, complete writes, full synchronisation and the system's error texts.
#include <filesystem>
#include <string>
#include <string_view>

namespace pelmiran {

// The operating system's text for an errno value.
std::string os_error(int err);

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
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

// Overwrites a secret's bytes before its memory is released.
void wipe_secret(std::string& secret);

}  // namespace pelmiran
