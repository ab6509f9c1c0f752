#pragma once
// The one-statement writes the document operations share: a statement bound and run once, and
// a stage change of an import-journal row.
#include <string_view>

#include "db/sqlite.h"
#include "result.h"

namespace pelmiran::document_foundation {

template <class... Args>
Status run_bound(Database& db, std::string_view sql, const Args&... args) {
    PELMIRAN_TRY_ASSIGN(auto stmt, db.cached(sql));
    PELMIRAN_TRY(stmt->bind_all(args...));
    return stmt->run();
}

inline Status set_journal_stage(Database& db, std::string_view journal_id, std::string_view stage) {
    return run_bound(db,
                     "UPDATE document_import_journal SET stage=?2,updated_at=datetime('now','utc') "
                     "WHERE id=?1",
                     journal_id, stage);
}

}  // namespace pelmiran::document_foundation
