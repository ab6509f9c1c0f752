#include "db/migrations/migrations.h"

namespace pelmiran {

std::span<const Migration> migration_list() {
    static const std::vector<Migration> list = {};
    return list;
}

int latest_migration_version() {
    auto list = migration_list();
    return list.empty() ? 0 : list.back().version;
}

}  // namespace pelmiran
