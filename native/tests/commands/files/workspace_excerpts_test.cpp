/*
 * Checks how text excerpts are collected from a workspace folder and how a request for them is
 * admitted. `collect_workspace_excerpts` walks a folder and returns one record per accepted file,
 * limited by file size, excerpt length, record count and a byte budget shared by the whole walk.
 * `prepare_workspace_excerpts` checks the rate limit, the path and the window's approval, and
 * returns the resolved folder. Several tests depend on directory order, so they read it from disk
 * before they assign content or compare results.
 */
#include "commands/files/workspace_excerpts.h"

#include <sys/stat.h>

#include <set>

#include "commands/files/files_fixture.h"
#include "crypto/crypto.h"

namespace fs = std::filesystem;

namespace pelmiran {
namespace {

using WorkspaceExcerpts = testing::WorkspaceFiles;

// Returns names in the order the directory iterator gives them, which the standard leaves
// unspecified. The tests rely on the walk seeing an unchanged folder in that same order, so the
// result must not be sorted.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    return out;
}

// The pointer leads into `list`, so it is valid only while that list lives unchanged. The first
// match wins, and null means no record has the title.
const OrderedJson* find_title(const OrderedJson& list, const std::string& title) {
    for (const auto& r : list)
        if (r["title"] == title) return &r;
    return nullptr;
}

TEST_F(WorkspaceExcerpts, RecordsHaveTheirKeysInOrderAndTheWholeFileDigest) {
    const std::string big(10000, 'a');
    write("notes/Big.TXT", big);
    write("empty.md");
    write("table.csv", "a,b\n1,2\n");
    auto list = collect_workspace_excerpts(root);
    ASSERT_EQ(list.size(), 3u);
    const auto* rec = find_title(list, "Big.TXT");
    ASSERT_NE(rec, nullptr);
    // The text is cut to 8,000 of the 10,000 bytes while the hash covers them all. Comparing the
    // dumps also fixes the key order. The upper-case extension shows that case is ignored.
    EXPECT_EQ(rec->dump(), OrderedJson({{"id", "workspace:notes/Big.TXT"},
                                        {"title", "Big.TXT"},
                                        {"relativePath", "notes/Big.TXT"},
                                        {"text", std::string(8000, 'a')},
                                        {"truncated", true},
                                        {"sourceHash", "sha256:" + sha256_hex(big)}})
                               .dump());
    const auto* empty = find_title(list, "empty.md");
    ASSERT_NE(empty, nullptr);
    // An empty file still gets a record, with empty text that doesn't count as truncated.
    EXPECT_EQ((*empty)["text"], "");
    EXPECT_EQ((*empty)["truncated"], false);
    EXPECT_EQ((*empty)["sourceHash"],
              "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(WorkspaceExcerpts, LeavesOutWhatItMustNotRead) {
    write("ok.md", "fine");
    // A lone 0xE9 byte is not valid UTF-8, so the file is left out in spite of its extension.
    write("latin1.txt", "caf\xE9");
    write("notes.rtf", "x");
    // The size limit is inclusive: 2,000,001 bytes are left out, while the 2,000,000 of
    // `limit.txt` are accepted and then truncated.
    write("big.txt", std::string(2000001, 'x'));
    write("limit.txt", std::string(2000000, 'y'));
    write(".hidden/a.md", "x");
    write("node_modules/b.md", "x");
    write("dist/c.md", "x");
    // The target lies inside the workspace, so it is listed under its own name; only the link to
    // it must be missing.
    write("outside-target.md", "secret");
    fs::create_directory(root / "linked");
    fs::create_symlink(root / "outside-target.md", root / "linked" / "via-link.md");
    // Opening a FIFO for reading normally waits for a writer, so the walk has to rule it out
    // before opening it.
    ASSERT_EQ(::mkfifo((root / "pipe.txt").c_str(), 0600), 0);  // never blocks the walk
    auto list = collect_workspace_excerpts(root);
    std::set<std::string> titles;
    for (const auto& r : list) titles.insert(r["title"].get<std::string>());
    EXPECT_EQ(titles, (std::set<std::string>{"ok.md", "limit.txt", "outside-target.md"}));
    EXPECT_EQ((*find_title(list, "limit.txt"))["truncated"], true);
}

TEST_F(WorkspaceExcerpts, StopsAtTwelveExcerptsInWalkOrder) {
    for (int i = 0; i < 20; ++i) write("n" + std::to_string(i) + ".md", "note");
    auto list = collect_workspace_excerpts(root);
    const auto order = listing(root);
    ASSERT_EQ(list.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(list[i]["title"], order[i]);
}

TEST_F(WorkspaceExcerpts, SpendsTheByteBudgetAndCutsOnlyAtCharacterBoundaries) {
    // Lay out nine files, then give them content by their walk position: six full excerpts
    // and one of 7,999 bytes leave a budget of one byte, too small for the next file's first
    // (two-byte) character.
    for (int i = 0; i < 9; ++i) write("f" + std::to_string(i) + ".txt");
    const auto order = listing(root);
    // Rewriting existing files leaves the directory entries alone, so `order` stays valid. Six
    // cuts of 8,000 bytes and one of 7,999 use 55,999 of the 56,000 byte budget.
    for (int i = 0; i < 6; ++i) write(order[i], std::string(9000, 'a'));
    write(order[6], std::string(7999, 'b'));
    const std::string accented = "\xC3\xA9tude";
    write(order[7], accented);
    write(order[8], "z");
    auto list = collect_workspace_excerpts(root);
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list[6]["text"].get<std::string>().size(), 7999u);
    EXPECT_EQ(list[7]["text"], "");
    EXPECT_EQ(list[7]["truncated"], true);
    EXPECT_EQ(list[7]["sourceHash"], "sha256:" + sha256_hex(accented));
    // A file whose first character doesn't fit takes nothing from the budget, so the last byte is
    // still there for this one.
    EXPECT_EQ(list[8]["text"], "z");

    // Seven full excerpts spend the budget: the walk stops before the next file.
    for (int i = 0; i < 8; ++i) write(order[i], std::string(9000, 'a'));
    EXPECT_EQ(collect_workspace_excerpts(root).size(), 7u);

    // A two-byte character across the 8,000-byte cut is left out whole.
    for (const auto& name : order) fs::remove(root / name);
    // The two-byte character fills bytes 8,000 and 8,001, so the cut moves back to 7,999.
    write("cut.md", std::string(7999, 'a') + "\xC3\xA9" + "tail");
    auto cut = collect_workspace_excerpts(root);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0]["text"], std::string(7999, 'a'));
}

