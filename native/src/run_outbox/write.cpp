/*
 * Records a run's progress as a run_outbox row plus an event, written together or not at all.
 * Creation, update and transition share one path: input is serialised and hashed, then inside the
 * transaction the body looks for an earlier answer to the same idempotency key, reads the stored
 * run, checks the request against it, writes the row and appends the event. Its BodyOutcome
 * carries the answer and the commit decision back through in_write_transaction. Updates and
 * transitions name the revision they expect, and a mismatch is refused before anything is written.
 */
#include "run_outbox/write.h"

#include <limits>
#include <string>

#include "db/transaction.h"
#include "fs_util/crash_points.h"
#include "json/value_writer.h"
#include "run_outbox/chain.h"
#include "run_outbox/outbox_json.h"
#include "run_outbox/read.h"
#include "run_outbox/validation.h"

namespace pelmiran::run_outbox {
namespace {

// What a body decided: the answer, and whether its transaction is committed (a write, or a
// replay found by idempotency key) or rolled back (a creation answered from the stored run).
using BodyOutcome = TransactionEnding<OutboxWriteResult>;

// One IMMEDIATE transaction around the body, committed or rolled back as it decided; any
// failure rolls back by the shared rule. `committed_point` names the crash point between
// COMMIT and the answer of an accepted write.
template <class Body>
OutboxResult<OutboxWriteResult> in_write_transaction(WorkspaceConnection& connection,
                                                     std::string_view committed_point,
                                                     Body&& body) {
    try {
        // Immediate mode takes SQLite's write lock at BEGIN, so no other writer can change the run
        // between the body's read of its revision and its UPDATE. The first lambda reduces a
        // failure of any transaction step to the persistence error, while errors the body returns
        // keep their own kind.
        OutboxResult<OutboxWriteResult> answer = in_transaction(
            connection, TransactionMode::Immediate,
            [](TransactionStep, const Error&) { return outbox_persistence(); },
            [&](Database& db) -> OutboxResult<BodyOutcome> { return body(db); });
        // Reached only once the transaction has ended well. Replays are left out because they
        // wrote nothing, and an empty name means the caller wants no crash point here.
        if (answer.ok() && !answer->replayed && !committed_point.empty())
            crash_point(committed_point);
        return answer;
    } catch (...) {
        // No library failure may leave the transaction open or reach the page as anything but
        // the persistence error.
        return outbox_persistence();
    }
}

// A replay found by idempotency key is answered (and its empty transaction committed).
#define OUTBOX_REPLAY(db, id, key, hash)                                            \
    do {                                                                            \
        auto replay_ = find_idempotent_replay((db), (id), (key), (hash));           \
        if (!replay_.ok()) return replay_.error();                                  \
        if (replay_.value()) return BodyOutcome{std::move(*replay_.value()), true}; \
    } while (0)

// Answers the revision that follows, so 4 gives 5. At the largest 64-bit value the addition would
// be signed overflow, which is undefined in C++, so the write is refused instead.
OutboxResult<std::int64_t> next_revision(std::int64_t revision) {
    if (revision == std::numeric_limits<std::int64_t>::max()) return outbox_persistence();
    return revision + 1;
}

// The receipt's outbox text, with no bound of its own.
OutboxResult<std::optional<std::string>> receipt_text(const std::optional<Json>& receipt) {
    // An absent receipt stays an empty optional rather than becoming the JSON text null, so the
    // COALESCE in the UPDATE statements can keep the stored receipt.
    if (!receipt) return std::optional<std::string>();
    auto text = outbox_json_text(*receipt, std::numeric_limits<std::size_t>::max());
    if (!text.ok()) return outbox_validation("invalid negotiation receipt");
    return std::optional<std::string>(std::move(text.value()));
}

// Writes an absent value as JSON null, so an event payload has the same members whichever inputs
// were given.
Json optional_json(const std::optional<std::string>& v) {
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace

// The task, context and payload enter the hash only through their digests. The idempotency,
// correlation and causation identifiers stay out, so the same creation sent under a new key has
// the same hash.
std::string creation_command_hash(const CreateRunOutbox& in,
                                  std::string_view input_revisions_text) {
    // The six members in byte order of their keys, exactly as the outbox writer writes the
    // object; the input revisions' text was written by that writer already.
    std::string text = "{\"contextHash\":";
    append_jcs_string(text, in.context_hash);
    text += ",\"desktopRequestId\":";
    append_jcs_string(text, in.desktop_request_id);
    text += ",\"inputRevisions\":";
    // Appended raw because it is JSON already: a text of {"a":1} must appear as an object. Passing
    // it through append_jcs_string would turn it into a quoted string and change the digest.
    text += input_revisions_text;
    text += ",\"matterId\":";
    append_jcs_string(text, in.matter_id);
    text += ",\"payloadHash\":";
    append_jcs_string(text, in.payload_hash);
    text += ",\"taskHash\":";
    append_jcs_string(text, in.task_hash);
    text += '}';
    return outbox_bytes_digest(text);
}

OutboxResult<OutboxWriteResult> create_run_outbox(WorkspaceConnection& connection,
                                                  const CreateRunOutbox& in) {
    for (const std::string* digest : {&in.task_hash, &in.context_hash, &in.payload_hash})
        if (!is_sha256_digest(*digest)) return outbox_validation("invalid SHA-256 digest");
    // The four texts are made before the transaction opens, so input that cannot be written or
    // exceeds the bound is refused without holding the write lock. The revisions text is used
    // three times: in the hash, in the comparison with a stored run and in the INSERT.
    PELMIRAN_TRY_ASSIGN(auto task, outbox_json_text(in.task, kMaxRunJsonBytes));
    PELMIRAN_TRY_ASSIGN(auto context, outbox_json_text(in.context, kMaxRunJsonBytes));
    PELMIRAN_TRY_ASSIGN(auto payload, outbox_json_text(in.payload, kMaxRunJsonBytes));
    PELMIRAN_TRY_ASSIGN(auto revisions, outbox_json_text(in.input_revisions, kMaxRunJsonBytes));
    const std::string hash = creation_command_hash(in, revisions);

    return in_write_transaction(
        connection, crash_steps::kOutboxCreateCommitted,
        [&](Database& db) -> OutboxResult<BodyOutcome> {
            // The macro may return from this body. The key is tried first; the lookup by
            // desktopRequestId below serves only requests whose key is not yet known.
            OUTBOX_REPLAY(db, in.desktop_request_id, in.idempotency_key, hash);
            {
                // A retry after a lost answer, under a new idempotency key, finds the stored run.
                // The matter is compared too: the same identifier under another matter is not a
                // replay of a run the caller may not read.
                auto stmt = db.cached(
                    "SELECT "
                    "task_hash,context_hash,payload_hash,input_revisions_json,state,revision,"
                    "matter_id "
                    "FROM run_outbox WHERE desktop_request_id=?1");
                if (!stmt.ok()) return outbox_persistence();
                Statement& s = *stmt.value();
                if (!s.bind_text(1, in.desktop_request_id).ok()) return outbox_persistence();
                auto row = s.step();
                if (!row.ok()) return outbox_persistence();
                if (row.value()) {
                    std::string task_hash, context_hash, payload_hash, stored_revisions, matter_id;
                    // The outcome starts as replayed and not committed, since this path only
                    // reads. State and revision are filled from the row, so the caller learns
                    // where the run stands now, which may be well past local_created.
                    BodyOutcome stored{{in.desktop_request_id, {}, 0, true}, false};
                    if (!s.read_into(0, task_hash) || !s.read_into(1, context_hash) ||
                        !s.read_into(2, payload_hash) || !s.read_into(3, stored_revisions) ||
                        !s.read_into(4, stored.value.state) ||
                        !s.read_into(5, stored.value.revision) || !s.read_into(6, matter_id))
                        return outbox_persistence();
                    // The input revisions are compared as text, which relies on the outbox writer
                    // giving equal values equal text. A change in how it formats JSON would make
                    // retries of older runs look like mismatches.
                    if (task_hash == in.task_hash && context_hash == in.context_hash &&
                        payload_hash == in.payload_hash && stored_revisions == revisions &&
                        matter_id == in.matter_id)
                        return stored;
                    // One message covers a difference in any of the five values, so the caller is
                    // not told which one differed, the matter included.
                    return outbox_validation("desktopRequestId digest mismatch");
                }
            }
            {
                // The revision column is not listed, so its default in the table has to be the 0
                // that the event and the answer below report.
                auto stmt = db.cached(
                    "INSERT INTO "
                    "run_outbox(desktop_request_id,matter_id,task_hash,context_hash,payload_hash,"
                    "input_revisions_json,task_json,context_json,payload_json,state)"
                    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,'local_created')");
                if (!stmt.ok()) return outbox_persistence();
                Statement& s = *stmt.value();
                if (!s.bind_all(in.desktop_request_id, in.matter_id, in.task_hash, in.context_hash,
                                in.payload_hash, revisions, task, context, payload)
                         .ok())
                    return outbox_persistence();
                if (Status inserted = s.run(); !inserted.ok()) {
                    // A foreign key failure is blamed on the request, because the matter it names
                    // cannot own the run. Other failures are blamed on storage.
                    if (inserted.is(ErrorCode::ForeignKey))
                        return outbox_validation("matter ownership denied");
                    return outbox_persistence();
                }
            }
            // A process that dies here has inserted the row but not its event. Neither was
            // committed, so SQLite discards the row and a retry creates the run afresh.
            crash_point(crash_steps::kOutboxCreateRowInserted);

            // The event carries the digests only; the documents themselves, up to 10,000,000 bytes
            // each, stay in the row.
            const Json event_payload = {{"taskHash", in.task_hash},
                                        {"contextHash", in.context_hash},
                                        {"payloadHash", in.payload_hash}};
            // A failure here returns from the body and rolls the inserted row back, so no run
            // exists without its creation event.
            PELMIRAN_TRY(append_outbox_event(
                db, {in.desktop_request_id, 0, "outbox.created", in.correlation_id, in.causation_id,
                     in.idempotency_key, hash, event_payload}));
            return BodyOutcome{{in.desktop_request_id, "local_created", 0, false}, true};
        });
}

// Changes progress, retry and result details but never the run's state, which only
// transition_run_outbox moves.
OutboxResult<OutboxWriteResult> update_run_outbox(WorkspaceConnection& connection,
                                                  const UpdateRunOutbox& in) {
    auto hash = outbox_record_digest(in);
    PELMIRAN_TRY(hash);

    return in_write_transaction(connection, {}, [&](Database& db) -> OutboxResult<BodyOutcome> {
        // This must precede the revision check. Suppose an update expecting revision 3 was
        // accepted and made it 4, but the answer was lost: the retry still says 3 and would be
        // refused as a conflict if the key were not looked up first.
        OUTBOX_REPLAY(db, in.desktop_request_id, in.idempotency_key, hash.value());
        auto run = read_outbox_state(db, in.desktop_request_id, in.matter_id);
        PELMIRAN_TRY(run);
        const OutboxStateSnapshot& snap = run.value();
        // The conflict carries the stored revision, so the caller can see how far its own view is
        // behind.
        if (snap.revision != in.expected_revision) return outbox_revision_conflict(snap.revision);
        // Compared only when both sides are known. With 5 stored, 5 and 6 pass and 4 is refused;
        // an absent value passes and leaves the column alone.
        if (snap.cloud_revision && in.cloud_revision && *in.cloud_revision < *snap.cloud_revision)
            return outbox_validation("cloud revision cannot regress");
        // The UPDATE below overwrites the result columns with whatever is given, so any objection
        // to a changed result has to be raised before it.
        PELMIRAN_TRY(
            check_result_binding_kept(snap, in.result_reference, in.result_hash, in.result_run_id));
        auto revision = next_revision(snap.revision);
        PELMIRAN_TRY(revision);
        PELMIRAN_TRY_ASSIGN(auto receipt, receipt_text(in.negotiation_receipt));

        {
            // A NULL parameter keeps the stored value wherever COALESCE is used, so those columns
            // can be replaced here but not cleared. next_attempt_at is the exception: it is
            // assigned directly, and NULL clears a scheduled attempt. retry_count grows by the
            // bound 1 or 0.
            auto stmt = db.cached(
                "UPDATE run_outbox SET revision=?3,cloud_state=COALESCE(?4,cloud_state),"
                "cloud_revision=COALESCE(?5,cloud_revision),progress_cursor=COALESCE(?6,progress_"
                "cursor),"
                "retry_count=retry_count+?7,next_attempt_at=?8,error_reference=COALESCE(?9,error_"
                "reference),"
                "result_reference=COALESCE(?10,result_reference),result_hash=COALESCE(?11,result_"
                "hash),"
                "result_run_id=COALESCE(?12,result_run_id),"
                "negotiation_receipt_json=COALESCE(?13,negotiation_receipt_json),updated_at="
                "datetime('now','utc') "
                "WHERE desktop_request_id=?1 AND matter_id=?2 AND revision=?14");
            if (!stmt.ok()) return outbox_persistence();
            Statement& s = *stmt.value();
            // The order must follow the parameter numbers: the new revision is ?3 and the expected
            // one comes last as ?14. The transition's statement numbers them differently, so the
            // lists cannot be copied from one to the other.
            if (!s.bind_all(in.desktop_request_id, in.matter_id, revision.value(), in.cloud_state,
                            in.cloud_revision, in.progress_cursor, in.increment_retry ? 1 : 0,
                            in.next_attempt_at, in.error_reference, in.result_reference,
                            in.result_hash, in.result_run_id, receipt, in.expected_revision)
                     .ok())
                return outbox_persistence();
            if (!s.run().ok()) return outbox_persistence();
        }

        // These are the values of the request, not of the row after it. A null means that this
        // update did not supply the value, while the row may still hold an earlier one.
        const Json event_payload = {
            {"cloudRevision", in.cloud_revision ? Json(*in.cloud_revision) : Json(nullptr)},
            {"progressCursor", optional_json(in.progress_cursor)},
            {"retryIncremented", in.increment_retry},
            {"errorReference", optional_json(in.error_reference)},
            {"resultHash", optional_json(in.result_hash)}};
        PELMIRAN_TRY(append_outbox_event(
            db, {in.desktop_request_id, revision.value(), "outbox.updated", in.correlation_id,
                 in.causation_id, in.idempotency_key, hash.value(), event_payload}));
        // Row and event are both written but not committed, so a process that dies here leaves the
        // run at its previous revision.
        crash_point(crash_steps::kOutboxUpdateEventAppended);
        // The state is taken from the snapshot, which is still right because the UPDATE does not
        // touch that column.
        return BodyOutcome{{in.desktop_request_id, snap.state, revision.value(), false}, true};
    });
}

OutboxResult<OutboxWriteResult> transition_run_outbox(WorkspaceConnection& connection,
                                                      const TransitionRunOutbox& in) {
    PELMIRAN_TRY_ASSIGN(auto hash, outbox_record_digest(in));

    return in_write_transaction(
        connection, crash_steps::kOutboxTransitionCommitted,
        [&](Database& db) -> OutboxResult<BodyOutcome> {
            // A retry of an accepted transition would fail both checks below, since the revision
            // and the state have already moved on. The key lookup answers it before they run.
            OUTBOX_REPLAY(db, in.desktop_request_id, in.idempotency_key, hash);
            auto run = read_outbox_state(db, in.desktop_request_id, in.matter_id);
            PELMIRAN_TRY(run);
            const OutboxStateSnapshot& snap = run.value();
            if (snap.revision != in.expected_revision)
                return outbox_revision_conflict(snap.revision);
            // Checked after the revision, so a caller with an outdated view gets a conflict rather
            // than a complaint about a transition from a state it has not seen.
            if (!is_allowed_outbox_transition(snap.state, in.target))
                return outbox_invalid_transition(snap.state, in.target);
            PELMIRAN_TRY(check_transition_bindings(snap, in));
            auto revision = next_revision(snap.revision);
            PELMIRAN_TRY(revision);
            PELMIRAN_TRY_ASSIGN(auto receipt, receipt_text(in.negotiation_receipt));

            {
                // State, revision and next_attempt_at are assigned directly, so a NULL ?18 clears
                // the scheduled attempt. The other columns keep their stored value when their
                // parameter is NULL.
                auto stmt = db.cached(
                    "UPDATE run_outbox SET "
                    "state=?4,revision=?5,cloud_run_id=COALESCE(?6,cloud_run_id),"
                    "cloud_state=COALESCE(?7,cloud_state),cloud_revision=COALESCE(?8,cloud_"
                    "revision),"
                    "progress_cursor=COALESCE(?9,progress_cursor),staging_reference=COALESCE(?10,"
                    "staging_reference),"
                    "staging_hash=COALESCE(?11,staging_hash),result_reference=COALESCE(?12,result_"
                    "reference),"
                    "result_hash=COALESCE(?13,result_hash),result_run_id=COALESCE(?14,result_run_"
                    "id),"
                    "egress_decision_reference=COALESCE(?15,egress_decision_reference),"
                    "egress_decision_hash=COALESCE(?16,egress_decision_hash),"
                    "authorised_payload_hash=COALESCE(?17,authorised_payload_hash),next_attempt_at="
                    "?18,"
                    "cancellation_requested=COALESCE(?19,cancellation_requested),stale=COALESCE(?"
                    "20,stale),"
                    "error_reference=COALESCE(?21,error_reference),"
                    "acknowledgement_reference=COALESCE(?22,acknowledgement_reference),"
                    "acknowledgement_hash=COALESCE(?23,acknowledgement_hash),"
                    "negotiation_receipt_json=COALESCE(?24,negotiation_receipt_json),updated_at="
                    "datetime('now','utc') "
                    "WHERE desktop_request_id=?1 AND revision=?3 AND matter_id=?2");
                if (!stmt.ok()) return outbox_persistence();
                Statement& s = *stmt.value();
                // Keeps three cases apart: absent becomes an empty optional and leaves the column
                // as it was, true becomes 1 and false becomes 0. COALESCE(0, stale) is 0, so an
                // explicit false does reset a set flag.
                auto flag = [](const std::optional<bool>& v) {
                    return v ? std::optional<std::int64_t>(*v ? 1 : 0)
                             : std::optional<std::int64_t>();
                };
                // Here the expected revision is ?3, the target state ?4 and the new revision ?5.
                // Swapping the two revisions would still bind without error, but the WHERE clause
                // would then match no row.
                if (!s.bind_all(in.desktop_request_id, in.matter_id, in.expected_revision,
                                in.target, revision.value(), in.cloud_run_id, in.cloud_state,
                                in.cloud_revision, in.progress_cursor, in.staging_reference,
                                in.staging_hash, in.result_reference, in.result_hash,
                                in.result_run_id, in.egress_decision_reference,
                                in.egress_decision_hash, in.authorised_payload_hash,
                                in.next_attempt_at, flag(in.cancellation_requested), flag(in.stale),
                                in.error_reference, in.acknowledgement_reference,
                                in.acknowledgement_hash, receipt)
                         .ok())
                    return outbox_persistence();
                if (!s.run().ok()) return outbox_persistence();
                // Exactly one row must have matched identifier, matter and revision. The count has
                // to be read before the event is appended, because it describes the latest
                // statement that changed rows.
                if (db.changes() != 1) return outbox_revision_conflict(snap.revision);
            }
            // The new state is in the row but its event is not yet in the log; dying here undoes
            // the state change as well.
            crash_point(crash_steps::kOutboxTransitionRowUpdated);

            const Json event_payload = {{"from", snap.state},
                                        {"to", in.target},
                                        {"cloudRunId", optional_json(in.cloud_run_id)},
                                        {"resultHash", optional_json(in.result_hash)},
                                        {"errorReference", optional_json(in.error_reference)}};
            // The event bears the new revision, so the log entry and the row it describes can be
            // matched by that number.
            PELMIRAN_TRY(append_outbox_event(
                db, {in.desktop_request_id, revision.value(), "outbox.transitioned",
                     in.correlation_id, in.causation_id, in.idempotency_key, hash, event_payload}));
            crash_point(crash_steps::kOutboxTransitionEventAppended);
            return BodyOutcome{{in.desktop_request_id, in.target, revision.value(), false}, true};
        });
}

}  // namespace pelmiran::run_outbox
