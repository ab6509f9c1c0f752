/*
 * Checks the passphrase-protected recovery file from the key derivation up to the file on disk.
 * Sealing turns a workspace key into an envelope, which becomes text and is written to a new file;
 * reading runs the other way, through parsing and decryption. A fixture made elsewhere pins the
 * format, and envelope_for builds envelopes with chosen payloads so that a test can damage one
 * part and see which check answers. Parsing judges only the shape of the text, while decryption
 * judges names, encodings, sizes and derivation parameters before it trusts the passphrase.
 */
#include "secure_storage/recovery_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "crypto/aes_gcm.h"
#include "crypto/base64.h"
#include "crypto/crypto.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Made by an independent Argon2id/AES-GCM implementation, not by this code.
const fs::path kKnownAnswer =
    fs::path(PELMIRAN_TEST_FIXTURES) / "recovery" / "known-answer.pelmiran-recovery";
const std::string kKnownPassphrase = "Vakalatnama-2026 \u0928\u094d\u092f\u093e\u092f";
// The first half has upper-case hex letters and the second half lower-case ones, so any change of
// case on the way through would show.
const std::string kKnownKey = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
const std::string kStrong = "a long enough passphrase";

using ::pelmiran::testing::read_file;
using ::pelmiran::testing::write_file;

TEST(RecoveryFile, KnownAnswerFileDecryptsToItsKeyAndRewritesIdentically) {
    auto env = read_recovery_envelope(kKnownAnswer);
    ASSERT_TRUE(env.ok()) << env.error();
    auto key = decrypt_recovery_key(env.value(), kKnownPassphrase);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key.value(), kKnownKey);  // case kept as sealed

    auto salt = base64_decode_canonical(env->kdf.salt);
    // The arguments after the salt are memory in KiB, iterations and lanes. Comparing the derived
    // key on its own tells a fault in the derivation from one in the cipher or the payload.
    auto derived = derive_recovery_key(kKnownPassphrase, *salt, 65536, 3, 1);
    ASSERT_TRUE(derived.ok());
    EXPECT_EQ(hex_lower(derived.value()),
              "8ebeb2d3f9e24e58c4dda8728f9df4b943087c111a931a088deda0f2c579b83b");

    // Writing the parsed envelope back must give the fixture's exact bytes, which pins member
    // order and spacing as well as values.
    EXPECT_EQ(recovery_envelope_text(env.value()), read_file(kKnownAnswer));
}

TEST(RecoveryFile, SealedKeyOpensWithItsPassphraseOnly) {
    auto env = seal_recovery_key(kKnownKey, kStrong);
    ASSERT_TRUE(env.ok()) << env.error();
    // Base64 makes 4 characters of 3 bytes, so 144 characters hold 106 to 108 bytes: the payload
    // marker, the 64 key digits and the 16-byte tag.
    EXPECT_EQ(env->cipher.ciphertext.size(), 144u);
    // Sixteen salt bytes take 24 characters with padding, and twelve nonce bytes take exactly 16
    // without.
    EXPECT_EQ(env->kdf.salt.size(), 24u);
    EXPECT_EQ(env->cipher.nonce.size(), 16u);
    EXPECT_EQ(env->kdf.memory_kib, 65536u);
    EXPECT_TRUE(env->created_at.ends_with("+00:00"));

    // Going through text and back puts the writer and the parser into the round trip, not just the
    // cryptography.
    auto reparsed = parse_recovery_envelope(recovery_envelope_text(env.value()));
    ASSERT_TRUE(reparsed.ok()) << reparsed.error();
    auto key = decrypt_recovery_key(reparsed.value(), kStrong);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key.value(), kKnownKey);
    // Another passphrase derives another key, and then the GCM tag does not match. The tag cannot
    // tell a wrong key from changed bytes, so one message has to cover both.
    EXPECT_EQ(decrypt_recovery_key(reparsed.value(), kStrong + "!").error(),
              "Recovery passphrase is incorrect or the file was modified");

    // Eleven characters fail; twelve two-byte letters pass.
    EXPECT_EQ(seal_recovery_key(kKnownKey, "elevenchars").error(),
              "Recovery passphrase must contain at least 12 characters");
    EXPECT_TRUE(
        seal_recovery_key(
            kKnownKey, "\u00e9\u00e8\u00ea\u00eb\u00e9\u00e8\u00ea\u00eb\u00e9\u00e8\u00ea\u00e0")
            .ok());
}

