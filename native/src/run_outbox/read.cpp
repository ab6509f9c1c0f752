/*
 * Reads a run and its event log out of SQLite into a RunOutboxRecord and a JSON array. Both reads
 * follow one path: take a cached statement, bind the two identifiers, step, then convert the
 * columns by position. A conversion that fails ends the read with Persistence, so a caller gets a
 * complete result or an error and never a half-filled one. Stored JSON passes through
 * parse_stored_json, and stored times get their "Z" on the way out.
 */
#include "run_outbox/read.h"

namespace pelmiran::run_outbox {
namespace {

// The stored UTC text ("2025-01-31 12:00:00") as the page sees it: "Z" appended, nothing else.
bool read_timestamp(const Statement& s, int column, std::string& out) {
    // The suffix goes on only after a successful read: "2025-01-31 12:00:00" becomes "2025-01-31
    // 12:00:00Z", with the space kept and no "T" put in.
    if (!s.read_into(column, out)) return false;
    out += 'Z';
    return true;
}

}  // namespace

bool parse_stored_json(std::string_view text, Json& out) {
    if (text.find('\0') != std::string_view::npos) return false;
    auto parsed = parse_json(text);
    if (!parsed.ok()) return false;
    // The output is assigned only here, so a refused text leaves the caller's value as it was.
    out = std::move(parsed.value());
    return true;
}

bool read_json(const Statement& s, int column, Json& out) {
    // The view is fully parsed before this returns, so the resulting value does not depend on the
    // column's bytes once the statement steps or resets.
    auto text = s.read<std::string_view>(column);
    return text.ok() && parse_stored_json(text.value(), out);
}

OutboxResult<CachedStatement> select_run_row(Database& db, std::string_view sql,
                                             std::string_view desktop_request_id,
                                             std::string_view matter_id) {
    auto stmt = db.cached(sql);
    if (!stmt.ok()) return outbox_persistence();
    Statement& s = *stmt.value();
    if (!s.bind_all(desktop_request_id, matter_id).ok()) return outbox_persistence();
    auto row = s.step();
    if (!row.ok()) return outbox_persistence();
    // A step that succeeds without a row means that no run has this pair of identifiers; a step
    // that fails was already answered above, which keeps a database fault from looking like a
    // missing run.
    if (!row.value()) return outbox_not_found();
    // The handle moves to the caller still standing on the row. Columns must be read while that
    // handle lives, and no second step is made, so a further matching row would go unnoticed.
    return std::move(stmt.value());
}

OutboxResult<RunOutboxRecord> read_outbox_record(Database& db, std::string_view desktop_request_id,
                                                 std::string_view matter_id) {
    // The numbers in the reads below are positions in this SELECT list, counted from 0:
    // input_revisions_json is 5, negotiation_receipt_json 27, updated_at 29. A column put in the
    // middle shifts every later number, so a new one is easiest to add at the end. The adjacent
    // literals join into one text, even where a column name is split.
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
    // A NULL receipt column is legal and leaves the optional empty, so it is tested before
    // read_json, which refuses a column that is not text. input_revisions above has no such test
    // and is required.
    if (!s.column_is_null(27)) {
        Json receipt;
        if (!read_json(s, 27, receipt)) return outbox_persistence();
        r.negotiation_receipt = std::move(receipt);
    }
    // The chain stops at the first column that does not convert. Whether NULL passes depends on
    // the member's type: a std::optional member takes it, a plain one fails.
    const bool read =
        s.read_into(0, r.desktop_request_id) && s.read_into(1, r.matter_id) &&
        s.read_into(2, r.task_hash) && s.read_into(3, r.context_hash) &&
        s.read_into(4, r.payload_hash) && s.read_into(6, r.state) && s.read_into(7, r.revision) &&
        s.read_into(8, r.cloud_run_id) && s.read_into(9, r.cloud_state) &&
        s.read_into(10, r.cloud_revision) && s.read_into(11, r.progress_cursor) &&
        s.read_into(12, r.staging_reference) && s.read_into(13, r.staging_hash) &&
        s.read_into(14, r.result_reference) && s.read_into(15, r.result_hash) &&
        s.read_into(16, r.result_run_id) && s.read_into(17, r.egress_decision_reference) &&
        s.read_into(18, r.egress_decision_hash) && s.read_into(19, r.authorised_payload_hash) &&
        s.read_into(20, r.retry_count) && s.read_into(21, r.next_attempt_at) &&
        s.read_into(22, r.cancellation_requested) && s.read_into(23, r.stale) &&
        s.read_into(24, r.error_reference) && s.read_into(25, r.acknowledgement_reference) &&
        s.read_into(26, r.acknowledgement_hash) && read_timestamp(s, 28, r.created_at) &&
        read_timestamp(s, 29, r.updated_at);
    if (!read) return outbox_persistence();
    return r;
}

OutboxResult<Json> read_outbox_events(Database& db, std::string_view desktop_request_id,
                                      std::string_view matter_id) {
    // The events are filtered by the matter of their run through the join, so asking with another
    // matter's identifier selects no rows. The order comes from ORDER BY; the loop below keeps the
    // rows as they arrive.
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
        // Running out of rows is the normal end, also on the first step, which then gives the
        // empty array.
        if (!row.value()) break;
        Json payload;
        if (!read_json(s, 8, payload)) return outbox_persistence();
        std::int64_t sequence = 0, outbox_revision = 0;
        std::string event_id, event_type, correlation_id, causation_id, idempotency_key,
            classification, event_hash, created_at;
        // Optional because an event may have no predecessor hash stored; a NULL in another column
        // of the row fails the read.
        std::optional<std::string> previous_hash;
        if (!s.read_into(0, sequence) || !s.read_into(1, event_id) ||
            !s.read_into(2, outbox_revision) || !s.read_into(3, event_type) ||
            !s.read_into(4, correlation_id) || !s.read_into(5, causation_id) ||
            !s.read_into(6, idempotency_key) || !s.read_into(7, classification) ||
            !s.read_into(9, previous_hash) || !s.read_into(10, event_hash) ||
            !read_timestamp(s, 11, created_at))
            return outbox_persistence();
        // Json sorts its members by key, so the order written here has no effect on the result.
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
