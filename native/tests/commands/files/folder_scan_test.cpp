#include "commands/files/folder_scan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include "commands/files/files_fixture.h"

namespace fs = std::filesystem;

namespace pelmiran {
namespace {

using testing::WorkspaceFiles;
using FolderScan = WorkspaceFiles;

std::set<std::string> names(const OrderedJson& scan) {
    std::set<std::string> out;
    for (const auto& e : scan["entries"]) out.insert(e["name"].get<std::string>());
    return out;
}

TEST_F(FolderScan, FiltersHiddenExcludedLinkedAndBinaryEntries) {
    write("notes.Md", "hello");
    write("build", "a regular file named like an excluded folder");
    write("tool.EXE", "x");
    write("lib.so", "x");
    write(".env", "secret");
    write(".git/config", "x");
    write("node_modules/pkg/index.js", "x");
    write("src/main.cpp", "int main(){}");
    mkdir("v1.2");
    fs::create_symlink(root / "notes.Md", root / "link-to-file");
    fs::create_directory_symlink(root / "src", root / "link-to-dir");

    auto scan = scan_directory(state, "main", root.string());
    ASSERT_TRUE(scan.ok()) << scan.error();
    EXPECT_EQ(names(*scan),
              (std::set<std::string>{"notes.Md", "build", "src", "main.cpp", "v1.2"}));
    EXPECT_EQ((*scan)["total_files"], 3);
    EXPECT_EQ((*scan)["total_dirs"], 2);
    EXPECT_EQ((*scan)["total_size"], 5 + 44 + 12);
    EXPECT_EQ((*scan)["truncated"], false);
    EXPECT_EQ((*scan)["root"], root.string());
    for (const auto& e : (*scan)["entries"]) {
        EXPECT_EQ(e["fingerprint"], "");
        if (e["name"] == "notes.Md") {
            EXPECT_EQ(e.dump(), OrderedJson({{"path", (root / "notes.Md").string()},
                                             {"name", "notes.Md"},
                                             {"extension", "md"},
                                             {"size", 5},
                                             {"is_dir", false},
                                             {"modified", e["modified"]},
                                             {"fingerprint", ""},
                                             {"depth", 1}})
                                    .dump());
        }
        if (e["name"] == "v1.2") {
            EXPECT_EQ(e["extension"], "");
            EXPECT_EQ(e["size"], 0);
            EXPECT_EQ(e["is_dir"], true);
        }
        if (e["name"] == "main.cpp") {
            EXPECT_EQ(e["depth"], 2);
        }
    }
    // Directories come before their contents: depth-first, a folder's entries follow it.
    const auto& entries = (*scan)["entries"];
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i]["name"] == "src") {
            EXPECT_EQ(entries[i + 1]["name"], "main.cpp");
        }
}

TEST_F(FolderScan, ListsTwelveLevelsAndNeverTheThirteenth) {
    std::string rel;
    for (int level = 1; level <= 13; ++level) {
        rel += "d" + std::to_string(level) + "/";
        write(rel + "f" + std::to_string(level) + ".txt", "x");
    }
    auto page = scan_directory_paginated(state, "main", root.string(), std::nullopt, std::nullopt);
    ASSERT_TRUE(page.ok()) << page.error();
    unsigned deepest = 0;
    for (const auto& e : (*page)["entries"])
        deepest = std::max(deepest, e["depth"].get<unsigned>());
    EXPECT_EQ(deepest, 12u);
    const auto listed = names(*page);
    EXPECT_TRUE(listed.contains("d12"));
    EXPECT_TRUE(listed.contains("f11.txt"));
    EXPECT_FALSE(listed.contains("f12.txt"));  // depth 13
    EXPECT_FALSE(listed.contains("d13"));
}

// Names in the order the directory listing gives them.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    return out;
}

TEST_F(FolderScan, StopsAtFiveThousandEntriesCountingEvenExcludedCandidates) {
    // a/ holds the folder b/ (with 4,998 files) and one excluded file that the listing gives
    // after b/, so it is the 5,001st candidate: a, b and b's files make 5,000.
    mkdir("a/b");
    for (int i = 0; i < 4998; ++i) write("a/b/f" + std::to_string(i));
    auto exact = scan_directory(state, "main", root.string());
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ((*exact)["entries"].size(), 5000u);
    EXPECT_EQ((*exact)["truncated"], false);

    for (int k = 0;; ++k) {
        const auto extra = write("a/extra" + std::to_string(k) + ".exe");
        if (listing(root / "a").back() == extra.filename()) break;
        fs::remove(extra);
        ASSERT_LT(k, 64);
    }
    auto over = scan_directory(state, "main", root.string());
    ASSERT_TRUE(over.ok());
    EXPECT_EQ((*over)["entries"].size(), 5000u);
    EXPECT_EQ((*over)["truncated"], true);
}

