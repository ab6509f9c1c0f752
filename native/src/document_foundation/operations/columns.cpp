#include "document_foundation/operations/columns.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "db/sqlite.h"

namespace pelmiran::document_foundation {

namespace {

const char* storage_type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

Status expect_type(const Statement& stmt, int index, int type) {
    const int stored = stmt.column_type(index);
    if (stored == type) return Ok();
    return Err(fmt::format("Invalid column type {} at index: {}, name: {}",
                           storage_type_name(stored), index, stmt.column_name(index)));
}

}  // namespace

Result<std::string> read_text(const Statement& stmt, int index) {
    PELMIRAN_TRY(expect_type(stmt, index, SQLITE_TEXT));
    return stmt.column_text(index);
}

Result<std::optional<std::string>> read_optional_text(const Statement& stmt, int index) {
    if (stmt.column_is_null(index)) return std::optional<std::string>();
    PELMIRAN_TRY_ASSIGN(auto text, read_text(stmt, index));
    return std::optional<std::string>(std::move(text));
}

Result<std::int64_t> read_integer(const Statement& stmt, int index) {
    PELMIRAN_TRY(expect_type(stmt, index, SQLITE_INTEGER));
    return stmt.column_int64(index);
}

Result<std::optional<std::int64_t>> read_optional_integer(const Statement& stmt, int index) {
    if (stmt.column_is_null(index)) return std::optional<std::int64_t>();
    PELMIRAN_TRY_ASSIGN(auto value, read_integer(stmt, index));
    return std::optional<std::int64_t>(value);
}

}  // namespace pelmiran::document_foundation
