#pragma once
// The front end's sign-in state: one opaque text kept in "auth-session.enc" in the
// application's data folder, sealed with AES-256-GCM (nonce || ciphertext || tag) under a
// random key that lives only in OS-protected storage (account "auth-session-v1").
//
// The three operations are serialised within the process, and a stored state is replaced in
// one rename, so a crash or a concurrent call never leaves the lawyer signed out or holding a
// torn file.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace pelmiran {

inline constexpr std::string_view kAuthStateAccount = "auth-session-v1";
inline constexpr std::string_view kAuthStateFileName = "auth-session.enc";
inline constexpr std::size_t kMaxAuthStateBytes = 65536;

// The application's data folder on this platform: $XDG_DATA_HOME (else ~/.local/share)
// joined with the bundle identifier.
Result<std::filesystem::path> application_data_folder(std::string_view bundle_identifier);

// Creates the folder with its parents and answers the state file's path in it.
Result<std::filesystem::path> protected_auth_state_path(const std::filesystem::path& data_folder);

// Answers the key text (64 hexadecimal digits), creating and storing one when none exists.
using AuthKeySource = std::function<Result<std::string>()>;

Status auth_state_set(const std::filesystem::path& data_folder, std::string_view value,
                      const AuthKeySource& key_source);
// nullopt when no state is stored.
Result<std::optional<std::string>> auth_state_get(const std::filesystem::path& data_folder,
                                                  const AuthKeySource& key_source);
Status auth_state_remove(const std::filesystem::path& data_folder);

// Decodes a stored key text into its 32 bytes, with the stored-key failure texts.
Result<std::string> decode_auth_state_key(std::string_view key_text);

}  // namespace pelmiran
