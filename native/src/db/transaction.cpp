#include "db/transaction.h"

namespace pelmiran {

Status begin_transaction(Database& db, TransactionMode mode) {
    return db.exec(mode == TransactionMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Status commit_transaction(Database& db) {
    return db.exec("COMMIT");
}

void roll_back(Database& db, bool* broken) {
    if (!db.in_transaction()) return;
    if (!db.exec("ROLLBACK").ok() && db.in_transaction() && broken) *broken = true;
}

void roll_back(WorkspaceConnection& connection) {
    roll_back(connection.db, &connection.broken);
}

}  // namespace pelmiran
