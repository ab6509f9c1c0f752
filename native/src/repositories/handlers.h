#pragma once
// The nine domain handlers. The dispatcher calls exactly one per accepted command, with the
// locked connection inside the command's open transaction and the whole payload; a handler
// answers an event type with data, or a RepositoryError. A handler never begins, commits or
// rolls back, and never touches the revision counter of its own command's scope.
#include <string_view>

#include "db/sqlite.h"
#include "json/json.h"
#include "repositories/errors.h"
#include "repositories/payloads.h"

namespace pelmiran::repositories {

using HandlerResult = RepositoryResult<CommandOutcome>;

HandlerResult execute_matter_command(Database& db, const RepositoryCommand& command);
HandlerResult execute_document_command(Database& db, const RepositoryCommand& command);
HandlerResult execute_canonical_command(Database& db, const RepositoryCommand& command);
HandlerResult execute_timeline_command(Database& db, const RepositoryCommand& command);
HandlerResult execute_workflow_command(Database& db, const RepositoryCommand& command);
HandlerResult execute_clients_billing_command(Database& db, const RepositoryCommand& command);
HandlerResult execute_settings_graph_command(Database& db, const RepositoryCommand& command);
HandlerResult execute_artefact_command(Database& db, const RepositoryCommand& command);
HandlerResult execute_brief_command(Database& db, const RepositoryCommand& command);

// The handler of a payload kind.
using Handler = HandlerResult (*)(Database&, const RepositoryCommand&);
Handler handler_for(const RepositoryCommand& command);

// The document module's checks of one DocumentInput and its attachment to a matter; used by
// matterCreate. Answers the attach data of the document.
RepositoryResult<void> check_document_input(const DocumentInput& document);
RepositoryResult<Json> attach_document_record(Database& db, std::string_view matter_id,
                                              const DocumentInput& document);

// The refusal of a kind whose handler this build does not have.
RepositoryError unavailable_kind(const RepositoryCommand& command);

}  // namespace pelmiran::repositories