// The second argument is nanoseconds, and the fraction grows in groups of three digits: none for
// 0, ".120" for 120000000 rather than ".12", six digits for 123456000 and nine for 1.
TEST(RecoveryFile, Rfc3339UsesFewestExactFractionDigits) {
    EXPECT_EQ(rfc3339_utc(0, 0), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(rfc3339_utc(1767323045, 120000000), "2026-01-02T03:04:05.120+00:00");
    EXPECT_EQ(rfc3339_utc(1767323045, 123456000), "2026-01-02T03:04:05.123456+00:00");
    EXPECT_EQ(rfc3339_utc(1767323045, 1), "2026-01-02T03:04:05.000000001+00:00");
}

// Builds an envelope around a chosen payload, sealed under a cheap derivation.
RecoveryEnvelope envelope_for(std::string_view payload, std::string_view passphrase = kStrong) {
    // Salt and nonce are fixed, so the same payload and passphrase give the same envelope. 16384
    // KiB and 2 iterations are the lowest values decryption accepts, as the cases below show,
    // which keeps the many derivations short.
    std::string salt(16, 's'), nonce(12, 'n');
    auto derived = derive_recovery_key(passphrase, salt, 16384, 2, 1);
    auto sealed = aes256gcm_seal(derived.value(), nonce, payload);
    RecoveryEnvelope e;
    e.type = std::string(kRecoveryFileType);
    e.version = 1;
    // Not a real time, yet such an envelope decrypts: the creation time plays no part in opening
    // the file.
    e.created_at = "now";
    e.kdf = {"argon2id", 16384, 2, 1, base64_encode(salt)};
    e.cipher = {"aes-256-gcm", base64_encode(nonce), base64_encode(*sealed)};
    return e;
}

// Most rows change one thing in a good envelope. Two rows carry two faults at once, and the
// message they expect shows which check comes first.
TEST(RecoveryFile, DecryptionFailuresInTheirOrder) {
    const std::string good = std::string(kRecoveryPayloadMarker) + std::string(64, 'a');
    // `change` edits a fresh envelope in place; `passphrase` is then used to open it, and
    // `message` must match the error in full.
    struct Case {
        const char* name;
        std::function<void(RecoveryEnvelope&)> change;
        std::string passphrase;
        std::string message;
    };
    // The salt of sixteen "s" bytes encodes with a final "cw==". Leaving off the padding, ending
    // in "cx==" (a set bit among those that must be zero) and inserting a space are all refused,
    // so just one spelling of a salt is accepted. The parameter rows step just outside the
    // accepted ranges: 16384 to 131072 KiB, 2 to 6 iterations, 1 to 4 lanes.
    const std::vector<Case> cases = {
        {"type case", [](auto& e) { e.type = "Pelmiran-workspace-recovery-key"; }, kStrong,
         "Unsupported Pelmiran recovery-key format"},
        {"version", [](auto& e) { e.version = 2; }, kStrong,
         "Unsupported Pelmiran recovery-key format"},
        {"kdf name", [](auto& e) { e.kdf.name = "argon2i"; }, kStrong,
         "Unsupported Pelmiran recovery-key format"},
        {"cipher name",
         [](auto& e) {
             // The salt is unreadable too, but the format message must win: names are checked
             // before anything is decoded.
             e.cipher.name = "aes-128-gcm";
             e.kdf.salt = "!";
         },
         kStrong, "Unsupported Pelmiran recovery-key format"},
        {"salt padding", [](auto& e) { e.kdf.salt = "c3Nzc3Nzc3Nzc3Nzc3Nzcw"; }, kStrong,
         "Recovery salt is invalid"},
        {"salt leftover bits", [](auto& e) { e.kdf.salt = "c3Nzc3Nzc3Nzc3Nzc3Nzcx=="; }, kStrong,
         "Recovery salt is invalid"},
        {"salt whitespace", [](auto& e) { e.kdf.salt = "c3Nzc3Nzc3Nzc3Nz c3Nzcw=="; }, kStrong,
         "Recovery salt is invalid"},
        {"nonce", [](auto& e) { e.cipher.nonce = "bm5ubm5ubm5ubm5u="; }, kStrong,
         "Recovery nonce is invalid"},
        {"ciphertext", [](auto& e) { e.cipher.ciphertext += "="; }, kStrong,
         "Recovery ciphertext is invalid"},
        {"salt 15 bytes", [](auto& e) { e.kdf.salt = base64_encode(std::string(15, 's')); },
         kStrong, "Recovery file has invalid bounds"},
        {"nonce 13 bytes", [](auto& e) { e.cipher.nonce = base64_encode(std::string(13, 'n')); },
         kStrong, "Recovery file has invalid bounds"},
        {"ciphertext 4097",
         [](auto& e) { e.cipher.ciphertext = base64_encode(std::string(4097, 'c')); }, kStrong,
         "Recovery file has invalid bounds"},
        {"ciphertext 4096 passes bounds",
         [](auto& e) { e.cipher.ciphertext = base64_encode(std::string(4096, 'c')); }, kStrong,
         "Recovery passphrase is incorrect or the file was modified"},
        {"shorter than tag",
         [](auto& e) { e.cipher.ciphertext = base64_encode(std::string(15, 'c')); }, kStrong,
         "Recovery passphrase is incorrect or the file was modified"},
        {"short passphrase first", [](auto& e) { e.kdf.iterations = 1; }, "elevenchars",
         "Recovery passphrase must contain at least 12 characters"},
        {"memory low", [](auto& e) { e.kdf.memory_kib = 16383; }, kStrong,
         "Recovery file requests unsafe key-derivation parameters"},
        {"memory high", [](auto& e) { e.kdf.memory_kib = 131073; }, kStrong,
         "Recovery file requests unsafe key-derivation parameters"},
        {"iterations low", [](auto& e) { e.kdf.iterations = 1; }, kStrong,
         "Recovery file requests unsafe key-derivation parameters"},
        {"iterations high", [](auto& e) { e.kdf.iterations = 7; }, kStrong,
         "Recovery file requests unsafe key-derivation parameters"},
        {"lanes low", [](auto& e) { e.kdf.parallelism = 0; }, kStrong,
         "Recovery file requests unsafe key-derivation parameters"},
        {"lanes high", [](auto& e) { e.kdf.parallelism = 5; }, kStrong,
         "Recovery file requests unsafe key-derivation parameters"},
        {"upper edge accepted",
         [](auto& e) {
             // Both values sit on their upper limits. They pass the range check but derive a
             // different key from the one that sealed the payload, so the passphrase message here
             // means the parameters were accepted.
             e.kdf.memory_kib = 131072;
             e.kdf.iterations = 6;
         },
         kStrong, "Recovery passphrase is incorrect or the file was modified"},
        {"lower edge accepted", [](auto& e) { e.kdf.parallelism = 4; }, kStrong,
         "Recovery passphrase is incorrect or the file was modified"},
    };
    for (const auto& c : cases) {
        // Each case starts from a new envelope, so changes never add up.
        RecoveryEnvelope e = envelope_for(good);
        c.change(e);
        auto r = decrypt_recovery_key(e, c.passphrase);
        // A success has no error to compare, so the test stops here rather than reading one.
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.message) << c.name;
    }
    // The untouched envelope decrypts, so each failure above is the change's own.
    EXPECT_EQ(decrypt_recovery_key(envelope_for(good), kStrong).value(), std::string(64, 'a'));
}

