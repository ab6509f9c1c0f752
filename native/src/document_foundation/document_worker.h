#pragma once
// The document worker: for each workspace, the native side runs the pending extraction jobs
// until the queue is empty, whoever queued them. It is woken after every import, when the
// workspace is opened (after recovery) and when a job fails; nothing waits for the page to ask.
// A scan whose pages are being recognised goes on beside the next jobs, so one long job never
// holds the queue. Each job's life reaches the page as events (kDocumentJobEvent).
#include <filesystem>

#include "command_interface.h"

namespace pelmiran::document_foundation {

// Wakes the workspace's worker through the calling window: the worker reaches the workspace
// connection as that window does, and stops when the window no longer holds the folder.
void wake_document_worker(CommandContext& ctx, const std::filesystem::path& workspace);

// Stops every worker where it stands and waits for their threads to end: the jobs they were
// running stay 'running', for the recovery of the next opening to resume. No worker starts
// again in this process.
void close_document_workers();

#ifdef PELMIRAN_TEST_HOOKS
// Tests of the job commands themselves: commands wake no worker, so jobs move only when
// run_next_document_job is called.
void hold_document_workers_for_tests();
#endif

}  // namespace pelmiran::document_foundation
