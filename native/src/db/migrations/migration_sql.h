#pragma once
// The schema's SQL lives in .sql files under sql/, compiled into the binary, so the statement
// texts that failures quote are exactly the reviewed files.
#include <string>
#include <string_view>
#include <vector>

namespace pelmiran::migrations {

// The text of one embedded file ("v14/schema.sql"), without its final line break. Every name
// used by the code is embedded, so a missing one is a build fault and aborts.
std::string_view sql_file(std::string_view name);

// The statements of a plain version (1 to 12): one file each under "vNN/", in name order.
std::vector<std::string> version_statements(int version);

// A definition written for "CREATE TABLE IF NOT EXISTS", as the unconditional creation that a
// rebuild needs (the old table has just been renamed away, so the name must be free).
std::string unconditional_create(std::string_view create_if_not_exists);

// `text` with every "{key}" replaced by `value`.
std::string fill(std::string_view text, std::string_view key, std::string_view value);

}  // namespace pelmiran::migrations
