#include "fs_util/below_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pelmiran {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

BelowFailure failure(BelowFailure::Kind kind, int err, std::string at) {
    return BelowFailure{kind, err, std::move(at)};
}

// Why `name` in `folder` did not open as a folder: a link is told apart from a file standing
// where a folder belongs (both can answer ELOOP or ENOTDIR, depending on the kernel).
BelowFailure open_failure(int folder, const std::string& name, int err, std::string at) {
    if (err == ELOOP || err == ENOTDIR) {
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return failure(BelowFailure::Link, err, std::move(at));
    }
    if (err == ENOENT) return failure(BelowFailure::Missing, err, std::move(at));
    return failure(BelowFailure::System, err, std::move(at));
}

bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

}  // namespace

std::string BelowFailure::text(std::string_view prefix) const {
    switch (kind) {
        case Link:
            return std::string(kStorageLinkText) + at;
        case Escape:
            return "Workspace storage path leaves the workspace: " + at;
        case Missing:
        case System:
            break;
    }
    return std::string(prefix) + os_error(err);
}

Result<FileDescriptor, BelowFailure> open_folder_below(int root, std::string_view relative,
                                                       MakeFolders make) {
    if (relative.starts_with('/'))
        return failure(BelowFailure::Escape, EACCES, std::string(relative));
    if (holds_nul(relative)) return failure(BelowFailure::System, EINVAL, std::string(relative));
    FileDescriptor folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!folder.valid()) return failure(BelowFailure::System, errno, "");
    std::string at;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t slash = relative.find('/', start);
        const std::string_view part = relative.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        start = slash == std::string_view::npos ? relative.size() + 1 : slash + 1;
        if (part.empty() || part == ".") continue;
        if (!at.empty()) at += '/';
        at += part;
        if (part == "..") return failure(BelowFailure::Escape, EACCES, at);
        const std::string name(part);
        int next = ::openat(folder.get(), name.c_str(), kFolderFlags);
        if (next < 0 && errno == ENOENT && make == MakeFolders::Yes) {
            if (::mkdirat(folder.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
                return failure(BelowFailure::System, errno, at);
            next = ::openat(folder.get(), name.c_str(), kFolderFlags);
        }
        if (next < 0) return open_failure(folder.get(), name, errno, at);
        folder = FileDescriptor(next);
    }
    return folder;
}

Result<FileDescriptor, BelowFailure> open_folder_below(const std::filesystem::path& root,
                                                       std::string_view relative,
                                                       MakeFolders make) {
    FileDescriptor top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid()) return failure(BelowFailure::System, errno, "");
    return open_folder_below(top.get(), relative, make);
}

Result<EntryBelow, BelowFailure> open_entry_below(const std::filesystem::path& root,
                                                  std::string_view relative, MakeFolders make) {
    const std::size_t slash = relative.rfind('/');
    const std::string_view name =
        slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    if (name.empty() || name == "." || name == "..")
        return failure(BelowFailure::Escape, EACCES, std::string(relative));
    if (holds_nul(name)) return failure(BelowFailure::System, EINVAL, std::string(relative));
    PELMIRAN_TRY_ASSIGN(auto opened, open_folder_below(root, folder, make));
    return EntryBelow{std::move(opened), std::string(name)};
}

}  // namespace pelmiran
