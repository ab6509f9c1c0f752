#pragma once
// The rules a run-outbox write is checked against before it touches a row: the digest form,
// the state vocabulary and transition table, and the bindings each target state depends on.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "run_outbox/errors.h"
#include "run_outbox/records.h"

namespace pelmiran::run_outbox {

// The fourteen stored state names, exact lower-case text; the last four are terminal.
inline constexpr std::array<std::string_view, 14> kOutboxStates = {
    "local_created",     "admission_pending",
    "admitted",          "staging",
    "submitted",         "cloud_running",
    "awaiting_approval", "result_ready",
    "downloaded",        "reconciliation_required",
    "acknowledged",      "failed",
    "cancelled",         "expired"};

bool is_outbox_state(std::string_view name);
bool is_terminal_outbox_state(std::string_view name);

// The transition table; names compare as exact, case-sensitive texts, so anything that is not
// one of the fourteen names (a capitalised one, "paused") is never allowed.
bool is_allowed_outbox_transition(std::string_view current, std::string_view target);

// "sha256:" followed by exactly 64 digits 0-9 or letters a-f.
bool is_sha256_digest(std::string_view text);

// While a run is downloaded or acknowledged its stored result is what the acknowledgement
// certifies: a given result reference, hash or run identifier different from a stored value
// is Validation "result binding cannot be replaced"; the same value, or none, passes.
OutboxStatus check_result_binding_kept(const OutboxStateSnapshot& run,
                                       const std::optional<std::string>& reference,
                                       const std::optional<std::string>& hash,
                                       const std::optional<std::string>& run_id);

// The target state's binding rules, in order, the first failure answered.
OutboxStatus check_transition_bindings(const OutboxStateSnapshot& run,
                                       const TransitionRunOutbox& input);

}  // namespace pelmiran::run_outbox
