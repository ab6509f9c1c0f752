#pragma once
// The records of a matter's timeline (chronology entries, statute citations, deadlines) and of
// its workflow (research notes, tasks). The three timeline records are listed the same way and
// differ only in their statement and their members.
#include "repositories/queries/columns.h"

namespace pelmiran::repositories::queries {

const RecordSpec& chronology_entry_record();
const RecordSpec& citation_record();
const RecordSpec& deadline_record();
// A deadline with its matter's name, for the agenda across matters.
const RecordSpec& agenda_item_record();
const RecordSpec& research_note_record();
const RecordSpec& task_record();

}  // namespace pelmiran::repositories::queries
