#include "document_foundation/legacy_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "crypto/crypto.h"
#include "document_foundation/command_support.h"
#include "document_foundation/operations/shared.h"
#include "fs_util/owner_only.h"
#include "fs_util/posix_file.h"
#include "workspace/approval.h"

namespace fs = std::filesystem;

namespace pelmiran::document_foundation {

namespace {

constexpr std::string_view kNotASmallFile =
    "Legacy matter must be a non-symlink file no larger than 10 MiB";
constexpr std::string_view kChangedBeforeFinalization =
    "Legacy matter source or backup changed before finalization";

std::string kept_copy_name(std::string_view hash) {
    return "matter-" + std::string(hash) + ".json";
}

bool is_hex_hash(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// A ".part" of this exact name is what a prepare cut short left behind: removed (never
// followed) when it is a file or a link, so a crash never blocks the hand-off for good.
// Anything else there is left alone, and the exclusive create then says why it failed.
void remove_leftover_temporary(int folder, const std::string& temporary) {
    struct stat st {};
    if (::fstatat(folder, temporary.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) (void)::unlinkat(folder, temporary.c_str(), 0);
}

// Writes the bytes under the temporary name and moves them to the copy's name, both in the
// folder held open; the temporary is removed on every failure.
Status write_kept_copy(int folder, const std::string& copy, std::string_view bytes) {
    const std::string temporary = "." + copy + ".part";
    remove_leftover_temporary(folder, temporary);
    FileDescriptor out(::openat(folder, temporary.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                kOwnerOnlyFileMode));
    if (!out.valid()) return Err("Unable to create legacy backup: " + os_error(errno));
    bool promoted = false;
    struct Cleanup {
        int folder;
        const std::string& name;
        const bool& promoted;
        ~Cleanup() {
            if (!promoted) (void)::unlinkat(folder, name.c_str(), 0);
        }
    } cleanup{folder, temporary, promoted};
    if (int e = write_all(out.get(), bytes); e != 0)
        return Err("Unable to write legacy backup: " + os_error(e));
    if (int e = full_sync(out.get()); e != 0)
        return Err("Unable to sync legacy backup: " + os_error(e));
    // Never over something that appeared at the copy's name meanwhile.
    if (int e = rename_no_replace_at(folder, temporary.c_str(), folder, copy.c_str()); e != 0)
        return Err("Unable to promote legacy backup: " + os_error(e));
    promoted = true;
    return Ok();
}

}  // namespace

Result<Json> prepare_legacy_matter(const fs::path& workspace) {
    const fs::path source = workspace / kLegacyMatterFile;
    struct stat reached {};
    // Nothing to reach (absent, a dangling link, or stat failing for any reason): no legacy file.
    if (::stat(source.c_str(), &reached) != 0) return Json(nullptr);

    // Read and hashed through one descriptor, opened without following a link and checked on
    // the descriptor: the bytes parsed, hashed and kept are the same bytes.
    SmallFileRead read = read_small_file(source, kLegacyMatterLimitBytes, LinkRule::Refuse);
    if (!read.ok()) {
        const SmallFileFailure& f = *read.failure;
        switch (f.kind) {
            case SmallFileFailure::Missing:
                return Json(nullptr);
            case SmallFileFailure::Uninspectable:
                return Err("Unable to inspect legacy matter: " + os_error(f.err));
            case SmallFileFailure::NotRegular:
            case SmallFileFailure::TooLarge:
                return Err(std::string(kNotASmallFile));
            case SmallFileFailure::InUse:
                return Err("Unable to read legacy matter: " + os_error(EBUSY));
            case SmallFileFailure::Unreadable:
                return Err("Unable to read legacy matter: " + os_error(f.err));
        }
    }
    auto parsed = parse_json(read.bytes);
    if (!parsed.ok()) return Err("Legacy matter JSON is invalid: " + parsed.error());
    const std::string hash = sha256_hex(read.bytes);

    PELMIRAN_TRY_ASSIGN(auto folder,
                        open_storage_folder(workspace, kLegacyImportFolder, MakeFolders::Yes,
                                            "Unable to create legacy backup directory: "));

    const std::string copy = kept_copy_name(hash);
    struct stat existing {};
    if (::fstatat(folder.get(), copy.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT)
        PELMIRAN_TRY(write_kept_copy(folder.get(), copy, read.bytes));
    // Finalize deletes "matter.json" later: the copy's entry must be on the device first.
    if (int e = full_sync(folder.get()); e != 0)
        return Err("Unable to sync legacy backup: " + os_error(e));

    // Also for a copy that was already there; a link under the copy's name is no kept copy.
    PELMIRAN_TRY_ASSIGN(auto kept, hash_file_at(folder.get(), copy));
    if (kept != hash) return Err("Legacy matter backup hash verification failed");
    return Json{{"jsonData", std::move(parsed).value()}, {"sourceHash", hash}};
}

Status finalize_legacy_matter(const fs::path& workspace, std::string_view source_hash) {
    if (!is_hex_hash(source_hash)) return Err("Legacy matter source hash is invalid");
    const fs::path source = workspace / kLegacyMatterFile;
    // Byte for byte: the computed hashes are lower case, so an upper-case one never matches.
    PELMIRAN_TRY_ASSIGN(auto current, hash_file_sha256(source));
    if (current != source_hash) return Err(std::string(kChangedBeforeFinalization));
    // A missing folder reads as a missing copy, in the words of any other unreadable copy.
    PELMIRAN_TRY_ASSIGN(auto folder,
                        open_storage_folder(workspace, kLegacyImportFolder, MakeFolders::No,
                                            "Unable to verify file: "));
    PELMIRAN_TRY_ASSIGN(auto kept, hash_file_at(folder.get(), kept_copy_name(source_hash)));
    if (kept != source_hash) return Err(std::string(kChangedBeforeFinalization));
    if (::unlink(source.c_str()) != 0)
        return Err("Unable to remove imported legacy matter: " + os_error(errno));
    return Ok();
}

CommandAnswer serve_prepare_legacy_matter_import(CommandContext& ctx) {
    auto workspace = require_approved_workspace(*ctx.state->authorizations, ctx.window_label,
                                                ctx.arg("workspacePath").get<std::string>());
    if (!workspace.ok()) return command_failed(workspace.error());
    auto snapshot = prepare_legacy_matter(workspace.value());
    if (!snapshot.ok()) return command_failed(snapshot.error());
    return CommandAnswer::success(std::move(snapshot).value());
}

CommandAnswer serve_finalize_legacy_matter_import(CommandContext& ctx) {
    auto workspace = require_approved_workspace(*ctx.state->authorizations, ctx.window_label,
                                                ctx.arg("workspacePath").get<std::string>());
    if (!workspace.ok()) return command_failed(workspace.error());
    auto done = finalize_legacy_matter(workspace.value(), ctx.arg("sourceHash").get<std::string>());
    if (!done.ok()) return command_failed(done.error());
    return CommandAnswer::success(Json(nullptr));
}

}  // namespace pelmiran::document_foundation
