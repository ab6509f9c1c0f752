#include "commands/files/selected_export.h"

#include <fstream>
#include <iterator>

#include "commands/files/files_fixture.h"
#include "crypto/crypto.h"
#include "native_services/native_picker_grants.h"

namespace fs = std::filesystem;

namespace pelmiran {
namespace {

class SelectedExport : public testing::WorkspaceFiles {
  protected:
    void grant(const fs::path& p, PickerDialog dialog = PickerDialog::Save) {
        ASSERT_TRUE(record_native_picker_grant(state.grants, p.string(), dialog).ok());
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static std::span<const std::uint8_t> bytes(const std::string& s) {
        return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
    }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root))
            if (e.path().filename().string().starts_with(".pelmiran-export-"))
                out.push_back(e.path().filename());
        return out;
    }
};

TEST_F(SelectedExport, WritesAGrantedPathAndKeepsTheGrantForTheWindow) {
    const fs::path dest = root / "brief.docx";
    grant(dest);
    const std::string content("draft bytes \x00\xFF", 14);
    auto r = write_selected_export(state, "main", dest.string(), bytes(content));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->dump(), OrderedJson({{"path", dest.string()},
                                      {"bytes_written", content.size()},
                                      {"fingerprint", sha256_hex(content)}})
                             .dump());
    EXPECT_EQ(read(dest), content);

    // The window keeps its grant: a second export replaces the file without a new dialog.
    auto again = write_selected_export(state, "main", dest.string(), {});
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ((*again)["bytes_written"], 0);
    EXPECT_EQ((*again)["fingerprint"],
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(read(dest), "");
    EXPECT_TRUE(leftovers().empty());
}

// Large exports are digested beside their write: the answer names the digest of exactly the
// bytes written, on both sides of the size where that starts, and a large export that fails
// after its digest began leaves nothing behind.
TEST_F(SelectedExport, LargeExportsAnswerTheDigestOfTheirBytes) {
    for (const std::size_t size : {(1u << 20) - 1, 1u << 20, (3u << 20) + 5}) {
        std::string content(size, '\0');
        std::uint32_t x = static_cast<std::uint32_t>(size);
        for (auto& c : content) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
        const fs::path dest = root / ("large-" + std::to_string(size) + ".bin");
        grant(dest);
        auto r = write_selected_export(state, "main", dest.string(), bytes(content));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ((*r)["bytes_written"], size);
        EXPECT_EQ((*r)["fingerprint"], sha256_hex(content)) << size;
        EXPECT_EQ(read(dest), content);
    }
    const fs::path folder = mkdir("a-folder");
    grant(folder);
    auto refused =
        write_selected_export(state, "main", folder.string(), bytes(std::string(2u << 20, 'x')));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(SelectedExport, RefusesPathsTheSaveDialogDidNotGrantThisWindow) {
    const fs::path picked = root / "evidence.pdf";
    std::ofstream(picked) << "original evidence";
    grant(picked, PickerDialog::Open);
    const fs::path other = root / "other.pdf";
    grant(other);
    ASSERT_TRUE(write_selected_export(state, "second", other.string(), bytes("x")).ok());
    for (const auto& [window, path] :
         {std::pair{"main", (root / "never-picked.pdf").string()},
          std::pair{"main", picked.string()}, std::pair{"main", other.string()}}) {
        auto r = write_selected_export(state, window, path, bytes("overwrite"));
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_EQ(r.error(), "Export path was not approved by the native save dialog");
    }
    EXPECT_EQ(read(picked), "original evidence");
}

TEST_F(SelectedExport, RefusesOversizeAndTraversalBeforeTheGrantIsClaimed) {
    const fs::path dest = root / "big.bin";
    grant(dest);
    std::vector<std::uint8_t> payload(kMaxSelectedExportBytes + 1, 0x5A);
    auto over = write_selected_export(state, "main", dest.string(), payload);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "Export exceeds the 100 MiB limit");
    auto traversal = write_selected_export(state, "main", (root / "x/../big.bin").string(), {});
    ASSERT_FALSE(traversal.ok());
    EXPECT_EQ(traversal.error(), "Path traversal detected: '..' sequences are not allowed");
    // The dialog's grant is still unclaimed, and exactly 100 MiB is accepted.
    EXPECT_TRUE(state.grants.grants[std::string(kNativePickerOwner)].contains(
        PickerGrant{dest.string(), PickerDialog::Save}));
    payload.pop_back();
    auto exact = write_selected_export(state, "main", dest.string(), payload);
    ASSERT_TRUE(exact.ok()) << exact.error();
    EXPECT_EQ((*exact)["bytes_written"], kMaxSelectedExportBytes);
    EXPECT_EQ(fs::file_size(dest), kMaxSelectedExportBytes);
}

TEST_F(SelectedExport, FailedRenameLeavesNoTemporaryFileAndTheDestinationUntouched) {
    const fs::path folder = mkdir("existing-folder");
    std::ofstream(folder / "inside.txt") << "kept";
    grant(folder);
    auto r = write_selected_export(state, "main", folder.string(), bytes("x"));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("Unable to finalize export: ")) << r.error();
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(read(folder / "inside.txt"), "kept");
}

TEST_F(SelectedExport, ResolvesTheDestinationThroughALinkedFolder) {
    const fs::path real = mkdir("real");
    fs::create_directory_symlink(real, root / "alias");
    grant(real / "out.txt");
    auto r =
        write_selected_export(state, "main", (root / "alias" / "out.txt").string(), bytes("y"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["path"], (real / "out.txt").string());
    EXPECT_EQ(read(real / "out.txt"), "y");
}

}  // namespace
}  // namespace pelmiran
