#pragma once
// The bodies of the three write commands, on the workspace connection their caller has
// locked. Each checks the form of its input and computes its command hash, then does all its
// reads, checks and writes in one IMMEDIATE transaction, so a refused or failed write leaves
// neither the row nor the log changed and two writers of one workspace wait for each other
// instead of failing. Every accepted write raises the run's revision by one (creation starts
// it at 0) and appends exactly one event; a replayed write changes nothing.
#include <cstddef>

#include "db/workspace_connection.h"
#include "run_outbox/errors.h"
#include "run_outbox/records.h"

namespace pelmiran::run_outbox {

// Largest outbox text of a run's task, context, payload or input revisions.
inline constexpr std::size_t kMaxRunJsonBytes = 10'000'000;

// The creation's command hash: the outbox digest of {contextHash, desktopRequestId,
// inputRevisions, matterId, payloadHash, taskHash}, given the input revisions' outbox text.
std::string creation_command_hash(const CreateRunOutbox& input,
                                  std::string_view input_revisions_text);

OutboxResult<OutboxWriteResult> create_run_outbox(WorkspaceConnection& connection,
                                                  const CreateRunOutbox& input);
OutboxResult<OutboxWriteResult> update_run_outbox(WorkspaceConnection& connection,
                                                  const UpdateRunOutbox& input);
OutboxResult<OutboxWriteResult> transition_run_outbox(WorkspaceConnection& connection,
                                                      const TransitionRunOutbox& input);

}  // namespace pelmiran::run_outbox
