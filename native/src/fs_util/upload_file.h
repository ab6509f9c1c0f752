#pragma once
// The bytes of a large upload written into a temporary file beside the file they are meant to
// become, piece by piece as they arrive, instead of being held whole in memory and written only
// after the last one came: the command that takes them then only has to synchronise and rename.
// The writing and the digest (of the bytes in order, as the front of the file fills) run on a
// thread of the file's own, so a slow disk never holds up the window that receives the bytes.
// The temporary file is removed when the object goes (a cancelled, refused or failed upload
// leaves nothing behind) unless the command moved it into place.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "result.h"

namespace pelmiran {

class UploadFile {
  public:
    // A new temporary file in `folder` for `total` bytes, with the given mode.
    static Result<std::unique_ptr<UploadFile>> create(const std::filesystem::path& folder,
                                                      std::size_t total, unsigned mode);
    ~UploadFile();
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& temp_path() const { return temp_; }
    std::size_t total() const { return total_; }
    int fd() const { return fd_; }

    // Hands bytes over to be written at their offset; returns at once.
    void write_at(std::size_t offset, std::vector<std::uint8_t> bytes);
    // Calls `done` (on the writing thread, or here when nothing is waiting) once every byte
    // handed over so far is written, or the file has gone: the sender of the bytes waits for
    // that, so no more of them arrive than the disk takes.
    void when_written(std::function<void()> done);

    // Waits until every byte handed over is written: the first write failure, or Ok.
    Status written();
    // Waits for the digest of all `total` bytes (hex); fails when they were not all written or
    // could not be read back.
    Result<std::string> digest();
    // Reads the whole file back (for a command that cannot use it where it is).
    Result<std::vector<std::uint8_t>> read_all();
    // The temporary file was renamed into place: it is no longer removed at the end.
    void kept() { keep_ = true; }

  private:
    struct Piece {
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
    };
    UploadFile(std::filesystem::path folder, std::filesystem::path temp, int fd, std::size_t total);
    void run();
    // Writes one piece and hashes what it adds to the front: the failure, or empty.
    std::string take(const Piece& piece);

    std::filesystem::path folder_;
    std::filesystem::path temp_;
    int fd_ = -1;
    std::size_t total_ = 0;
    bool keep_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> pending_;
    bool busy_ = false;
    bool stopping_ = false;
    std::string error_;
    std::thread writer_;
    std::size_t handed_ = 0;  // pieces handed over, and of them written
    std::size_t taken_ = 0;
    std::vector<std::pair<std::size_t, std::function<void()>>> waiting_;

    // The writer's own (or, with no thread, the caller's under the mutex).
    std::map<std::size_t, std::size_t> written_;  // offset to end
    std::size_t hashed_ = 0;
    Sha256Stream hash_;
    std::string digest_;
};

}  // namespace pelmiran
