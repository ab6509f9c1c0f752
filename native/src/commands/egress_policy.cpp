#include "commands/egress_policy.h"

#include "repositories/controlled_drafting/contract/digest.h"
#include "repositories/controlled_drafting/trusted_signature.h"

namespace pelmiran {

namespace cd = controlled_drafting;

Status verify_document_egress_policy(const Json& policy) {
    if (auto s = cd::verify_trusted_signature(cd::kPurposeEgressPolicy, policy); !s.ok()) return s;
    // The signature covers only the digest text. Without this comparison any body that carried
    // a validly signed digest would pass as that policy.
    auto digest = cd::canonical_payload_digest_without(
        policy, {"signedPayloadDigest", "signature", "receiptDigest"});
    const auto& signed_digest = policy.at("signedPayloadDigest").get_ref<const std::string&>();
    if (!digest.ok() || digest.value() != signed_digest)
        return Err("document egress policy digest invalid");
    return Ok();
}

CommandAnswer serve_verify_document_egress_policy_signature(CommandContext& ctx) {
    auto verified = verify_document_egress_policy(ctx.arg("value"));
    if (!verified.ok()) return CommandAnswer::failure(Json(verified.error()));
    return CommandAnswer::success(nullptr);
}

}  // namespace pelmiran
