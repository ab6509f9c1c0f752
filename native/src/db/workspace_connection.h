#pragma once
// The one open, keyed connection of a workspace, shared between the connection cache and the
// commands that use it. All work on it happens under its mutex.
#include <memory>
#include <mutex>

#include "db/sqlite.h"

namespace pelmiran {

struct WorkspaceConnection {
    explicit WorkspaceConnection(Database database) : db(std::move(database)) {}

    std::mutex mutex;
    Database db;
    // Set when a holder failed half-way (for example a ROLLBACK that did not end the
    // transaction); a broken connection must not be used again.
    bool broken = false;
};

using WorkspaceConnectionHandle = std::shared_ptr<WorkspaceConnection>;

}  // namespace pelmiran
