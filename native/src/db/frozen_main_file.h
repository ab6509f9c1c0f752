#pragma once
// Keeps the main file of a workspace database still while it is copied byte for byte.
#include <filesystem>

#include "db/sqlite.h"
#include "result.h"

namespace pelmiran {

// Holds a read snapshot taken while the write-ahead log is empty. Such a reader reads the
// main file alone, and SQLite lets no checkpoint of any connection, in this process or
// another, write into the main file while it lasts, so the file cannot change under a copy.
// The snapshot ends when the object goes.
class FrozenMainFile {
  public:
    explicit FrozenMainFile(Database& db) : db_(db) {}
    ~FrozenMainFile();
    FrozenMainFile(const FrozenMainFile&) = delete;
    FrozenMainFile& operator=(const FrozenMainFile&) = delete;

    // Call right after a complete checkpoint. Fails (with the reason, no prefix) when the
    // snapshot cannot be taken or another connection wrote to the log in between. Only the
    // log's size is looked at (by name): no descriptor of the database's files is opened.
    Status freeze(const std::filesystem::path& database);

  private:
    Database& db_;
    bool open_ = false;
};

}  // namespace pelmiran
