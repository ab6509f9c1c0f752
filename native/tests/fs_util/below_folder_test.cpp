// The walk below a root folder: folders made one component at a time, and a link, an escape or
// a file where a folder belongs refused with the component it was met at.
#include "fs_util/below_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;

// An empty step (from a doubled or trailing slash) and a "." make no folder of their own, so
// "a//b/./c/" leaves just a, a/b and a/b/c.
TEST(BelowFolder, MakesMissingFoldersAndOpensExistingOnes) {
    testing::TempDir dir;
    auto made = open_folder_below(dir.path(), "a//b/./c/", MakeFolders::Yes);
    ASSERT_TRUE(made.ok()) << made.failure().text("");
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    for (const char* made_folder : {"a", "a/b", "a/b/c"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / made_folder).c_str(), &st), 0);
        // The mask 07777 keeps the set-ID and sticky bits too, so a folder with one of those fails
        // as well as one open to others.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made_folder;
    }
    // Opened again without making anything, and the root itself for an empty path.
    EXPECT_TRUE(open_folder_below(dir.path(), "a/b/c", MakeFolders::No).ok());
    EXPECT_TRUE(open_folder_below(dir.path(), "", MakeFolders::No).ok());

    auto missing = open_folder_below(dir.path(), "a/x/y", MakeFolders::No);
    ASSERT_FALSE(missing.ok());
    // The walk stops at the first absent folder: a exists and x does not, so it reports "a/x" and
    // y is not reached.
    EXPECT_EQ(missing.failure().kind, BelowFailure::Missing);
    EXPECT_EQ(missing.failure().at, "a/x");
    EXPECT_FALSE(fs::exists(dir / "a/x"));

    auto entry = open_entry_below(dir.path(), "a/b/c/file.txt", MakeFolders::No);
    // file.txt was never made: the last component comes back as a name and need not exist.
    ASSERT_TRUE(entry.ok());
    EXPECT_EQ(entry->name, "file.txt");
}

TEST(BelowFolder, RefusesWhatLeadsOutOrIsNoFolder) {
    testing::TempDir dir;
    const fs::path root = dir / "root";
    const fs::path outside = dir / "outside";
    fs::create_directories(root / "a/b");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root / "a/linked");
    fs::create_symlink(dir / "nowhere", root / "a/dangling");
    fs::create_directory_symlink(root / "a/b", root / "a/inside");  // a link even to inside
    testing::write_file(root / "a/file", "x");
    // Opening a FIFO for reading normally waits for a writer, so a walk that did not insist on a
    // folder could hang here instead of failing.
    ASSERT_EQ(::mkfifo((root / "a/fifo").c_str(), 0600), 0);

    struct Case {
        std::string relative;
        BelowFailure::Kind kind;
        std::string at;
        std::string text;
    };
    const std::string link = "Workspace storage path contains a link: ";
    // What is expected in at ends with the refused component, not the whole path. The first ".."
    // is refused outright, although "a/b/.." would still lie inside root.
    const std::vector<Case> cases = {
        {"a/linked/new", BelowFailure::Link, "a/linked", link + "a/linked"},
        {"a/dangling/new", BelowFailure::Link, "a/dangling", link + "a/dangling"},
        {"a/inside/new", BelowFailure::Link, "a/inside", link + "a/inside"},
        {"a/b/../../../outside", BelowFailure::Escape, "a/b/..",
         "Workspace storage path leaves the workspace: a/b/.."},
        {"/etc", BelowFailure::Escape, "/etc", "Workspace storage path leaves the workspace: /etc"},
        {"a/file/new", BelowFailure::System, "a/file", "P: Not a directory"},
        {"a/fifo/new", BelowFailure::System, "a/fifo", "P: Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        for (MakeFolders make : {MakeFolders::No, MakeFolders::Yes}) {
            auto opened = open_folder_below(root, c.relative, make);
            ASSERT_FALSE(opened.ok());
            EXPECT_EQ(opened.failure().kind, c.kind);
            EXPECT_EQ(opened.failure().at, c.at);
            // The caller's prefix appears only before a system error; the link and escape texts
            // stand without it.
            EXPECT_EQ(opened.failure().text("P: "), c.text);
        }
    }
    // Had a link been followed, the round with MakeFolders::Yes could have left a folder in
    // outside, nowhere or a/b.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_TRUE(fs::is_empty(root / "a/b"));
}

}  // namespace
}  // namespace pelmiran
