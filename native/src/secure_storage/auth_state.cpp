#include "secure_storage/auth_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "crypto/aes_gcm.h"
#include "crypto/crypto.h"
#include "fs_util/owner_only.h"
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

// "<state file name>.<16 lower-case hex digits>.tmp": the name of a write's temporary file.
bool is_state_temporary_name(std::string_view name, std::string_view state_name) {
    constexpr std::string_view kTail = ".tmp";
    if (name.size() != state_name.size() + 1 + 16 + kTail.size()) return false;
    if (!name.starts_with(state_name) || name[state_name.size()] != '.') return false;
    if (!name.ends_with(kTail)) return false;
    for (char c : name.substr(state_name.size() + 1, 16))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Removes the temporaries that writers killed mid-way left behind. A writer holds an exclusive
// flock on its temporary until it has renamed it, so a temporary whose lock can be taken has
// no writer left, in this process or another one. Links, FIFOs and other special files are
// left alone (never opened); the sweep is best effort and never fails the caller.
void sweep_stale_state_temporaries(const fs::path& state) {
    const std::string state_name = state.filename().string();
    std::error_code ec;
    for (fs::directory_iterator it(state.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_state_temporary_name(name, state_name)) continue;
        struct stat named {};
        if (::lstat(it->path().c_str(), &named) != 0 || !S_ISREG(named.st_mode)) continue;
        FileDescriptor fd(
            ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) continue;
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_ino != named.st_ino || opened.st_dev != named.st_dev)
            continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a writer is still at it
        ::unlink(it->path().c_str());
    }
}

// Writes the sealed bytes to a fresh temporary file of its own (owner-only, synced, locked
// until renamed) and renames it over the state file: the old state stays whole until the new
// one replaces it.
Status replace_state_file(const fs::path& state, std::string_view bytes) {
    auto suffix = random_bytes(8);
    if (!suffix) return Err("Unable to write protected authentication state: " + suffix.error());
    const fs::path tmp = state.parent_path() /
                         (state.filename().string() + "." + hex_lower(suffix.value()) + ".tmp");
    FileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid())
        return Err("Unable to write protected authentication state: " + os_error(errno));
    // The lock belongs to the open file, so the duplicate keeps it past the checked close of
    // `fd` until after the rename; the sweep skips a locked temporary.
    FileDescriptor hold(::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 ? ::dup(fd.get()) : -1);
    if (!hold.valid()) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return Err("Unable to write protected authentication state: " + os_error(e));
    }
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
    std::error_code ec = create_owner_only_folders(data_folder);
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
    PELMIRAN_TRY(state);
    sweep_stale_state_temporaries(state.value());
    PELMIRAN_TRY_ASSIGN(auto key_text, key_source());
    WipeOnExit wipe_text(key_text);
    PELMIRAN_TRY_ASSIGN(auto key, decode_auth_state_key(key_text));
    WipeOnExit wipe_key(key);
    auto nonce = random_bytes(kGcmNonceBytes);
    if (!nonce) return Err("Unable to encrypt authentication state");
    std::string nonce_bytes(nonce->begin(), nonce->end());
    auto sealed = aes256gcm_seal(key, nonce_bytes, value);
    if (!sealed) return Err("Unable to encrypt authentication state");
    return replace_state_file(state.value(), nonce_bytes + *sealed);
}

Result<std::optional<std::string>> auth_state_get(const fs::path& data_folder,
                                                  const AuthKeySource& key_source) {
    std::lock_guard lock(auth_state_mutex());
    auto state = protected_auth_state_path(data_folder);
    PELMIRAN_TRY(state);
    sweep_stale_state_temporaries(state.value());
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
    PELMIRAN_TRY_ASSIGN(auto key_text, key_source());
    WipeOnExit wipe_text(key_text);
    if (bytes->size() <= kGcmNonceBytes) return Err("Protected authentication state is truncated");
    PELMIRAN_TRY_ASSIGN(auto key, decode_auth_state_key(key_text));
    WipeOnExit wipe_key(key);
    std::string_view all = *bytes;
    GcmOpened opened =
        aes256gcm_open(key, all.substr(0, kGcmNonceBytes), all.substr(kGcmNonceBytes));
    if (!opened.plaintext)
        return Err("Protected authentication state failed integrity verification");
    if (!is_valid_utf8(*opened.plaintext))
        return Err("Protected authentication state is not valid UTF-8");
    return std::optional<std::string>(std::move(*opened.plaintext));
}

Status auth_state_remove(const fs::path& data_folder) {
    std::lock_guard lock(auth_state_mutex());
    auto state = protected_auth_state_path(data_folder);
    PELMIRAN_TRY(state);
    sweep_stale_state_temporaries(state.value());
    struct stat st {};
    if (::lstat(state->c_str(), &st) != 0) return Ok();
    if (::unlink(state->c_str()) != 0)
        return Err("Unable to remove protected authentication state: " + os_error(errno));
    (void)sync_directory(state->parent_path());
    return Ok();
}

}  // namespace pelmiran
