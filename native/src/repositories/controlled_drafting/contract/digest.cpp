#include "repositories/controlled_drafting/contract/digest.h"

#include "json/canonical.h"
#include "repositories/controlled_drafting/contract/shape.h"

namespace pelmiran::controlled_drafting {

using repositories::RepositoryResult;

// Every JSON value this process holds has a canonical form (the writer has no failing case),
// so the encoding failure of the rules is never produced here; the result type keeps it.
RepositoryResult<std::string> canonical_payload_digest(const Json& value) {
    return canonical_digest(value);
}

RepositoryResult<std::string> canonical_payload_digest_without(
    const Json& object, std::initializer_list<std::string_view> members) {
    if (!object.is_object()) return canonical_payload_digest(object);
    // The members that stay are referenced, not copied: the object may be a 10 MiB result.
    std::vector<CanonicalMember> kept;
    for (const auto& [key, value] : object.get_ref<const Json::object_t&>()) {
        bool dropped = false;
        for (auto m : members) dropped = dropped || key == m;
        if (!dropped) kept.emplace_back(key, &value);
    }
    return canonical_members_digest(std::move(kept));
}

RepositoryResult<void> check_member_digest(const Json& object,
                                           std::initializer_list<std::string_view> without,
                                           std::string_view member, std::string_view mismatch) {
    PELMIRAN_TRY_ASSIGN(auto computed, canonical_payload_digest_without(object, without));
    PELMIRAN_TRY_ASSIGN(auto stated, envelope_text(object, member));
    if (computed != stated) return repositories::validation_error(mismatch);
    return {};
}

std::string ensure_sha256_prefix(std::string_view digest) {
    if (digest.starts_with("sha256:")) return std::string(digest);
    return "sha256:" + std::string(digest);
}

}  // namespace pelmiran::controlled_drafting
