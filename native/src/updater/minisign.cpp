#include "updater/minisign.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <sodium.h>

#include "crypto/base64.h"
#include "fs_util/posix_file.h"

namespace pelmiran::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

Status verify_with(const std::uint8_t* message, std::size_t size, const MinisignPublicKey& key,
                   const MinisignSignature& signature) {
    if (signature.key_id != key.key_id)
        return Err("Update signature was made with another key than the updater's");
    if (crypto_sign_verify_detached(signature.signature.data(), message, size, key.key.data()) != 0)
        return Err("Update signature does not verify against the updater's public key");
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return Err("Update signature's trusted comment does not verify");
    return Ok();
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() < 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted)
        return Err("Updater public key is not a minisign public key");
    auto raw = base64_decode_canonical(lines[1]);
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return Err("Updater public key is not a minisign public key");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<MinisignPublicKey> parse_minisign_public_key_base64(std::string_view base64_text) {
    auto text = base64_decode_canonical(base64_text);
    if (!text) return Err("Updater public key is not base64");
    return parse_minisign_public_key(*text);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
        lines[2].substr(0, kTrusted.size()) != kTrusted)
        return Err("Update signature is not a minisign signature");
    auto sig = base64_decode_canonical(lines[1]);
    auto global = base64_decode_canonical(lines[3]);
    if (!sig || sig->size() != 74 || !global || global->size() != 64)
        return Err("Update signature is not a minisign signature");
    MinisignSignature out;
    if ((*sig)[0] != 'E' || ((*sig)[1] != 'D' && (*sig)[1] != 'd'))
        return Err("Update signature uses an unsupported algorithm");
    out.prehashed = (*sig)[1] == 'D';
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

Status verify_minisign_bytes(std::string_view bytes, const MinisignPublicKey& key,
                             const MinisignSignature& signature) {
    if (!sodium_ready()) return Err("Unable to start the signature library");
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (!signature.prehashed) return verify_with(data, bytes.size(), key, signature);
    std::uint8_t hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, data, bytes.size(), nullptr, 0);
    return verify_with(hash, sizeof hash, key, signature);
}

Status verify_minisign_file(const std::filesystem::path& path, const MinisignPublicKey& key,
                            const MinisignSignature& signature) {
    if (!sodium_ready()) return Err("Unable to start the signature library");
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) return Err("Unable to read the update: " + os_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Err("The downloaded update is not a regular file");
    if (signature.prehashed) {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        std::vector<std::uint8_t> buffer(1 << 16);
        while (true) {
            ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Err("Unable to read the update: " + os_error(errno));
            if (n == 0) break;
            crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
        }
        std::uint8_t hash[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&state, hash, sizeof hash);
        return verify_with(hash, sizeof hash, key, signature);
    }
    // The legacy form signs the whole file, so it is mapped rather than streamed.
    if (st.st_size == 0) return verify_with(nullptr, 0, key, signature);
    void* mapped =
        ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapped == MAP_FAILED) return Err("Unable to read the update: " + os_error(errno));
    Status result = verify_with(static_cast<const std::uint8_t*>(mapped),
                                static_cast<std::size_t>(st.st_size), key, signature);
    ::munmap(mapped, static_cast<std::size_t>(st.st_size));
    return result;
}

}  // namespace pelmiran::updater
