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

}  // namespace

Result<OrderedJson> write_selected_export(NativeState& state, std::string_view window_label,
                                          std::string_view path,
                                          std::span<const std::uint8_t> contents) {
    if (auto s = check_file_operation_rate(state.limiter, window_label); !s) return s.take_error();
    if (auto v = validate_user_path(path); !v) return v.take_error();
    if (contents.size() > kMaxSelectedExportBytes) return Err("Export exceeds the 100 MiB limit");
    // Only a save-dialog grant lets a write replace a file.
    auto claimed = claim_native_picker_path(state.grants, window_label, path, PickerDialog::Save);
    if (!claimed) return Err("Export path was not approved by the native save dialog");
    const fs::path destination = std::move(claimed).value();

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
    const fs::path folder = destination.parent_path();
    if (folder.empty() || !destination.has_filename())
        return Err("Selected export path has no parent directory");
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return Err("System clock is unavailable");
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    const fs::path temp = folder / (".pelmiran-export-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(nanos) + ".tmp");

    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return Err("Unable to create temporary export: " + os_error(errno));
    auto fail = [&](std::string message) -> Result<OrderedJson> {
        ::close(fd);
        ::unlink(temp.c_str());  // best effort: the failure is reported either way
        return Err(std::move(message));
    };
    // The lawyer's own file: the mode their umask gives, not the owner-only one of the
    // application's data.
    if (::fchmod(fd, lawyer_export_mode()) != 0)
        return fail("Unable to create temporary export: " + os_error(errno));
    if (auto s = write_all(fd, contents); !s) return fail("Unable to write export: " + s.error());
    if (fsync_retrying(fd) != 0) return fail("Unable to flush export: " + os_error(errno));
    // Only a file is ever replaced: a device node, FIFO, socket, link or folder granted as the
    // destination stays exactly as it is.
    struct stat target {};
    if (::lstat(destination.c_str(), &target) == 0 && !S_ISREG(target.st_mode))
        return fail("Unable to finalize export: destination is not a regular file");
    if (::rename(temp.c_str(), destination.c_str()) != 0)
        return fail("Unable to finalize export: " + os_error(errno));
    ::close(fd);
    // The rename lives in the folder's own metadata: synchronise the folder too, or a crash
    // right after a reported success could bring back the old file or none at all.
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return Err("Unable to finalize export: " + os_error(errno));
    const int rc = fsync_retrying(dir_fd);
    const int err = errno;
    ::close(dir_fd);
    if (rc != 0) return Err("Unable to finalize export: " + os_error(err));

    OrderedJson out = OrderedJson::object();
    out["path"] = path_text(destination);
    out["bytes_written"] = contents.size();
    out["fingerprint"] = digest.get();
    return out;
}

CommandAnswer serve_write_selected_export(CommandContext& ctx) {
    // Taken out of the argument (moved, not copied): it can be 100 MiB.
    Json& contents = ctx.args[1];
    const std::vector<std::uint8_t> bytes = take_json_bytes(contents);
    auto r = write_selected_export(*ctx.state, ctx.window_label,
                                   ctx.arg("path").get_ref<const std::string&>(), bytes);
    if (!r) return CommandAnswer::failure(r.error());
    return CommandAnswer::success_record(std::move(r).value());
}

}  // namespace pelmiran
