#include "document_foundation/operations/matter_change.h"

#include <string>

#include "db/sqlite.h"
#include "document_foundation/operations/shared.h"

namespace pelmiran::document_foundation {

Result<std::int64_t> read_matter_revision(Database& db, std::string_view matter_id) {
    PELMIRAN_TRY_ASSIGN(
        auto stmt, db.cached("SELECT revision FROM domain_revisions WHERE scope_type='matter' AND "
                             "scope_id=?1"));
    PELMIRAN_TRY(stmt->bind_all(matter_id));
    PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
    if (!row) return Err(std::string(kNoRowsText));
    return stmt->read_named<std::int64_t>(0);
}

Result<bool> raise_matter_revision(Database& db, std::string_view matter_id,
                                   std::int64_t expected) {
    PELMIRAN_TRY_ASSIGN(auto stmt,
                        db.cached("UPDATE domain_revisions SET revision=revision+1,"
                                  "updated_at=datetime('now','utc') WHERE "
                                  "scope_type='matter' AND scope_id=?1 AND revision=?2"));
    PELMIRAN_TRY(stmt->bind_all(matter_id, expected));
    PELMIRAN_TRY(stmt->run());
    return db.changes() == 1;
}

Status insert_version_audit(Database& db, const VersionAudit& a) {
    PELMIRAN_TRY_ASSIGN(
        auto stmt,
        db.cached("INSERT INTO audit_events(event_id,matter_id,actor_type,event_type,entity_type,"
                  "entity_id,payload_json,event_version,revision) VALUES(?1,?2,'local-user',?3,"
                  "'document-version',?4,?5,1,?6)"));
    PELMIRAN_TRY(stmt->bind_all(a.event_id, a.matter_id, a.event_type, a.document_version_id,
                                a.payload_json, a.revision));
    return stmt->run();
}

}  // namespace pelmiran::document_foundation
