/*
 * Exercises exports written to a path that was picked in the native save dialog. One road hands
 * `write_selected_export` a span of bytes; the other opens an upload, feeds it request bodies
 * through `ByteUploads`, attaches it to a call by its id and passes the result to the same
 * function. Both depend on a grant recorded in the fixture's `state`, which the calls of a test
 * share, so the order of grant, export and refusal matters. The checks cover the JSON answer, the
 * bytes on disk and temporary files left in the workspace root.
 */
#include "commands/files/selected_export.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>

#include "byte_uploads.h"
#include "commands/files/files_fixture.h"
#include "crypto/crypto.h"
#include "fs_util/owner_only.h"
#include "native_services/native_picker_grants.h"

namespace fs = std::filesystem;

namespace pelmiran {
namespace {

class SelectedExport : public testing::WorkspaceFiles {
  protected:
    // A fatal assertion in a helper returns only from the helper: a grant that can't be recorded
    // marks the test failed, but the caller still runs on.
    void grant(const fs::path& p, PickerDialog dialog = PickerDialog::Save) {
        ASSERT_TRUE(record_native_picker_grant(state.grants, p.string(), dialog).ok());
    }
    // Reads in binary mode so that no byte is translated. A file that can't be opened reads as an
    // empty string.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The span owns nothing, so the string must outlive it. Passing a literal, as in `bytes("x")`,
    // makes a temporary string that lives until the end of the full expression, which covers the
    // export call it is an argument of.
    static std::span<const std::uint8_t> bytes(const std::string& s) {
        return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
    }
    // Looks only at the entries directly in `root`. That is enough where the destination itself
    // sits in `root`, since the temporary file is made beside it; a destination in a subfolder
    // would need its own scan.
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
    // The explicit length is needed because the literal holds a NUL: 12 characters of text, then
    // 0x00 and 0xFF, make 14 bytes. Without it the string would end at the NUL and the test would
    // no longer show that binary content survives.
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
    // The SHA-256 digest of empty input, written out so that the check doesn't lean on
    // `sha256_hex`.
    EXPECT_EQ((*again)["fingerprint"],
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(read(dest), "");
    EXPECT_TRUE(leftovers().empty());
}

// Large exports are digested beside their write: the answer names the digest of exactly the
// bytes written, on both sides of the size where that starts, and a large export that fails
// after its digest began leaves nothing behind.
TEST_F(SelectedExport, LargeExportsAnswerTheDigestOfTheirBytes) {
    // The sizes are 1,048,575, 1,048,576 and 3,145,733 bytes: one below 1 MiB, exactly 1 MiB, and
    // one that is not a whole number of MiB, so a short last block is covered too.
    for (const std::size_t size : {(1u << 20) - 1, 1u << 20, (3u << 20) + 5}) {
        std::string content(size, '\0');
        std::uint32_t x = static_cast<std::uint32_t>(size);
        // A linear congruential generator, seeded with the size, gives content that is the same on
        // each run. The unsigned product wraps at 32 bits by definition, and the top byte is taken
        // because the low bits repeat after short periods. Varied bytes let a lost or swapped
        // block show up in the digest.
        for (auto& c : content) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
        const fs::path dest = root / ("large-" + std::to_string(size) + ".bin");
        grant(dest);
        auto r = write_selected_export(state, "main", dest.string(), bytes(content));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ((*r)["bytes_written"], size);
        EXPECT_EQ((*r)["fingerprint"], sha256_hex(content)) << size;
        EXPECT_EQ(read(dest), content);
    }
    // A folder can be granted but not replaced by a file, which makes the export fail late; 2 MiB
    // is above the size where the digest runs beside the write.
    const fs::path folder = mkdir("a-folder");
    grant(folder);
    auto refused =
        write_selected_export(state, "main", folder.string(), bytes(std::string(2u << 20, 'x')));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(leftovers().empty());
}

// Three refusals share one message: a path never picked, a path picked in the open dialog, and a
// path picked in the save dialog but already claimed by another window.
TEST_F(SelectedExport, RefusesPathsTheSaveDialogDidNotGrantThisWindow) {
    const fs::path picked = root / "evidence.pdf";
    std::ofstream(picked) << "original evidence";
    grant(picked, PickerDialog::Open);
    const fs::path other = root / "other.pdf";
    grant(other);
    // This export ties the grant for `other.pdf` to the window "second", so the same path is
    // refused to "main" in the loop below. It has to come first, or "main" could claim the grant
    // itself.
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
    // The path would lead back to the granted `big.bin`, yet it is refused for the ".." it
    // contains, so the check looks at the path as given and not at where it ends up.
    auto traversal = write_selected_export(state, "main", (root / "x/../big.bin").string(), {});
    ASSERT_FALSE(traversal.ok());
    EXPECT_EQ(traversal.error(), "Path traversal detected: '..' sequences are not allowed");
    // The dialog's grant is still unclaimed, and exactly 100 MiB is accepted.
    EXPECT_TRUE(state.grants.grants[std::string(kNativePickerOwner)].contains(
        PickerGrant{dest.string(), PickerDialog::Save}));
    // Dropping one byte brings the payload from one over the limit to the limit itself. This
    // export comes last because it claims the grant that the check above expects to find
    // unclaimed.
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
    // Only the start of the message is fixed here; the rest is printed if the check fails.
    EXPECT_TRUE(r.error().starts_with("Unable to finalize export: ")) << r.error();
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(read(folder / "inside.txt"), "kept");
}

TEST_F(SelectedExport, ResolvesTheDestinationThroughALinkedFolder) {
    const fs::path real = mkdir("real");
    fs::create_directory_symlink(real, root / "alias");
    // The grant names the real path while the export asks for it through the link, so the two
    // match only if the destination is resolved before the grant is looked up. The answer also
    // reports the resolved path.
    grant(real / "out.txt");
    auto r =
        write_selected_export(state, "main", (root / "alias" / "out.txt").string(), bytes("y"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["path"], (real / "out.txt").string());
    EXPECT_EQ(read(real / "out.txt"), "y");
}

// A large export's bytes arrive from the page as request bodies, in any order, and are written
// into a temporary file beside the destination as they come; the call then only moves that
// file into place. The answer is the one the in-memory road gives for the same bytes.
class ExportUpload : public SelectedExport {
  protected:
    // `dest` is captured by value so the callback can be kept after this call returns. The size
    // comes from the `total` that the opening message carries, the window is always "main".
    ByteUploads::FileOpener opener(const fs::path& dest) {
        return [this, dest](const Json& args) {
            return open_export_upload(state, "main", dest.string(),
                                      args["total"].get<std::size_t>());
        };
    }
    // Starts an upload under the given id and returns the token that its bodies must name. Fatal
    // assertions can't be used in a function that returns a value, so a refused upload is recorded
    // as a failure and yields an empty token.
    std::string open(ByteUploads& uploads, std::uint64_t id, std::size_t total,
                     const fs::path& dest) {
        auto token = uploads.receive(Json{{"upload", id}, {"total", total}}, true, opener(dest));
        EXPECT_TRUE(token.ok() && token->is_string());
        return token && token->is_string() ? token->get<std::string>() : std::string();
    }
    // Makes a reader for the bytes from `from` up to, but not including, `to`; it returns 0 once
    // they are used up. `bytes` is held by reference and must outlive the reader. The position
    // sits behind a shared pointer, so copies of the reader advance together.
    static ByteUploads::Reader body(const std::string& bytes, std::size_t from, std::size_t to) {
        auto at = std::make_shared<std::size_t>(from);
        return
            [&bytes, to, at](std::uint8_t* into, std::size_t size) -> std::optional<std::size_t> {
                // Capping each read at 300,000 bytes makes a body arrive in pieces: with a large
                // enough buffer, 2 MiB takes six full reads and one of 297,152 bytes.
                const std::size_t n = std::min({size, to - *at, std::size_t{300000}});
                std::memcpy(into, bytes.data() + *at, n);
                *at += n;
                return n;
            };
    }
    static std::string content(std::size_t size) {
        std::string out(size, '\0');
        std::uint32_t x = 7;
        for (auto& c : out) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
        return out;
    }
};

TEST_F(ExportUpload, BodiesAreWrittenBesideTheDestinationAndTheCallMovesThemIntoPlace) {
    const fs::path dest = root / "bundle.pdf";
    std::ofstream(dest) << "older export";
    grant(dest);
    const std::string bytes = content((5u << 20) + 3);
    ByteUploads uploads;
    const std::string token = open(uploads, 1, bytes.size(), dest);
    // The upload of 5 MiB and 3 bytes is cut into 2 MiB, 2 MiB and 1,048,579 bytes, and the middle
    // part is sent first to show that order doesn't matter.
    const std::size_t cut = 2u << 20;
    // Each body is answered once its bytes are written, not before.
    std::vector<std::future<void>> answered;
    for (const auto& [from, to] : {std::pair{cut, 2 * cut}, std::pair{std::size_t{0}, cut},
                                   std::pair{2 * cut, bytes.size()}}) {
        // A promise can't be copied, so the callback shares it through a pointer, which also keeps
        // it alive until the answer comes. The callback must run just once, as a second
        // `set_value` throws.
        auto answer = std::make_shared<std::promise<void>>();
        answered.push_back(answer->get_future());
        ASSERT_EQ(uploads.receive_body(token, from, body(bytes, from, to),
                                       [answer] { answer->set_value(); }),
                  ByteUploads::Body::Writing);
    }
    // `Writing` means the bytes may still be on their way to disk, so the files can be inspected
    // only after every answer is in.
    for (auto& answer : answered) answer.wait();
    // Written where the destination is, which keeps its old content until the call; the
    // save dialog's grant was only looked at.
    EXPECT_EQ(leftovers().size(), 1u);
    EXPECT_EQ(read(dest), "older export");
    EXPECT_TRUE(state.grants.grants[std::string(kNativePickerOwner)].contains(
        PickerGrant{dest.string(), PickerDialog::Save}));

    Json args = Json{{"path", dest.string()}};
    ByteUploads::Files files;
    // Ties the argument name "contents" to upload id 1, the id given to `open`, and hands the
    // upload over in `files` under that name.
    ASSERT_TRUE(uploads.attach(Json{{"contents", 1u}}, args, &files));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].first, "contents");
    auto r = write_selected_export(state, "main", dest.string(), *files[0].second);
    ASSERT_TRUE(r.ok()) << r.error();
    // Lets go of the upload before the disk is checked, so the checks also cover whatever its
    // release does.
    files.clear();
    EXPECT_EQ(r->dump(), OrderedJson({{"path", dest.string()},
                                      {"bytes_written", bytes.size()},
                                      {"fingerprint", sha256_hex(bytes)}})
                             .dump());
    EXPECT_EQ(read(dest), bytes);
    EXPECT_TRUE(leftovers().empty());
    // The finished file must carry the export mode even though an older file stood at the
    // destination; the mask limits the comparison to permission bits.
    EXPECT_EQ(fs::status(dest).permissions(),
              static_cast<fs::perms>(lawyer_export_mode()) & fs::perms::mask);
}

// However an upload bound for a file ends short of a written export, its temporary file goes
// and the destination is left as it was; small exports and paths the dialog did not grant
// never get a file.
TEST_F(ExportUpload, AnUploadThatEndsShortLeavesNothingBehind) {
    const std::string bytes = content(3u << 20);
    const fs::path folder = mkdir("a-folder");
    std::ofstream(folder / "inside.txt") << "kept";
    grant(folder);
    // Each case gets a 3 MiB upload already opened for `dest`; `end` then brings it to its
    // unsuccessful close.
    struct Case {
        const char* name;
        fs::path dest;
        std::function<void(ByteUploads&, const std::string& token)> end;
    };
    const std::vector<Case> cases = {
        {"a body overlapping another", root / "a.pdf",
         [&](ByteUploads& u, const std::string& token) {
             EXPECT_EQ(u.receive_body(token, 0, body(bytes, 0, 2u << 20)),
                       ByteUploads::Body::Received);
             // The second body covers 1 to 3 MiB and so overlaps the first, which covers 0 to 2
             // MiB, by 1 MiB. It is refused although it would complete the upload.
             EXPECT_EQ(u.receive_body(token, 1u << 20, body(bytes, 1u << 20, 3u << 20)),
                       ByteUploads::Body::Refused);
         }},
        {"the page going away", root / "b.pdf",
         [&](ByteUploads& u, const std::string& token) {
             u.receive_body(token, 0, body(bytes, 0, 1u << 20));
             u.clear();
         }},
        {"a call before the bytes are whole", root / "c.pdf",
         [&](ByteUploads& u, const std::string& token) {
             u.receive_body(token, 0, body(bytes, 0, 1u << 20));
             Json args = Json::object();
             ByteUploads::Files files;
             // Only 1 of the 3 MiB has arrived, so the upload can't be attached to a call.
             EXPECT_FALSE(u.attach(Json{{"contents", 1u}}, args, &files));
         }},
        {"a destination that is a folder", folder,
         [&](ByteUploads& u, const std::string& token) {
             u.receive_body(token, 0, body(bytes, 0, bytes.size()));
             Json args = Json::object();
             ByteUploads::Files files;
             // All bytes are in, so attaching works and the failure comes from the move into
             // place. `files` goes out of scope with the lambda, before the loop looks for
             // leftovers.
             ASSERT_TRUE(u.attach(Json{{"contents", 1u}}, args, &files));
             auto r = write_selected_export(state, "main", folder.string(), *files[0].second);
             ASSERT_FALSE(r.ok());
             EXPECT_EQ(r.error(), "Unable to finalize export: destination is not a regular file");
         }},
    };
    for (const auto& c : cases) {
        if (c.dest != folder) grant(c.dest);
        // A new `ByteUploads` for each case lets every one of them use upload id 1.
        ByteUploads uploads;
        const std::string token = open(uploads, 1, bytes.size(), c.dest);
        // The temporary file exists as soon as the upload is opened, before the first body
        // arrives.
        EXPECT_EQ(leftovers().size(), 1u) << c.name;
        c.end(uploads, token);
        EXPECT_TRUE(leftovers().empty()) << c.name;
        // Passes when the destination is absent or is still a folder; a regular file there would
        // mean that a failed upload was put into place.
        EXPECT_FALSE(fs::exists(c.dest) && !fs::is_directory(c.dest)) << c.name;
    }
    EXPECT_EQ(read(folder / "inside.txt"), "kept");

    grant(root / "small.txt");
    // The first call has a grant but is too small at 1,000 bytes; the second is large enough but
    // has no grant. Either reason alone yields a null pointer.
    EXPECT_EQ(open_export_upload(state, "main", (root / "small.txt").string(), 1000), nullptr);
    EXPECT_EQ(open_export_upload(state, "main", (root / "never-picked.pdf").string(), 3u << 20),
              nullptr);
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace pelmiran
