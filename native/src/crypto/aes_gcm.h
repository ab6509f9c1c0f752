#pragma once
// AES-256-GCM with a 12-byte nonce, no associated data and the 16-byte tag appended to the
// ciphertext, the one sealed form every protected file of the application uses.
#include <optional>
#include <string>
#include <string_view>

#include "fs_util/posix_file.h"

namespace pelmiran {

inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;

enum class GcmOpenFailure { Setup, Authentication };

// ciphertext || tag, or nullopt when the cipher could not be set up or run.
std::optional<std::string> aes256gcm_seal(std::string_view key32, std::string_view nonce12,
                                          std::string_view plaintext);

struct GcmOpened {
    std::optional<std::string> plaintext;
    GcmOpenFailure failure = GcmOpenFailure::Authentication;
};
// Fails with Authentication for a wrong tag or input shorter than the tag.
GcmOpened aes256gcm_open(std::string_view key32, std::string_view nonce12, std::string_view sealed);

// Holds a secret text and wipes it on every way out of a scope.
class WipeOnExit {
  public:
    explicit WipeOnExit(std::string& s) : s_(s) {}
    ~WipeOnExit() { wipe_secret(s_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

  private:
    std::string& s_;
};

}  // namespace pelmiran
