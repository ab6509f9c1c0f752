#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include <zlib.h>

#include "crypto/base64.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "updater/minisign.h"
#include "updater/update_install.h"
#include "updater/update_manifest.h"

namespace pelmiran::updater {
namespace {

namespace fs = std::filesystem;
const fs::path kFixtures = fs::path(PELMIRAN_TEST_FIXTURES) / "updater";

using ::pelmiran::testing::read_file;
using ::pelmiran::testing::write_file;

std::string gzip(std::string_view bytes) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(bytes.size() + 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

MinisignPublicKey fixture_key() {
    auto key =
        parse_minisign_public_key_base64(base64_encode(read_file(kFixtures / "minisign.pub")));
    EXPECT_TRUE(key.ok()) << key.error();
    return key.value();
}

TEST(Minisign, VerifiesTheCommittedVectorsAndRefusesEachAlteration) {
    const auto key = fixture_key();
    struct Case {
        const char* archive;
        const char* signature;
        const char* failure;  // nullptr: verifies
    } cases[] = {
        {"update.gz", "update.gz.minisig", nullptr},
        {"update.gz", "update.gz.legacy.minisig", nullptr},
        {"update.gz", "update.gz.otherkey.minisig",
         "Update signature was made with another key than the updater's"},
        {"update-flipped.gz", "update.gz.minisig",
         "Update signature does not verify against the updater's public key"},
        {"update-flipped.gz", "update.gz.legacy.minisig",
         "Update signature does not verify against the updater's public key"},
        {"update.gz", "update.gz.altered-comment.minisig",
         "Update signature's trusted comment does not verify"},
    };
    for (const auto& c : cases) {
        auto signature = parse_minisign_signature(read_file(kFixtures / c.signature));
        ASSERT_TRUE(signature.ok()) << c.signature << ": " << signature.error();
        for (bool from_file : {true, false}) {
            Status s = from_file
                           ? verify_minisign_file(kFixtures / c.archive, key, signature.value())
                           : verify_minisign_bytes(read_file(kFixtures / c.archive), key,
                                                   signature.value());
            if (c.failure == nullptr)
                EXPECT_TRUE(s.ok()) << c.archive << " " << c.signature << ": " << s.error();
            else
                EXPECT_EQ(s.ok() ? std::string("verified") : s.error(), c.failure)
                    << c.archive << " " << c.signature;
        }
    }
    EXPECT_TRUE(parse_minisign_signature(read_file(kFixtures / "update.gz.minisig"))->prehashed);
    EXPECT_FALSE(
        parse_minisign_signature(read_file(kFixtures / "update.gz.legacy.minisig"))->prehashed);
}

TEST(Minisign, RefusesMalformedKeysAndSignatures) {
    EXPECT_FALSE(parse_minisign_public_key_base64("not base64!").ok());
    EXPECT_FALSE(parse_minisign_public_key("untrusted comment: x\nAAAA\n").ok());
    const std::string good = read_file(kFixtures / "update.gz.minisig");
    EXPECT_FALSE(parse_minisign_signature(good.substr(0, good.find("trusted comment:"))).ok());
    EXPECT_FALSE(
        parse_minisign_signature("untrusted comment: a\nRUQ=\ntrusted comment: b\nAA==\n").ok());
    // The configured key of the production build is a well-formed minisign key.
    EXPECT_TRUE(parse_minisign_public_key_base64(
                    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjhCNDREMkY5MTM4NUFCRApSV1"
                    "M5V2ppUkwwMjBhTlFXT2hEcys5OS80VWRiemVYMGtZMmhpdzNrYThINHIvbDI5OVdST01OWAo=")
                    .ok());
}

TEST(UpdateManifest, OrdersVersionsAsSemanticVersioningDoes) {
    const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                               "1.2.9",        "1.2.10",        "1.10.0",           "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_version(ascending[i]);
        auto b = parse_version(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i] << " / " << ascending[i + 1];
        EXPECT_LT(compare_versions(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare_versions(*b, *a), 0);
    }
    EXPECT_EQ(compare_versions(*parse_version("1.2.9+build.7"), *parse_version("1.2.9")), 0);
    for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-", "1.2.3-01",
                            "1.2.3+", " 1.2.3", "1.2.3-a..b"})
        EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(UpdateManifest, OffersOnlyANewerVersion) {
    const auto running = *parse_version("1.2.9");
    const std::string sig = base64_encode("untrusted comment: x\n");
    auto manifest = [&](const std::string& version) {
        return R"({"version": ")" + version +
               R"(", "notes": "Faster search", "pub_date": "2026-01-01T00:00:00Z",
          "platforms": {"linux-x86_64": {"url": "http://127.0.0.1/u.gz", "signature": ")" +
               sig + R"("}}})";
    };
    for (const char* same_or_older : {"1.2.9", "1.2.8", "1.0.0", "1.2.9+rebuilt", "1.2.9-rc.1"}) {
        auto r = read_update_manifest(manifest(same_or_older), running);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_FALSE(r->has_value()) << same_or_older;
    }
    auto newer = read_update_manifest(manifest("1.3.0"), running);
    ASSERT_TRUE(newer.ok() && newer->has_value());
    EXPECT_EQ((*newer)->version, "1.3.0");
    EXPECT_EQ((*newer)->notes, "Faster search");
    EXPECT_EQ((*newer)->url, "http://127.0.0.1/u.gz");
    EXPECT_EQ((*newer)->signature, "untrusted comment: x\n");

    struct Bad {
        std::string text;
        const char* error;
    } bad[] = {
        {"[]", "Update manifest is not valid JSON"},
        {R"({"version": 2})", "Update manifest has no version"},
        {R"({"version": "latest"})", "Update manifest version is not a semantic version"},
        {R"({"version": "9.0.0"})", "Update manifest has no platforms"},
        {R"({"version": "9.0.0", "platforms": {"darwin-x86_64": {}}})",
         "Update manifest has no package for linux-x86_64"},
        {R"({"version": "9.0.0", "platforms": {"linux-x86_64": {"signature": "eA=="}}})",
         "Update package has no address"},
        {R"({"version": "9.0.0", "platforms": {"linux-x86_64": {"url": "http://x/", "signature": "%%"}}})",
         "Update signature is not base64"},
        {std::string(kManifestLimit + 1, ' '), "Update manifest is larger than 1 MiB"},
    };
    for (const auto& b : bad) {
        auto r = read_update_manifest(b.text, running);
        EXPECT_EQ(r.ok() ? std::string("ok") : r.error(), b.error) << b.text.substr(0, 80);
    }
}

