#pragma once
// The records of a matter's drafting artefacts, their saved versions and the reviews of those
// versions.
#include "repositories/queries/columns.h"

namespace pelmiran::repositories::queries {

const RecordSpec& artefact_record();
const RecordSpec& artefact_version_record();
// Selected from reviews r (joined to artefact_versions v when listing a whole artefact's).
const RecordSpec& review_record();

}  // namespace pelmiran::repositories::queries
