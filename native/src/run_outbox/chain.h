#pragma once
// The steps every run-outbox write shares, on the connection its caller has locked and inside
// the caller's transaction: the idempotent replay look-up, the snapshot read and the event
// append that extends the run's hash chain.
//
// Chain rule: reading a run's events in ascending sequence, each event's previous_hash is the
// event_hash of the event before it (NULL for the first), and each event_hash is the outbox
// digest of the ten-member object {causationId, classification, correlationId,
// desktopRequestId, eventType, idempotencyKey, outboxRevision, payload, previousHash,
// sequence} rebuilt from the stored columns, previousHash present as null for event 1.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "json/json.h"
#include "run_outbox/errors.h"
#include "run_outbox/records.h"

namespace pelmiran::run_outbox {

// Largest outbox text of an event payload.
inline constexpr std::size_t kMaxEventPayloadBytes = 4096;

// Nothing when the run has no event with this idempotency key; the run's present state and
// revision with `replayed` true when that event carries the same command hash;
// IdempotencyConflict when it carries another; Persistence on any database failure. The
// matter plays no part in the look-up.
OutboxResult<std::optional<OutboxWriteResult>> find_idempotent_replay(
    Database& db, std::string_view desktop_request_id, std::string_view idempotency_key,
    std::string_view command_hash);

// The run's snapshot; NotFound when no row has both identifiers (a run of another matter is
// not found); Persistence on any other failure, a NULL or mistyped column included.
OutboxResult<OutboxStateSnapshot> read_outbox_state(Database& db,
                                                    std::string_view desktop_request_id,
                                                    std::string_view matter_id);

struct OutboxEventInput {
    std::string_view desktop_request_id;
    std::int64_t outbox_revision = 0;
    std::string_view event_type;
    std::string_view correlation_id;
    std::string_view causation_id;
    std::string_view idempotency_key;
    std::string_view command_hash;
    const Json& payload;
};

// The members of one event that its hash covers; no previous hash for the first event.
struct OutboxEventHashed {
    std::string_view desktop_request_id;
    std::int64_t sequence = 0;
    std::int64_t outbox_revision = 0;
    std::string_view event_type;
    std::string_view correlation_id;
    std::string_view causation_id;
    std::string_view idempotency_key;
    std::string_view classification;
    std::optional<std::string_view> previous_hash;
};

// Appends the outbox text of the event's ten-member hashed object, written straight from its
// members in byte order of the keys (the bytes the outbox writer gives that object, with
// previousHash null for the first event); `payload_text` is the payload's own outbox text.
// Writing it directly spares building a JSON object per event, which dominates a long log.
void append_outbox_event_hash_text(std::string& out, const OutboxEventHashed& event,
                                   std::string_view payload_text);

// Appends the run's next event: sequence and previous hash from the stored log, the payload's
// outbox text bounded by 4,096 bytes (Validation "JSON exceeds bound" or "invalid JSON"), the
// event hash, and the row. Any database failure, a repeated idempotency key of the run
// included, is Persistence.
OutboxStatus append_outbox_event(Database& db, const OutboxEventInput& event);

}  // namespace pelmiran::run_outbox
