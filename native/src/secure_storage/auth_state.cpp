#include "secure_storage/auth_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "crypto/aes_gcm.h"
#include "crypto/crypto.h"
#include "fs_util/posix_file.h"
#include "text/utf8_check.h"

namespace pelmiran {

namespace fs = std::filesystem;

namespace {

// One sign-in state per process: set, get and remove never interleave.
std::mutex& auth_state_mutex() {
    static std::mutex m;
    return m;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes the sealed bytes to a fresh temporary file of its own (owner-only, synced) and
// renames it over the state file: the old state stays whole until the new one replaces it.
Status replace_state_file(const fs::path& state, std::string_view bytes) {
    auto suffix = random_bytes(8);
    if (!suffix) return Err("Unable to write protected authentication state: " + suffix.error());
    const fs::path tmp = state.parent_path() /
                         (state.filename().string() + "." + hex_lower(suffix.value()) + ".tmp");
    FileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid())
        return Err("Unable to write protected authentication state: " + os_error(errno));
    int err = write_all(fd.get(), bytes);
    if (!err) err = full_sync(fd.get());
    if (int c = fd.close(); !err) err = c;
    if (err) {
        ::unlink(tmp.c_str());
        return Err("Unable to write protected authentication state: " + os_error(err));
    }
    if (::rename(tmp.c_str(), state.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return Err("Unable to activate protected authentication state: " + os_error(err));
    }
    (void)sync_directory(state.parent_path());
    return Ok();
}

}  // namespace

Result<fs::path> application_data_folder(std::string_view bundle_identifier) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && *xdg == '/') return fs::path(xdg) / std::string(bundle_identifier);
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/')
        return Err("Unable to resolve protected application storage: no home directory is set");
    return fs::path(home) / ".local" / "share" / std::string(bundle_identifier);
}

Result<fs::path> protected_auth_state_path(const fs::path& data_folder) {
    std::error_code ec;
    fs::create_directories(data_folder, ec);
    if (ec) return Err("Unable to create protected application storage: " + ec.message());
    return data_folder / std::string(kAuthStateFileName);
}

Result<std::string> decode_auth_state_key(std::string_view key_text) {
    if (key_text.size() % 2 != 0) return Err("Protected storage key is invalid");
    std::string out(key_text.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = hex_value(key_text[2 * i]), lo = hex_value(key_text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            wipe_secret(out);
            return Err("Protected storage key is invalid");
        }
        out[i] = static_cast<char>(hi << 4 | lo);
    }
    if (out.size() != 32) {
        wipe_secret(out);
        return Err("Protected storage key has an invalid length");
    }
    return out;
}

Status auth_state_set(const fs::path& data_folder, std::string_view value,
                      const AuthKeySource& key_source) {
    if (value.size() > kMaxAuthStateBytes)
        return Err("Authentication state exceeds the protected storage limit");
    std::lock_guard lock(auth_state_mutex());
    auto state = protected_auth_state_path(data_folder);
    if (!state) return state.take_error();
    auto key_text = key_source();
    if (!key_text) return key_text.take_error();
    WipeOnExit wipe_text(key_text.value());
    auto key = decode_auth_state_key(key_text.value());
    if (!key) return key.take_error();
    WipeOnExit wipe_key(key.value());
    auto nonce = random_bytes(kGcmNonceBytes);
    if (!nonce) return Err("Unable to encrypt authentication state");
    std::string nonce_bytes(nonce->begin(), nonce->end());
    auto sealed = aes256gcm_seal(key.value(), nonce_bytes, value);
    if (!sealed) return Err("Unable to encrypt authentication state");
    return replace_state_file(state.value(), nonce_bytes + *sealed);
}

Result<std::optional<std::string>> auth_state_get(const fs::path& data_folder,
                                                  const AuthKeySource& key_source) {
    std::lock_guard lock(auth_state_mutex());
    auto state = protected_auth_state_path(data_folder);
    if (!state) return state.take_error();
    // Read without waiting on whatever stands at the name; a file longer than the largest
    // sealed state can never open.
    auto read = read_small_file(state.value(), kMaxAuthStateBytes + kGcmNonceBytes + kGcmTagBytes,
                                LinkRule::Follow);
    if (!read.ok()) {
        switch (read.failure->kind) {
            case SmallFileFailure::Missing:
                return std::optional<std::string>();
            case SmallFileFailure::TooLarge:
                return Err("Protected authentication state failed integrity verification");
            case SmallFileFailure::Uninspectable:
            case SmallFileFailure::Unreadable:
                return Err("Unable to read protected authentication state: " +
                           os_error(read.failure->err));
            default:
                return Err(
                    "Unable to read protected authentication state: " +
                    small_file_failure_text(*read.failure, "Protected authentication state"));
        }
    }
    const std::string* bytes = &read.bytes;
    auto key_text = key_source();
    if (!key_text) return key_text.take_error();
    WipeOnExit wipe_text(key_text.value());
    if (bytes->size() <= kGcmNonceBytes) return Err("Protected authentication state is truncated");
    auto key = decode_auth_state_key(key_text.value());
    if (!key) return key.take_error();
    WipeOnExit wipe_key(key.value());
    std::string_view all = *bytes;
    GcmOpened opened =
        aes256gcm_open(key.value(), all.substr(0, kGcmNonceBytes), all.substr(kGcmNonceBytes));
    if (!opened.plaintext)
        return Err("Protected authentication state failed integrity verification");
    if (!is_valid_utf8(*opened.plaintext))
        return Err("Protected authentication state is not valid UTF-8");
    return std::optional<std::string>(std::move(*opened.plaintext));
}

Status auth_state_remove(const fs::path& data_folder) {
    std::lock_guard lock(auth_state_mutex());
    auto state = protected_auth_state_path(data_folder);
    if (!state) return state.take_error();
    struct stat st {};
    if (::lstat(state->c_str(), &st) != 0) return Ok();
    if (::unlink(state->c_str()) != 0)
        return Err("Unable to remove protected authentication state: " + os_error(errno));
    (void)sync_directory(state->parent_path());
    return Ok();
}

}  // namespace pelmiran
