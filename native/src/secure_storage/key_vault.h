#pragma once
// OS-protected storage of small secrets (the workspace keys and the sign-in state key).
// On this platform the store is the desktop's Secret Service (gnome-keyring and friends),
// reached through libsecret. Items are generic passwords identified by two attributes,
// "service" and "account", so a user can find them with
//   secret-tool lookup service "Pelmiran Workstation" account workspace-db-<uuid>
//
// There is deliberately no fallback: when no Secret Service answers, reads and writes fail
// with a clear message. A key file in the clear would defeat the database encryption.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "result.h"

namespace pelmiran {

inline constexpr std::string_view kKeychainService = "Pelmiran Workstation";

// A failure of the store is split the way the callers report it: ErrorCode::KeyStoreUnavailable
// means the store itself cannot be reached (no Secret Service on the session bus, no bus at
// all); every other failure (ErrorCode::Failed) is an error of the particular read or write.

class ProtectedKeyStore {
  public:
    virtual ~ProtectedKeyStore() = default;

    // The secret stored under (kKeychainService, account); nullopt when there is no such item.
    virtual Result<std::optional<std::string>> read_secret(std::string_view account) = 0;
    // Creates the item or replaces its secret.
    virtual Status write_secret(std::string_view account, std::string_view secret) = 0;
};

// The Secret Service through libsecret. Every call blocks on D-Bus: never call it on the
// GTK main thread (it refuses to run there rather than freeze the window).
class SecretServiceKeyStore final : public ProtectedKeyStore {
  public:
    Result<std::optional<std::string>> read_secret(std::string_view account) override;
    Status write_secret(std::string_view account, std::string_view secret) override;
};

// A process-local store for tests and the headless runner's test mode. Secrets live only in
// memory and vanish with the process.
class MemoryKeyStore final : public ProtectedKeyStore {
  public:
    Result<std::optional<std::string>> read_secret(std::string_view account) override;
    Status write_secret(std::string_view account, std::string_view secret) override;
    // Test helper: drops an item, as a user removing it from the keyring would.
    void erase(std::string_view account);

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::string> items_;
};

// The store used by the commands: the Secret Service unless replaced (the headless runner's
// --memory-keystore does so once at start).
std::shared_ptr<ProtectedKeyStore> default_protected_key_store();
void set_default_protected_key_store(std::shared_ptr<ProtectedKeyStore> store);

}  // namespace pelmiran