// These payloads are sealed correctly, so decryption succeeds and the checks on the plain text are
// what fail.
TEST(RecoveryFile, PayloadChecks) {
    const std::string marker(kRecoveryPayloadMarker);
    // The first row has a good marker but ends in 0xFF, a byte that never occurs in UTF-8, and is
    // refused as text before its key is looked at. The key must then be exactly 64 hex digits: 63,
    // 65 and a "g" in last place all fail.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {marker + std::string(63, 'a') + "\xff", "Recovery payload is invalid"},
        {"pelmiran-workspace-key-v2:" + std::string(64, 'a'), "Recovery payload marker is invalid"},
        {marker + std::string(63, 'a'), "Recovery payload does not contain a valid workspace key"},
        {marker + std::string(65, 'a'), "Recovery payload does not contain a valid workspace key"},
        {marker + std::string(63, 'a') + "g",
         "Recovery payload does not contain a valid workspace key"},
    };
    for (const auto& [payload, message] : cases)
        EXPECT_EQ(decrypt_recovery_key(envelope_for(payload), kStrong).error(), message) << payload;
}

TEST(RecoveryFile, EnvelopeParsing) {
    // "AA==" is a single byte, far too short for a salt or a nonce. Parsing accepts it all the
    // same, because sizes are left to decryption.
    const std::string kdf =
        R"({"name":"argon2id","memoryKib":65536,"iterations":3,"parallelism":1,"salt":"AA=="})";
    const std::string cipher = R"({"name":"aes-256-gcm","nonce":"AA==","ciphertext":"AA=="})";
    // `head` is a run of members without braces, while `k` and `c` are complete JSON values, so a
    // case can add members or put an array in place of an object.
    auto doc = [&](std::string head, std::string k, std::string c) {
        return "{" + head + R"(,"createdAt":"x","kdf":)" + k + R"(,"cipher":)" + c + "}";
    };
    const std::string head = R"("type":"pelmiran-workspace-recovery-key","version":1)";

    // Unknown members anywhere are ignored; the array form is accepted.
    auto extra = parse_recovery_envelope(
        doc(head + R"(,"note":{"name":1,"name":2})", kdf.substr(0, kdf.size() - 1) + R"(,"x":[1]})",
            cipher.substr(0, cipher.size() - 1) + R"(,"y":null})"));
    // Cutting the last character off `kdf` and `cipher` above removed the closing brace so that a
    // member could be added. The repeated "name" inside the unknown "note" does no harm, although
    // a repeated known member is an error below.
    ASSERT_TRUE(extra.ok()) << extra.error();
    EXPECT_EQ(extra->kdf.memory_kib, 65536u);
    auto array = parse_recovery_envelope(
        R"(["pelmiran-workspace-recovery-key",1,"x",["argon2id",65536,3,1,"AA=="],["aes-256-gcm","AA==","BB=="]])");
    ASSERT_TRUE(array.ok()) << array.error();
    // The array form has no names, so its values are taken by position; the distinct "BB==" shows
    // that the third one became the ciphertext.
    EXPECT_EQ(array->cipher.ciphertext, "BB==");

    // Besides broken and incomplete JSON, these cover repeated known members, even with equal
    // values, and numbers that do not fit: 1.0 is not written as an integer, -1 is negative, and
    // 4294967296 is one more than 32 unsigned bits hold. Strings and numbers are not converted
    // into each other, and a short array does not fill in the missing value.
    const std::vector<std::string> invalid = {
        "not json",
        R"({"type":"pelmiran-workspace-recovery-key","version":1,"createdAt":"x","kdf":)" + kdf +
            "}",
        doc(head + R"(,"type":"pelmiran-workspace-recovery-key")", kdf, cipher),
        doc(head,
            R"({"name":"argon2id","name":"argon2id","memoryKib":65536,"iterations":3,"parallelism":1,"salt":"AA=="})",
            cipher),
        doc(R"("type":"pelmiran-workspace-recovery-key","version":1.0)", kdf, cipher),
        doc(R"("type":"pelmiran-workspace-recovery-key","version":-1)", kdf, cipher),
        doc(R"("type":"pelmiran-workspace-recovery-key","version":4294967296)", kdf, cipher),
        doc(R"("type":7,"version":1)", kdf, cipher),
        doc(head,
            R"({"name":"argon2id","memoryKib":"65536","iterations":3,"parallelism":1,"salt":"AA=="})",
            cipher),
        doc(head, kdf, R"(["aes-256-gcm","AA=="])"),
    };
    for (const auto& text : invalid) {
        auto r = parse_recovery_envelope(text);
        ASSERT_FALSE(r.ok()) << text;
        // What follows the prefix depends on the parser, so only the prefix is pinned.
        EXPECT_TRUE(r.error().starts_with("Recovery-key file is invalid: ")) << r.error();
    }
}

