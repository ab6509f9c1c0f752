#pragma once
// Folders below a root folder (the workspace), reached one component at a time from the root's
// own descriptor and never through a link. Path-based calls (std::filesystem::create_directories,
// open with O_NOFOLLOW) follow a link in every component but the last, so a link planted in a
// synced folder or an unpacked archive would carry a write or a read out of the root; here every
// component is opened with O_NOFOLLOW from its parent's descriptor, and the caller then creates,
// opens and renames its files by name in the folder it holds.
#include <filesystem>
#include <string>
#include <string_view>

#include "fs_util/posix_file.h"
#include "result.h"

namespace pelmiran {

// The refusal of a storage road that meets a link, before the link's relative path.
inline constexpr std::string_view kStorageLinkText = "Workspace storage path contains a link: ";

struct BelowFailure {
    enum Kind {
        Link,     // a component on the way is a link; `at` names it
        Missing,  // a folder on the way does not exist and was not to be made
        Escape,   // the relative path is absolute or climbs with ".."
        System,   // any other failure; `err` holds the errno
    };
    Kind kind = System;
    int err = 0;
    std::string at;  // the components up to the failing one, joined with "/"

    // "Workspace storage path contains a link: <at>" for a link, "Workspace storage path
    // leaves the workspace: <at>" for an escape, otherwise `prefix` and the system's text.
    std::string text(std::string_view prefix) const;
};

enum class MakeFolders { No, Yes };

// The folder at `relative` below the folder `root` holds open ("" is the root itself); empty
// and "." components are skipped. With MakeFolders::Yes a missing component is made (mode 0700:
// what the application keeps inside a workspace, custody and trash among it, is its owner's
// alone) and then opened without following a link, so a link swapped in between is refused too.
Result<FileDescriptor, BelowFailure> open_folder_below(int root, std::string_view relative,
                                                       MakeFolders make);
// The same from the root's path; the root itself may be reached through links (it is the
// canonical folder the user approved).
Result<FileDescriptor, BelowFailure> open_folder_below(const std::filesystem::path& root,
                                                       std::string_view relative, MakeFolders make);

// The folder holding the entry at `relative`, open, and the entry's own name in it (never
// empty, "." or ".."). The entry itself is not looked at.
struct EntryBelow {
    FileDescriptor folder;
    std::string name;
};
Result<EntryBelow, BelowFailure> open_entry_below(const std::filesystem::path& root,
                                                  std::string_view relative, MakeFolders make);

}  // namespace pelmiran
