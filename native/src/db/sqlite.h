#pragma once
// A thin RAII layer over SQLCipher. Error texts are the library's own messages, which the
// callers put into their "Unable to ...: {}" forms.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#include <sqlcipher/sqlite3.h>

#include "result.h"

#if SQLITE_VERSION_NUMBER < 3046000
#error "SQLCipher 4.6 (SQLite 3.46) or newer is required"
#endif

namespace pelmiran {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

class Statement {
  public:
    Statement() = default;
    Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are 1-based, as in SQL ("?1").
    Status bind_int64(int index, std::int64_t value);
    Status bind_double(int index, double value);
    Status bind_text(int index, std::string_view value);
    Status bind_blob(int index, std::string_view bytes);
    Status bind_null(int index);
    // Binds its arguments to ?1, ?2, ... in order: text (std::string, std::string_view,
    // const char*), any integer, bool (as 0 or 1), double, and std::optional of any of them
    // or std::nullopt (as NULL). Stops at the first failure.
    template <class... Args>
    Status bind_all(const Args&... args) {
        int index = 0;
        Status status;
        ((status.ok() ? (void)(status = bind_value(++index, args)) : (void)0), ...);
        return status;
    }
    // One argument of bind_all.
    template <class T>
    Status bind_value(int index, const T& value) {
        if constexpr (std::is_same_v<T, std::nullopt_t>) {
            return bind_null(index);
        } else if constexpr (is_optional<T>::value) {
            return value ? bind_value(index, *value) : bind_null(index);
        } else if constexpr (std::is_same_v<T, bool>) {
            return bind_int64(index, value ? 1 : 0);
        } else if constexpr (std::is_integral_v<T>) {
            return bind_int64(index, static_cast<std::int64_t>(value));
        } else if constexpr (std::is_floating_point_v<T>) {
            return bind_double(index, static_cast<double>(value));
        } else {
            static_assert(std::is_convertible_v<const T&, std::string_view>,
                          "bind_all binds text, integers, bool, double and optionals of them");
            return bind_text(index, std::string_view(value));
        }
    }

    // true when a row is ready, false when the statement is done.
    Result<bool> step();
    // Steps to the end, ignoring rows.
    Status run();
    void reset();

    int column_count() const;
    std::string column_name(int index) const;
    int column_type(int index) const;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL, ...
    bool column_is_null(int index) const { return column_type(index) == SQLITE_NULL; }
    std::int64_t column_int64(int index) const;
    double column_double(int index) const;
    std::string column_text(int index) const;
    std::optional<std::string> column_text_opt(int index) const;
    std::string column_blob(int index) const;

    // Column `index` of the current row as T: std::string, an integer, bool (non-zero),
    // double, or std::optional of one of them (nullopt for NULL).
    template <class T>
    T column_as(int index) const {
        if constexpr (is_optional<T>::value) {
            if (column_is_null(index)) return std::nullopt;
            return column_as<typename T::value_type>(index);
        } else if constexpr (std::is_same_v<T, bool>) {
            return column_int64(index) != 0;
        } else if constexpr (std::is_integral_v<T>) {
            return static_cast<T>(column_int64(index));
        } else if constexpr (std::is_floating_point_v<T>) {
            return static_cast<T>(column_double(index));
        } else {
            static_assert(std::is_same_v<T, std::string>,
                          "column_as reads text, integers, bool, double and optionals of them");
            return column_text(index);
        }
    }

    // Column `index` of the current row as T, strictly: std::string or std::string_view only
    // from TEXT, an integer or bool only from INTEGER, double only from REAL, and
    // std::optional of one of them also from NULL. Any other storage class fails with
    // "Invalid column type at index N: expected text|integer|real", so a damaged row is never
    // read as a value. A std::string_view is valid until the statement steps or resets.
    template <class T>
    Result<T> read(int index) const {
        return read_column<T>(index, ColumnTypeText::Expected);
    }
    // The same, failing with the stored class and the column's name instead ("Invalid column
    // type Blob at index: 3, name: reason"), for the answers that have always named them.
    template <class T>
    Result<T> read_named(int index) const {
        return read_column<T>(index, ColumnTypeText::Named);
    }

    // read<T> into `out`, for reads chained with &&: false, with `out` unchanged, when the
    // column holds another storage class.
    template <class T>
    bool read_into(int index, T& out) const {
        auto value = read<T>(index);
        if (!value.ok()) return false;
        out = std::move(value.value());
        return true;
    }

    sqlite3_stmt* raw() const { return stmt_; }

  private:
    enum class ColumnTypeText { Expected, Named };
    template <class T>
    static constexpr int storage_class_of() {
        if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T>) {
            return SQLITE_INTEGER;
        } else if constexpr (std::is_floating_point_v<T>) {
            return SQLITE_FLOAT;
        } else {
            static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>,
                          "read takes text, integers, bool, double and optionals of them");
            return SQLITE_TEXT;
        }
    }
    template <class T>
    Result<T> read_column(int index, ColumnTypeText form) const {
        if constexpr (is_optional<T>::value) {
            if (column_is_null(index)) return T();
            auto value = read_column<typename T::value_type>(index, form);
            if (!value.ok()) return value.take_error();
            return T(std::move(value.value()));
        } else {
            constexpr int expected = storage_class_of<T>();
            if (column_type(index) != expected) return column_type_error(index, expected, form);
            if constexpr (std::is_same_v<T, std::string_view>)
                return column_text_view(index);
            else
                return column_as<T>(index);
        }
    }
    Error column_type_error(int index, int expected, ColumnTypeText form) const;
    std::string_view column_text_view(int index) const;
    Status check(int rc);
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

