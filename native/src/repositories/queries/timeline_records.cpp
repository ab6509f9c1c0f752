/*
 * Maps each record to its page-side member names, the SQL expression behind each one and the way
 * the column is read. A table's order is also the order of its select list, so moving an entry
 * moves a column. The accessors wrap each table in a RecordSpec that is built once and shared by
 * later callers. Nullable columns either become empty text through COALESCE or are marked
 * TextOrNull.
 */
#include "repositories/queries/timeline_records.h"

namespace pelmiran::repositories::queries {
namespace {

using enum Read;

// The page knows a chronology entry by its date and event, not by the column names.
constexpr Member kChronologyEntry[] = {
    {"id", "id", Text},
    {"matterId", "matter_id", Text},
    {"documentId", "document_id", TextOrNull},
    {"date", "event_date", Text},
    {"event", "event_description", Text},
    {"sourceReference", "COALESCE(source_reference, '')", Text},
    {"createdAt", "created_at", Text},
};

// The three COALESCE columns reach the page as '' when null, while an absent link or verification
// is marked TextOrNull, so it stays distinct from empty text.
constexpr Member kCitation[] = {
    {"id", "id", Text},
    {"matterId", "matter_id", Text},
    {"legalPropositionId", "legal_proposition_id", TextOrNull},
    {"documentId", "document_id", TextOrNull},
    {"sourceSnapshotId", "source_snapshot_id", TextOrNull},
    {"section", "section", Text},
    {"act", "act", Text},
    {"status", "status", Text},
    {"equivalent", "COALESCE(equivalent, '')", Text},
    {"changeNote", "COALESCE(change_note, '')", Text},
    {"sourceReference", "COALESCE(source_reference, '')", Text},
    {"createdAt", "created_at", Text},
    {"verifiedBy", "verified_by", TextOrNull},
    {"verifiedAt", "verified_at", TextOrNull},
};

// Bare column names suit a statement over one table; the agenda's need the aliases d and m,
// because a join would make id ambiguous.
constexpr Member kDeadline[] = {
    {"id", "id", Text},       {"matterId", "matter_id", Text},
    {"label", "label", Text}, {"date", "deadline_date", Text},
    {"type", "type", Text},   {"notified", "notified", Boolean},
};

// The date and the matter's name lead the select list: the agenda sorts by them.
constexpr Member kAgendaItem[] = {
    {"date", "d.deadline_date", Text},
    {"matterName", "m.name", Text},
    {"id", "d.id", Text},
    {"matterId", "d.matter_id", Text},
    {"label", "d.label", Text},
    {"deadlineType", "d.type", Text},
};

// The key keeps its stored name although the value is the parsed JSON, not the text.
constexpr Member kResearchNote[] = {
    {"id", "id", Text},
    {"matterId", "matter_id", Text},
    {"content", "content", Text},
    {"citationsJson", "COALESCE(citations_json, '[]')", JsonText, Fallback::EmptyArray},
    {"source", "source", Text},
    {"createdAt", "created_at", Text},
};

// Only description has a fallback for null; the other text columns are read as plain Text.
constexpr Member kTask[] = {
    {"id", "id", Text},
    {"matterId", "matter_id", Text},
    {"phase", "phase", Text},
    {"title", "title", Text},
    {"description", "COALESCE(description, '')", Text},
    {"status", "status", Text},
    {"isActive", "is_active", Boolean},
};

}  // namespace

// The function-local static is built on the first call and lives until the program ends, so
// callers may keep the reference.
const RecordSpec& chronology_entry_record() {
    static const RecordSpec spec(kChronologyEntry);
    return spec;
}
const RecordSpec& citation_record() {
    static const RecordSpec spec(kCitation);
    return spec;
}
const RecordSpec& deadline_record() {
    static const RecordSpec spec(kDeadline);
    return spec;
}
const RecordSpec& agenda_item_record() {
    static const RecordSpec spec(kAgendaItem);
    return spec;
}
const RecordSpec& research_note_record() {
    static const RecordSpec spec(kResearchNote);
    return spec;
}
const RecordSpec& task_record() {
    static const RecordSpec spec(kTask);
    return spec;
}

}  // namespace pelmiran::repositories::queries
