#pragma once
// Strict reads of query columns for the document read commands. A value of another storage
// type fails the whole answer with the database layer's own column text ("Invalid column type
// Null at index: 5, name: source_hash"), so a damaged row is never listed half-read.
#include <cstdint>
#include <optional>
#include <string>

#include "result.h"

namespace pelmiran {
class Statement;
}

namespace pelmiran::document_foundation {

Result<std::string> read_text(const Statement& stmt, int index);
Result<std::optional<std::string>> read_optional_text(const Statement& stmt, int index);
Result<std::int64_t> read_integer(const Statement& stmt, int index);
Result<std::optional<std::int64_t>> read_optional_integer(const Statement& stmt, int index);

}  // namespace pelmiran::document_foundation
