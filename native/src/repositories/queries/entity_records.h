#pragma once
// The records of a matter's canonical legal entities: issues, claims, legal propositions,
// evidence and parties. Parent and issue identifiers are plain columns; nothing walks the issue
// tree.
#include "repositories/queries/columns.h"

namespace pelmiran::repositories::queries {

const RecordSpec& issue_record();
const RecordSpec& matter_claim_record();
const RecordSpec& legal_proposition_record();
const RecordSpec& evidence_record();
const RecordSpec& party_record();

}  // namespace pelmiran::repositories::queries
