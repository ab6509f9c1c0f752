#pragma once
// The candidate version of a verified drafting result: its HTML rendering, title and the
// metadata that records what it was verified against, with the desktop attestation digest
// that binds the request, the task, the result and the run's download. Reads no database.
#include <string>
#include <string_view>

#include "json/json.h"
#include "repositories/errors.h"

namespace pelmiran::controlled_drafting {

inline constexpr std::size_t kMaxCandidateContentBytes = 1'500'000;

struct DraftingCandidate {
    std::string proposal_digest;  // the result's resultDigest
    std::string desktop_attestation_digest;
    std::string artefact_id;  // the base binding's documentId
    std::string title;
    std::string content;  // HTML
    Json metadata;        // 19 members
};

// What the contract has verified and hands to the builder.
struct CandidateInputs {
    const Json& task;
    const Json& result;
    const Json& base_binding;  // the task's baseVersion
    std::string_view artefact_id;
    std::string_view proposal_digest;
    std::string_view task_digest;
    std::string_view run_id;
    std::string_view desktop_request_id;
    std::string_view result_hash;  // the run outbox's text
};

// The five-character escape, ampersand first, so the entities it inserts stay as written.
void append_html_escaped(std::string& out, std::string_view text);

repositories::RepositoryResult<DraftingCandidate> build_drafting_candidate(
    const CandidateInputs& in);

}  // namespace pelmiran::controlled_drafting
