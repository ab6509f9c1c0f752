#include "repositories/controlled_drafting/contract/digest.h"

#include "json/canonical.h"

namespace pelmiran::controlled_drafting {

using repositories::RepositoryResult;
using repositories::validation_error;

RepositoryResult<std::string> canonical_payload_digest(const Json& value) {
    auto bytes = canonical_json_bytes(value);
    if (!bytes.ok()) return validation_error(kCanonicalEncodingFailed);
    return content_digest(bytes.value());
}

RepositoryResult<std::string> canonical_payload_digest_without(
    const Json& object, std::initializer_list<std::string_view> members) {
    if (!object.is_object()) return canonical_payload_digest(object);
    Json copy = Json::object();
    for (const auto& [key, value] : object.items()) {
        bool dropped = false;
        for (auto m : members) dropped = dropped || key == m;
        if (!dropped) copy.emplace(key, value);
    }
    return canonical_payload_digest(copy);
}

std::string ensure_sha256_prefix(std::string_view digest) {
    if (digest.starts_with("sha256:")) return std::string(digest);
    return "sha256:" + std::string(digest);
}

}  // namespace pelmiran::controlled_drafting
