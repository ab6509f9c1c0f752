#pragma once
// Typed reads of result columns for the run-context lookups. A column is taken only in the
// storage class its meaning needs: a text must be TEXT and an integer INTEGER, so a value of
// another class (a BLOB where text belongs, a text in an integer column) is a read failure
// rather than a silent conversion.
#include <cstdint>
#include <optional>
#include <string_view>

#include "db/sqlite.h"

namespace pelmiran::run_context {

// A lookup of one row by identifier (?1) and matter (?2), stepped to its first row.
struct Lookup {
    CachedStatement statement;
    bool found = false;
    const Statement& row() const { return *statement; }
};

// Nothing when preparing, binding or stepping failed.
inline std::optional<Lookup> lookup_in_matter(Database& db, std::string_view sql,
                                              std::string_view id, std::string_view matter_id) {
    auto stmt = db.cached(sql);
    if (!stmt.ok()) return std::nullopt;
    Statement& s = **stmt;
    if (!s.bind_text(1, id).ok() || !s.bind_text(2, matter_id).ok()) return std::nullopt;
    auto row = s.step();
    if (!row.ok()) return std::nullopt;
    return Lookup{std::move(stmt.value()), row.value()};
}

// The text of a TEXT column, valid until the statement steps or resets; nothing for any other
// storage class.
inline std::optional<std::string_view> text_column(const Statement& stmt, int index) {
    if (stmt.column_type(index) != SQLITE_TEXT) return std::nullopt;
    const auto* p = sqlite3_column_text(stmt.raw(), index);
    const int n = sqlite3_column_bytes(stmt.raw(), index);
    return std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

inline std::optional<std::int64_t> integer_column(const Statement& stmt, int index) {
    if (stmt.column_type(index) != SQLITE_INTEGER) return std::nullopt;
    return stmt.column_int64(index);
}

// A nullable column: the outer level is the read (nothing = wrong storage class), the inner
// one the value (nothing = NULL).
inline std::optional<std::optional<std::string_view>> nullable_text_column(const Statement& stmt,
                                                                           int index) {
    if (stmt.column_is_null(index)) return std::optional<std::string_view>();
    auto text = text_column(stmt, index);
    if (!text) return std::nullopt;
    return std::optional<std::string_view>(*text);
}

inline std::optional<std::optional<std::int64_t>> nullable_integer_column(const Statement& stmt,
                                                                          int index) {
    if (stmt.column_is_null(index)) return std::optional<std::int64_t>();
    auto value = integer_column(stmt, index);
    if (!value) return std::nullopt;
    return std::optional<std::int64_t>(*value);
}

}  // namespace pelmiran::run_context
