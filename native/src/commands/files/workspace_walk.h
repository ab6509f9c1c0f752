#pragma once
// The filtered, depth-first walk of a workspace folder shared by the folder scans and the text
// excerpts. Hidden names and build/tooling folders are dropped with everything inside them,
// symbolic links are reported as links and never followed, and entries come in the order the
// directory listing gives them.
#include <dirent.h>
#include <fcntl.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pelmiran {

inline constexpr unsigned kWorkspaceWalkMaxDepth = 12;

enum class WalkKind { Directory, Regular, Symlink, Other };

struct WorkspaceEntry {
    std::filesystem::path path;  // start folder joined with the names below it
    std::string name;            // the last component, raw bytes
    unsigned depth = 0;          // 0 for the start folder, 1 directly inside it
    WalkKind kind = WalkKind::Other;
    // Open descriptor of the folder holding the entry, valid until the next step; lets the
    // caller stat or open the entry by name without resolving the path again.
    int parent_fd = AT_FDCWD;
};

enum class WalkStep { Entry, Error, End };

class WorkspaceWalk {
  public:
    explicit WorkspaceWalk(std::filesystem::path start,
                           unsigned max_depth = kWorkspaceWalkMaxDepth);
    ~WorkspaceWalk();
    WorkspaceWalk(const WorkspaceWalk&) = delete;
    WorkspaceWalk& operator=(const WorkspaceWalk&) = delete;

    const std::filesystem::path& start() const { return start_; }
    // The entry of the last WalkStep::Entry.
    const WorkspaceEntry& entry() const { return entry_; }

  private:
    friend WalkStep next_workspace_entry(WorkspaceWalk& walk);
    struct Frame {
        DIR* dir;
        int fd;
        std::filesystem::path path;
        unsigned depth;
    };
    WalkStep step();
    WalkStep open_pending();

    std::filesystem::path start_;
    unsigned max_depth_;
    bool started_ = false;
    bool descend_ = false;  // the last entry is a folder to enter next
    std::vector<Frame> frames_;
    WorkspaceEntry entry_;
};

// The next walk result that passes the filter: an entry, a walk error (an unreadable folder,
// a vanished entry) for the caller to skip, or the end.
WalkStep next_workspace_entry(WorkspaceWalk& walk);

// Whether the filter drops an entry of this name and kind (and, for a folder, its contents).
bool workspace_walk_drops(const std::string& name, WalkKind kind);

}  // namespace pelmiran
