#include "run_outbox/read.h"

#include "run_outbox/columns.h"

namespace pelmiran::run_outbox {
namespace {

// The stored UTC text ("2025-01-31 12:00:00") as the page sees it: "Z" appended, nothing else.
bool read_timestamp(const Statement& s, int column, std::string& out) {
    if (!read_text(s, column, out)) return false;
    out += 'Z';
    return true;
}

}  // namespace

OutboxResult<RunOutboxRecord> read_outbox_record(Database& db, std::string_view desktop_request_id,
                                                 std::string_view matter_id) {
    PELMIRAN_TRY_ASSIGN(
        auto row,
        select_run_row(
            db,
            "SELECT "
            "desktop_request_id,matter_id,task_hash,context_hash,payload_hash,input_revisions_json,"
            "state,"
            "revision,cloud_run_id,cloud_state,cloud_revision,progress_cursor,staging_reference,"
            "staging_hash,"
            "result_reference,result_hash,result_run_id,egress_decision_reference,egress_decision_"
            "hash,"
            "authorised_payload_hash,retry_count,next_attempt_at,cancellation_requested,stale,"
            "error_"
            "reference,"
            "acknowledgement_reference,acknowledgement_hash,negotiation_receipt_json,created_at,"
            "updated_at "
            "FROM run_outbox WHERE desktop_request_id=?1 AND matter_id=?2",
            desktop_request_id, matter_id));
    Statement& s = *row;

    RunOutboxRecord r;
    if (!read_json(s, 5, r.input_revisions)) return outbox_persistence();
    if (!s.column_is_null(27)) {
        Json receipt;
        if (!read_json(s, 27, receipt)) return outbox_persistence();
        r.negotiation_receipt = std::move(receipt);
    }
    const bool read =
        read_text(s, 0, r.desktop_request_id) && read_text(s, 1, r.matter_id) &&
        read_text(s, 2, r.task_hash) && read_text(s, 3, r.context_hash) &&
        read_text(s, 4, r.payload_hash) && read_text(s, 6, r.state) &&
        read_integer(s, 7, r.revision) && read_optional_text(s, 8, r.cloud_run_id) &&
        read_optional_text(s, 9, r.cloud_state) && read_optional_integer(s, 10, r.cloud_revision) &&
        read_optional_text(s, 11, r.progress_cursor) &&
        read_optional_text(s, 12, r.staging_reference) &&
        read_optional_text(s, 13, r.staging_hash) &&
        read_optional_text(s, 14, r.result_reference) && read_optional_text(s, 15, r.result_hash) &&
        read_optional_text(s, 16, r.result_run_id) &&
        read_optional_text(s, 17, r.egress_decision_reference) &&
        read_optional_text(s, 18, r.egress_decision_hash) &&
        read_optional_text(s, 19, r.authorised_payload_hash) &&
        read_integer(s, 20, r.retry_count) && read_optional_text(s, 21, r.next_attempt_at) &&
        read_flag(s, 22, r.cancellation_requested) && read_flag(s, 23, r.stale) &&
        read_optional_text(s, 24, r.error_reference) &&
        read_optional_text(s, 25, r.acknowledgement_reference) &&
        read_optional_text(s, 26, r.acknowledgement_hash) && read_timestamp(s, 28, r.created_at) &&
        read_timestamp(s, 29, r.updated_at);
    if (!read) return outbox_persistence();
    return r;
}

OutboxResult<Json> read_outbox_events(Database& db, std::string_view desktop_request_id,
                                      std::string_view matter_id) {
    auto stmt = db.cached(
        "SELECT "
        "e.sequence,e.event_id,e.outbox_revision,e.event_type,e.correlation_id,e.causation_id,"
        "e.idempotency_key,e.classification,e.payload_json,e.previous_hash,e.event_hash,e.created_"
        "at "
        "FROM run_outbox_events e JOIN run_outbox o ON o.desktop_request_id=e.desktop_request_id "
        "WHERE e.desktop_request_id=?1 AND o.matter_id=?2 ORDER BY e.sequence");
    if (!stmt.ok()) return outbox_persistence();
    Statement& s = *stmt.value();
    if (!s.bind_all(desktop_request_id, matter_id).ok()) return outbox_persistence();
    Json events = Json::array();
    for (;;) {
        auto row = s.step();
        if (!row.ok()) return outbox_persistence();
        if (!row.value()) break;
        Json payload;
        if (!read_json(s, 8, payload)) return outbox_persistence();
        std::int64_t sequence = 0, outbox_revision = 0;
        std::string event_id, event_type, correlation_id, causation_id, idempotency_key,
            classification, event_hash, created_at;
        std::optional<std::string> previous_hash;
        if (!read_integer(s, 0, sequence) || !read_text(s, 1, event_id) ||
            !read_integer(s, 2, outbox_revision) || !read_text(s, 3, event_type) ||
            !read_text(s, 4, correlation_id) || !read_text(s, 5, causation_id) ||
            !read_text(s, 6, idempotency_key) || !read_text(s, 7, classification) ||
            !read_optional_text(s, 9, previous_hash) || !read_text(s, 10, event_hash) ||
            !read_timestamp(s, 11, created_at))
            return outbox_persistence();
        events.push_back(
            Json{{"sequence", sequence},
                 {"eventId", std::move(event_id)},
                 {"outboxRevision", outbox_revision},
                 {"eventType", std::move(event_type)},
                 {"correlationId", std::move(correlation_id)},
                 {"causationId", std::move(causation_id)},
                 {"idempotencyKey", std::move(idempotency_key)},
                 {"classification", std::move(classification)},
                 {"payload", std::move(payload)},
                 {"previousHash", previous_hash ? Json(std::move(*previous_hash)) : Json(nullptr)},
                 {"eventHash", std::move(event_hash)},
                 {"createdAt", std::move(created_at)}});
    }
    return events;
}

}  // namespace pelmiran::run_outbox
