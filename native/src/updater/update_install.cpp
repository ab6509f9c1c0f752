#include "updater/update_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "fs_util/posix_file.h"

namespace pelmiran::updater {

namespace fs = std::filesystem;

namespace {

// Removes the temporary unless it was moved into place.
struct TemporaryFile {
    std::string path;
    bool keep = false;
    ~TemporaryFile() {
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

Status unpack(int in, int out) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return Err("Unable to unpack the update");
    std::vector<unsigned char> input(1 << 16), output(1 << 16);
    std::uint64_t written = 0;
    bool ended = false;
    auto read_some = [&](ssize_t& n) -> Status {
        do n = ::read(in, input.data(), input.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) return Err("Unable to read the update: " + os_error(errno));
        return Ok();
    };
    Status status = Ok();
    while (status.ok() && !ended) {
        ssize_t n = 0;
        if (status = read_some(n); !status.ok() || n == 0) break;
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = output.data();
            z.avail_out = static_cast<uInt>(output.size());
            int rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                status = Err("The update archive is not a valid gzip file");
                break;
            }
            std::size_t produced = output.size() - z.avail_out;
            written += produced;
            if (written > kMaxUnpackedExecutable) {
                status = Err("The update archive unpacks to more than 2 GiB");
                break;
            }
            if (int err = write_all(
                    out, std::string_view(reinterpret_cast<char*>(output.data()), produced))) {
                status = Err("Unable to write the update: " + os_error(err));
                break;
            }
            if (rc == Z_STREAM_END) {
                ended = true;
                break;
            }
        } while (z.avail_out == 0);
    }
    // One member only: anything after it is not part of the executable.
    if (status.ok() && ended) {
        ssize_t n = 0;
        status = read_some(n);
        if (status.ok() && (z.avail_in > 0 || n > 0))
            status = Err("The update archive has data after its end");
    }
    inflateEnd(&z);
    if (!status.ok()) return status;
    if (!ended) return Err("The update archive is incomplete");
    if (written == 0) return Err("The update archive is empty");
    return Ok();
}

}  // namespace

Status install_gzip_executable(const fs::path& archive, const fs::path& executable) {
    struct stat target {};
    if (::lstat(executable.c_str(), &target) != 0 || !S_ISREG(target.st_mode))
        return Err("The running executable is not a regular file: " + executable.string());
    FileDescriptor in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!in.valid()) return Err("Unable to read the update: " + os_error(errno));
    struct stat source {};
    if (::fstat(in.get(), &source) != 0 || !S_ISREG(source.st_mode))
        return Err("The downloaded update is not a regular file");

    const fs::path folder = executable.parent_path();
    TemporaryFile temp;
    temp.path = (folder / ("." + executable.filename().string() + ".update-XXXXXX")).string();
    FileDescriptor out(::mkostemp(temp.path.data(), O_CLOEXEC));
    if (!out.valid()) {
        temp.path.clear();
        return Err("Unable to create the update beside the executable: " + os_error(errno));
    }
    if (auto s = unpack(in.get(), out.get()); !s) return s;
    // The new executable keeps the old one's permission bits (at least owner read and run).
    if (::fchmod(out.get(), (target.st_mode & 07777) | S_IRUSR | S_IXUSR) != 0)
        return Err("Unable to make the update executable: " + os_error(errno));
    if (int err = full_sync(out.get())) return Err("Unable to write the update: " + os_error(err));
    if (int err = out.close()) return Err("Unable to write the update: " + os_error(err));
    if (::rename(temp.path.c_str(), executable.c_str()) != 0)
        return Err("Unable to replace the executable: " + os_error(errno));
    temp.keep = true;
    if (int err = sync_directory(folder))
        return Err("The update replaced the executable but its folder could not be synced: " +
                   os_error(err));
    return Ok();
}

}  // namespace pelmiran::updater
