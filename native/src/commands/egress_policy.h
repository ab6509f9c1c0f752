#pragma once
// verify_document_egress_policy_signature: the front end's check of a signed document-egress
// policy against the trust bundle. Resolves null, or rejects with the failure text itself as a
// JSON string.
#include "commands/command_table.h"

namespace pelmiran {

CommandAnswer serve_verify_document_egress_policy_signature(CommandContext& ctx);

// The check itself: the trusted signature for the purpose "document-egress-policy", then the
// policy's own content bound to the digest that was signed.
Status verify_document_egress_policy(const Json& policy);

}  // namespace pelmiran
