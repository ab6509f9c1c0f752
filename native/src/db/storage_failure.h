#pragma once
// Why SQLite refused a write, as far as the storage beneath it is concerned, and the words the
// lawyer is given for it.
#include <string_view>

#include <sqlcipher/sqlite3.h>

#include "result.h"

namespace pelmiran {

// The lawyer's words for a storage that refuses a write; every road that meets one answers
// these and nothing of the library's own text.
inline constexpr std::string_view kStorageFullText =
    "The disk holding this workspace is full. Free some space and try again; nothing was "
    "changed.";
inline constexpr std::string_view kReadOnlyText =
    "The workspace folder is read-only. Make it writable, or move the workspace to a folder "
    "you can write to, and try again; nothing was changed.";

// What a connection's last failure says of the storage beneath it: StorageFull for a full
// disk or quota (SQLITE_FULL, or an I/O error whose errno is ENOSPC or EDQUOT), ReadOnly for a
// storage that refuses writes (SQLITE_READONLY, EROFS), Failed for anything else.
ErrorCode storage_failure_of(sqlite3* db);

// The storage failures met by the SQLite calls of this thread while the watch lives. A
// command's many steps drop the library's code on their way up to one fixed error, so the
// command's frame asks its watch why it failed. Watches nest; an outer one also sees what an
// inner one saw.
class StorageFailureWatch {
  public:
    StorageFailureWatch();
    ~StorageFailureWatch();
    StorageFailureWatch(const StorageFailureWatch&) = delete;
    StorageFailureWatch& operator=(const StorageFailureWatch&) = delete;
    // StorageFull or ReadOnly when one was met (a full disk wins), otherwise Failed.
    ErrorCode seen() const;

  private:
    ErrorCode outer_;
};

}  // namespace pelmiran