TEST(UpdateManifest, AddressesAreHttpsAndOnlyTheTestBuildReachesLoopbackOverHttp) {
    struct Case {
        const char* url;
        bool production, test_build;
    } cases[] = {
        {"https://updates.example.in/pelmiran-1.3.0.gz", true, true},
        {"HTTPS://updates.example.in/latest.json", true, true},
        {"http://updates.example.in/pelmiran-1.3.0.gz", false, false},
        {"http://127.0.0.1:47800/updates/latest.json", false, true},
        {"http://localhost/updates/latest.json", false, true},
        {"http://127.0.0.1.example.in/latest.json", false, false},
        {"ftp://updates.example.in/u.gz", false, false},
        {"file:///tmp/u.gz", false, false},
        {"https://", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        auto production = check_update_address(c.url, false);
        EXPECT_EQ(production.ok(), c.production) << c.url;
        if (!production.ok()) {
            EXPECT_EQ(production.error(), std::string("Update addresses must use https: ") + c.url);
        }
        EXPECT_EQ(check_update_address(c.url, true).ok(), c.test_build) << c.url;
    }
}

TEST(UpdateManifest, TheSignedCommentMustNameTheOfferedNewerRelease) {
    const auto running = *parse_version("1.2.9");
    UpdateOffer offer;
    offer.version = "1.3.0";
    offer.url = "https://updates.example.in/releases/pelmiran-1.3.0.gz?channel=stable";
    EXPECT_EQ(release_file_name(offer.url), "pelmiran-1.3.0.gz");
    EXPECT_TRUE(check_signed_release("version:1.3.0 file:pelmiran-1.3.0.gz", offer, running).ok());
    for (const char* comment : {
             "version:1.2.0 file:pelmiran-1.2.0.gz",  // an older release under a newer number
             "version:1.2.0 file:pelmiran-1.3.0.gz",
             "version:1.3.0 file:pelmiran-1.2.0.gz",
             "version:1.3.0+x file:pelmiran-1.3.0.gz",
             "timestamp:1767225600\tfile:pelmiran-1.3.0.gz\thashed",  // minisign's own default
             "version:1.3.0",
             "",
         }) {
        auto r = check_signed_release(comment, offer, running);
        ASSERT_FALSE(r.ok()) << comment;
        EXPECT_EQ(r.error(), kSignedReleaseMismatchText) << comment;
    }
    // Named correctly, but not newer than what runs.
    offer.version = "1.2.9";
    offer.url = "https://updates.example.in/pelmiran-1.2.9.gz";
    EXPECT_EQ(check_signed_release("version:1.2.9 file:pelmiran-1.2.9.gz", offer, running).error(),
              kSignedReleaseMismatchText);
}

TEST(UpdateInstall, ReplacesTheExecutableOnlyWithACompleteArchive) {
    testing::TempDir dir;
    const fs::path exe = dir / "pelmiran";
    const std::string old_bytes = "#!/bin/sh\necho old\n";
    write_file(exe, old_bytes);
    ::chmod(exe.c_str(), 0750);

    const std::string payload(300000, 'p');
    const std::string archive = gzip(payload);
    struct Refusal {
        const char* name;
        std::string bytes;
        const char* error;
    } refusals[] = {
        {"not gzip", "plain bytes", "The update archive is not a valid gzip file"},
        {"cut short", archive.substr(0, archive.size() / 2), "The update archive is incomplete"},
        {"trailing data", archive + "extra", "The update archive has data after its end"},
        {"empty", gzip(""), "The update archive is empty"},
    };
    for (const auto& r : refusals) {
        write_file(dir / "download.gz", r.bytes);
        Status s = install_gzip_executable(dir / "download.gz", exe);
        EXPECT_EQ(s.ok() ? std::string("installed") : s.error(), r.error) << r.name;
        EXPECT_EQ(read_file(exe), old_bytes) << r.name;
    }
    // No temporary is left beside the executable after a refusal.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2u);

    write_file(dir / "download.gz", archive);
    ASSERT_TRUE(install_gzip_executable(dir / "download.gz", exe).ok());
    EXPECT_EQ(read_file(exe), payload);
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    fs::create_symlink(exe, dir / "link");
    EXPECT_FALSE(install_gzip_executable(dir / "download.gz", dir / "link").ok());
    EXPECT_FALSE(install_gzip_executable(dir / "missing.gz", exe).ok());
}

}  // namespace
}  // namespace pelmiran::updater
