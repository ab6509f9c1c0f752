#include "db/transaction.h"

namespace pelmiran {

void roll_back(WorkspaceConnection& connection) {
    Database& db = connection.db;
    if (!db.in_transaction()) return;
    if (!db.exec("ROLLBACK").ok() && db.in_transaction()) connection.broken = true;
}

}  // namespace pelmiran
