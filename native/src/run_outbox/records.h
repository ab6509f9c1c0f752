/*
 * Declares the data that passes through the run outbox, from command input to the answer. An input
 * arrives as JSON, is read strictly into one of the three input records, and can be hashed through
 * the same fields() list. Write commands answer with an OutboxWriteResult, while reads give a
 * RunOutboxRecord that is turned into JSON by the functions at the end. Absent values are held as
 * empty optionals throughout.
 */
#pragma once
// The run outbox's inputs, answers and in-memory records. Each input record lists its members
// once, in declaration order; that list drives its strict reader and its fixed-field hash text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/json.h"
#include "repositories/wire/record.h"
#include "result.h"

namespace pelmiran::run_outbox {

// Input records refuse members they do not declare; optional members may be absent or null.
#define PELMIRAN_OUTBOX_INPUT(Name) PELMIRAN_STRICT_RECORD(Name)

// The input that creates a run. It has no optional member, so its hash text carries a value for
// each of its twelve names.
struct CreateRunOutbox {
    // Besides the strict reading, the macro has to supply Self, the name fields() uses below;
    // without it the member pointers would not compile.
    PELMIRAN_OUTBOX_INPUT(CreateRunOutbox)
    std::string desktop_request_id;
    std::string matter_id;
    std::string task_hash;
    std::string context_hash;
    std::string payload_hash;
    // These four JSON members are hashed in their outbox text, with keys sorted at every depth. An
    // input written {"b":1,"a":2} therefore hashes as {"a":2,"b":1}, and the caller's key order
    // does not change the digest.
    Json input_revisions;
    Json task;
    Json context;
    Json payload;
    std::string correlation_id;
    std::string causation_id;
    std::string idempotency_key;
    // Each entry ties a JSON name to a member pointer, so generic code can reach the members
    // without knowing the type. A member left out of this list is not hashed, and its name is
    // refused as unknown on input.
    static constexpr auto fields() {
        using wire::field;
        // The order of this tuple, not the order of the struct's members, decides the hash text.
        // Moving or renaming an entry changes the digest of an otherwise equal command, which then
        // no longer matches one stored earlier.
        return std::tuple{field("desktopRequestId", &Self::desktop_request_id),
                          field("matterId", &Self::matter_id),
                          field("taskHash", &Self::task_hash),
                          field("contextHash", &Self::context_hash),
                          field("payloadHash", &Self::payload_hash),
                          field("inputRevisions", &Self::input_revisions),
                          field("task", &Self::task),
                          field("context", &Self::context),
                          field("payload", &Self::payload),
                          field("correlationId", &Self::correlation_id),
                          field("causationId", &Self::causation_id),
                          field("idempotencyKey", &Self::idempotency_key)};
    }
};

// The input that changes a run's details without naming a target state. Its optional members read
// the same whether absent or null.
struct UpdateRunOutbox {
    PELMIRAN_OUTBOX_INPUT(UpdateRunOutbox)
    std::string desktop_request_id;
    std::string matter_id;
    // Signed 64 bits like the revision in OutboxWriteResult and RunOutboxRecord, so a revision
    // taken from an answer can be sent back here without narrowing.
    std::int64_t expected_revision = 0;
    std::string correlation_id;
    std::string causation_id;
    std::string idempotency_key;
    // From here on, an empty optional is still written into the hash text, as in
    // "cloudState":null. Leaving the member out and sending null thus give the same digest.
    std::optional<std::string> cloud_state;
    std::optional<std::int64_t> cloud_revision;
    std::optional<std::string> progress_cursor;
    // A plain bool among optionals: it hashes as true or false, never as null.
    bool increment_retry = false;
    std::optional<std::string> next_attempt_at;
    std::optional<std::string> error_reference;
    std::optional<std::string> result_reference;
    std::optional<std::string> result_hash;
    std::optional<std::string> result_run_id;
    std::optional<Json> negotiation_receipt;
    static constexpr auto fields() {
        using wire::field;
        // Adding an entry, even an optional one, lengthens the hash text of each command by at
        // least its name and null, so commands that never use it get a new digest too.
        return std::tuple{field("desktopRequestId", &Self::desktop_request_id),
                          field("matterId", &Self::matter_id),
                          field("expectedRevision", &Self::expected_revision),
                          field("correlationId", &Self::correlation_id),
                          field("causationId", &Self::causation_id),
                          field("idempotencyKey", &Self::idempotency_key),
                          field("cloudState", &Self::cloud_state),
                          field("cloudRevision", &Self::cloud_revision),
                          field("progressCursor", &Self::progress_cursor),
                          field("incrementRetry", &Self::increment_retry),
                          field("nextAttemptAt", &Self::next_attempt_at),
                          field("errorReference", &Self::error_reference),
                          field("resultReference", &Self::result_reference),
                          field("resultHash", &Self::result_hash),
                          field("resultRunId", &Self::result_run_id),
                          field("negotiationReceipt", &Self::negotiation_receipt)};
    }
};

// The input that moves a run to another state, with the details that go along with the move. It
// shares many names with UpdateRunOutbox, but its list is separate, so a member added to one is
// still refused by the other.
struct TransitionRunOutbox {
    PELMIRAN_OUTBOX_INPUT(TransitionRunOutbox)
    std::string desktop_request_id;
    std::string matter_id;
    std::int64_t expected_revision = 0;
    // Held as text and not as an enum, so the type itself does not limit it to known states.
    std::string target;
    std::string correlation_id;
    std::string causation_id;
    std::string idempotency_key;
    std::optional<std::string> cloud_run_id;
    std::optional<std::string> cloud_state;
    std::optional<std::int64_t> cloud_revision;
    std::optional<std::string> progress_cursor;
    std::optional<std::string> staging_reference;
    std::optional<std::string> staging_hash;
    std::optional<std::string> result_reference;
    std::optional<std::string> result_hash;
    std::optional<std::string> result_run_id;
    std::optional<std::string> egress_decision_reference;
    std::optional<std::string> egress_decision_hash;
    std::optional<std::string> authorised_payload_hash;
    std::optional<std::string> acknowledgement_reference;
    std::optional<std::string> acknowledgement_hash;
    std::optional<Json> negotiation_receipt;
    std::optional<std::string> next_attempt_at;
    // Three values are possible for this and for stale: empty, false and true. They hash as null,
    // false and true, so an explicit false is a different command from one that says nothing.
    std::optional<bool> cancellation_requested;
    std::optional<bool> stale;
    std::optional<std::string> error_reference;
    static constexpr auto fields() {
        using wire::field;
        // target stands between expectedRevision and correlationId in the hash text, matching the
        // struct; keep both in step when adding members.
        return std::tuple{field("desktopRequestId", &Self::desktop_request_id),
                          field("matterId", &Self::matter_id),
                          field("expectedRevision", &Self::expected_revision),
                          field("target", &Self::target),
                          field("correlationId", &Self::correlation_id),
                          field("causationId", &Self::causation_id),
                          field("idempotencyKey", &Self::idempotency_key),
                          field("cloudRunId", &Self::cloud_run_id),
                          field("cloudState", &Self::cloud_state),
                          field("cloudRevision", &Self::cloud_revision),
                          field("progressCursor", &Self::progress_cursor),
                          field("stagingReference", &Self::staging_reference),
                          field("stagingHash", &Self::staging_hash),
                          field("resultReference", &Self::result_reference),
                          field("resultHash", &Self::result_hash),
                          field("resultRunId", &Self::result_run_id),
                          field("egressDecisionReference", &Self::egress_decision_reference),
                          field("egressDecisionHash", &Self::egress_decision_hash),
                          field("authorisedPayloadHash", &Self::authorised_payload_hash),
                          field("acknowledgementReference", &Self::acknowledgement_reference),
                          field("acknowledgementHash", &Self::acknowledgement_hash),
                          field("negotiationReceipt", &Self::negotiation_receipt),
                          field("nextAttemptAt", &Self::next_attempt_at),
                          field("cancellationRequested", &Self::cancellation_requested),
                          field("stale", &Self::stale),
                          field("errorReference", &Self::error_reference)};
    }
};

#undef PELMIRAN_OUTBOX_INPUT

// The strict readers of the `input` argument. The error is the reader's own complaint
// ("unknown field `x`, expected one of …", "missing field `x`", "invalid type: …"), which the
// command puts into the framework's invalid-args text.
Result<CreateRunOutbox> read_create_run_outbox(const Json& input);
Result<UpdateRunOutbox> read_update_run_outbox(const Json& input);
Result<TransitionRunOutbox> read_transition_run_outbox(const Json& input);

// The answer of the three write commands.
struct OutboxWriteResult {
    std::string desktop_request_id;
    std::string state;
    std::int64_t revision = 0;
    bool replayed = false;