TEST_F(FolderScan, PagesVisitEveryEntryOnceAndTotalsCoverTheWholeTree) {
    for (int i = 0; i < 7; ++i) write("d/f" + std::to_string(i), "ab");
    write("skip.dll", "xx");
    std::multiset<std::string> seen;
    std::uint64_t cursor = 0;
    for (int pages = 0; pages < 20; ++pages) {
        auto page = scan_directory_paginated(state, "main", root.string(), cursor, 3);
        ASSERT_TRUE(page.ok()) << page.error();
        EXPECT_EQ((*page)["cursor"], cursor);
        EXPECT_EQ((*page)["total_files"], 7);
        EXPECT_EQ((*page)["total_dirs"], 1);
        EXPECT_EQ((*page)["total_size"], 14);
        for (const auto& e : (*page)["entries"]) seen.insert(e["name"].get<std::string>());
        if (!(*page)["has_more"].get<bool>()) {
            EXPECT_TRUE((*page)["next_cursor"].is_null());
            break;
        }
        EXPECT_EQ((*page)["entries"].size(), 3u);
        cursor = (*page)["next_cursor"].get<std::uint64_t>();
    }
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 8u);

    auto one = scan_directory_paginated(state, "main", root.string(), 2, 0);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ((*one)["entries"].size(), 1u);
    EXPECT_EQ((*one)["next_cursor"], 3);

    auto beyond = scan_directory_paginated(state, "main", root.string(), 99, std::nullopt);
    ASSERT_TRUE(beyond.ok());
    EXPECT_TRUE((*beyond)["entries"].empty());
    EXPECT_EQ((*beyond)["cursor"], 99);
    EXPECT_EQ((*beyond)["has_more"], false);
    EXPECT_TRUE((*beyond)["next_cursor"].is_null());
}

// Later pages named by the first page's scan_id come from its walk: a file added meanwhile
// appears neither in them nor in their totals, and every entry is answered once. The last
// page lets the walk go, and a page of a walk not held (another window's, a folder it was not
// of, one already let go) walks the folder afresh.
TEST_F(FolderScan, LaterPagesOfANamedScanAreServedFromItsOneWalk) {
    for (int i = 0; i < 5; ++i) write("d/f" + std::to_string(i), "ab");
    auto first = scan_directory_paginated(state, "main", root.string(), 0, 2);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE((*first)["scan_id"].is_string());
    const std::string id = (*first)["scan_id"].get<std::string>();
    write("late.txt", "abc");

    std::set<std::string> seen = names(*first);
    std::uint64_t cursor = (*first)["next_cursor"].get<std::uint64_t>();
    for (int pages = 0; pages < 10 && cursor != 0; ++pages) {
        auto page = scan_directory_paginated(state, "main", root.string(), cursor, 2, id);
        ASSERT_TRUE(page.ok()) << page.error();
        EXPECT_EQ((*page)["total_files"], 5);
        EXPECT_EQ((*page)["total_size"], 10);
        for (const auto& name : names(*page)) EXPECT_TRUE(seen.insert(name).second) << name;
        if ((*page)["has_more"].get<bool>()) {
            EXPECT_EQ((*page)["scan_id"], id);
            cursor = (*page)["next_cursor"].get<std::uint64_t>();
        } else {
            EXPECT_TRUE((*page)["scan_id"].is_null());
            cursor = 0;
        }
    }
    EXPECT_EQ(seen, (std::set<std::string>{"d", "f0", "f1", "f2", "f3", "f4"}));

    // Let go after its last page: the same name now gets a fresh walk that sees late.txt.
    auto again = scan_directory_paginated(state, "main", root.string(), 2, 2, id);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ((*again)["total_files"], 6);
    EXPECT_NE((*again)["scan_id"], id);

    // A held walk serves only its own window and folder.
    const std::string held = (*again)["scan_id"].get<std::string>();
    state.authorizations->approved["other"] = root.string();
    write("later.txt", "x");
    auto other_window = scan_directory_paginated(state, "other", root.string(), 2, 2, held);
    ASSERT_TRUE(other_window.ok());
    EXPECT_EQ((*other_window)["total_files"], 7);
    auto same = scan_directory_paginated(state, "main", root.string(), 2, 2, held);
    ASSERT_TRUE(same.ok());
    EXPECT_EQ((*same)["total_files"], 6);
    auto other_folder = scan_directory_paginated(state, "main", (root / "d").string(), 2, 2, held);
    ASSERT_TRUE(other_folder.ok());
    EXPECT_EQ((*other_folder)["total_files"], 5);
}

