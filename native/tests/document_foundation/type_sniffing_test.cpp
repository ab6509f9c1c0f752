// Type sniffing: the extension names the type and the bytes must agree. DOCX packages are
// written with libzip itself, so each archive differs from a good one in exactly one way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <zip.h>

#include <fstream>
#include <string>
#include <vector>

#include "document_foundation/document_fixtures.h"
#include "document_foundation/extraction.h"
#include "document_foundation/operations/shared.h"
#include "fs_util/posix_file.h"
#include "support/temp_dir.h"
#include "text/utf8_check.h"

namespace pelmiran::document_foundation {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr const char* kDocxMime =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

using document_foundation::testing::write_zip;
using Entry = document_foundation::testing::ZipEntry;

const std::string kBody =
    "<w:document><w:body><w:p><w:r><w:t>Bail</w:t></w:r></w:p></w:body>"
    "</w:document>";

class Sniffing : public ::testing::Test {
  protected:
    // The stream is a temporary that closes at the end of its statement, so the bytes are written
    // out before the path is used. Binary mode keeps line ends as given.
    fs::path file(const std::string& name, const std::string& bytes) {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    Result<std::string> sniff(const std::string& bytes, const std::string& ext) {
        return sniff_document_type(file("f." + ext, bytes), ext);
    }
    // Success and refusal fold into one string, so a table row needs one expected answer, and an
    // unexpected error shows its text in the failure.
    static std::string outcome(const Result<std::string>& r) {
        return r.ok() ? r.value() : r.error();
    }

    pelmiran::testing::TempDir dir;
};

TEST_F(Sniffing, EveryTypeAndItsRefusals) {
    const std::string png = "\x89PNG\r\n\x1a\n"s + "rest";
    // Eight signature bytes and 40 zero bytes, with no readable document behind them: the doc case
    // passes on its leading bytes.
    const std::string ole = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s + std::string(40, '\0');
    struct Case {
        const char* what;
        std::string bytes;
        std::string ext;
        std::string answer;
    };
    // Literals holding a NUL need the s suffix; without it "II*\0rest" would end after three
    // bytes. Neighbouring cases mark the limits: the five bytes of "%PDF-" pass and four fail,
    // three JPEG bytes pass and two fail. Empty input is valid text but not a valid PDF.
    const std::vector<Case> cases = {
        {"pdf", "%PDF-1.7\n...", "pdf", "application/pdf"},
        {"pdf of just the signature", "%PDF-", "pdf", "application/pdf"},
        {"pdf one byte short", "%PDF", "pdf", "Corrupt or mislabeled pdf input"},
        {"empty pdf", "", "pdf", "Corrupt or mislabeled pdf input"},
        {"png", png, "png", "image/png"},
        {"png named jpg", png, "jpg", "Corrupt or mislabeled jpg input"},
        {"jpg", "\xFF\xD8\xFF\xE0", "jpg", "image/jpeg"},
        {"jpeg", "\xFF\xD8\xFF", "jpeg", "image/jpeg"},
        {"jpeg two bytes", "\xFF\xD8", "jpeg", "Corrupt or mislabeled jpeg input"},
        {"tif little-endian", "II*\0rest"s, "tif", "image/tiff"},
        {"tiff big-endian", "MM\0*rest"s, "tiff", "image/tiff"},
        {"tiff mixed order", "II\0*"s, "tiff", "Corrupt or mislabeled tiff input"},
        {"txt", "Notice under s. 41A\n", "txt", "text/plain"},
        {"csv", "date,event\n2024-01-02,FIR\n", "csv", "text/csv"},
        {"empty md", "", "md", "text/markdown"},
        {"txt with byte-order mark", "\xEF\xBB\xBFhello", "txt", "text/plain"},
        {"txt in UTF-16", "\xFF\xFEh\0i\0"s, "txt",
         "Text import must be valid UTF-8 without NUL bytes"},
        {"txt with a NUL", "a\0b"s, "md", "Text import must be valid UTF-8 without NUL bytes"},
        {"overlong", "\xC0\xAF", "txt", "Text import must be valid UTF-8 without NUL bytes"},
        {"surrogate", "\xED\xA0\x80", "csv", "Text import must be valid UTF-8 without NUL bytes"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "txt",
         "Text import must be valid UTF-8 without NUL bytes"},
        {"cut sequence at the end", "ok \xE2\x82", "txt",
         "Text import must be valid UTF-8 without NUL bytes"},
        {"word 97 doc", ole, "doc", "application/msword"},
        {"doc holding a pdf", "%PDF-1.4", "doc", "Corrupt or mislabeled doc input"},
        {"legacy doc named docx", ole, "docx", "Corrupt or mislabeled docx input"},
        {"zip signature without an archive", "PK\x03\x04garbage", "docx",
         "Corrupt DOCX: invalid ZIP container"},
        {"jpe", "\xFF\xD8\xFF", "jpe", "Unsupported document type: jpe"},
        {"htm", "<html>", "htm", "Unsupported document type: htm"},
        {"rtf", "{\\rtf1", "rtf", "application/rtf"},
        {"rtf without its header", "{\\rt", "rtf", "Corrupt or mislabeled rtf input"},
        {"xlsx", "PK\x03\x04", "xlsx", "Unsupported document type: xlsx"},
        {"empty extension", "x", "", "Unsupported document type: "},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(sniff(c.bytes, c.ext)), c.answer) << c.what;

    EXPECT_EQ(outcome(sniff_document_type(dir / "absent.pdf", "pdf")),
              "Unable to inspect import: No such file or directory");
}

TEST_F(Sniffing, DocxPackagesNeedAReadableMainPart) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::string answer;
    };
    // The "stored" package has no [Content_Types].xml and still passes, so the main part is
    // enough. Its name is matched with case, and a part that is present but encrypted or packed
    // with bzip2 is reported as missing, the same as one that is not there.
    const std::vector<Case> cases = {
        {"deflated",
         {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", kBody}},
         kDocxMime},
        {"stored", {{"word/document.xml", kBody, ZIP_CM_STORE}}, kDocxMime},
        {"no main part",
         {{"word/styles.xml", "<w:styles/>"}},
         "Corrupt DOCX: missing word/document.xml"},
        {"main part in other case",
         {{"Word/Document.xml", kBody}},
         "Corrupt DOCX: missing word/document.xml"},
        {"bzip2 main part",
         {{"word/document.xml", kBody, ZIP_CM_BZIP2}},
         "Corrupt DOCX: missing word/document.xml"},
        {"encrypted main part",
         {{"word/document.xml", kBody, ZIP_CM_DEFLATE, true}},
         "Corrupt DOCX: missing word/document.xml"},
    };
    for (const auto& c : cases) {
        const fs::path path = dir / "package.docx";
        if (!write_zip(path, c.entries)) {
            // A libzip built without bzip2 or encryption cannot write those fixtures. That counts
            // as a failure instead of a silent skip, and the remaining cases still run.
            ADD_FAILURE() << "this libzip cannot write the " << c.what << " fixture";
            continue;
        }
        EXPECT_EQ(outcome(sniff_document_type(path, "docx")), c.answer) << c.what;
    }

    // A damaged central directory: the archive's last bytes are cut off.
    ASSERT_TRUE(write_zip(dir / "cut.docx", {{"word/document.xml", kBody}}));
    // A ZIP closes with an end-of-central-directory record of at least 22 bytes, so losing 10
    // leaves it incomplete. The signature at the front is intact, so the refusal names the
    // container and not a mislabeled file.
    fs::resize_file(dir / "cut.docx", fs::file_size(dir / "cut.docx") - 10);
    EXPECT_EQ(outcome(sniff_document_type(dir / "cut.docx", "docx")),
              "Corrupt DOCX: invalid ZIP container");
}

TEST_F(Sniffing, TheExtractorReadsTheMainPartItOpens) {
    ASSERT_TRUE(write_zip(dir / "p.docx", {{"word/document.xml", kBody}}));
    FileDescriptor fd(::open((dir / "p.docx").c_str(), O_RDONLY));
    auto part = open_docx_main_part(fd.get());
    ASSERT_TRUE(part.ok()) << part.error();
    std::string bytes(kBody.size() + 10, '\0');
    const long long n = part->read(bytes.data(), bytes.size());
    ASSERT_EQ(n, static_cast<long long>(kBody.size()));
    EXPECT_EQ(bytes.substr(0, kBody.size()), kBody);
    // F_GETFD returns -1 on a closed descriptor. `fd` still owns this one and closes it at the end
    // of the test, so opening the part must not take it over.
    EXPECT_GE(::fcntl(fd.get(), F_GETFD), 0) << "the caller's descriptor stays open";
}

// Text is checked in 128 KiB pieces; sequences that straddle a piece boundary still count.
TEST_F(Sniffing, TextValidationCrossesChunkBoundaries) {
    const std::size_t edge = kCopyChunkBytes;
    // With a cut of 1 the text has edge - 1 letters, so the first piece ends on F0 and the next
    // begins with 9F 98 80. Cuts of 1 to 3 cover each way to split a four-byte sequence.
    for (std::size_t cut = 1; cut <= 3; ++cut) {
        std::string text(edge - cut, 'a');
        text += "\xF0\x9F\x98\x80";  // a four-byte sequence cut after `cut` bytes
        text += "tail";
        EXPECT_EQ(outcome(sniff(text, "txt")), "text/plain") << cut;
    }
    // ED ends the first piece and A0 opens the second. A0 is wrong only because it follows ED, so
    // the lead byte has to be remembered across pieces.
    std::string surrogate(edge - 1, 'a');
    surrogate += "\xED\xA0\x80";
    EXPECT_EQ(outcome(sniff(surrogate, "txt")),
              "Text import must be valid UTF-8 without NUL bytes");
    std::string nul_late(3 * edge, 'a');
    // The NUL lies at offset 5 of the third piece, behind two clean ones, so checking has to go on
    // to the end.
    nul_late[2 * edge + 5] = '\0';
    EXPECT_EQ(outcome(sniff(nul_late, "md")), "Text import must be valid UTF-8 without NUL bytes");

    Utf8Validator v;
    // E2 on its own may still be completed, so feed() accepts it and finish() reports the gap.
    // finish() does not reset the state: 82 AC then completes the sequence E2 82 AC.
    EXPECT_TRUE(v.feed("\xE2"));
    EXPECT_FALSE(v.finish());
    EXPECT_TRUE(v.feed("\x82\xAC"));
    EXPECT_TRUE(v.finish());
    EXPECT_FALSE(v.feed("\xFF"));
    EXPECT_FALSE(v.feed("a")) << "a failed validator stays failed";
}

}  // namespace
}  // namespace pelmiran::document_foundation
