#include "repositories/controlled_drafting/trust_bundle.h"

#include <algorithm>
#include <array>
#include <span>

#include "embedded.h"

namespace pelmiran::embedded {
// The bundle text compiled in by cmake/parts/trust_bundle.cmake.
std::span<const EmbeddedFile> trust_bundle();
}  // namespace pelmiran::embedded

namespace pelmiran::controlled_drafting {

namespace {

constexpr std::array<std::string_view, 3> kBundleMembers = {"version", "keys", "developmentOnly"};
constexpr std::array<std::string_view, 7> kKeyMembers = {
    "purpose",   "issuer",         "signingKeyId", "issuerCapabilityDigest", "signatureAlgorithm",
    "publicJwk", "developmentOnly"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The reader keeps the last of repeated names, but a repeated bundle or key member must make
// the bundle unreadable.
Result<Json> parse_watching_repeats(std::string_view text) {
    PELMIRAN_TRY(refuse_nul_byte(text));
    if (json_nesting_depth(text) > kMaxJsonDepth) return Err("trust bundle nested too deeply");
    auto watched = [](std::span<const JsonPathStep> path, std::string_view name) {
        if (path.empty()) return listed(kBundleMembers, name);
        // An object inside the bundle's "keys" array.
        return path.size() == 2 && path[0] == JsonPathStep(std::string("keys")) &&
               std::holds_alternative<std::size_t>(path[1]) && listed(kKeyMembers, name);
    };
    auto parsed = parse_json_watching_repeats(text, watched);
    if (!parsed.ok()) return Err("trust bundle is not JSON");
    if (parsed->repeated) return Err("trust bundle repeats a member");
    return std::move(parsed->value);
}

Result<bool> optional_flag(const Json& object) {
    auto it = object.find("developmentOnly");
    if (it == object.end()) return false;
    if (!it->is_boolean()) return Err("developmentOnly is not a boolean");
    return it->get<bool>();
}

Result<std::string> text_member(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return Err(std::string(name) + " is not a text");
    return it->get<std::string>();
}

}  // namespace

std::string_view builtin_trust_bundle_text() {
    const auto files = embedded::trust_bundle();
    return files.empty() ? std::string_view() : files.front().data;
}

DevelopmentKeys build_development_key_policy() {
#ifdef PELMIRAN_TEST_HOOKS
    return DevelopmentKeys::Accept;
#else
    return DevelopmentKeys::Refuse;
#endif
}

Result<TrustBundle> parse_trust_bundle(std::string_view text) {
    PELMIRAN_TRY_ASSIGN(auto parsed, parse_watching_repeats(text));
    const Json& root = parsed;
    if (!root.is_object()) return Err("trust bundle is not an object");
    TrustBundle bundle;
    auto version = root.find("version");
    if (version == root.end() || !version->is_number_integer())
        return Err("version is not an integer");
    // An unsigned value above the signed range is still "not 1".
    bundle.version = version->is_number_unsigned() && version->get<std::uint64_t>() > 1
                         ? 2
                         : version->get<std::int64_t>();
    PELMIRAN_TRY_ASSIGN(auto flag, optional_flag(root));
    bundle.development_only = flag;
    auto keys = root.find("keys");
    if (keys == root.end() || !keys->is_array()) return Err("keys is not a list");
    for (const Json& entry : *keys) {
        if (!entry.is_object()) return Err("a key is not an object");
        TrustKey key;
        auto purpose = text_member(entry, "purpose");
        auto issuer = text_member(entry, "issuer");
        auto key_id = text_member(entry, "signingKeyId");
        auto capability = text_member(entry, "issuerCapabilityDigest");
        auto algorithm = text_member(entry, "signatureAlgorithm");
        for (const auto* r : {&purpose, &issuer, &key_id, &capability, &algorithm})
            if (!r->ok()) return Err(r->error());
        auto jwk = entry.find("publicJwk");
        if (jwk == entry.end() || !jwk->is_object()) return Err("publicJwk is not an object");
        PELMIRAN_TRY_ASSIGN(auto own_flag, optional_flag(entry));
        key.purpose = std::move(purpose.value());
        key.issuer = std::move(issuer.value());
        key.signing_key_id = std::move(key_id.value());
        key.issuer_capability_digest = std::move(capability.value());
        key.signature_algorithm = std::move(algorithm.value());
        key.public_jwk = *jwk;
        key.development_only = own_flag || bundle.development_only;
        bundle.keys.push_back(std::move(key));
    }
    return bundle;
}

std::vector<const TrustKey*> matching_keys(const TrustBundle& bundle, std::string_view purpose,
                                           std::string_view issuer, std::string_view signing_key_id,
                                           std::string_view issuer_capability_digest,
                                           std::string_view signature_algorithm,
                                           DevelopmentKeys policy) {
    std::vector<const TrustKey*> found;
    for (const TrustKey& key : bundle.keys) {
        if (key.development_only && policy == DevelopmentKeys::Refuse) continue;
        if (key.purpose == purpose && key.issuer == issuer &&
            key.signing_key_id == signing_key_id &&
            key.issuer_capability_digest == issuer_capability_digest &&
            key.signature_algorithm == signature_algorithm)
            found.push_back(&key);
    }
    return found;
}

}  // namespace pelmiran::controlled_drafting
