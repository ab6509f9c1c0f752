#include "commands/files/workspace_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

namespace fs = std::filesystem;

namespace pelmiran {

namespace {

constexpr std::array<std::string_view, 12> kExcludedFolders = {
    "out",   "env",    "tmp",      "dist",        "venv",         "build",
    "cache", "target", "coverage", "__pycache__", "node_modules", "graphify-out"};

WalkKind kind_of_mode(mode_t mode) {
    if (S_ISDIR(mode)) return WalkKind::Directory;
    if (S_ISREG(mode)) return WalkKind::Regular;
    if (S_ISLNK(mode)) return WalkKind::Symlink;
    return WalkKind::Other;
}

}  // namespace

bool workspace_walk_drops(const std::string& name, WalkKind kind) {
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") return true;
    if (kind != WalkKind::Directory) return false;
    for (auto excluded : kExcludedFolders)
        if (name == excluded) return true;
    return false;
}

WorkspaceWalk::WorkspaceWalk(fs::path start, unsigned max_depth)
    : start_(std::move(start)), max_depth_(max_depth) {}

WorkspaceWalk::~WorkspaceWalk() {
    for (auto& frame : frames_) ::closedir(frame.dir);
}

WalkStep WorkspaceWalk::open_pending() {
    descend_ = false;
    // Entered by name relative to the parent's descriptor and without following links, so a
    // folder swapped for a link after it was listed is not entered.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    const int fd = frames_.empty() ? ::open(start_.c_str(), flags & ~O_NOFOLLOW)
                                   : ::openat(frames_.back().fd, entry_.name.c_str(), flags);
    if (fd < 0) return WalkStep::Error;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return WalkStep::Error;
    }
    frames_.push_back(Frame{dir, fd, entry_.path, entry_.depth});
    return WalkStep::End;  // nothing to report; the caller goes on reading
}

WalkStep WorkspaceWalk::step() {
    if (!started_) {
        started_ = true;
        struct stat st {};
        if (::lstat(start_.c_str(), &st) != 0) return WalkStep::Error;
        entry_.path = start_;
        entry_.name = start_.has_filename() ? start_.filename().native() : start_.native();
        entry_.depth = 0;
        entry_.kind = kind_of_mode(st.st_mode);
        entry_.parent_fd = AT_FDCWD;
        if (workspace_walk_drops(entry_.name, entry_.kind)) return WalkStep::End;
        descend_ = entry_.kind == WalkKind::Directory && max_depth_ > 0;
        return WalkStep::Entry;
    }
    if (descend_ && open_pending() == WalkStep::Error) return WalkStep::Error;
    while (!frames_.empty()) {
        Frame& top = frames_.back();
        errno = 0;
        const dirent* de = ::readdir(top.dir);
        if (de == nullptr) {
            const int err = errno;
            ::closedir(top.dir);
            frames_.pop_back();
            if (err != 0) return WalkStep::Error;
            continue;
        }
        const std::string_view name = de->d_name;
        if (name == "." || name == "..") continue;
        WalkKind kind;
        switch (de->d_type) {
            case DT_DIR:
                kind = WalkKind::Directory;
                break;
            case DT_REG:
                kind = WalkKind::Regular;
                break;
            case DT_LNK:
                kind = WalkKind::Symlink;
                break;
            case DT_UNKNOWN: {
                struct stat st {};
                if (::fstatat(top.fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    return WalkStep::Error;
                kind = kind_of_mode(st.st_mode);
                break;
            }
            default:
                kind = WalkKind::Other;
        }
        entry_.name.assign(name);
        if (workspace_walk_drops(entry_.name, kind)) continue;
        entry_.path = top.path / entry_.name;
        entry_.depth = top.depth + 1;
        entry_.kind = kind;
        entry_.parent_fd = top.fd;
        descend_ = kind == WalkKind::Directory && entry_.depth < max_depth_;
        return WalkStep::Entry;
    }
    return WalkStep::End;
}

WalkStep next_workspace_entry(WorkspaceWalk& walk) {
    return walk.step();
}

}  // namespace pelmiran
