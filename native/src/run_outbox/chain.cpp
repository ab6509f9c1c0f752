/*
 * Looks up, reads and extends the event log of a run. A write can ask find_idempotent_replay
 * whether its command was already recorded, read the run's present state, and then append an event
 * linked to the one before it by hash. Nothing here begins a transaction. append_outbox_event
 * reads the end of the log and then inserts, so both statements must run inside the caller's
 * transaction for the sequence and the previous hash to stay right.
 */
#include "run_outbox/chain.h"

#include "run_outbox/outbox_json.h"
#include "run_outbox/read.h"

namespace pelmiran::run_outbox {

OutboxResult<std::optional<OutboxWriteResult>> find_idempotent_replay(
    Database& db, std::string_view desktop_request_id, std::string_view idempotency_key,
    std::string_view command_hash) {
    // State and revision come from the run's row, not from the event. A command recorded at
    // revision 2 and repeated when the run stands at 5 is answered with 5.
    auto stmt = db.cached(
        "SELECT e.command_hash,o.state,o.revision FROM run_outbox_events e JOIN run_outbox o "
        "USING(desktop_request_id) WHERE e.desktop_request_id=?1 AND e.idempotency_key=?2");
    if (!stmt.ok()) return outbox_persistence();
    Statement& s = *stmt.value();
    if (!s.bind_all(desktop_request_id, idempotency_key).ok()) return outbox_persistence();
    auto row = s.step();
    if (!row.ok()) return outbox_persistence();
    if (!row.value()) return std::optional<OutboxWriteResult>();
    std::string stored_hash;
    OutboxWriteResult replay;
    if (!s.read_into(0, stored_hash) || !s.read_into(1, replay.state) ||
        !s.read_into(2, replay.revision))
        return outbox_persistence();
    // The same key with another command hash is a different command, so it must not be answered as
    // if it had already been done.
    if (stored_hash != command_hash) return outbox_idempotency_conflict();
    replay.desktop_request_id = std::string(desktop_request_id);
    replay.replayed = true;
    return std::optional<OutboxWriteResult>(std::move(replay));
}

OutboxResult<OutboxStateSnapshot> read_outbox_state(Database& db,
                                                    std::string_view desktop_request_id,
                                                    std::string_view matter_id) {
    // The row comes back already stepped, and `row` owns the statement that the reads below use,
    // so it has to stay alive until they finish.
    PELMIRAN_TRY_ASSIGN(
        auto row,
        select_run_row(
            db,
            "SELECT "
            "state,revision,stale,result_reference,result_hash,result_run_id,cloud_run_id,cloud_"
            "revision,"
            "egress_decision_reference,egress_decision_hash,authorised_payload_hash FROM "
            "run_outbox "
            "WHERE desktop_request_id=?1 AND matter_id=?2",
            desktop_request_id, matter_id));
    Statement& s = *row;
    OutboxStateSnapshot snap;
    // Columns are read by position, 0 to 10, so the SELECT list and these indexes have to change
    // together.
    if (!s.read_into(0, snap.state) || !s.read_into(1, snap.revision) ||
        !s.read_into(2, snap.stale) || !s.read_into(3, snap.result_reference) ||
        !s.read_into(4, snap.result_hash) || !s.read_into(5, snap.result_run_id) ||
        !s.read_into(6, snap.cloud_run_id) || !s.read_into(7, snap.cloud_revision) ||
        !s.read_into(8, snap.egress_decision_reference) ||
        !s.read_into(9, snap.egress_decision_hash) ||
        !s.read_into(10, snap.authorised_payload_hash))
        return outbox_persistence();
    return snap;
}

// These bytes are the input of the hash. A change in member order, spacing or the null form would
// give new hashes that no longer agree with stored ones. Text is added to `out` without clearing
// it.
void append_outbox_event_hash_text(std::string& out, const OutboxEventHashed& e,
                                   std::string_view payload_text) {
    out += "{\"causationId\":";
    append_jcs_string(out, e.causation_id);
    out += ",\"classification\":";
    append_jcs_string(out, e.classification);
    out += ",\"correlationId\":";
    append_jcs_string(out, e.correlation_id);
    out += ",\"desktopRequestId\":";
    append_jcs_string(out, e.desktop_request_id);
    out += ",\"eventType\":";
    append_jcs_string(out, e.event_type);
    out += ",\"idempotencyKey\":";
    append_jcs_string(out, e.idempotency_key);
    out += ",\"outboxRevision\":";
    append_decimal(out, e.outbox_revision);
    out += ",\"payload\":";
    // Inserted as it is, because it is already JSON text; quoting it would turn the object into a
    // string.
    out += payload_text;
    out += ",\"previousHash\":";
    // The member is written even when there is no previous event, so the text of a first event
    // ends with "previousHash":null,"sequence":1}.
    if (e.previous_hash)
        append_jcs_string(out, *e.previous_hash);
    else
        out += "null";
    out += ",\"sequence\":";
    append_decimal(out, e.sequence);
    out += '}';
}

OutboxStatus append_outbox_event(Database& db, const OutboxEventInput& event) {
    std::int64_t sequence = 0;
    std::optional<std::string> previous_hash;
    {
        // An aggregate without GROUP BY returns one row even for an empty log, giving sequence 1
        // and a NULL hash. With events 1 to 3 stored it gives 4 and the hash of event 3.
        auto stmt = db.cached(
            "SELECT COALESCE(MAX(sequence),0)+1,(SELECT event_hash FROM run_outbox_events WHERE "
            "desktop_request_id=?1 ORDER BY sequence DESC LIMIT 1) FROM run_outbox_events WHERE "
            "desktop_request_id=?1");
        if (!stmt.ok()) return outbox_persistence();
        Statement& s = *stmt.value();
        if (!s.bind_text(1, event.desktop_request_id).ok()) return outbox_persistence();
        auto row = s.step();
        if (!row.ok() || !row.value() || !s.read_into(0, sequence) ||
            !s.read_into(1, previous_hash))
            return outbox_persistence();
    }

    // The text is made once, then both hashed and stored, so the hash covers exactly the bytes in
    // payload_json. A payload over the bound fails here, before anything is inserted.
    PELMIRAN_TRY_ASSIGN(auto payload_text, outbox_json_text(event.payload, kMaxEventPayloadBytes));

    std::string hashed;
    // The values follow the member order of OutboxEventHashed. Many of them are string views, so
    // two swapped ones would still compile and change the hash.
    append_outbox_event_hash_text(
        hashed,
        {event.desktop_request_id, sequence, event.outbox_revision, event.event_type,
         event.correlation_id, event.causation_id, event.idempotency_key, "confidential-reference",
         previous_hash ? std::optional<std::string_view>(*previous_hash) : std::nullopt},
        payload_text);
    const std::string event_hash = outbox_bytes_digest(hashed);
    // Run "r1" at sequence 4 gives "r1:4".
    const std::string event_id =
        std::string(event.desktop_request_id) + ":" + std::to_string(sequence);

    // The classification literal must equal the one hashed above, or a hash rebuilt from the
    // stored columns would differ.
    auto stmt = db.cached(
        "INSERT INTO "
        "run_outbox_events(desktop_request_id,sequence,event_id,outbox_revision,event_type,"
        "correlation_id,causation_id,idempotency_key,command_hash,classification,payload_json,"
        "previous_hash,"
        "event_hash)VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,'confidential-reference',?10,?11,?12)");
    if (!stmt.ok()) return outbox_persistence();
    Statement& s = *stmt.value();
    // Twelve values fill thirteen columns because classification is a literal, so the payload is
    // ?10 and not ?11.
    if (!s.bind_all(event.desktop_request_id, sequence, event_id, event.outbox_revision,
                    event.event_type, event.correlation_id, event.causation_id,
                    event.idempotency_key, event.command_hash, payload_text, previous_hash,
                    event_hash)
             .ok())
        return outbox_persistence();
    if (!s.run().ok()) return outbox_persistence();
    return {};
}

}  // namespace pelmiran::run_outbox
