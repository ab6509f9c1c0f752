#include "run_context/context_request.h"

#include <algorithm>
#include <array>

namespace pelmiran::run_context {

namespace {

constexpr std::array<std::string_view, 9> kSourceDomains = {
    "matter_document",     "official_legal",   "licensed_legal",
    "approved_aggregator", "legal_commentary", "user_statement",
    "firm_knowledge",      "manual",           "web"};
constexpr std::array<std::string_view, 4> kAuthorityClasses = {"primary", "secondary", "commentary",
                                                               "unknown"};
constexpr std::array<std::string_view, 3> kVerificationStates = {"verified", "unverified",
                                                                 "disputed"};
constexpr std::array<std::string_view, 4> kSensitivities = {"public", "internal", "restricted",
                                                            "confidential"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& allowed, std::string_view value) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

}  // namespace

Result<ContextAssemblyRequest> decode_context_request(const Json& value) {
    return wire::read_json_value<ContextAssemblyRequest>(value);
}

Result<Json> validate_policy_labels(const Policy& p) {
    const bool valid =
        p.policy_approved && p.instruction_trust == "data_only" &&
        one_of(kSourceDomains, p.source_domain) && one_of(kAuthorityClasses, p.authority_class) &&
        one_of(kVerificationStates, p.verification_state) && one_of(kSensitivities, p.sensitivity);
    if (!valid) return Err(std::string(kInvalidPolicyLabels));
    return Json{{"authorityClass", p.authority_class},
                {"instructionTrust", "data_only"},
                {"policyApproved", true},
                {"sensitivity", p.sensitivity},
                {"sourceDomain", p.source_domain},
                {"verificationState", p.verification_state}};
}

bool limits_are_valid(const Limits& l) {
    return l.min_items <= l.max_items && l.max_items <= kMaxContextItems && l.max_bytes >= 1 &&
           l.max_bytes <= kMaxContextBytes && l.max_tokens >= 1 &&
           l.max_tokens <= kMaxContextTokens;
}

}  // namespace pelmiran::run_context
