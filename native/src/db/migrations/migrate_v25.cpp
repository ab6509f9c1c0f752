// Version 25 gives a matter the particulars a criminal or e-courts matter is known by (the FIR
// number and its police station, the CNR number) and the time it was archived: an archived
// matter is kept but left out of the recent lists and search until it is restored. Each column
// is added only when it is missing, so a re-run after an interrupted upgrade changes nothing.
#include "db/migrations/routines.h"

namespace pelmiran::migrations {
namespace {

constexpr AddedColumn kColumns[] = {
    {"matters", "fir_number", "TEXT NOT NULL DEFAULT ''"},
    {"matters", "police_station", "TEXT NOT NULL DEFAULT ''"},
    {"matters", "cnr_number", "TEXT NOT NULL DEFAULT ''"},
    {"matters", "archived_at", "TEXT"},
};

}  // namespace

Status migrate_v25(Database& db) {
    return add_missing_columns(db, 25, kColumns);
}

}  // namespace pelmiran::migrations
