/*
 * Queues the pieces of an upload, then writes each at its offset and extends a running digest over
 * the gap-free front of the file. write_at feeds the queue, run drains it through take, and
 * changed_ wakes both the writer and the callers of written. mutex_ guards the queue, the counters
 * and the first error, but the writer lets go of it during disk work. Call digest or read_all
 * after the last write_at, and kept once the file has been renamed.
 */
#include "fs_util/upload_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>

#include "fs_util/posix_file.h"

namespace fs = std::filesystem;

namespace pelmiran {

namespace {
constexpr std::size_t kReadBackBytes = 1u << 20;

// Loops because pread may return fewer bytes than asked. Reaching the end of the file before the
// range is full answers false; otherwise the loop would never end.
bool pread_all(int fd, std::uint8_t* into, std::size_t size, std::size_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}
}  // namespace

Result<std::unique_ptr<UploadFile>> UploadFile::create(const fs::path& folder, std::size_t total,
                                                       unsigned mode) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return Err("System clock is unavailable");
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    fs::path temp = folder / (".pelmiran-export-" + std::to_string(::getpid()) + "-" +
                              std::to_string(nanos) + ".tmp");
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return Err("Unable to create temporary export: " + os_error(errno));
    // From here the object owns the descriptor and the name, so a failed fchmod closes and unlinks
    // them on return. fchmod sets the exact mode, which the umask would have filtered in open.
    std::unique_ptr<UploadFile> file(new UploadFile(folder, std::move(temp), fd, total));
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        return Err("Unable to create temporary export: " + os_error(errno));
    try {
        // The thread's plain pointer stays valid because the destructor joins it before the
        // members go.
        file->writer_ = std::thread([raw = file.get()] { raw->run(); });
    } catch (const std::system_error&) {
        // No thread to spare: each piece is written as it is handed over.
    }
    return file;
}

UploadFile::UploadFile(fs::path folder, fs::path temp, int fd, std::size_t total)
    : folder_(std::move(folder)), temp_(std::move(temp)), fd_(fd), total_(total) {}

UploadFile::~UploadFile() {
    std::vector<std::pair<std::size_t, std::function<void()>>> waiting;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // Joined before the close, so the writer never uses a closed descriptor, and before the swap,
    // which then needs no lock.
    if (writer_.joinable()) writer_.join();
    waiting.swap(waiting_);
    for (auto& [piece, done] : waiting) done();
    if (fd_ >= 0) ::close(fd_);
    if (!keep_) ::unlink(temp_.c_str());  // best effort: nothing else can be done here
}

void UploadFile::write_at(std::size_t offset, std::vector<std::uint8_t> bytes) {
    std::unique_lock lock(mutex_);
    if (!error_.empty()) return;
    Piece piece{offset, std::move(bytes)};
    // A piece refused after an error enters neither counter, so taken_ can still reach handed_.
    ++handed_;
    if (!writer_.joinable()) {
        error_ = take(piece);
        ++taken_;
        return;
    }
    pending_.push_back(std::move(piece));
    lock.unlock();
    changed_.notify_all();
}

void UploadFile::when_written(std::function<void()> done) {
    {
        std::lock_guard lock(mutex_);
        if (taken_ < handed_ && !stopping_) {
            // The entry stores how many pieces must be taken: with 5 handed over and 3 taken it
            // holds 5 and runs when taken_ reaches 5, whatever is handed over later.
            waiting_.emplace_back(handed_, std::move(done));
            return;
        }
    }
    // Called without the lock, so the callback may itself call write_at or when_written.
    done();
}

void UploadFile::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        if (stopping_) return;  // the upload is dropped: what is left is of no use
        Piece piece = std::move(pending_.front());
        pending_.pop_front();
        // Set under the same lock as the pop: the queue may now be empty while its last piece is
        // still unwritten, and written tells this by busy_.
        busy_ = true;
        // After a failure the queued pieces are no longer written but still counted, so the
        // callbacks waiting on them run.
        const bool failed = !error_.empty();
        lock.unlock();
        std::string error = failed ? std::string() : take(piece);
        piece.bytes = {};
        lock.lock();
        if (!error.empty() && error_.empty()) error_ = std::move(error);
        busy_ = false;
        ++taken_;
        std::vector<std::function<void()>> ready;
        std::erase_if(waiting_, [&](auto& entry) {
            if (entry.first > taken_) return false;
            ready.push_back(std::move(entry.second));
            return true;
        });
        changed_.notify_all();
        if (!ready.empty()) {
            lock.unlock();
            for (auto& done : ready) done();
            lock.lock();
        }
    }
}

std::string UploadFile::take(const Piece& piece) {
    const std::size_t size = piece.bytes.size();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd_, piece.bytes.data() + done, size - done,
                                   static_cast<off_t>(piece.offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        done += static_cast<std::size_t>(n);
    }
    // The disk starts writing these bytes now, while the rest are still on their way, so the
    // synchronisation at the end waits only for the last of them. Only a start: a failure here
    // is found by that synchronisation.
    (void)::sync_file_range(fd_, static_cast<off_t>(piece.offset), static_cast<off_t>(size),
                            SYNC_FILE_RANGE_WRITE);
    // The digest follows the front of the file: a piece that continues it is hashed as it is;
    // pieces that came early are read back once the front reaches them.
    if (piece.offset == hashed_) {
        hash_.update(text_of(piece.bytes.data(), size));
        hashed_ += size;
    } else if (size > 0) {
        // An empty piece is not recorded, as it could overwrite a real one's entry at the same
        // offset.
        written_[piece.offset] = piece.offset + size;
    }
    std::vector<std::uint8_t> buffer;
    for (auto next = written_.find(hashed_); next != written_.end();
         next = written_.find(hashed_)) {
        buffer.resize(std::min(kReadBackBytes, next->second - next->first));
        for (std::size_t at = next->first; at < next->second;) {
            const std::size_t n = std::min(buffer.size(), next->second - at);
            if (!pread_all(fd_, buffer.data(), n, at)) return os_error(errno);
            hash_.update(text_of(buffer.data(), n));
            at += n;
        }
        hashed_ = next->second;
        written_.erase(next);
    }
    return {};
}

Status UploadFile::written() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_.empty() && !busy_; });
    if (!error_.empty()) return Err(error_);
    return Ok();
}

Result<std::string> UploadFile::digest() {
    if (auto w = written(); !w) return Err("Unable to write export: " + w.error());
    std::lock_guard lock(mutex_);
    // A gap holds hashed_ at its start, so later pieces cannot hide it.
    if (hashed_ != total_) return Err("the bytes of the export did not arrive whole");
    // The hash is finished once; later calls return the stored text.
    if (digest_.empty()) digest_ = hex_lower(hash_.finish());
    return digest_;
}

Result<std::vector<std::uint8_t>> UploadFile::read_all() {
    if (auto w = written(); !w) return Err("Unable to write export: " + w.error());
    std::vector<std::uint8_t> bytes(total_);
    if (total_ > 0 && !pread_all(fd_, bytes.data(), total_, 0))
        return Err("Unable to read back export: " + os_error(errno));
    return bytes;
}

}  // namespace pelmiran
