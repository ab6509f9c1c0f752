#pragma once
// The file primitives of the custody store, shared by import, adoption, recovery, tombstones,
// the consistency check and exports: random identifiers, the private staging copy with its
// SHA-256, the hash of a file on disk, folder creation and synchronisation, and the rules that
// tell a custody, staging or trash path from anything else. Failures are message texts that
// the calling command turns into its error value.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/random_id.h"
#include "fs_util/below_folder.h"
#include "result.h"

namespace pelmiran {
class Statement;
}

namespace pelmiran::document_foundation {

// Names below the workspace folder, relative to it.
inline constexpr std::string_view kProductFolder = ".pelmiran";
inline constexpr std::string_view kDocumentsFolder = ".pelmiran/documents";
inline constexpr std::string_view kStagingFolder = ".pelmiran/documents/.staging";
inline constexpr std::string_view kTrashFolder = ".pelmiran/trash";
inline constexpr std::string_view kLegacyImportFolder = ".pelmiran/legacy-import";

// A custody object holds at most this many bytes; a file of exactly this size passes.
inline constexpr std::uint64_t kCustodyLimitBytes = 2147483648ULL;
// One buffer of this size serves every copy and hash: no file is held in memory whole.
inline constexpr std::size_t kCopyChunkBytes = 131072;

// random_prefixed_id lives in crypto/random_id.h; named here too for the callers that qualify it.
using ::pelmiran::random_prefixed_id;

// The first 16 lower-case hexadecimal digits of the SHA-256 of the matter identifier's bytes,
// exactly as given: nothing is trimmed or case-folded.
std::string custody_matter_key(std::string_view matter_id);

// ".pelmiran/documents/<matter key>/<hash[0:2]>/<hash>.<extension>".
std::string custody_relative_path(std::string_view matter_id, std::string_view hash,
                                  std::string_view extension);

// Shape checks of stored relative paths, so a later reader never follows a path that a
// damaged or hostile row points elsewhere:
//   ".pelmiran/documents/<16 hex>/<hash[0:2]>/<64 hex>.<ext>", lower-case hex, ext non-empty
//   and free of separators and dots;
//   ".pelmiran/documents/.staging/<name>.part", name non-empty without separators;
//   ".pelmiran/trash/<64 hex>.deleted".
bool is_custody_path(std::string_view relative);
bool is_staging_path(std::string_view relative);
bool is_trash_path(std::string_view relative);

// Whether `path` lies strictly below `folder`, judged on whole components, byte for byte
// (Linux file systems are case-sensitive: "/W/Case" and "/W/case" are different folders).
// Both are expected in canonical form.
bool lies_below(const std::filesystem::path& path, const std::filesystem::path& folder);

// Up to `size` bytes at `offset` (retrying interrupted reads): the count, 0 at the end, or -1
// with errno set. Reading by offset leaves a shared descriptor's position alone.
long read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset);

struct StagedCopy {
    std::string hash;  // 64 lower-case hexadecimal digits
    std::uint64_t size = 0;
};

// Copies the source into a new private staging file and hashes it in the same pass. The
// staging name must not exist (a file or link there is left untouched and the copy fails); the
// file is owner-only before its first byte. A partial staging file is left for the caller.
Result<StagedCopy> stage_private_copy(const std::filesystem::path& source,
                                      const std::filesystem::path& staging);
// The same with the staging file created by name in a folder the caller holds open.
Result<StagedCopy> stage_private_copy(const std::filesystem::path& source, int folder,
                                      const std::string& name);
// The same from a descriptor the caller already opened and checked; read by offset from 0,
// so the descriptor's own position does not matter.
Result<StagedCopy> stage_private_copy_from(int source_fd, const std::filesystem::path& staging);
Result<StagedCopy> stage_private_copy_at(int source_fd, int folder, const std::string& name);

// SHA-256 of a regular file's bytes, streamed: "Unable to verify file: <error>". With
// `follow_links` false a link at the name is refused instead of followed.
Result<std::string> hash_file_sha256(const std::filesystem::path& path, bool follow_links = true);
// The same for a name in a folder the caller holds open; a link at the name is never followed.
Result<std::string> hash_file_at(int folder, const std::string& name);

// SHA-256 of the bytes behind a descriptor the caller opened and checked, read by offset from 0:
// "<failure_prefix><error>" when a read fails.
Result<std::string> hash_open_file(int fd, std::string_view failure_prefix);

// Synchronises a folder, so a rename inside it survives a power cut:
// "Unable to sync custody directory: <error>".
Status sync_directory(const std::filesystem::path& folder);
Status sync_folder(int folder);

// Every folder of the store (custody, staging, trash, legacy import) is reached from the
// workspace folder's descriptor one component at a time, never through a link: a link on the
// way fails with "Workspace storage path contains a link: <its relative path>" and nothing is
// made past it; any other failure is `prefix` followed by the system's text.
Result<FileDescriptor> open_storage_folder(const std::filesystem::path& workspace,
                                           std::string_view relative, MakeFolders make,
                                           std::string_view prefix);
// The folder of a stored relative path, open, and the entry's name in it.
Result<EntryBelow> open_storage_entry(const std::filesystem::path& workspace,
                                      std::string_view relative, MakeFolders make,
                                      std::string_view prefix);

// W/.pelmiran/documents/.staging with its ancestors: "Unable to create custody staging: <e>".
Result<FileDescriptor> create_staging_folder(const std::filesystem::path& workspace);
// The folder of a custody object (its relative path) with its ancestors, and the object's name:
// "Unable to create custody directory: <e>".
Result<EntryBelow> create_custody_folder(const std::filesystem::path& workspace,
                                         std::string_view custody_relative);

// A stored file of the store opened for reading: its folders reached as above, the entry opened
// without following a link and without waiting on a FIFO, and checked on the descriptor to be
// a regular file. A missing entry or folder, a link or anything else at the name fails with
// `not_a_file`; a link among the folders with the link text; any other failure with `prefix`
// and the system's text.
Result<FileDescriptor> open_stored_file(const std::filesystem::path& workspace,
                                        std::string_view relative, std::string_view not_a_file,
                                        std::string_view prefix);

// The database layer's text for a read that expected exactly one row and found none.
inline constexpr std::string_view kNoRowsText = "Query returned no rows";

}  // namespace pelmiran::document_foundation