TEST(RecoveryFile, ReadingRefusesFoldersLargeAndMissingFiles) {
    TempDir dir;
    EXPECT_EQ(read_recovery_envelope(dir.path()).error(),
              "Recovery-key file is invalid or too large");
    // Blanks alone are not JSON either, but the size message is expected, so the file is refused
    // before its content is parsed.
    write_file(dir / "big.pelmiran-recovery", std::string(65537, ' '));
    EXPECT_EQ(read_recovery_envelope(dir / "big.pelmiran-recovery").error(),
              "Recovery-key file is invalid or too large");
    // A missing file has a message of its own, with the reason after the prefix.
    EXPECT_TRUE(read_recovery_envelope(dir / "none")
                    .error()
                    .starts_with("Unable to inspect recovery-key file: "));
    // A link counts as what it points to.
    fs::create_symlink(kKnownAnswer, dir / "link.pelmiran-recovery");
    EXPECT_TRUE(read_recovery_envelope(dir / "link.pelmiran-recovery").ok());
}

TEST(RecoveryFile, ExtensionRule) {
    EXPECT_TRUE(has_recovery_extension("/x/key.pelmiran-recovery"));
    EXPECT_TRUE(has_recovery_extension("/x/a.b.pelmiran-recovery"));
    // The comparison is case-sensitive and looks at the last extension only. In std::filesystem
    // terms a name whose only dot comes first has no extension, and a trailing slash leaves an
    // empty file name.
    for (const char* bad : {"/x/key.PELMIRAN-RECOVERY", "/x/key.pelmiran-recovery.txt", "/x/key",
                            "/x/.pelmiran-recovery", "/x/key.pelmiran-recovery/"})
        EXPECT_FALSE(has_recovery_extension(bad)) << bad;
}

