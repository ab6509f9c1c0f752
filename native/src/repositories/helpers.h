#pragma once
// What every domain handler shares: the text rules with their exact limits and messages, the
// single-row expectation, new identifiers and bounded JSON texts. Lengths are UTF-8 byte
// counts of the text as received; white space is the Unicode White_Space property; a rule
// checks the value as it came and the value stored is the same untrimmed text.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "json/json.h"
#include "repositories/errors.h"

namespace pelmiran::repositories {

inline constexpr std::size_t kMaxIdentifierBytes = 200;
inline constexpr std::size_t kMaxRequiredTextBytes = 10000;

// True when nothing but Unicode White_Space is left; a text that is not valid UTF-8 is never
// blank (its first bad byte is not white space).
bool is_blank(std::string_view text);
// U+0000–U+001F and U+007F–U+009F.
bool has_control_character(std::string_view text);

// Non-blank, at most 200 bytes, no control character; else "<label> is invalid".
RepositoryResult<void> validate_identifier(std::string_view value, std::string_view label);
// Non-blank and at most 10000 bytes; else "<label> is invalid".
RepositoryResult<void> validate_required_text(std::string_view value, std::string_view label);
// The required text rule, then "<label> is too large" above max_bytes.
RepositoryResult<void> validate_bounded_text(std::string_view value, std::string_view label,
                                             std::size_t max_bytes);
// A text that may be empty: only "<label> is too large" above max_bytes.
RepositoryResult<void> validate_text_length(std::string_view value, std::string_view label,
                                            std::size_t max_bytes);
// Absent passes; a present value follows validate_text_length.
RepositoryResult<void> validate_optional_text(const std::optional<std::string>& value,
                                              std::string_view label, std::size_t max_bytes);
// Every date the workspace stores: a real calendar day written "YYYY-MM-DD" (text/
// calendar_date.h); else "<label> is not a calendar date (YYYY-MM-DD)".
RepositoryResult<void> validate_calendar_date(std::string_view value, std::string_view label);
// Exact, case-sensitive membership; else "<label> is invalid".
RepositoryResult<void> validate_allowed_value(std::string_view value,
                                              std::initializer_list<std::string_view> allowed,
                                              std::string_view label);
// Exactly one changed row; anything else is NOT_FOUND with the entity.
RepositoryResult<void> expect_single_row(std::int64_t changed_rows, std::string_view entity);

// "<prefix>:" and 32 lower-case hexadecimal digits of 16 random bytes, drawn as the document
// foundation draws its identifiers (the operating system's secure source).
RepositoryResult<std::string> new_prefixed_id(Database& db, std::string_view prefix);

// The value's compact JSON text (object members in byte order of their keys); "<label> is
// invalid" when it cannot be written, "<label> is too large" above max_bytes.
RepositoryResult<std::string> bounded_json_text(const Json& value, std::string_view label,
                                                std::size_t max_bytes);

// NOT_FOUND "matter" when the matters row is gone. A deleted matter's revision row outlives it,
// so the dispatcher's revision check passes; a command that writes no row of its own that
// would fail on the matter's reference checks the matter itself before it writes.
RepositoryResult<void> require_matter_row(Database& db, std::string_view matter_id);

// Runs one cached write statement with `args` bound to ?1, ?2, ... (Statement::bind_all).
// Answers the number of changed rows; every failure is the persistence error.
template <class... Args>
RepositoryResult<std::int64_t> run_write(Database& db, std::string_view sql, const Args&... args) {
    auto changed = execute(db, sql, args...);
    if (!changed.ok()) return persistence_error();
    return changed.value();
}

// One row of a read (see query_one in db/sqlite.h); nullopt when there is none. Every failure
// is the persistence error.
template <class... Columns, class... Args>
RepositoryResult<std::optional<QueryRow<Columns...>>> read_one(Database& db, std::string_view sql,
                                                               const Args&... args) {
    return map_persistence_error(query_one<Columns...>(db, sql, args...));
}

}  // namespace pelmiran::repositories
