#pragma once
// The records of matters, matter briefs, documents, sources and source snapshots.
#include "repositories/queries/columns.h"

namespace pelmiran::repositories::queries {

// Selected from matters m left-joined (or joined) to domain_revisions r on the matter scope.
const RecordSpec& matter_record();
// The matter record with why it cannot be deleted (matterGet).
const RecordSpec& matter_detail_record();
// Selected from matter_briefs.
const RecordSpec& matter_brief_record();
// Selected from documents d left-joined to document_versions v on the current version.
const RecordSpec& document_record();
const RecordSpec& source_record();
const RecordSpec& source_snapshot_record();

// The answer of a matter without a brief row, keys in byte order.
std::string default_matter_brief(std::string_view matter_id);

}  // namespace pelmiran::repositories::queries
