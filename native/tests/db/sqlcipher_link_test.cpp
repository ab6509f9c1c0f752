// Proves that the SQLite this process binds to is SQLCipher and that it really encrypts.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "db/sqlite.h"
#include "support/temp_dir.h"

namespace pelmiran {
namespace {

// Byte i is seed + 7 * i, cut to eight bits by the cast, so seed 1 gives 1, 8, 15 and so on up to
// 218. Keys from seeds 1 and 2 differ in every position.
std::array<std::uint8_t, 32> test_key(std::uint8_t seed) {
    std::array<std::uint8_t, 32> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i * 7);
    return k;
}

std::string file_head(const std::filesystem::path& p, std::size_t n) {
    std::ifstream in(p, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    // A short file ends the read early, and gcount then trims the padding; a file that cannot be
    // opened gives an empty string.
    s.resize(static_cast<std::size_t>(in.gcount()));
    return s;
}

TEST(SqlCipherLink, KeyedDatabaseIsEncryptedOnDisk) {
    testing::TempDir dir;
    const auto path = (dir / "keyed.db").string();
    {
        // The inner scope ends this handle's life before the raw file is read below.
        auto db = Database::open(path);
        ASSERT_TRUE(db.ok()) << db.error();
        // The key has to be set before the first statement that touches the file's pages.
        ASSERT_TRUE(db->key_raw(test_key(1)).ok());
        auto cipher = db->query_text("PRAGMA cipher_version");
        ASSERT_TRUE(cipher.ok()) << cipher.error();
        ASSERT_TRUE(cipher.value().has_value())
            << "PRAGMA cipher_version gave no answer: not SQLCipher";
        EXPECT_FALSE(cipher.value()->empty());
        ASSERT_TRUE(
            db->exec("CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('privileged note');").ok());
    }
    const std::string head = file_head(path, 4096);
    // An empty or short head would pass the two checks below without showing anything.
    ASSERT_EQ(head.size(), 4096u);
    EXPECT_NE(head.substr(0, 15), "SQLite format 3");
    EXPECT_EQ(head.find("privileged note"), std::string::npos);

    // The right key reads the row back; a wrong key is only noticed at the first read.
    {
        // Without the create flag, a missing file is an error instead of a fresh, empty database.
        auto db = Database::open(path, SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(db->key_raw(test_key(1)).ok());
        auto v = db->query_text("SELECT x FROM t");
        ASSERT_TRUE(v.ok()) << v.error();
        EXPECT_EQ(v.value().value_or(""), "privileged note");
    }
    {
        auto db = Database::open(path, SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(db->key_raw(test_key(2)).ok());
        // The schema table starts on page 1, so counting its rows forces the first decryption.
        auto v = db->query_int64("SELECT COUNT(*) FROM sqlite_master");
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(db->errcode(), SQLITE_NOTADB);
    }
}

TEST(SqlCipherLink, VersionAndUtcClockAreCorrect) {
    // Older SQLite shifted datetime('now','utc') by the local offset.
    ::setenv("TZ", "Asia/Kolkata", 1);
    ::tzset();
    auto db = Database::open(":memory:");
    ASSERT_TRUE(db.ok());
    auto version = db->query_int64("SELECT sqlite_version() >= '3.42'");
    ASSERT_TRUE(version.ok());
    EXPECT_GE(SQLITE_VERSION_NUMBER, 3042000);
    // The macro above gives the header's version, this call the linked library's; 3042000 encodes
    // 3.42.0 as 3 * 1000000 + 42 * 1000 + 0.
    EXPECT_GE(sqlite3_libversion_number(), 3042000) << sqlite_library_version();
    auto diff = db->query_int64(
        "SELECT abs(strftime('%s', datetime('now', 'utc')) - strftime('%s', 'now'))");
    ASSERT_TRUE(diff.ok()) << diff.error();
    // Kolkata is 5:30 ahead of UTC, so a shifted clock would differ by 19800 seconds.
    EXPECT_LE(diff.value(), 2);
}

}  // namespace
}  // namespace pelmiran