TEST_F(WorkspaceExcerpts, ChecksTheLimiterThenTheWindowsApprovedFolder) {
    write("sub/a.md");
    // The ".." is resolved before the comparison with the approved folder, so this path counts as
    // `root`.
    auto ok = prepare_workspace_excerpts(state, "main", (root / "sub" / "..").string());
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(*ok, root);
    // Approval covers exactly one folder for one window, so neither a subfolder nor another window
    // passes. The file case gets the directory message although it isn't approved either, which
    // shows that this check comes first.
    struct Case {
        std::string window, path, message;
    } cases[] = {
        {"main", (root / "sub").string(),
         "Workspace access has not been approved for this application session"},
        {"other", root.string(),
         "Workspace access has not been approved for this application session"},
        {"main", (root / "sub" / "a.md").string(), "Approved workspace must be a directory"},
    };
    for (const auto& c : cases) {
        auto r = prepare_workspace_excerpts(state, c.window, c.path);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.message);
    }
    auto missing = prepare_workspace_excerpts(state, "main", (root / "gone").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().starts_with("Unable to resolve workspace path: "));
    // Empties the window's bucket as of now, leaving no time for a refill. The path doesn't exist,
    // so getting the rate limit message proves that the limiter is asked before the path is
    // resolved.
    state.limiter.buckets["main"] = {0.0, std::chrono::steady_clock::now()};
    EXPECT_EQ(prepare_workspace_excerpts(state, "main", "/nonexistent").error(),
              "Rate limit exceeded for local file operations. Please slow down.");
}

}  // namespace
}  // namespace pelmiran
