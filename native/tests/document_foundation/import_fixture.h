#pragma once
// A workspace for import tests: a matter "m1" at revision 0 in a real encrypted workspace opened
// through the real opener, a source folder outside it, and readers of the rows an import leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "db/sqlite.h"
#include "support/workspace_fixture.h"

namespace pelmiran::document_foundation::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}
inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline unsigned file_mode(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
// The names left in the staging folder (none when it does not exist).
inline std::size_t staging_entries(const fs::path& workspace) {
    const fs::path folder = workspace / ".pelmiran/documents/.staging";
    std::error_code ec;
    if (!fs::exists(folder, ec)) return 0;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

inline std::int64_t count(Database& db, const std::string& sql) {
    auto n = db.query_int64(sql);
    EXPECT_TRUE(n.ok()) << sql << ": " << (n.ok() ? "" : n.error());
    return n.ok() ? n.value() : -1;
}
inline std::string text(Database& db, const std::string& sql) {
    auto t = db.query_text(sql);
    EXPECT_TRUE(t.ok()) << sql << ": " << (t.ok() ? "" : t.error());
    return t.ok() ? t.value().value_or("<null>") : "<error>";
}

}  // namespace pelmiran::document_foundation::testing
