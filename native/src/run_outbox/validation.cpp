/*
 * Decides whether a write to a run may go ahead, purely from the values handed in; nothing is
 * stored or changed here. Questions about names, moves and digests are answered with a bool, while
 * the binding checks answer with a status that is empty on success. check_transition_bindings
 * compares the stored snapshot with the given input and calls check_result_binding_kept on the
 * way. It does not consult the move table, so a transition needs is_allowed_outbox_transition as
 * well.
 */
#include "run_outbox/validation.h"

#include <algorithm>
#include <initializer_list>

namespace pelmiran::run_outbox {
namespace {

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// One row of the move table. The eight places are set by the longest row, reconciliation_required;
// a ninth target there needs a larger array.
struct FurtherTargets {
    std::string_view from;
    std::array<std::string_view, 8> to;  // unused places stay empty
};

// The moves each non-terminal state allows besides the four that every one of them allows.
constexpr std::array<FurtherTargets, 10> kFurtherTargets = {{
    {"local_created", {"admission_pending"}},
    {"admission_pending", {"admitted"}},
    {"admitted", {"staging"}},
    {"staging", {"submitted"}},
    {"submitted", {"cloud_running", "awaiting_approval"}},
    {"cloud_running", {"awaiting_approval", "result_ready"}},
    {"awaiting_approval", {"submitted", "cloud_running", "result_ready"}},
    {"result_ready", {"downloaded"}},
    {"downloaded", {"acknowledged"}},
    {"reconciliation_required",
     {"admission_pending", "admitted", "staging", "submitted", "cloud_running", "awaiting_approval",
      "result_ready", "downloaded"}},
}};

// Two absent values are equal; one absent value differs from any text.
bool same(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a == b;
}

// A stored value and a given one that are both present and differ.
bool replaces(const std::optional<std::string>& stored, const std::optional<std::string>& given) {
    return stored && given && *stored != *given;
}

}  // namespace

bool is_outbox_state(std::string_view name) {
    return std::find(kOutboxStates.begin(), kOutboxStates.end(), name) != kOutboxStates.end();
}

bool is_terminal_outbox_state(std::string_view name) {
    return is_one_of(name, {"acknowledged", "failed", "cancelled", "expired"});
}

bool is_allowed_outbox_transition(std::string_view current, std::string_view target) {
    // Checked first, so an unknown or finished state cannot even move to "failed".
    if (!is_outbox_state(current) || is_terminal_outbox_state(current)) return false;
    // This also lets reconciliation_required move to itself, the only state that may; no row below
    // lists its own name.
    if (is_one_of(target, {"failed", "cancelled", "expired", "reconciliation_required"}))
        return true;
    // Unused places in a row are empty texts, so an empty target would otherwise be found in a
    // short row: "admitted" has one target and seven empty places.
    if (target.empty()) return false;
    for (const auto& row : kFurtherTargets)
        if (row.from == current)
            return std::find(row.to.begin(), row.to.end(), target) != row.to.end();
    // Every non-terminal state has a row today. One added to kOutboxStates without a row would end
    // here, with only the four common moves.
    return false;
}

bool is_sha256_digest(std::string_view text) {
    constexpr std::string_view kPrefix = "sha256:";
    // The whole text must be 7 + 64 = 71 characters, so a longer or shorter digest fails before
    // its digits are looked at.
    if (text.size() != kPrefix.size() + 64 || text.substr(0, kPrefix.size()) != kPrefix)
        return false;
    return std::all_of(text.begin() + kPrefix.size(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

OutboxStatus check_result_binding_kept(const OutboxStateSnapshot& run,
                                       const std::optional<std::string>& reference,
                                       const std::optional<std::string>& hash,
                                       const std::optional<std::string>& run_id) {
    // Before the download a given result may still differ from the stored one.
    if (run.state != "downloaded" && run.state != "acknowledged") return {};
    // A value not yet stored may still be filled in, since replaces needs both sides present.
    if (replaces(run.result_reference, reference) || replaces(run.result_hash, hash) ||
        replaces(run.result_run_id, run_id))
        return outbox_validation("result binding cannot be replaced");
    return {};
}

// The order of the checks decides which message a write with several faults gets: the target's
// egress needs, then replaced egress values, then a replaced result, then the result needs of the
// last two states.
OutboxStatus check_transition_bindings(const OutboxStateSnapshot& run,
                                       const TransitionRunOutbox& in) {
    const std::string& target = in.target;
    if (target == "admitted") {
        // Looks at the input alone: values already stored do not count, so a run admitted again
        // after reconciliation must bring all four once more, and the egress values must then
        // equal the stored ones.
        if (!in.cloud_run_id || !in.egress_decision_reference || !in.egress_decision_hash ||
            !in.authorised_payload_hash)
            return outbox_validation("admission requires immutable egress and payload bindings");
    } else if (is_one_of(target, {"staging", "submitted", "cloud_running", "awaiting_approval",
                                  "result_ready", "downloaded", "acknowledged"})) {
        // Every working state past admission needs the admission's binding, whichever road the
        // run took (reconciliation_required included).
        if (!run.egress_decision_reference || !run.egress_decision_hash ||
            !run.authorised_payload_hash)
            return outbox_validation("staging requires persisted egress binding");
    }

    // Applies to every target, "failed" and "cancelled" included. Giving the stored value again,
    // or none, passes.
    if (replaces(run.egress_decision_reference, in.egress_decision_reference) ||
        replaces(run.egress_decision_hash, in.egress_decision_hash) ||
        replaces(run.authorised_payload_hash, in.authorised_payload_hash))
        return outbox_validation("immutable egress binding cannot be replaced");

    PELMIRAN_TRY(
        check_result_binding_kept(run, in.result_reference, in.result_hash, in.result_run_id));

    if (target == "acknowledged") {
        // The run's stored values, read before this write: a result given in this same call
        // does not count.
        if (run.stale || !same(in.acknowledgement_reference, run.result_reference) ||
            !same(in.acknowledgement_hash, run.result_hash) ||
            !same(run.result_run_id, run.cloud_run_id))
            return outbox_validation("acknowledgement is not bound to exact verified result");
    } else if (target == "downloaded") {
        // The hash may be stored already or arrive with this call, so a move from result_ready can
        // bring it along.
        if (!run.result_hash && !in.result_hash)
            return outbox_validation("downloaded result requires verified hash");
    }
    return {};
}

}  // namespace pelmiran::run_outbox
