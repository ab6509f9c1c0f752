#pragma once
// The user's own AI provider keys (Gemini, NIM, the vector index) in the system keychain, under
// the service of the workspace keys and the account "ai-provider-<provider>". A key is held in a
// SecretText from the moment it is read and is never written to a log, an error text or a file;
// the page reads it when a model run starts and sends it only in a request header.
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "crypto/secret_text.h"
#include "result.h"
#include "secure_storage/key_vault.h"

namespace pelmiran {

inline constexpr std::size_t kMaxProviderKeyBytes = 512;

// The keychain account of a provider ("ai-provider-gemini"), or nothing for a name that is not
// one of "gemini", "nim", "pinecone", "local_model".
std::optional<std::string> provider_key_account(std::string_view provider);

// 1 to 512 printable ASCII characters, none of them white space.
bool is_acceptable_provider_key(std::string_view key);

// Creates or replaces the provider's item. A refused provider or key stores nothing.
Status store_provider_key(ProtectedKeyStore& keys, std::string_view provider,
                          const SecretText& key);
// The stored key, trimmed; nothing when there is no item or it holds only blanks.
Result<std::optional<SecretText>> read_provider_key(ProtectedKeyStore& keys,
                                                    std::string_view provider);

CommandAnswer serve_set_ai_provider_key(CommandContext& ctx);
CommandAnswer serve_get_ai_provider_key(CommandContext& ctx);

}  // namespace pelmiran
