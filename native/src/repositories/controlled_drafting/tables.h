#pragma once
// The controlled-drafting tables, created by their commands on first use (the workspace
// migrations do not make them).
#include <string_view>

namespace pelmiran::controlled_drafting {

inline constexpr std::string_view kCreateProposalsTable =
    "CREATE TABLE IF NOT EXISTS controlled_drafting_proposals(proposal_digest TEXT PRIMARY KEY,"
    "payload_digest TEXT NOT NULL,desktop_request_id TEXT NOT NULL UNIQUE,matter_id TEXT NOT NULL,"
    "artefact_id TEXT NOT NULL,artefact_version_id TEXT NOT NULL UNIQUE,review_id TEXT NOT NULL "
    "UNIQUE,"
    "created_at TEXT NOT NULL DEFAULT (datetime('now','utc')),"
    "FOREIGN KEY(matter_id) REFERENCES matters(id) ON DELETE RESTRICT,"
    "FOREIGN KEY(artefact_id) REFERENCES artefacts(id) ON DELETE RESTRICT,"
    "FOREIGN KEY(artefact_version_id) REFERENCES artefact_versions(id) ON DELETE RESTRICT,"
    "FOREIGN KEY(review_id) REFERENCES reviews(id) ON DELETE RESTRICT)";

inline constexpr std::string_view kCreateApprovalReceiptsTable =
    "CREATE TABLE IF NOT EXISTS controlled_approval_receipts(receipt_id TEXT PRIMARY KEY,"
    "payload_digest TEXT NOT NULL,candidate_version_id TEXT NOT NULL UNIQUE,"
    "created_at TEXT NOT NULL DEFAULT(datetime('now','utc')))";

inline constexpr std::string_view kCreateExportCapabilitiesTable =
    "CREATE TABLE IF NOT EXISTS controlled_export_capabilities(token TEXT PRIMARY KEY,"
    "matter_id TEXT NOT NULL,artefact_version_id TEXT NOT NULL,source_hash TEXT NOT NULL,"
    "source_bytes BLOB NOT NULL,output_digest TEXT NOT NULL,format TEXT NOT NULL,"
    "output_bytes BLOB NOT NULL,expires_at TEXT NOT NULL,consumed_at TEXT)";

}  // namespace pelmiran::controlled_drafting