    // Compares replayed as well, so two answers with the same run, state and revision are unequal
    // when only one is marked as replayed.
    friend bool operator==(const OutboxWriteResult&, const OutboxWriteResult&) = default;
};

// What update and transition test before they write.
struct OutboxStateSnapshot {
    // The members are a subset of RunOutboxRecord with the same types, and none is JSON, so
    // filling a snapshot calls for no parsing of stored JSON.
    std::string state;
    std::int64_t revision = 0;
    bool stale = false;
    // The optionals separate a value never stored from an empty string, which is a value of its
    // own.
    std::optional<std::string> result_reference;
    std::optional<std::string> result_hash;
    std::optional<std::string> result_run_id;
    std::optional<std::string> cloud_run_id;
    std::optional<std::int64_t> cloud_revision;
    std::optional<std::string> egress_decision_reference;
    std::optional<std::string> egress_decision_hash;
    std::optional<std::string> authorised_payload_hash;
};

// One row of run_outbox as the page reads it; built only by read_outbox_record.
struct RunOutboxRecord {
    // A new member needs four changes that no compiler check ties together: this struct, the
    // SELECT list and the column reads in read_outbox_record, and record_form.
    std::string desktop_request_id;
    std::string matter_id;
    std::string task_hash;
    std::string context_hash;
    std::string payload_hash;
    Json input_revisions;
    std::string state;
    std::int64_t revision = 0;
    // An optional member marks a column that may be NULL. Making one of them plain would turn each
    // row with a NULL there into a Persistence error.
    std::optional<std::string> cloud_run_id;
    std::optional<std::string> cloud_state;
    std::optional<std::int64_t> cloud_revision;
    std::optional<std::string> progress_cursor;
    std::optional<std::string> staging_reference;
    std::optional<std::string> staging_hash;
    std::optional<std::string> result_reference;
    std::optional<std::string> result_hash;
    std::optional<std::string> result_run_id;
    std::optional<std::string> egress_decision_reference;
    std::optional<std::string> egress_decision_hash;
    std::optional<std::string> authorised_payload_hash;
    std::int64_t retry_count = 0;
    std::optional<std::string> next_attempt_at;
    bool cancellation_requested = false;
    bool stale = false;
    std::optional<std::string> error_reference;
    std::optional<std::string> acknowledgement_reference;
    std::optional<std::string> acknowledgement_hash;
    // Empty when the column is NULL; a stored text "null" instead gives a filled optional holding
    // a JSON null.
    std::optional<Json> negotiation_receipt;
    std::string created_at;  // stored UTC text with "Z" appended
    // Formed in the same way as created_at.
    std::string updated_at;
};

// {desktopRequestId, state, revision, replayed} in that order.
OrderedJson outbox_write_result_json(const OutboxWriteResult& result);
// The record's 30 members in their fixed order; absent values as null; the two JSON values
// with their object members in byte order of the keys.
OrderedJson run_outbox_record_json(const RunOutboxRecord& record);
// The same 30 members and values as a generic JSON value, so with their keys in byte order
// (the record as run recovery embeds it).
Json run_outbox_record_value(const RunOutboxRecord& record);

}  // namespace pelmiran::run_outbox
