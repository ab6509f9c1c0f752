#include "run_outbox/records.h"

namespace pelmiran::run_outbox {
namespace {

template <class T>
OrderedJson optional_value(const std::optional<T>& v) {
    return v ? OrderedJson(*v) : OrderedJson(nullptr);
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
    OrderedJson out = OrderedJson::object();
    out["desktopRequestId"] = result.desktop_request_id;
    out["state"] = result.state;
    out["revision"] = result.revision;
    out["replayed"] = result.replayed;
    return out;
}

OrderedJson run_outbox_record_json(const RunOutboxRecord& r) {
    OrderedJson out = OrderedJson::object();
    out["desktopRequestId"] = r.desktop_request_id;
    out["matterId"] = r.matter_id;
    out["taskHash"] = r.task_hash;
    out["contextHash"] = r.context_hash;
    out["payloadHash"] = r.payload_hash;
    out["inputRevisions"] = ordered_json(r.input_revisions);
    out["state"] = r.state;
    out["revision"] = r.revision;
    out["cloudRunId"] = optional_value(r.cloud_run_id);
    out["cloudState"] = optional_value(r.cloud_state);
    out["cloudRevision"] = optional_value(r.cloud_revision);
    out["progressCursor"] = optional_value(r.progress_cursor);
    out["stagingReference"] = optional_value(r.staging_reference);
    out["stagingHash"] = optional_value(r.staging_hash);
    out["resultReference"] = optional_value(r.result_reference);
    out["resultHash"] = optional_value(r.result_hash);
    out["resultRunId"] = optional_value(r.result_run_id);
    out["egressDecisionReference"] = optional_value(r.egress_decision_reference);
    out["egressDecisionHash"] = optional_value(r.egress_decision_hash);
    out["authorisedPayloadHash"] = optional_value(r.authorised_payload_hash);
    out["retryCount"] = r.retry_count;
    out["nextAttemptAt"] = optional_value(r.next_attempt_at);
    out["cancellationRequested"] = r.cancellation_requested;
    out["stale"] = r.stale;
    out["errorReference"] = optional_value(r.error_reference);
    out["acknowledgementReference"] = optional_value(r.acknowledgement_reference);
    out["acknowledgementHash"] = optional_value(r.acknowledgement_hash);
    out["negotiationReceipt"] =
        r.negotiation_receipt ? ordered_json(*r.negotiation_receipt) : OrderedJson(nullptr);
    out["createdAt"] = r.created_at;
    out["updatedAt"] = r.updated_at;
    return out;
}

}  // namespace pelmiran::run_outbox
