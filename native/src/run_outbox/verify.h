#pragma once
// Acting on one whole run: proving its event chain, and dropping its private texts once it
// has ended. Both run on the connection their caller has locked, inside the caller's
// transaction (a read transaction for the proof, a writing one for the purge).
#include <string_view>

#include "db/sqlite.h"
#include "run_outbox/errors.h"

namespace pelmiran::run_outbox {

// Whether the run's stored log is the one its writer made. NotFound when no run has both
// identifiers. False unless the log is exactly the events 1 … revision + 1 in order, each
// with outbox revision sequence − 1 (so a log cut short, or a run without events, is false:
// creation always writes event 1), each linked to the hash of the one before (none for the
// first) and each carrying the hash of its ten-member object rebuilt from its columns. A
// payload that is not JSON, or any database failure, is Persistence. The event identifier,
// the command hash and the creation time are not part of the proof.
OutboxResult<bool> verify_outbox_chain(Database& db, std::string_view desktop_request_id,
                                       std::string_view matter_id);

// Empties the task, context and payload texts of a finished run ('{}' each) and clears its
// staging reference; the hashes, the revision and the log stay, so the chain proves the same
// before and after. NotFound when no run has both identifiers; Validation "private purge
// requires terminal run" unless the run is acknowledged, failed, cancelled or expired.
// Purging a purged run succeeds again and only moves updated_at.
OutboxStatus purge_outbox_private(Database& db, std::string_view desktop_request_id,
                                  std::string_view matter_id);

}  // namespace pelmiran::run_outbox
