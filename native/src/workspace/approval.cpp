/*
 * Resolves a folder to its canonical path and compares that with the path recorded for the calling
 * window. Resolution touches the disk and runs before the registry mutex is taken. The comparison
 * is between path values, so a registry entry matches only if it holds the canonical form.
 */
#include "workspace/approval.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "fs_util/posix_file.h"

namespace pelmiran {

namespace fs = std::filesystem;

Result<fs::path> canonicalize_workspace_directory(const fs::path& path) {
    // Given a null buffer, realpath allocates the result, which is copied and then freed here.
    // Links and ".." are resolved.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return Err("Unable to resolve workspace path: " + os_error(errno));
    fs::path canonical(resolved);
    std::free(resolved);
    struct stat st;
    if (::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Err("Approved workspace must be a directory");
    return canonical;
}

Result<fs::path> require_approved_workspace(WorkspaceAuthorizationRegistry& registry,
                                            std::string_view window_label, const fs::path& path) {
    // c_str() ends at the first NUL, so "/a\0b" would otherwise be resolved and compared as "/a".
    if (path.native().find('\0') != std::string::npos) return Err(std::string(kPathHoldsNul));
    auto canonical = canonicalize_workspace_directory(path);
    if (!canonical.ok()) return canonical;
    {
        std::lock_guard lock(registry.mutex);
        if (registry.poisoned) return Err("Workspace authorization registry is unavailable");
        auto it = registry.approved.find(std::string(window_label));
        if (it != registry.approved.end() && fs::path(it->second) == canonical.value())
            return canonical;
    }
    return Err("Workspace access has not been approved for this application session");
}

}  // namespace pelmiran
