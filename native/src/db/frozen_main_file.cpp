/*
 * Opens a deferred transaction, pins its snapshot with a schema read and only then checks the log;
 * the destructor ends the transaction.
 */
#include "db/frozen_main_file.h"

#include <sys/stat.h>

#include "db/transaction.h"

namespace pelmiran {

FrozenMainFile::~FrozenMainFile() {
    if (open_) (void)commit_transaction(db_);
}

Status FrozenMainFile::freeze(const std::filesystem::path& database) {
    PELMIRAN_TRY(begin_transaction(db_, TransactionMode::Deferred));
    open_ = true;
    // A deferred transaction takes its snapshot at the first read, not at BEGIN.
    PELMIRAN_TRY(db_.query_int64("SELECT COUNT(*) FROM sqlite_master"));
    struct stat st {};
    const std::string wal = database.native() + "-wal";
    if (::stat(wal.c_str(), &st) == 0 && st.st_size != 0)
        return Err("another connection wrote to the workspace during the checkpoint");
    return Ok();
}

}  // namespace pelmiran
