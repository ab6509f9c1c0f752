#pragma once
// Verification of a controlled-drafting task and result before they may become a proposal:
// the exact shapes of the drafting protocol, the task's signed authorization, the run outbox
// row of the finished run and its downloaded bytes, the matter and task bindings, the two
// digests, the current base version, the receipt chain and model operation, and the redlines;
// then the candidate version. Reads, never writes.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "json/json.h"
#include "repositories/controlled_drafting/contract/candidate.h"
#include "repositories/controlled_drafting/contract/rfc3339.h"
#include "repositories/errors.h"

namespace pelmiran::controlled_drafting {

// Reads the clock once (for the authorization's expiry), then verifies as below.
repositories::RepositoryResult<DraftingCandidate> verify_drafting_contract(
    Database& db, std::string_view matter_id, std::string_view desktop_request_id, const Json& task,
    const Json& result, std::span<const std::uint8_t> result_bytes);
// The same with the moment of verification given.
repositories::RepositoryResult<DraftingCandidate> verify_drafting_contract_at(
    Database& db, std::string_view matter_id, std::string_view desktop_request_id, const Json& task,
    const Json& result, std::span<const std::uint8_t> result_bytes, Instant now);

// Equal JSON values: the same members (order ignored) with equal values, arrays element by
// element, and numbers equal only when both are integers or both are floats of one value.
bool json_values_equal(const Json& a, const Json& b);

// The text left of HTML content once every "<...>" run and every stray ">" is dropped, with
// "&lt;", "&gt;", "&amp;", "&quot;" and "&#39;" then decoded in that order, each everywhere.
std::string editable_text(std::string_view html);

}  // namespace pelmiran::controlled_drafting
