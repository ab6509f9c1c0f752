/*
 * Stores and reads AI provider keys through the protected key store. Both paths first map the
 * provider name to an account, and an unknown name ends the call before the store is touched.
 * Writing is strict about the key's characters, while reading is lenient: it trims blanks and
 * treats a blank item as absent. The two handlers wrap these paths and turn error texts into
 * native error objects.
 */
#include "commands/provider_keys.h"

#include <array>

#include "native_error.h"

namespace pelmiran {

namespace {

// "local_model" is the optional key of a model server the lawyer runs on this computer.
constexpr std::array<std::string_view, 4> kProviders = {"gemini", "nim", "pinecone", "local_model"};

// Neither text quotes what the caller sent: a key pasted into the wrong field must not come
// back in an error text that the page may log.
constexpr std::string_view kUnknownProvider =
    "AI provider must be \"gemini\", \"nim\", \"pinecone\" or \"local_model\"";
constexpr std::string_view kUnacceptableKey =
    "AI provider key must be 1 to 512 printable ASCII characters without white space";

// A fixed ASCII set, so the result does not depend on the locale as std::isspace would.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

CommandAnswer failed(std::string_view message) {
    return CommandAnswer::failure(native_error_json(native_command_failed(message)));
}

}  // namespace

// The match is exact and case-sensitive: "nim" gives "ai-provider-nim", "NIM" gives nothing.
std::optional<std::string> provider_key_account(std::string_view provider) {
    for (auto known : kProviders)
        if (provider == known) return "ai-provider-" + std::string(known);
    return std::nullopt;
}

bool is_acceptable_provider_key(std::string_view key) {
    if (key.empty() || key.size() > kMaxProviderKeyBytes) return false;
    // The cast makes a byte such as 0xC3 count as 195, above 0x7e, whether or not char is signed.
    // Space (0x20) and delete (0x7f) fall just outside the range.
    for (char c : key)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
            return false;
    return true;
}

Status store_provider_key(ProtectedKeyStore& keys, std::string_view provider,
                          const SecretText& key) {
    auto account = provider_key_account(provider);
    if (!account) return Err(std::string(kUnknownProvider));
    // Nothing is trimmed on this path: a key pasted with a trailing newline is refused, not
    // repaired.
    if (!is_acceptable_provider_key(key.view())) return Err(std::string(kUnacceptableKey));
    return keys.write_secret(*account, key.view());
}

Result<std::optional<SecretText>> read_provider_key(ProtectedKeyStore& keys,
                                                    std::string_view provider) {
    auto account = provider_key_account(provider);
    if (!account) return Err(std::string(kUnknownProvider));
    auto read = keys.read_secret(*account);
    if (!read.ok()) return read.take_error();
    if (!read.value()) return std::optional<SecretText>{};
    SecretText stored(std::move(*read.value()));
    // text is a view into stored, so stored must not be moved or changed while text is still
    // needed.
    std::string_view text = stored.view();
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::optional<SecretText>{};
    // An untrimmed key moves out without another copy. Otherwise the trimmed part is copied: "
    // abc\n" has 5 bytes, text has 3, so a new holder gets "abc".
    if (text.size() == stored.view().size()) return std::optional<SecretText>(std::move(stored));
    return std::optional<SecretText>(SecretText(std::string(text)));
}

CommandAnswer serve_set_ai_provider_key(CommandContext& ctx) {
    // The argument's text moves into the holder, so the call's copy is emptied now.
    SecretText key;
    // The row's declared arguments and ctx.args run in step, so the index found by name also finds
    // the value.
    for (std::size_t i = 0; i < ctx.row.args.size(); ++i)
        if (ctx.row.args[i].key == "key")
            key = SecretText(std::move(ctx.args[i].get_ref<std::string&>()));
    auto stored = store_provider_key(ctx.app.keys, ctx.arg("provider").get<std::string>(), key);
    if (!stored.ok()) return failed(stored.error());
    return CommandAnswer::success(nullptr);
}

CommandAnswer serve_get_ai_provider_key(CommandContext& ctx) {
    auto read = read_provider_key(ctx.app.keys, ctx.arg("provider").get<std::string>());
    if (!read.ok()) return failed(read.error());
    // No stored key is a success with null, so the page can tell it from a failed read.
    if (!read.value()) return CommandAnswer::success(nullptr);
    return CommandAnswer::success(read.value()->text());
}

}  // namespace pelmiran
