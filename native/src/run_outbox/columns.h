#pragma once
// Typed reads of run-outbox columns and binds of optional values. A read answers false when
// the column holds another type (NULL included where a value is required): the callers treat
// that as a persistence failure, never as a value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "json/json.h"
#include "run_outbox/errors.h"

namespace pelmiran::run_outbox {

inline bool read_text(const Statement& s, int column, std::string& out) {
    if (s.column_type(column) != SQLITE_TEXT) return false;
    out = s.column_text(column);
    return true;
}

inline bool read_optional_text(const Statement& s, int column, std::optional<std::string>& out) {
    if (s.column_is_null(column)) {
        out.reset();
        return true;
    }
    if (s.column_type(column) != SQLITE_TEXT) return false;
    out = s.column_text(column);
    return true;
}

inline bool read_integer(const Statement& s, int column, std::int64_t& out) {
    if (s.column_type(column) != SQLITE_INTEGER) return false;
    out = s.column_int64(column);
    return true;
}

inline bool read_optional_integer(const Statement& s, int column,
                                  std::optional<std::int64_t>& out) {
    if (s.column_is_null(column)) {
        out.reset();
        return true;
    }
    if (s.column_type(column) != SQLITE_INTEGER) return false;
    out = s.column_int64(column);
    return true;
}

// A stored 0 or 1; any non-zero integer reads as true.
inline bool read_flag(const Statement& s, int column, bool& out) {
    std::int64_t v = 0;
    if (!read_integer(s, column, v)) return false;
    out = v != 0;
    return true;
}

// A stored JSON text parsed back; false when it does not parse. The parser stops at a NUL
// byte and would pass whatever follows unseen, so a text holding one is refused as well.
inline bool parse_stored_json(std::string_view text, Json& out) {
    if (text.find('\0') != std::string_view::npos) return false;
    auto parsed = parse_json(text);
    if (!parsed.ok()) return false;
    out = std::move(parsed.value());
    return true;
}

// A JSON column parsed back; false when the column is not text or the text is not JSON.
inline bool read_json(const Statement& s, int column, Json& out) {
    std::string text;
    return read_text(s, column, text) && parse_stored_json(text, out);
}

// The row of one run that `sql` selects with ?1 = desktop_request_id and ?2 = matter_id, the
// statement stepped onto it: NotFound when no run has both, Persistence for any failure.
inline OutboxResult<CachedStatement> select_run_row(Database& db, std::string_view sql,
                                                    std::string_view desktop_request_id,
                                                    std::string_view matter_id) {
    auto stmt = db.cached(sql);
    if (!stmt.ok()) return outbox_persistence();
    Statement& s = *stmt.value();
    if (!s.bind_text(1, desktop_request_id).ok() || !s.bind_text(2, matter_id).ok())
        return outbox_persistence();
    auto row = s.step();
    if (!row.ok()) return outbox_persistence();
    if (!row.value()) return outbox_not_found();
    return std::move(stmt.value());
}

inline Status bind_optional_text(Statement& s, int index, const std::optional<std::string>& v) {
    return v ? s.bind_text(index, *v) : s.bind_null(index);
}

inline Status bind_optional_integer(Statement& s, int index, const std::optional<std::int64_t>& v) {
    return v ? s.bind_int64(index, *v) : s.bind_null(index);
}

}  // namespace pelmiran::run_outbox
