#pragma once
// Recovery-key files (".pelmiran-recovery"): the workspace key text sealed under a passphrase
// the lawyer chooses, so that the key can be put back into the keychain later or on another
// machine, and so that a backup encrypted with it can be restored.
//
// The file is one JSON object (the envelope) naming Argon2id for the passphrase and
// AES-256-GCM for the payload "pelmiran-workspace-key-v1:" + 64 hexadecimal digits.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace pelmiran {

inline constexpr std::string_view kRecoveryFileType = "pelmiran-workspace-recovery-key";
inline constexpr std::uint32_t kRecoveryFormatVersion = 1;
inline constexpr std::string_view kRecoveryKdfName = "argon2id";
inline constexpr std::string_view kRecoveryCipherName = "aes-256-gcm";
inline constexpr std::string_view kRecoveryPayloadMarker = "pelmiran-workspace-key-v1:";
inline constexpr std::string_view kRecoveryFileExtension = "pelmiran-recovery";
inline constexpr std::uintmax_t kMaxRecoveryFileBytes = 65536;
inline constexpr std::size_t kMaxRecoveryCiphertextBytes = 4096;
inline constexpr std::size_t kMinRecoveryPassphraseChars = 12;
// What an export writes.
inline constexpr std::uint32_t kRecoveryMemoryKib = 65536;
inline constexpr std::uint32_t kRecoveryIterations = 3;
inline constexpr std::uint32_t kRecoveryParallelism = 1;

struct RecoveryKdf {
    std::string name;
    std::uint32_t memory_kib = 0;
    std::uint32_t iterations = 0;
    std::uint32_t parallelism = 0;
    std::string salt;  // base64 as stored
};

struct RecoveryCipher {
    std::string name;
    std::string nonce;       // base64 as stored
    std::string ciphertext;  // base64 as stored: encrypted payload || tag
};

struct RecoveryEnvelope {
    std::string type;
    std::uint32_t version = 0;
    std::string created_at;
    RecoveryKdf kdf;
    RecoveryCipher cipher;
};

// Parses the file content; members not listed are ignored, a missing, repeated or mistyped
// member fails. Each object may also be given as an array of its values in member order.
Result<RecoveryEnvelope> parse_recovery_envelope(std::string_view text);
// Inspects, reads and parses one file (at most 64 KiB, a regular file after links).
Result<RecoveryEnvelope> read_recovery_envelope(const std::filesystem::path& path);
// The written form: two-space indented JSON, members in declaration order, no final newline.
std::string recovery_envelope_text(const RecoveryEnvelope& envelope);

Result<std::string> derive_recovery_key(std::string_view passphrase, std::string_view salt16,
                                        std::uint32_t memory_kib, std::uint32_t iterations,
                                        std::uint32_t parallelism);
// The workspace key text (64 hexadecimal digits, case as sealed). The caller wipes it.
Result<std::string> decrypt_recovery_key(const RecoveryEnvelope& envelope,
                                         std::string_view passphrase);
// A fresh envelope sealing the key text under the passphrase (new salt and nonce, export
// parameters, createdAt now).
Result<RecoveryEnvelope> seal_recovery_key(std::string_view key_text, std::string_view passphrase);

// RFC 3339 UTC time with "+00:00"; fractional seconds only when non-zero, with 3, 6 or 9
// digits, the fewest that hold the value exactly.
std::string rfc3339_utc(std::int64_t unix_seconds, std::uint32_t nanoseconds);

// The part of the file name after its last dot must be exactly "pelmiran-recovery".
bool has_recovery_extension(const std::filesystem::path& path);

// Creates the file exclusively (never replacing anything), writes and fully syncs it. On any
// failure after the create the file is removed again, so no partial key file is left.
Status write_new_recovery_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace pelmiran
