#pragma once
// The read side of the run outbox, on the connection its caller has locked. Nothing here
// writes; each read is one statement, consistent under the connection's lock.
#include <string_view>

#include "db/sqlite.h"
#include "json/json.h"
#include "run_outbox/errors.h"
#include "run_outbox/records.h"

namespace pelmiran::run_outbox {

// A stored JSON text parsed back; false when it does not parse. The parser stops at a NUL
// byte and would pass whatever follows unseen, so a text holding one is refused as well.
bool parse_stored_json(std::string_view text, Json& out);

// A JSON column parsed back; false when the column is not text or the text is not JSON.
bool read_json(const Statement& s, int column, Json& out);

// The row of one run that `sql` selects with ?1 = desktop_request_id and ?2 = matter_id, the
// statement stepped onto it: NotFound when no run has both, Persistence for any failure.
OutboxResult<CachedStatement> select_run_row(Database& db, std::string_view sql,
                                             std::string_view desktop_request_id,
                                             std::string_view matter_id);

// One run with both identifiers. NotFound when no row matches (a run of another matter
// included); Persistence for any database or conversion failure: a stored JSON text that
// does not parse, a NULL in a required column or a value of the wrong type.
OutboxResult<RunOutboxRecord> read_outbox_record(Database& db, std::string_view desktop_request_id,
                                                 std::string_view matter_id);

// The run's events in ascending sequence, each as a JSON object with its members in byte
// order of the keys. No run, a run of another matter and a run without events all give an
// empty array; any failure drops the partial list and is Persistence.
OutboxResult<Json> read_outbox_events(Database& db, std::string_view desktop_request_id,
                                      std::string_view matter_id);

}  // namespace pelmiran::run_outbox
