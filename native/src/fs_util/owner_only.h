#pragma once
// Files that hold workspace or user data are readable and writable by their owner only, in
// folders only the owner may enter, whatever umask the application was started with.
#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace pelmiran {

inline constexpr mode_t kOwnerOnlyFileMode = 0600;
inline constexpr mode_t kOwnerOnlyFolderMode = 0700;

// Once, at the start of the process and before any thread: from here every file and folder the
// process (and the helper processes it starts, WebKit's among them) creates is owner-only. The
// umask the process was started with is kept for lawyer_export_mode() and for the programs of
// the lawyer's own that it launches (restore_started_umask()).
void make_new_files_owner_only();
// 0666 less the umask the process was started with: the mode of a file the lawyer exports on
// purpose, which is theirs to share as their other files are.
mode_t lawyer_export_mode();
// For a child process between fork and exec: the umask the process was started with.
void restore_started_umask();

// Takes the group's and others' bits off an existing file or folder, never following a link;
// a name with nothing at it is left so. Answers 0 or the errno.
int narrow_to_owner(const std::filesystem::path& path);
// The same for a folder and everything below it; links are not followed and special files are
// left alone. Failures below the top are skipped.
int narrow_tree_to_owner(const std::filesystem::path& folder);
// Creates the folder and any missing parents, each new one 0700, and narrows the folder itself.
std::error_code create_owner_only_folders(const std::filesystem::path& folder);

}  // namespace pelmiran
