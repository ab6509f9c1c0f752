// The custody store's primitives on real files: identifiers and the path rule, the private
// staging copy with its bound and permissions, and hashing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "document_foundation/operations/shared.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pelmiran::document_foundation {
namespace {

namespace fs = std::filesystem;

using ::pelmiran::testing::read_file;
using ::pelmiran::testing::write_file;

// Tests the store's building blocks one at a time, without a database or an encrypted workspace.
// The path tests work on strings alone: how ids, keys and paths are formed, and which shapes the
// predicates accept. The Staging tests copy real files within a temporary folder and compare
// bytes, hash, size and permission bits. They rely on two helpers: mode_of reads the bits of the
// name itself without following a link, and make_sparse provides huge sources cheaply.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    // Keeps the permission bits along with setuid, setgid and sticky, and drops the file type, so
    // the result can be compared with 0600 directly.
    return st.st_mode & 07777;
}
// A file of `size` bytes that occupies no disk blocks.
void make_sparse(const fs::path& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed assertion returns from this helper only; the calling test carries on.
    ASSERT_GE(fd, 0);
    // Growing an empty file this way leaves a hole, which reads back as zero bytes.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

TEST(CustodyPaths, IdentifiersKeysAndTheLayout) {
    const std::string id = random_prefixed_id("document-import");
    ASSERT_EQ(id.size(), std::string("document-import:").size() + 32);
    EXPECT_TRUE(id.starts_with("document-import:"));
    // Starts at 16, the length of "document-import:", so only the random part has to be lower-case
    // hex.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 16), std::string::npos);
    EXPECT_NE(random_prefixed_id("audit"), random_prefixed_id("audit"));

    // Byte for byte, no case folding or trimming.
    EXPECT_EQ(custody_matter_key("m1"), sha256_hex("m1").substr(0, 16));
    // Matter ids that differ only in case or in a leading space get different folders.
    EXPECT_NE(custody_matter_key("M1"), custody_matter_key("m1"));
    EXPECT_NE(custody_matter_key(" m1"), custody_matter_key("m1"));

    const std::string hash = sha256_hex("bytes");
    const std::string path = custody_relative_path("m1", hash, "pdf");
    // The first two digits of the hash name a subfolder, and the full hash is repeated in the file
    // name.
    EXPECT_EQ(path, ".pelmiran/documents/" + custody_matter_key("m1") + "/" + hash.substr(0, 2) +
                        "/" + hash + ".pdf");
    EXPECT_TRUE(is_custody_path(path));
}

TEST(CustodyPaths, ShapeRulesRefuseEverythingElse) {
    const std::string h = sha256_hex("x");
    const std::string key = custody_matter_key("m1");
    // Complete except for the extension, so each case below can spoil one part of the path.
    const std::string good = ".pelmiran/documents/" + key + "/" + h.substr(0, 2) + "/" + h;
    struct Case {
        std::string path;
        bool custody, staging, trash;
    };
    // Each path states the answer of all three predicates, so a path valid for one kind is also
    // shown to be refused by the other two. In the "/ff/" case the subfolder has to match the
    // hash, so the expected answer is worked out from the hash's own first two digits.
    const std::vector<Case> cases = {
        {good + ".pdf", true, false, false},
        {good + ".", false, false, false},                     // empty extension
        {good + ".tar.gz", false, false, false},               // a dot in the extension
        {good + ".p\\f", false, false, false},                 // a separator
        {good, false, false, false},                           // no extension
        {"/" + good.substr(0) + ".pdf", false, false, false},  // absolute
        {".pelmiran/documents/" + key + "/" + h.substr(0, 2) + "//" + h + ".pdf", false, false,
         false},
        {".pelmiran/documents/" + key + "/ff/" + h + ".pdf", h.starts_with("ff"), false, false},
        {".pelmiran/documents/" + key.substr(1) + "/" + h.substr(0, 2) + "/" + h + ".pdf", false,
         false, false},  // short key
        {".pelmiran/documents/" + std::string(16, 'A') + "/" + h.substr(0, 2) + "/" + h + ".pdf",
         false, false, false},  // upper-case hex
        {".pelmiran/documents/../" + key + "/" + h.substr(0, 2) + "/" + h + ".pdf", false, false,
         false},
        {".pelmiran/documents/.staging/document-import-ab.part", false, true, false},
        {".pelmiran/documents/.staging/.part", false, false, false},
        {".pelmiran/documents/.staging/a/b.part", false, false, false},
        {".pelmiran/documents/.staging/a.partial", false, false, false},
        {".pelmiran/trash/" + h + ".deleted", false, false, true},
        {".pelmiran/trash/" + h.substr(1) + ".deleted", false, false, false},
        {".pelmiran/trash/" + h + ".deleted/x", false, false, false},
        {"", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_custody_path(c.path), c.custody) << c.path;
        EXPECT_EQ(is_staging_path(c.path), c.staging) << c.path;
        EXPECT_EQ(is_trash_path(c.path), c.trash) << c.path;
    }
}

TEST(CustodyPaths, ContainmentIsByWholeComponentsAndCase) {
    struct Case {
        const char* path;
        const char* folder;
        bool below;
    };
    // A plain prefix test would put "/w/Case-old/a.txt" below "/w/Case". A trailing slash changes
    // nothing on either side, and a folder does not lie below itself.
    const std::vector<Case> cases = {
        {"/w/Case/a.txt", "/w/Case", true},      {"/w/Case/sub/a.txt", "/w/Case/", true},
        {"/w/Case-old/a.txt", "/w/Case", false}, {"/w/case/a.txt", "/w/Case", false},
        {"/w/CASE/a.txt", "/w/Case", false},     {"/w/Case", "/w/Case", false},
        {"/w/Case/", "/w/Case", false},          {"/w", "/w/Case", false},
    };
    for (const auto& c : cases) EXPECT_EQ(lies_below(c.path, c.folder), c.below) << c.path;
}

class Staging : public ::testing::Test {
  protected:
    testing::TempDir dir;
};

TEST_F(Staging, CopiesHashesAndIsOwnerOnlyWhateverTheUmask) {
    write_file(dir / "src.txt", "Charge sheet, page 1\n");
    // With a umask of 0 nothing is masked out, so the 0600 checked below must come from the copy
    // itself. The umask belongs to the whole process and is put back before the first assertion
    // that could leave the test.
    const mode_t old = ::umask(0);
    auto staged = stage_private_copy(dir / "src.txt", dir / "a.part");
    ::umask(old);
    ASSERT_TRUE(staged.ok()) << staged.error();
    EXPECT_EQ(staged->hash, sha256_hex("Charge sheet, page 1\n"));
    // Twenty visible characters and spaces plus the newline.
    EXPECT_EQ(staged->size, 21u);
    EXPECT_EQ(read_file(dir / "a.part"), "Charge sheet, page 1\n");
    EXPECT_EQ(mode_of(dir / "a.part"), 0600u);
    // Reads the copy back from disk, so the reported hash is shown to describe what was written
    // and not only what was read.
    auto hashed = hash_file_sha256(dir / "a.part");
    ASSERT_TRUE(hashed.ok());
    EXPECT_EQ(hashed.value(), staged->hash);

    // An empty source is no error: it gives size 0 and the hash of no bytes.
    write_file(dir / "empty.txt", "");
    auto empty = stage_private_copy(dir / "empty.txt", dir / "e.part");
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(empty->hash, sha256_hex(""));
    EXPECT_EQ(empty->size, 0u);
}

TEST_F(Staging, AnExistingNameIsNeverTouched) {
    write_file(dir / "src.txt", "new bytes");
    write_file(dir / "taken.part", "someone else's");
    write_file(dir / "target", "link target");
    fs::create_symlink(dir / "target", dir / "link.part");
    // The target does not exist, so a create that followed the link would make "nowhere". The name
    // counts as taken all the same.
    fs::create_symlink(dir / "nowhere", dir / "dangling.part");
    for (const char* name : {"taken.part", "link.part", "dangling.part"}) {
        auto staged = stage_private_copy(dir / "src.txt", dir / name);
        ASSERT_FALSE(staged.ok()) << name;
        EXPECT_EQ(staged.error(), "Unable to create private staging file: File exists") << name;
    }
    // The refusals must also leave the contents alone, both of the taken file and of the file
    // behind the link.
    EXPECT_EQ(read_file(dir / "taken.part"), "someone else's");
    EXPECT_EQ(read_file(dir / "target"), "link target");
    EXPECT_TRUE(fs::is_symlink(dir / "link.part"));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    auto missing = stage_private_copy(dir / "absent.txt", dir / "m.part");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Unable to open import source: No such file or directory");
    // A source that cannot be opened leaves no empty staging file to clear away.
    EXPECT_FALSE(fs::exists(dir / "m.part"));
    EXPECT_EQ(hash_file_sha256(dir / "absent.txt").error(),
              "Unable to verify file: No such file or directory");
}

// Two GiB pass; one byte more fails before the offending chunk reaches the disk, leaving the
// partial file for the caller. The sources are sparse; the copies are real bytes.
TEST_F(Staging, TheTwoGibibyteBound) {
    make_sparse(dir / "limit.bin", static_cast<off_t>(kCustodyLimitBytes));
    auto at_limit = stage_private_copy(dir / "limit.bin", dir / "limit.part");
    ASSERT_TRUE(at_limit.ok()) << at_limit.error();
    // The limit is inclusive: a file of exactly this size is accepted.
    EXPECT_EQ(at_limit->size, kCustodyLimitBytes);
    // The copy takes up real disk space, so it is removed before the second one is written;
    // otherwise the test would need about 4 GiB at once.
    fs::remove(dir / "limit.part");
    fs::remove(dir / "limit.bin");

    make_sparse(dir / "over.bin", static_cast<off_t>(kCustodyLimitBytes + 1));
    auto over = stage_private_copy(dir / "over.bin", dir / "over.part");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "Document exceeds the 2 GiB custody limit");
    ASSERT_TRUE(fs::exists(dir / "over.part"));
    // The partial file ends exactly at the limit: all that came before the extra byte was written,
    // and that byte was not. Removing the file is left to the caller.
    EXPECT_EQ(fs::file_size(dir / "over.part"), kCustodyLimitBytes);
}

}  // namespace
}  // namespace pelmiran::document_foundation
