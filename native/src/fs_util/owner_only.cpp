#include "fs_util/owner_only.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace pelmiran {
namespace {

// The started umask, or -1 before make_new_files_owner_only ran (the current one is then the
// lawyer's own).
std::atomic<int> g_started_umask{-1};

mode_t started_umask() {
    const int saved = g_started_umask.load();
    if (saved >= 0) return static_cast<mode_t>(saved);
    const mode_t current = ::umask(022);
    ::umask(current);
    return current;
}

int narrow_entry(const char* path, const struct stat& st) {
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return 0;
    const mode_t narrowed = st.st_mode & 07700 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if ((st.st_mode & 07777) == narrowed) return 0;
    if (::fchmodat(AT_FDCWD, path, narrowed, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    return 0;
}

int narrow_visit(const char* path, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_F || type == FTW_D || type == FTW_DP) (void)narrow_entry(path, *st);
    return 0;
}

}  // namespace

void make_new_files_owner_only() {
    const mode_t before = ::umask(077);
    int expected = -1;
    g_started_umask.compare_exchange_strong(expected, static_cast<int>(before));
}

mode_t lawyer_export_mode() {
    return 0666 & ~started_umask();
}

void restore_started_umask() {
    const int saved = g_started_umask.load();
    if (saved >= 0) ::umask(static_cast<mode_t>(saved));
}

int narrow_to_owner(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    return narrow_entry(path.c_str(), st);
}

int narrow_tree_to_owner(const std::filesystem::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) return narrow_entry(folder.c_str(), st);
    // Depth first, so a folder is narrowed after what is inside it has been reached.
    if (::nftw(folder.c_str(), narrow_visit, 16, FTW_PHYS | FTW_DEPTH | FTW_MOUNT) != 0)
        return errno;
    return 0;
}

std::error_code create_owner_only_folders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0) break;
        if (errno != ENOENT) return {errno, std::generic_category()};
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), kOwnerOnlyFolderMode) != 0 && errno != EEXIST)
            return {errno, std::generic_category()};
    if (int e = narrow_to_owner(folder); e != 0) return {e, std::generic_category()};
    return {};
}

}  // namespace pelmiran
