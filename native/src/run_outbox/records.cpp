/*
 * Converts between the run outbox's records and JSON. Inputs go through the wire reader, driven by
 * each type's fields() list. Outgoing records go through record_form, one template that serves
 * both the ordered answer and the key-sorted value, so the two forms cannot drift apart in members
 * or values.
 */
#include "run_outbox/records.h"

namespace pelmiran::run_outbox {
namespace {

// J is named by the caller and T deduced. Both arms are spelled as J because a value and nullptr
// have no common type of their own.
template <class J, class T>
J optional_value(const std::optional<T>& v) {
    return v ? J(*v) : J(nullptr);
}

// The record's members in their fixed order, written into either JSON form; `json_value`
// carries the two stored JSON values over into that form.
template <class J, class JsonValue>
J record_form(const RunOutboxRecord& r, JsonValue json_value) {
    // With OrderedJson the assignments below fix the order of the members in the answer; with Json
    // the same assignments end up sorted by key.
    J out = J::object();
    out["desktopRequestId"] = r.desktop_request_id;
    out["matterId"] = r.matter_id;
    out["taskHash"] = r.task_hash;
    out["contextHash"] = r.context_hash;
    out["payloadHash"] = r.payload_hash;
    out["inputRevisions"] = json_value(r.input_revisions);
    out["state"] = r.state;
    out["revision"] = r.revision;
    out["cloudRunId"] = optional_value<J>(r.cloud_run_id);
    out["cloudState"] = optional_value<J>(r.cloud_state);
    out["cloudRevision"] = optional_value<J>(r.cloud_revision);
    out["progressCursor"] = optional_value<J>(r.progress_cursor);
    out["stagingReference"] = optional_value<J>(r.staging_reference);
    out["stagingHash"] = optional_value<J>(r.staging_hash);
    out["resultReference"] = optional_value<J>(r.result_reference);
    out["resultHash"] = optional_value<J>(r.result_hash);
    out["resultRunId"] = optional_value<J>(r.result_run_id);
    out["egressDecisionReference"] = optional_value<J>(r.egress_decision_reference);
    out["egressDecisionHash"] = optional_value<J>(r.egress_decision_hash);
    out["authorisedPayloadHash"] = optional_value<J>(r.authorised_payload_hash);
    out["retryCount"] = r.retry_count;
    out["nextAttemptAt"] = optional_value<J>(r.next_attempt_at);
    out["cancellationRequested"] = r.cancellation_requested;
    out["stale"] = r.stale;
    out["errorReference"] = optional_value<J>(r.error_reference);
    out["acknowledgementReference"] = optional_value<J>(r.acknowledgement_reference);
    out["acknowledgementHash"] = optional_value<J>(r.acknowledgement_hash);
    // A receipt that is absent and one that holds a JSON null both come out as null, so a reader
    // of this form cannot tell them apart.
    out["negotiationReceipt"] =
        r.negotiation_receipt ? J(json_value(*r.negotiation_receipt)) : J(nullptr);
    out["createdAt"] = r.created_at;
    out["updatedAt"] = r.updated_at;
    return out;
}

}  // namespace

Result<CreateRunOutbox> read_create_run_outbox(const Json& input) {
    return wire::read_json_value<CreateRunOutbox>(input);
}
Result<UpdateRunOutbox> read_update_run_outbox(const Json& input) {
    return wire::read_json_value<UpdateRunOutbox>(input);
}
Result<TransitionRunOutbox> read_transition_run_outbox(const Json& input) {
    return wire::read_json_value<TransitionRunOutbox>(input);
}

OrderedJson outbox_write_result_json(const OutboxWriteResult& result) {
    // An ordered object is needed here: sorted by key, replayed would come before revision and
    // state.
    OrderedJson out = OrderedJson::object();
    out["desktopRequestId"] = result.desktop_request_id;
    out["state"] = result.state;
    out["revision"] = result.revision;
    out["replayed"] = result.replayed;
    return out;
}

OrderedJson run_outbox_record_json(const RunOutboxRecord& r) {
    // The stored values are Json, already sorted by key, and are converted to the ordered type so
    // that they can sit inside the ordered object.
    return record_form<OrderedJson>(r, [](const Json& v) { return ordered_json(v); });
}

Json run_outbox_record_value(const RunOutboxRecord& r) {
    return record_form<Json>(r, [](const Json& v) { return v; });
}

}  // namespace pelmiran::run_outbox
