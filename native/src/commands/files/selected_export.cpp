#include "commands/files/selected_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>

#include "commands/workspace_approval.h"
#include "crypto/crypto.h"
#include "fs_util/owner_only.h"
#include "fs_util/upload_file.h"
#include "json/byte_array_parse.h"
#include "native_services/file_operation_limiter.h"
#include "native_services/native_picker_grants.h"
#include "text/lossy_utf8.h"

namespace fs = std::filesystem;

namespace pelmiran {

namespace {

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Err(os_error(errno));
        done += static_cast<std::size_t>(n);
    }
    return Ok();
}

constexpr std::size_t kDigestBesideWriteBytes = 1u << 20;

int fsync_retrying(int fd) {
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// The checks every export passes before anything is written, and the grant it uses up.
struct ClaimedExport {
    fs::path destination;
    fs::path folder;
};

Result<ClaimedExport> claim_export(NativeState& state, std::string_view window_label,
                                   std::string_view path, std::size_t size) {
    if (auto s = check_file_operation_rate(state.limiter, window_label); !s) return s.take_error();
    if (auto v = validate_user_path(path); !v) return v.take_error();
    if (size > kMaxSelectedExportBytes) return Err("Export exceeds the 100 MiB limit");
    // Only a save-dialog grant lets a write replace a file.
    auto claimed = claim_native_picker_path(state.grants, window_label, path, PickerDialog::Save);
    if (!claimed) return Err("Export path was not approved by the native save dialog");
    ClaimedExport out{std::move(claimed).value(), {}};
    out.folder = out.destination.parent_path();
    if (out.folder.empty() || !out.destination.has_filename())
        return Err("Selected export path has no parent directory");
    return out;
}

// Synchronises the written temporary file and renames it over the destination, then
// synchronises the folder. Failures before the rename leave the temporary file to the caller.
Status place_export(int fd, const fs::path& temp, const ClaimedExport& claimed, bool& renamed) {
    renamed = false;
    if (fsync_retrying(fd) != 0) return Err("Unable to flush export: " + os_error(errno));
    // Only a file is ever replaced: a device node, FIFO, socket, link or folder granted as the
    // destination stays exactly as it is.
    struct stat target {};
    if (::lstat(claimed.destination.c_str(), &target) == 0 && !S_ISREG(target.st_mode))
        return Err("Unable to finalize export: destination is not a regular file");
    if (::rename(temp.c_str(), claimed.destination.c_str()) != 0)
        return Err("Unable to finalize export: " + os_error(errno));
    renamed = true;
    // The rename lives in the folder's own metadata: synchronise the folder too, or a crash
    // right after a reported success could bring back the old file or none at all.
    const int dir_fd = ::open(claimed.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return Err("Unable to finalize export: " + os_error(errno));
    const int rc = fsync_retrying(dir_fd);
    const int err = errno;
    ::close(dir_fd);
    if (rc != 0) return Err("Unable to finalize export: " + os_error(err));
    return Ok();
}

OrderedJson export_record(const fs::path& destination, std::size_t size, std::string digest) {
    OrderedJson out = OrderedJson::object();
    out["path"] = path_text(destination);
    out["bytes_written"] = size;
    out["fingerprint"] = std::move(digest);
    return out;
}

// The temporary file of an export, beside its destination, in the lawyer's own file mode.
struct TemporaryExport {
    fs::path path;
    int fd = -1;
};

Result<TemporaryExport> create_temporary(const ClaimedExport& claimed) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return Err("System clock is unavailable");
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    TemporaryExport temp;
    temp.path = claimed.folder / (".pelmiran-export-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(nanos) + ".tmp");
    temp.fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (temp.fd < 0) return Err("Unable to create temporary export: " + os_error(errno));
    // The lawyer's own file: the mode their umask gives, not the owner-only one of the
    // application's data.
    if (::fchmod(temp.fd, lawyer_export_mode()) != 0) {
        const int err = errno;
        ::close(temp.fd);
        ::unlink(temp.path.c_str());
        return Err("Unable to create temporary export: " + os_error(err));
    }
    return temp;
}

Result<OrderedJson> write_claimed_export(const ClaimedExport& claimed,
                                         std::span<const std::uint8_t> contents) {
    // The digest of a large export takes a good part of the time of its write: it is taken on a
    // thread of its own meanwhile. The future's end waits for that thread on every road out, so
    // the bytes outlive the reading of them; a small export is digested in place.
    const std::string_view text(reinterpret_cast<const char*>(contents.data()), contents.size());
    auto take_digest = [text] { return sha256_hex(text); };
    std::future<std::string> digest;
    try {
        digest = std::async(
            contents.size() >= kDigestBesideWriteBytes ? std::launch::async : std::launch::deferred,
            take_digest);
    } catch (const std::system_error&) {
        digest = std::async(std::launch::deferred, take_digest);
    }
    auto created = create_temporary(claimed);
    if (!created) return created.take_error();
    const int fd = created->fd;
    const fs::path& temp = created->path;
    auto fail = [&](std::string message) -> Result<OrderedJson> {
        ::close(fd);
        ::unlink(temp.c_str());  // best effort: the failure is reported either way
        return Err(std::move(message));
    };
    if (auto s = write_all(fd, contents); !s) return fail("Unable to write export: " + s.error());
    bool renamed = false;
    auto placed = place_export(fd, temp, claimed, renamed);
    if (!renamed) return fail(placed.error());
    ::close(fd);
    if (!placed) return Err(placed.error());
    return export_record(claimed.destination, contents.size(), digest.get());
}

}  // namespace

Result<OrderedJson> write_selected_export(NativeState& state, std::string_view window_label,
                                          std::string_view path,
                                          std::span<const std::uint8_t> contents) {
    auto claimed = claim_export(state, window_label, path, contents.size());
    if (!claimed) return claimed.take_error();
    return write_claimed_export(claimed.value(), contents);
}

std::unique_ptr<UploadFile> open_export_upload(NativeState& state, std::string_view window_label,
                                               std::string_view path, std::size_t total) {
    if (total < kExportUploadFileBytes || total > kMaxSelectedExportBytes) return nullptr;
    if (!validate_user_path(path)) return nullptr;
    auto granted = peek_native_picker_path(state.grants, window_label, path, PickerDialog::Save);
    if (!granted) return nullptr;
    const fs::path folder = granted->parent_path();
    if (folder.empty() || !granted->has_filename()) return nullptr;
    auto file = UploadFile::create(folder, total, lawyer_export_mode());
    if (!file) return nullptr;
    return std::move(file).value();
}

Result<OrderedJson> write_selected_export(NativeState& state, std::string_view window_label,
                                          std::string_view path, UploadFile& file) {
    auto claimed = claim_export(state, window_label, path, file.total());
    if (!claimed) return claimed.take_error();
    if (claimed->folder != file.folder()) {
        // The grant has come to name another folder since the bytes began to arrive: they are
        // written the ordinary way from what arrived.
        auto bytes = file.read_all();
        if (!bytes) return bytes.take_error();
        return write_claimed_export(claimed.value(), bytes.value());
    }
    if (auto written = file.written(); !written)
        return Err("Unable to write export: " + written.error());
    bool renamed = false;
    if (auto placed = place_export(file.fd(), file.temp_path(), claimed.value(), renamed);
        !placed) {
        if (renamed) file.kept();
        return placed.take_error();
    }
    file.kept();
    auto digest = file.digest();
    if (!digest) return digest.take_error();
    return export_record(claimed->destination, file.total(), std::move(digest).value());
}

Result<OrderedJson> write_selected_export_streamed(NativeState& state,
                                                   std::string_view window_label,
                                                   std::string_view path,
                                                   const ExportProducer& produce) {
    auto claimed = claim_export(state, window_label, path, 0);
    if (!claimed) return claimed.take_error();
    auto created = create_temporary(claimed.value());
    if (!created) return created.take_error();
    const int fd = created->fd;
    const fs::path& temp = created->path;
    auto fail = [&](std::string message) -> Result<OrderedJson> {
        ::close(fd);
        ::unlink(temp.c_str());  // best effort: the failure is reported either way
        return Err(std::move(message));
    };
    // Hashed as the bytes go past: they are never all in memory.
    Sha256Stream hash;
    std::size_t size = 0;
    std::string write_error;
    const ExportSink sink = [&](std::string_view bytes) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        if (auto s = write_all(fd, std::span(data, bytes.size())); !s) {
            write_error = s.error();
            return false;
        }
        hash.update(bytes);
        size += bytes.size();
        return true;
    };
    if (auto produced = produce(sink); !produced) {
        if (!write_error.empty()) return fail("Unable to write export: " + write_error);
        return fail(produced.error());
    }
    bool renamed = false;
    auto placed = place_export(fd, temp, claimed.value(), renamed);
    if (!renamed) return fail(placed.error());
    ::close(fd);
    if (!placed) return Err(placed.error());
    return export_record(claimed->destination, size, hex_lower(hash.finish()));
}

CommandAnswer serve_write_selected_export(CommandContext& ctx) {
    // Taken out of the argument (moved, not copied): it can be 100 MiB.
    Json& contents = ctx.args[1];
    const std::string& path = ctx.arg("path").get_ref<const std::string&>();
    if (auto file = ctx.upload_file("contents")) {
        auto r = write_selected_export(*ctx.state, ctx.window_label, path, *file);
        if (!r) return CommandAnswer::failure(r.error());
        return CommandAnswer::success_record(std::move(r).value());
    }
    const std::vector<std::uint8_t> bytes = take_json_bytes(contents);
    auto r = write_selected_export(*ctx.state, ctx.window_label, path, bytes);
    if (!r) return CommandAnswer::failure(r.error());
    return CommandAnswer::success_record(std::move(r).value());
}

}  // namespace pelmiran