// A statement borrowed from a connection's statement cache. It is reset, with its bindings
// cleared, when the borrow ends, so no cached statement keeps a read open between uses.
class CachedStatement {
  public:
    explicit CachedStatement(Statement* stmt) : stmt_(stmt) {}
    ~CachedStatement() {
        if (stmt_) stmt_->reset();
    }
    CachedStatement(CachedStatement&& other) noexcept : stmt_(other.stmt_) {
        other.stmt_ = nullptr;
    }
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;
    CachedStatement& operator=(CachedStatement&&) = delete;

    Statement& operator*() const { return *stmt_; }
    Statement* operator->() const { return stmt_; }

  private:
    Statement* stmt_;
};

class Database {
  public:
    static constexpr int kDefaultFlags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

    Database() = default;
    ~Database();
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens (or, with SQLITE_OPEN_CREATE, creates) the file. The path is passed to the library
    // as is; it is never part of SQL text.
    static Result<Database> open(const std::string& path, int flags = kDefaultFlags);

    // Keys the connection with a raw 256-bit key (never treated as a passphrase).
    Status key_raw(std::span<const std::uint8_t> key);
    Status set_busy_timeout(int milliseconds);

    // Runs one or more statements without parameters.
    Status exec(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);
    // The same statement text is prepared once per connection and reused afterwards. One
    // borrow per text at a time: a text is never borrowed again while its borrow is alive.
    Result<CachedStatement> cached(std::string_view sql);
    // First column of the first row, as an integer (NULL or no row is an error).
    Result<std::int64_t> query_int64(std::string_view sql);
    Result<std::optional<std::string>> query_text(std::string_view sql);

    std::string errmsg() const;
    int extended_errcode() const;
    int errcode() const;
    // The operating system's errno of the last failed file operation of the connection.
    int system_errno() const;
    std::int64_t changes() const;
    std::int64_t last_insert_rowid() const;
    bool in_transaction() const;
    bool is_open() const { return db_ != nullptr; }
    void close();

    // The main database file's bytes, read through the descriptor SQLite itself holds. The
    // process opens no descriptor of its own on a file that a connection may hold: closing
    // any descriptor of a file drops every record lock the process has on it, SQLite's
    // included, and another process would then take this one's database for unused.
    Result<std::uint64_t> main_file_size();
    // Up to `count` bytes from the start of the file (fewer when the file is shorter).
    Result<std::string> read_main_file_head(std::size_t count);
    // Writes the whole main file to `out_fd` and answers the number of bytes copied. The
    // caller keeps the file from changing meanwhile (see the backup's read snapshot).
    Result<std::uint64_t> copy_main_file(int out_fd);
    sqlite3* raw() const { return db_; }

  private:
    explicit Database(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, Statement> statements_;
    // The main file, registered as held (fs_util/held_files.h) while the connection is open.
    bool held_ = false;
    dev_t held_device_ = 0;
    ino_t held_inode_ = 0;
};

// Runtime checks that the linked library is SQLCipher and that it answers.
std::string sqlite_library_version();

// What query_one answers for one row: the value itself for one column, a tuple for more.
template <class... Columns>
using QueryRow = std::conditional_t<sizeof...(Columns) == 1,
                                    std::tuple_element_t<0, std::tuple<Columns..., void>>,
                                    std::tuple<Columns...>>;

// Runs one cached statement with `args` bound by bind_all and reads the first row's columns
// 0, 1, ... as Columns (see Statement::column_as); nullopt when there is no row. The error is
// the library's text; repositories map it to their persistence error.
template <class... Columns, class... Args>
Result<std::optional<QueryRow<Columns...>>> query_one(Database& db, std::string_view sql,
                                                      const Args&... args) {
    static_assert(sizeof...(Columns) > 0, "query_one needs at least one column type");
    auto stmt = db.cached(sql);
    if (!stmt.ok()) return stmt.take_error();
    Statement& s = *stmt.value();
    PELMIRAN_TRY(s.bind_all(args...));
    auto row = s.step();
    if (!row.ok()) return row.take_error();
    if (!row.value()) return std::optional<QueryRow<Columns...>>{};
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        if constexpr (sizeof...(Columns) == 1)
            return std::optional<QueryRow<Columns...>>(s.template column_as<Columns...>(0));
        else
            return std::optional<QueryRow<Columns...>>(
                std::in_place, s.template column_as<Columns>(static_cast<int>(I))...);
    }
    (std::index_sequence_for<Columns...>{});
}

// Runs one cached statement that writes, with `args` bound by bind_all, to its end and
// answers the number of rows it changed. The error is the library's text (with its code: a
// refused foreign key is ErrorCode::ForeignKey); callers map it to their own error.
template <class... Args>
Result<std::int64_t> execute(Database& db, std::string_view sql, const Args&... args) {
    auto stmt = db.cached(sql);
    if (!stmt.ok()) return stmt.take_error();
    PELMIRAN_TRY(stmt.value()->bind_all(args...));
    PELMIRAN_TRY(stmt.value()->run());
    return db.changes();
}

}  // namespace pelmiran