TEST(RecoveryFile, NewFileNeverReplacesAndLeavesNothingWhenWritingFails) {
    TempDir dir;
    const fs::path target = dir / "k.pelmiran-recovery";
    // The target exists beforehand, so creation must fail and leave the old content alone.
    write_file(target, "keep me");
    EXPECT_TRUE(
        write_new_recovery_file(target, "new")
            .error()
            .starts_with("Unable to create recovery-key file without overwriting existing data: "));
    EXPECT_EQ(read_file(target), "keep me");

    // A file-size limit makes the write itself fail half-way.
    const fs::path partial = dir / "p.pelmiran-recovery";
    // The limit applies to a whole process, and a lowered hard limit cannot normally be raised
    // again, so a child takes it on.
    pid_t pid = fork();
    if (pid == 0) {
        // The default action of SIGXFSZ would kill the child. With the signal ignored, the write
        // returns an error that the function has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // Ten bytes fit and the other 990 do not, so the file already exists when writing fails.
        rlimit lim{10, 10};
        setrlimit(RLIMIT_FSIZE, &lim);
        Status s = write_new_recovery_file(partial, std::string(1000, 'x'));
        // _exit skips destructors, so the child does not delete the temporary directory the parent
        // still uses. The exit code is how its verdict reaches the parent.
        _exit(!s.ok() && s.error().starts_with("Unable to write recovery-key file: ") ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // WIFEXITED must hold as well, since a child killed by a signal has no exit code to read.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The failed write has to remove the file it created, or a cut-off recovery file would remain.
    EXPECT_FALSE(fs::exists(partial));

    ASSERT_TRUE(write_new_recovery_file(dir / "ok.pelmiran-recovery", "bytes").ok());
    EXPECT_EQ(read_file(dir / "ok.pelmiran-recovery"), "bytes");
}

}  // namespace
}  // namespace pelmiran
