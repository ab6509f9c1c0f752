#include "repositories/checks.h"

#include <variant>

#include "repositories/helpers.h"

namespace pelmiran::repositories {
namespace {

constexpr std::string_view kMismatch = "command envelope does not match its payload";

RepositoryResult<void> check_values(const CommandEnvelope& e) {
    if (e.command_version != 1) return validation_error("commandVersion must be 1");
    if (is_blank(e.command_id) || e.command_id.size() > kMaxCommandIdBytes)
        return validation_error("commandId is invalid");
    if ((e.scope.scope_type != "workspace" && e.scope.scope_type != "matter") ||
        is_blank(e.scope.scope_id))
        return validation_error("scope is invalid");
    if (e.expected_revision < 0 || is_blank(e.actor.actor_type) || is_blank(e.entity.entity_type))
        return validation_error("command envelope is invalid");
    return {};
}

// What a kind must hold before its binding is compared.
RepositoryResult<void> check_kind_values(const RepositoryCommand& payload) {
    if (const auto* bundle = std::get_if<MatterIntelligenceBundlePersist>(&payload))
        return check_bundle_digests(bundle->bundle_digest, bundle->metadata);
    if (const auto* proposal = std::get_if<ControlledDraftingProposalPersist>(&payload)) {
        if (is_blank(proposal->desktop_request_id) || proposal->result_bytes.empty() ||
            proposal->result_bytes.size() > kMaxProposalResultBytes)
            return validation_error("controlled drafting binding is invalid");
        return {};
    }
    if (const auto* authorize = std::get_if<ControlledDraftingExportAuthorize>(&payload)) {
        if (!is_sha256_digest(authorize->content_hash))
            return validation_error("controlled export content hash is invalid");
        return {};
    }
    if (const auto* approve = std::get_if<ControlledDraftingApprove>(&payload)) {
        const Json& receipt = approve->approval_receipt;
        auto it = receipt.is_object() ? receipt.find("candidateVersionId") : receipt.end();
        if (!receipt.is_object() || it == receipt.end() || !it->is_string())
            return validation_error("controlled approval candidate missing");
    }
    return {};
}

bool is_matter_creation(const RepositoryCommand& payload) {
    return std::holds_alternative<MatterCreate>(payload) ||
           std::holds_alternative<LegacyMatterImport>(payload);
}

}  // namespace

bool is_sha256_digest(std::string_view text) {
    if (text.size() != 71 || text.substr(0, 7) != "sha256:") return false;
    for (char c : text.substr(7))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

RepositoryResult<void> check_matter_binding(const CommandEnvelope& e, std::string_view matter_id,
                                            std::string_view entity_id) {
    if (e.scope.scope_type != "matter" || e.scope.scope_id != matter_id || !e.entity.entity_id ||
        *e.entity.entity_id != entity_id)
        return validation_error(kMismatch);
    return {};
}

RepositoryResult<void> check_workspace_binding(const CommandEnvelope& e,
                                               std::string_view entity_id) {
    if (e.scope.scope_type != "workspace" || !e.entity.entity_id ||
        *e.entity.entity_id != entity_id)
        return validation_error(kMismatch);
    return {};
}

RepositoryResult<void> check_bundle_digests(std::string_view bundle_digest, const Json& metadata) {
    if (!is_sha256_digest(bundle_digest) || !metadata.is_object())
        return validation_error("bundleDigest is invalid");
    auto named = metadata.find("bundleDigest");
    if (named == metadata.end() || !named->is_string() ||
        named->get_ref<const std::string&>() != bundle_digest)
        return validation_error("bundleDigest is invalid");
    auto components = metadata.find("components");
    if (components == metadata.end() || !components->is_array())
        return validation_error("component digest metadata is invalid");
    for (const Json& component : *components) {
        auto digest = component.is_object() ? component.find("componentDigest") : component.end();
        if (!component.is_object() || digest == component.end() || !digest->is_string() ||
            !is_sha256_digest(digest->get_ref<const std::string&>()))
            return validation_error("componentDigest is invalid");
    }
    return {};
}

RepositoryResult<void> check_command_envelope(const CommandEnvelope& e) {
    if (auto r = check_values(e); !r.ok()) return r;
    if (auto r = check_kind_values(e.payload); !r.ok()) return r;
    const PayloadBinding binding = payload_binding(e.payload);
    if (is_matter_creation(e.payload)) {
        if (e.scope.scope_type != "workspace" || !e.entity.entity_id || !binding.entity_id ||
            *e.entity.entity_id != *binding.entity_id)
            return validation_error("matter create envelope does not match its payload");
        return {};
    }
    // Every payload holds the members its binding names; the approval candidate was required
    // above.
    if (!binding.entity_id) return validation_error(kMismatch);
    if (binding.scope == ScopeKind::Workspace)
        return check_workspace_binding(e, *binding.entity_id);
    if (!binding.scope_id) return validation_error(kMismatch);
    return check_matter_binding(e, *binding.scope_id, *binding.entity_id);
}

}  // namespace pelmiran::repositories