TEST_F(FolderScan, EmptyFolderAndFolderThatIsItselfHiddenOrExcluded) {
    mkdir("empty");
    mkdir(".hidden");
    write(".hidden/a.txt");
    write("node_modules/b.txt");
    for (const char* sub : {"empty", ".hidden", "node_modules"}) {
        auto page = scan_directory_paginated(state, "main", (root / sub).string(), {}, {});
        ASSERT_TRUE(page.ok()) << page.error();
        EXPECT_TRUE((*page)["entries"].empty()) << sub;
        EXPECT_EQ((*page)["total_files"], 0);
        EXPECT_EQ((*page)["total_dirs"], 0);
        EXPECT_EQ((*page)["has_more"], false);
        EXPECT_TRUE((*page)["next_cursor"].is_null());
    }
}

TEST_F(FolderScan, ModifiedIsRfc3339UtcWithTheFewestExactFractionDigits) {
    struct Case {
        std::int64_t sec;
        long nsec;
        const char* text;
    } cases[] = {
        {0, 0, "1970-01-01T00:00:00+00:00"},
        {1700000000, 0, "2023-11-14T22:13:20+00:00"},
        {1700000000, 500000000, "2023-11-14T22:13:20.500+00:00"},
        {1700000000, 123456000, "2023-11-14T22:13:20.123456+00:00"},
        {1700000000, 1, "2023-11-14T22:13:20.000000001+00:00"},
        {951782400, 0, "2000-02-29T00:00:00+00:00"},
        {-1, 999999999, ""},
        {253402300800, 0, ""},  // year 10000
    };
    for (const auto& c : cases) EXPECT_EQ(rfc3339_modified(c.sec, c.nsec), c.text) << c.sec;

    const auto file = write("stamp.txt");
    const struct timespec times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto scan = scan_directory(state, "main", root.string());
    ASSERT_TRUE(scan.ok());
    EXPECT_EQ((*scan)["entries"][0]["modified"], "2023-11-14T22:13:20.250+00:00");
}

TEST(ScanExtension, LowercasesFullUnicodeAfterTheLastDot) {
    EXPECT_EQ(scan_extension("a.tar.GZ"), "gz");
    EXPECT_EQ(scan_extension("noext"), "");
    EXPECT_EQ(scan_extension("trailing."), "");
    EXPECT_EQ(scan_extension("r\xC3\xA9sum\xC3\xA9.\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
}

TEST_F(FolderScan, RefusesPathsOutsideTheApprovedFolder) {
    const auto file = write("a.txt");
    fs::create_directory(root.parent_path() / "ws-sibling");
    fs::create_directory(root.parent_path() / "WS");
    fs::create_directory_symlink(root.parent_path(), root / "escape");
    struct Case {
        std::string path, window, message;
    } cases[] = {
        {file.string(), "main", "Path is not a directory: " + file.string()},
        {(root.parent_path() / "ws-sibling").string(), "main",
         "Path is outside the active workspace"},
        // Containment is case-sensitive, as the file system is.
        {(root.parent_path() / "WS").string(), "main", "Path is outside the active workspace"},
        {(root / "escape").string(), "main", "Path is outside the active workspace"},
        {root.string(), "unapproved", "Path is outside the active workspace"},
        {root.string() + "/../ws", "main",
         "Path traversal detected: '..' sequences are not allowed"},
        {std::string("a\0b", 3), "main", "Path contains null bytes"},
        {std::string(4097, 'a'), "main", "Path exceeds maximum length"},
    };
    for (const auto& c : cases) {
        auto scan = scan_directory(state, c.window, c.path);
        ASSERT_FALSE(scan.ok()) << c.path;
        EXPECT_EQ(scan.error(), c.message);
        auto page = scan_directory_paginated(state, c.window, c.path, {}, {});
        ASSERT_FALSE(page.ok());
        EXPECT_EQ(page.error(), c.message);
    }
    auto missing = scan_directory(state, "main", (root / "missing").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().starts_with("Unable to resolve path: ")) << missing.error();
    EXPECT_TRUE(scan_directory(state, "main", (root / "escape" / "ws").string()).ok())
        << "a link back into the workspace resolves inside it";
}

TEST_F(FolderScan, TakesALimiterTokenFirst) {
    state.limiter.buckets["main"] = {0.0, std::chrono::steady_clock::now()};
    auto refused = scan_directory(state, "main", "/nonexistent");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Rate limit exceeded for local file operations. Please slow down.");
}

}  // namespace
}  // namespace pelmiran
