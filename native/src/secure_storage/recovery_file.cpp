/*
 * Seals a workspace key under a passphrase into a JSON envelope, and opens such an envelope again.
 * Reading goes from a size-limited file through a parser that rejects repeated members to a
 * RecoveryEnvelope whose base64 is still encoded; decryption then checks names, sizes and cost
 * limits before it derives a key and authenticates the payload. Writing runs the other way: seal,
 * turn into text, create the file exclusively. Both directions share derive_recovery_key, so an
 * export obeys the same passphrase and cost limits as an import. No state is kept between calls;
 * the caller joins the steps.
 */
#include "secure_storage/recovery_file.h"

#include <argon2.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "crypto/aes_gcm.h"
#include "crypto/base64.h"
#include "crypto/crypto.h"
#include "fs_util/owner_only.h"
#include "fs_util/posix_file.h"
#include "json/json.h"
#include "text/utf8_check.h"

namespace pelmiran {

namespace fs = std::filesystem;

namespace {

// The envelope's objects in their declared member order.
constexpr std::array<std::string_view, 5> kEnvelopeMembers = {"type", "version", "createdAt", "kdf",
                                                              "cipher"};
// The order is relied on: envelope_from_json takes values by index, with the three numbers at 1 to
// 3 and the salt at 4.
constexpr std::array<std::string_view, 5> kKdfMembers = {"name", "memoryKib", "iterations",
                                                         "parallelism", "salt"};
constexpr std::array<std::string_view, 3> kCipherMembers = {"name", "nonce", "ciphertext"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view key) {
    for (auto n : names)
        if (n == key) return true;
    return false;
}

// Takes the listed members of one object (or its array form) in declaration order.
template <std::size_t N>
Result<std::array<const Json*, N>> members_of(const Json& value,
                                              const std::array<std::string_view, N>& names,
                                              std::string_view what) {
    // The pointers lead into `value`, so they are good only while that document lives and stays
    // unchanged.
    std::array<const Json*, N> out{};
    if (value.is_array()) {
        // The array form carries no names, so only an exact length can tell which value is which;
        // an extra element fails here, while an extra member of an object is ignored.
        if (value.size() != N)
            return Err(fmt::format("invalid length {}, expected {} with {} elements", value.size(),
                                   what, N));
        for (std::size_t i = 0; i < N; ++i) out[i] = &value[i];
        return out;
    }
    if (!value.is_object())
        return Err(fmt::format("invalid type: {}, expected {}", value.type_name(), what));
    for (std::size_t i = 0; i < N; ++i) {
        auto it = value.find(std::string(names[i]));
        if (it == value.end()) return Err(fmt::format("missing field `{}`", names[i]));
        out[i] = &*it;
    }
    return out;
}

Result<std::string> text_member(const Json* v, std::string_view name) {
    if (!v->is_string())
        return Err(
            fmt::format("invalid type: {}, expected a string for `{}`", v->type_name(), name));
    return v->get<std::string>();
}

Result<std::uint32_t> u32_member(const Json* v, std::string_view name) {
    // is_number_integer() also holds for unsigned values, so this test has to come first; a signed
    // value such as -1 falls to the second one. A number like 3.0 is a float and ends as an
    // invalid type.
    if (v->is_number_unsigned()) {
        auto n = v->get<std::uint64_t>();
        // 4294967295 passes; 4294967296 is refused, where a bare cast would turn it into 0.
        if (n <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(n);
        return Err(fmt::format("invalid value: integer `{}`, expected u32 for `{}`", n, name));
    }
    if (v->is_number_integer()) {
        return Err(fmt::format("invalid value: integer `{}`, expected u32 for `{}`",
                               v->get<std::int64_t>(), name));
    }
    return Err(fmt::format("invalid type: {}, expected u32 for `{}`", v->type_name(), name));
}

// nlohmann keeps the last of repeated names; a repeated listed member of the envelope or of
// its two nested objects must fail instead. The nested objects are found by member name, or
// by position in the envelope's array form.
Result<Json> parse_rejecting_repeats(std::string_view text) {
    auto watched = [](std::span<const JsonPathStep> path, std::string_view name) {
        if (path.empty()) return listed(kEnvelopeMembers, name);
        // Repeats deeper down are let through: the listed members of kdf and cipher must be text
        // or numbers, so no value from such depth reaches the envelope.
        if (path.size() != 1) return false;
        const auto* key = std::get_if<std::string>(&path[0]);
        const auto* index = std::get_if<std::size_t>(&path[0]);
        // 3 and 4 are the positions of kdf and cipher in kEnvelopeMembers, and must change with
        // that array.
        const bool kdf = key ? *key == "kdf" : *index == 3;
        const bool cipher = key ? *key == "cipher" : *index == 4;
        return (kdf && listed(kKdfMembers, name)) || (cipher && listed(kCipherMembers, name));
    };
    PELMIRAN_TRY_ASSIGN(auto parsed, parse_json_watching_repeats(text, watched));
    if (parsed.repeated) return Err(fmt::format("duplicate field `{}`", *parsed.repeated));
    return std::move(parsed.value);
}

// Checks presence and type only, in declared order, so the first bad member decides the error.
// Whether the names, version and parameters are acceptable is left to decrypt_recovery_key and
// derive_recovery_key.
Result<RecoveryEnvelope> envelope_from_json(const Json& root) {
    PELMIRAN_TRY_ASSIGN(auto top, members_of(root, kEnvelopeMembers, "struct RecoveryEnvelope"));
    RecoveryEnvelope env;
    auto type = text_member(top[0], "type");
    PELMIRAN_TRY(type);
    env.type = std::move(type.value());
    auto version = u32_member(top[1], "version");
    PELMIRAN_TRY(version);
    env.version = version.value();
    PELMIRAN_TRY_ASSIGN(auto created, text_member(top[2], "createdAt"));
    env.created_at = std::move(created);

    auto kdf = members_of(*top[3], kKdfMembers, "struct RecoveryKdf");
    PELMIRAN_TRY(kdf);
    PELMIRAN_TRY_ASSIGN(auto kname, text_member(kdf.value()[0], "name"));
    env.kdf.name = std::move(kname);
    // nums[i] belongs to kKdfMembers[1 + i]: i = 0 fills memory_kib, 1 iterations and 2
    // parallelism. The two lists must keep the same order.
    std::uint32_t* nums[] = {&env.kdf.memory_kib, &env.kdf.iterations, &env.kdf.parallelism};
    for (int i = 0; i < 3; ++i) {
        PELMIRAN_TRY_ASSIGN(auto n, u32_member(kdf.value()[1 + i], kKdfMembers[1 + i]));
        *nums[i] = n;
    }
    auto salt = text_member(kdf.value()[4], "salt");
    PELMIRAN_TRY(salt);
    env.kdf.salt = std::move(salt.value());

    auto cipher = members_of(*top[4], kCipherMembers, "struct RecoveryCipher");
    PELMIRAN_TRY(cipher);
    std::string* texts[] = {&env.cipher.name, &env.cipher.nonce, &env.cipher.ciphertext};
    for (int i = 0; i < 3; ++i) {
        PELMIRAN_TRY_ASSIGN(auto t, text_member(cipher.value()[i], kCipherMembers[i]));
        *texts[i] = std::move(t);
    }
    return env;
}

}  // namespace

Result<RecoveryEnvelope> parse_recovery_envelope(std::string_view text) {
    auto json = parse_rejecting_repeats(text);
    if (!json) return Err("Recovery-key file is invalid: " + json.error());
    auto env = envelope_from_json(json.value());
    if (!env) return Err("Recovery-key file is invalid: " + env.error());
    return env;
}

Result<RecoveryEnvelope> read_recovery_envelope(const fs::path& path) {
    // A link counts as what it points to; a FIFO or device is refused without waiting on it.
    auto read = read_small_file(path, kMaxRecoveryFileBytes, LinkRule::Follow);
    if (!read.ok()) {
        switch (read.failure->kind) {
            case SmallFileFailure::Missing:
            case SmallFileFailure::Uninspectable:
                return Err("Unable to inspect recovery-key file: " + os_error(read.failure->err));
            case SmallFileFailure::Unreadable:
                return Err("Unable to read recovery-key file: " + os_error(read.failure->err));
            // The remaining kinds share one message and carry no system error text.
            default:
                return Err("Recovery-key file is invalid or too large");
        }
    }
    return parse_recovery_envelope(read.bytes);
}

std::string recovery_envelope_text(const RecoveryEnvelope& e) {
    // OrderedJson keeps insertion order, so the order of these assignments is the member order in
    // the file.
    OrderedJson kdf = OrderedJson::object();
    kdf["name"] = e.kdf.name;
    kdf["memoryKib"] = e.kdf.memory_kib;
    kdf["iterations"] = e.kdf.iterations;
    kdf["parallelism"] = e.kdf.parallelism;
    kdf["salt"] = e.kdf.salt;
    OrderedJson cipher = OrderedJson::object();
    cipher["name"] = e.cipher.name;
    cipher["nonce"] = e.cipher.nonce;
    cipher["ciphertext"] = e.cipher.ciphertext;
    OrderedJson root = OrderedJson::object();
    root["type"] = e.type;
    root["version"] = e.version;
    root["createdAt"] = e.created_at;
    root["kdf"] = std::move(kdf);
    root["cipher"] = std::move(cipher);
    // The replace handler substitutes U+FFFD for invalid UTF-8, where the default handler would
    // throw.
    return root.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<std::string> derive_recovery_key(std::string_view passphrase, std::string_view salt16,
                                        std::uint32_t memory_kib, std::uint32_t iterations,
                                        std::uint32_t parallelism) {
    // The minimum counts characters, not bytes: six two-byte letters fill 12 bytes but count as 6
    // and fail. It applies when decrypting too, so a short passphrase is refused before Argon2
    // runs.
    if (utf8_scalar_count(passphrase) < kMinRecoveryPassphraseChars)
        return Err("Recovery passphrase must contain at least 12 characters");
    // When decrypting, these numbers come from the file, so the limits cap what it can demand: 16
    // to 128 MiB of memory, 2 to 6 passes and 1 to 4 lanes. The export values (65536 KiB, 3, 1)
    // must stay inside them, or seal_recovery_key fails.
    if (iterations < 2 || iterations > 6 || memory_kib < 16384 || memory_kib > 131072 ||
        parallelism < 1 || parallelism > 4)
        return Err("Recovery file requests unsafe key-derivation parameters");
    // 32 bytes is the key length of AES-256.
    std::string out(32, '\0');
    int rc =
        argon2id_hash_raw(iterations, memory_kib, parallelism, passphrase.data(), passphrase.size(),
                          salt16.data(), salt16.size(), out.data(), out.size());
    if (rc != ARGON2_OK) {
        // The callers' wipe guards cover only a key that was returned, so the error path clears
        // the buffer itself.
        wipe_secret(out);
        return Err(std::string("Unable to derive recovery key: ") + argon2_error_message(rc));
    }
    return out;
}

Result<std::string> decrypt_recovery_key(const RecoveryEnvelope& e, std::string_view passphrase) {
    // The format is settled before anything is decoded, since the sizes and steps below hold for
    // this one combination only.
    if (e.type != kRecoveryFileType || e.version != kRecoveryFormatVersion ||
        e.kdf.name != kRecoveryKdfName || e.cipher.name != kRecoveryCipherName)
        return Err("Unsupported Pelmiran recovery-key format");
    auto salt = base64_decode_canonical(e.kdf.salt);
    if (!salt) return Err("Recovery salt is invalid");
    auto nonce = base64_decode_canonical(e.cipher.nonce);
    if (!nonce) return Err("Recovery nonce is invalid");
    auto sealed = base64_decode_canonical(e.cipher.ciphertext);
    if (!sealed) return Err("Recovery ciphertext is invalid");
    // Sizes are checked before the costly derivation, so a malformed envelope fails quickly. A
    // real payload is small: the 26-byte marker and 64 digits make 90 bytes, 106 with a 16-byte
    // GCM tag, far below the limit.
    if (salt->size() != 16 || nonce->size() != kGcmNonceBytes ||
        sealed->size() > kMaxRecoveryCiphertextBytes)
        return Err("Recovery file has invalid bounds");
    PELMIRAN_TRY_ASSIGN(auto derived, derive_recovery_key(passphrase, *salt, e.kdf.memory_kib,
                                                          e.kdf.iterations, e.kdf.parallelism));
    // Declared right after the derivation so that every return below wipes the key.
    WipeOnExit wipe_derived(derived);
    GcmOpened opened = aes256gcm_open(derived, *nonce, *sealed);
    if (!opened.plaintext) {
        if (opened.failure == GcmOpenFailure::Setup)
            return Err("Unable to initialize recovery decryption");
        // Authentication fails in the same way for a wrong key and for altered bytes, so the
        // message has to name both causes.
        return Err("Recovery passphrase is incorrect or the file was modified");
    }
    // A reference, not a copy, so that the guard on the next line wipes the decrypted buffer
    // itself.
    std::string& plain = *opened.plaintext;
    WipeOnExit wipe_plain(plain);
    if (!is_valid_utf8(plain)) return Err("Recovery payload is invalid");
    if (!std::string_view(plain).starts_with(kRecoveryPayloadMarker))
        return Err("Recovery payload marker is invalid");
    std::string_view key = std::string_view(plain).substr(kRecoveryPayloadMarker.size());
    // The tag proves only that the payload was sealed under this passphrase, not that it holds a
    // key, so length and digits are checked as well. 64 hexadecimal digits stand for 32 bytes.
    if (key.size() != 64) return Err("Recovery payload does not contain a valid workspace key");
    for (char c : key)
        if (hex_value(c) < 0) return Err("Recovery payload does not contain a valid workspace key");
    // `key` is a view into `plain`, which is wiped on return, so the result must be its own
    // string.
    return std::string(key);
}

// The key text is sealed as given. The caller must pass exactly 64 hexadecimal digits, because
// decrypt_recovery_key refuses a payload with anything else.
Result<RecoveryEnvelope> seal_recovery_key(std::string_view key_text, std::string_view passphrase) {
    // GCM must not reuse a nonce under one key. The new salt also gives each export its own
    // derived key, even when the passphrase is the same.
    PELMIRAN_TRY_ASSIGN(auto salt, random_bytes(16));
    PELMIRAN_TRY_ASSIGN(auto nonce, random_bytes(kGcmNonceBytes));
    std::string salt_bytes(salt.begin(), salt.end());
    std::string nonce_bytes(nonce.begin(), nonce.end());
    PELMIRAN_TRY_ASSIGN(auto derived,
                        derive_recovery_key(passphrase, salt_bytes, kRecoveryMemoryKib,
                                            kRecoveryIterations, kRecoveryParallelism));
    WipeOnExit wipe_derived(derived);
    std::string payload = std::string(kRecoveryPayloadMarker) + std::string(key_text);
    WipeOnExit wipe_payload(payload);
    auto sealed = aes256gcm_seal(derived, nonce_bytes, payload);
    if (!sealed) return Err("Unable to encrypt workspace recovery key");

    // The creation time is informative: decrypt_recovery_key does not consult it.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    RecoveryEnvelope e;
    e.type = kRecoveryFileType;
    e.version = kRecoveryFormatVersion;
    e.created_at = rfc3339_utc(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec));
    e.kdf = {std::string(kRecoveryKdfName), kRecoveryMemoryKib, kRecoveryIterations,
             kRecoveryParallelism, base64_encode(salt_bytes)};
    e.cipher = {std::string(kRecoveryCipherName), base64_encode(nonce_bytes),
                base64_encode(*sealed)};
    return e;
}

std::string rfc3339_utc(std::int64_t unix_seconds, std::uint32_t ns) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (ns != 0) {
        // The coarsest exact unit wins: 120000000 ns gives ".120", 120500000 gives ".120500" and 1
        // gives ".000000001".
        if (ns % 1000000 == 0)
            out += fmt::format(".{:03}", ns / 1000000);
        else if (ns % 1000 == 0)
            out += fmt::format(".{:06}", ns / 1000);
        else
            out += fmt::format(".{:09}", ns);
    }
    return out + "+00:00";
}

bool has_recovery_extension(const fs::path& path) {
    const std::string name = path.filename().string();
    auto dot = name.rfind('.');
    // A name that is only ".pelmiran-recovery" has no extension (it is a hidden file's stem).
    if (dot == std::string::npos || dot == 0) return false;
    // Only the text after the last dot counts, and case matters: "a.b.pelmiran-recovery" passes,
    // "a.pelmiran-recovery.bak" and "a.Pelmiran-Recovery" do not.
    std::string_view ext = std::string_view(name).substr(dot + 1);
    return is_valid_utf8(ext) && ext == kRecoveryFileExtension;
}

Status write_new_recovery_file(const fs::path& path, std::string_view bytes) {
    // O_EXCL makes an existing name an error, even a dangling link, and the owner-only mode
    // applies from the moment of creation, with no later chmod needed.
    FileDescriptor fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnlyFileMode));
    if (!fd.valid())
        return Err("Unable to create recovery-key file without overwriting existing data: " +
                   os_error(errno));
    // From here the file is ours: a failure removes it, so the lawyer never keeps a key file
    // that cannot be read back.
    auto fail = [&](std::string_view what, int err) -> Status {
        // `err` was taken by value before this point, so whatever close and unlink do to errno
        // cannot change the reported cause.
        fd.close();
        ::unlink(path.c_str());
        return Err(fmt::format("{}{}", what, os_error(err)));
    };
    if (int err = write_all(fd.get(), bytes))
        return fail("Unable to write recovery-key file: ", err);
    // The sync comes before the close because it needs the open descriptor, and success may be
    // reported only once the bytes have been flushed.
    if (int err = full_sync(fd.get())) return fail("Unable to flush recovery-key file: ", err);
    // Closed by hand instead of by the destructor, because close can still report a write error.
    if (int err = fd.close()) return fail("Unable to flush recovery-key file: ", err);
    // The new name must survive a crash too.
    (void)sync_directory(path.parent_path().empty() ? fs::path(".") : path.parent_path());
    // The directory sync's result is dropped: the file is already written, synced and closed, so
    // the export counts as done.
    return Ok();
}

}  // namespace pelmiran
