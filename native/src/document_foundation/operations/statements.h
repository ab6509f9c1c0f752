#pragma once
// The stage change of an import-journal row, which the document operations share.
#include <string_view>

#include "db/sqlite.h"
#include "result.h"

namespace pelmiran::document_foundation {

inline Status set_journal_stage(Database& db, std::string_view journal_id, std::string_view stage) {
    PELMIRAN_TRY(
        execute(db,
                "UPDATE document_import_journal SET stage=?2,updated_at=datetime('now','utc') "
                "WHERE id=?1",
                journal_id, stage));
    return Ok();
}

}  // namespace pelmiran::document_foundation
