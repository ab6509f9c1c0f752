#pragma once
// The commands on the extraction job queue: run the oldest pending job, report one job, ask
// for one to be cancelled; and the recovery of document work a crash cut short. Each works
// under the workspace connection's lock; a running job holds it only for its own writes, so a
// report or a cancellation is answered while the job's file is being read. The queue itself is
// drained by the document worker (document_worker.h), which recovery wakes.
#include "command_interface.h"

namespace pelmiran::document_foundation {

inline constexpr std::string_view kRunNextDocumentJobCommand = "run_next_document_job";
inline constexpr std::string_view kGetDocumentJobCommand = "get_document_job";
inline constexpr std::string_view kCancelDocumentJobCommand = "cancel_document_job";
inline constexpr std::string_view kRecoverDocumentOperationsCommand = "recover_document_operations";

// Argument `workspacePath`. Answers null when no job was pending (or the worker has taken
// them all), else the job handled (DocumentJobStatus); failures are NATIVE_COMMAND_FAILED with
// the message of their source.
CommandAnswer serve_run_next_document_job(CommandContext& ctx);
// Argument `input` (JobInput). The job's DocumentJobStatus, or "Query returned no rows".
CommandAnswer serve_get_document_job(CommandContext& ctx);
// Argument `input` (JobInput). Null once the request is recorded on a pending or running job,
// else "Cancellable document job was not found". The runner ends the job when it next looks.
CommandAnswer serve_cancel_document_job(CommandContext& ctx);
// Argument `workspacePath`. Adopts legacy custody, settles the import journal and the
// interrupted jobs, in that order, under the lock; answers {"adopted","imports","jobs"}
// (DocumentRecoveryReport).
CommandAnswer serve_recover_document_operations(CommandContext& ctx);

}  // namespace pelmiran::document_foundation
