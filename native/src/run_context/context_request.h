#pragma once
// What the front end asks of the context assembler for one AI run: the matter, the document
// spans and matter entities to draw on with the caller's policy labels, and the bounds of the
// result. Decoding is strict: every structure refuses keys it does not declare.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/json.h"
#include "repositories/wire/record.h"
#include "result.h"
#include "run_context/input_revisions.h"

namespace pelmiran::run_context {

// The caller's policy labels of one selection.
struct Policy {
    PELMIRAN_STRICT_RECORD(Policy)
    std::string source_domain;
    std::string authority_class;
    std::string verification_state;
    std::string sensitivity;
    std::string instruction_trust;
    bool policy_approved = false;
    static constexpr auto fields() {
        return std::tuple{wire::field("sourceDomain", &Self::source_domain),
                          wire::field("authorityClass", &Self::authority_class),
                          wire::field("verificationState", &Self::verification_state),
                          wire::field("sensitivity", &Self::sensitivity),
                          wire::field("instructionTrust", &Self::instruction_trust),
                          wire::field("policyApproved", &Self::policy_approved)};
    }
};

// One authorised span of one immutable document version. With none of the four optional
// members it selects whole pages; with any of them, exact extraction spans.
struct DocumentSelection {
    PELMIRAN_STRICT_RECORD(DocumentSelection)
    std::string document_version_id;
    std::string source_hash;
    std::int64_t start_page = 0;
    std::int64_t end_page = 0;
    Policy policy;
    std::optional<std::vector<std::int64_t>> span_ordinals;
    std::optional<std::vector<std::string>> anchor_ids;
    std::optional<std::string> extraction_generation_id;
    std::optional<std::string> extraction_completion_digest;
    static constexpr auto fields() {
        return std::tuple{
            wire::field("documentVersionId", &Self::document_version_id),
            wire::field("sourceHash", &Self::source_hash),
            wire::field("startPage", &Self::start_page),
            wire::field("endPage", &Self::end_page),
            wire::field("policy", &Self::policy),
            wire::field("spanOrdinals", &Self::span_ordinals),
            wire::field("anchorIds", &Self::anchor_ids),
            wire::field("extractionGenerationId", &Self::extraction_generation_id),
            wire::field("extractionCompletionDigest", &Self::extraction_completion_digest)};
    }
    bool exact_mode() const {
        return span_ordinals || anchor_ids || extraction_generation_id ||
               extraction_completion_digest;
    }
};

// One matter entity at the revision the caller saw.
struct EntitySelection {
    PELMIRAN_STRICT_RECORD(EntitySelection)
    std::string entity_type;
    std::string entity_id;
    std::int64_t revision = 0;
    Policy policy;
    static constexpr auto fields() {
        return std::tuple{wire::field("entityType", &Self::entity_type),
                          wire::field("entityId", &Self::entity_id),
                          wire::field("revision", &Self::revision),
                          wire::field("policy", &Self::policy)};
    }
};

struct Limits {
    PELMIRAN_STRICT_RECORD(Limits)
    std::uint64_t max_items = 0;
    std::uint64_t max_bytes = 0;
    std::uint64_t max_tokens = 0;
    std::uint64_t min_items = 0;
    static constexpr auto fields() {
        return std::tuple{
            wire::field("maxItems", &Self::max_items), wire::field("maxBytes", &Self::max_bytes),
            wire::field("maxTokens", &Self::max_tokens), wire::field("minItems", &Self::min_items)};
    }
};

struct ContextAssemblyRequest {
    PELMIRAN_STRICT_RECORD(ContextAssemblyRequest)
    std::int64_t protocol_version = 0;
    std::string run_id;
    std::string desktop_request_id;
    std::string matter_id;
    std::vector<DocumentSelection> documents;
    std::vector<EntitySelection> entities;
    Limits limits;
    static constexpr auto fields() {
        return std::tuple{wire::field("protocolVersion", &Self::protocol_version),
                          wire::field("runId", &Self::run_id),
                          wire::field("desktopRequestId", &Self::desktop_request_id),
                          wire::field("matterId", &Self::matter_id),
                          wire::field("documents", &Self::documents),
                          wire::field("entities", &Self::entities),
                          wire::field("limits", &Self::limits)};
    }
};

inline constexpr std::uint64_t kMaxContextItems = 1024;
inline constexpr std::uint64_t kMaxContextBytes = 10'000'000;
inline constexpr std::uint64_t kMaxContextTokens = 2'500'000;

inline constexpr std::string_view kInvalidPolicyLabels = "caller policy labels are invalid";
inline constexpr std::string_view kInvalidLimits = "context limits are invalid";

// The `request` argument; the error is the reader's message.
Result<ContextAssemblyRequest> decode_context_request(const Json& value);

// The normalised policy object of labels that pass, tested in their fixed order; otherwise
// "caller policy labels are invalid".
Result<Json> validate_policy_labels(const Policy& policy);

// minItems <= maxItems <= 1024, 1 <= maxBytes <= 10,000,000, 1 <= maxTokens <= 2,500,000.
bool limits_are_valid(const Limits& limits);

}  // namespace pelmiran::run_context
