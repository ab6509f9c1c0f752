#pragma once
// Verification of minisign signatures with libsodium, as minisign itself verifies them: the
// signature's key id must be the public key's; "ED" signs the BLAKE2b-512 hash of the file and
// "Ed" (legacy) the file itself, both with Ed25519; and the global signature covers the
// signature followed by the trusted comment, so the comment cannot be altered either.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace pelmiran::updater {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The public-key file's text (an untrusted comment line, then the base64 key line).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
// The configured form: the public-key file as one base64 text.
Result<MinisignPublicKey> parse_minisign_public_key_base64(std::string_view base64_text);
// The signature file's text (four lines).
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Verifies the bytes of the regular file at `path` (read once, never through a link).
Status verify_minisign_file(const std::filesystem::path& path, const MinisignPublicKey& key,
                            const MinisignSignature& signature);
// The same for bytes in memory.
Status verify_minisign_bytes(std::string_view bytes, const MinisignPublicKey& key,
                             const MinisignSignature& signature);

}  // namespace pelmiran::updater
