#include "db/sqlite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "crypto/crypto.h"
#include "db/storage_failure.h"
#include "fs_util/held_files.h"

namespace pelmiran {

namespace {

thread_local ErrorCode t_storage_failure = ErrorCode::Failed;

void note_storage_failure(sqlite3* db) {
    const ErrorCode code = storage_failure_of(db);
    if (code == ErrorCode::Failed) return;
    if (t_storage_failure != ErrorCode::StorageFull) t_storage_failure = code;
}

}  // namespace

ErrorCode storage_failure_of(sqlite3* db) {
    if (db == nullptr) return ErrorCode::Failed;
    const int code = sqlite3_extended_errcode(db);
    switch (code & 0xff) {
        case SQLITE_FULL:
            return ErrorCode::StorageFull;
        case SQLITE_READONLY:
            return ErrorCode::ReadOnly;
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
            switch (sqlite3_system_errno(db)) {
                case ENOSPC:
                case EDQUOT:
                    return ErrorCode::StorageFull;
                case EROFS:
                    return ErrorCode::ReadOnly;
                default:
                    return ErrorCode::Failed;
            }
        default:
            return ErrorCode::Failed;
    }
}

StorageFailureWatch::StorageFailureWatch() : outer_(t_storage_failure) {
    t_storage_failure = ErrorCode::Failed;
}

StorageFailureWatch::~StorageFailureWatch() {
    if (outer_ == ErrorCode::StorageFull ||
        (outer_ == ErrorCode::ReadOnly && t_storage_failure == ErrorCode::Failed))
        t_storage_failure = outer_;
}

ErrorCode StorageFailureWatch::seen() const {
    return t_storage_failure;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Status Statement::check(int rc) {
    if (rc == SQLITE_OK) return Ok();
    note_storage_failure(db_);
    return Err(sqlite3_errmsg(db_));
}

Status Statement::bind_int64(int i, std::int64_t v) {
    return check(sqlite3_bind_int64(stmt_, i, v));
}
Status Statement::bind_double(int i, double v) {
    return check(sqlite3_bind_double(stmt_, i, v));
}
Status Statement::bind_text(int i, std::string_view v) {
    return check(sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Status Statement::bind_blob(int i, std::string_view v) {
    return check(sqlite3_bind_blob64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT));
}
Status Statement::bind_null(int i) {
    return check(sqlite3_bind_null(stmt_, i));
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    note_storage_failure(db_);
    // A refused foreign key is the one failure of a step its callers tell apart (a reference
    // to a row the caller may not use); every other failure is told only by its text.
    if (sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_FOREIGNKEY)
        return Error{sqlite3_errmsg(db_), ErrorCode::ForeignKey};
    return Err(sqlite3_errmsg(db_));
}

Status Statement::run() {
    for (;;) {
        PELMIRAN_TRY_ASSIGN(auto r, step());
        if (!r) return Ok();
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const {
    return sqlite3_column_count(stmt_);
}
std::string Statement::column_name(int i) const {
    const char* n = sqlite3_column_name(stmt_, i);
    return n ? n : "";
}
int Statement::column_type(int i) const {
    return sqlite3_column_type(stmt_, i);
}
std::int64_t Statement::column_int64(int i) const {
    return sqlite3_column_int64(stmt_, i);
}
double Statement::column_double(int i) const {
    return sqlite3_column_double(stmt_, i);
}
std::string Statement::column_text(int i) const {
    const auto* p = sqlite3_column_text(stmt_, i);
    const int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
             : std::string();
}
std::optional<std::string> Statement::column_text_opt(int i) const {
    if (column_is_null(i)) return std::nullopt;
    return column_text(i);
}
std::string_view Statement::column_text_view(int i) const {
    const auto* p = sqlite3_column_text(stmt_, i);
    const int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
             : std::string_view();
}

namespace {

const char* storage_class_name(int type) {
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

const char* expected_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "integer";
        case SQLITE_FLOAT:
            return "real";
        default:
            return "text";
    }
}

}  // namespace

Error Statement::column_type_error(int index, int expected, ColumnTypeText form) const {
    if (form == ColumnTypeText::Named)
        return Err(fmt::format("Invalid column type {} at index: {}, name: {}",
                               storage_class_name(column_type(index)), index, column_name(index)));
    return Err(fmt::format("Invalid column type at index {}: expected {}", index,
                           expected_class_name(expected)));
}

std::string Statement::column_blob(int i) const {
    const void* p = sqlite3_column_blob(stmt_, i);
    const int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n))
             : std::string();
}

Database::~Database() {
    close();
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      statements_(std::move(other.statements_)),
      held_(std::exchange(other.held_, false)),
      held_device_(other.held_device_),
      held_inode_(other.held_inode_) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        statements_ = std::move(other.statements_);
        held_ = std::exchange(other.held_, false);
        held_device_ = other.held_device_;
        held_inode_ = other.held_inode_;
    }
    return *this;
}

void Database::close() {
    statements_.clear();  // finalized before the connection closes
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    if (held_) {
        release_held_file(held_device_, held_inode_);
        held_ = false;
    }
}

Result<Database> Database::open(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        if (db) sqlite3_close_v2(db);
        return Err(msg);
    }
    sqlite3_extended_result_codes(db, 1);
    Database opened(db);
    // SQLite opens the main file at once; from here the process holds it (by name: the path
    // is a plain file path, never a URI, everywhere in this program).
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        register_held_file(st.st_dev, st.st_ino);
        opened.held_ = true;
        opened.held_device_ = st.st_dev;
        opened.held_inode_ = st.st_ino;
    }
    return opened;
}

Status Database::key_raw(std::span<const std::uint8_t> key) {
    if (key.size() != 32) return Err("workspace key must be 32 bytes");
    // The x'..' form makes SQLCipher use the bytes as the raw key, skipping key derivation.
    std::string literal = "x'" + hex_lower(key.data(), key.size()) + "'";
    const int rc = sqlite3_key(db_, literal.data(), static_cast<int>(literal.size()));
    // Overwrite the key text before it is freed.
    volatile char* p = literal.data();
    for (std::size_t i = 0; i < literal.size(); ++i) p[i] = 0;
    if (rc != SQLITE_OK) return Err(sqlite3_errmsg(db_));
    return Ok();
}

Status Database::set_busy_timeout(int ms) {
    if (sqlite3_busy_timeout(db_, ms) != SQLITE_OK) return Err(sqlite3_errmsg(db_));
    return Ok();
}

Status Database::exec(std::string_view sql) {
    std::string text(sql);
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        note_storage_failure(db_);
        std::string msg = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        return Err(msg);
    }
    return Ok();
}

Result<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        note_storage_failure(db_);
        if (stmt) sqlite3_finalize(stmt);
        return Err(sqlite3_errmsg(db_));
    }
    return Statement(stmt, db_);
}

Result<CachedStatement> Database::cached(std::string_view sql) {
    auto it = statements_.find(std::string(sql));
    if (it == statements_.end()) {
        PELMIRAN_TRY_ASSIGN(auto prepared, prepare(sql));
        it = statements_.emplace(std::string(sql), std::move(prepared)).first;
    }
    return CachedStatement(&it->second);
}

Result<std::int64_t> Database::query_int64(std::string_view sql) {
    PELMIRAN_TRY_ASSIGN(auto st, prepare(sql));
    PELMIRAN_TRY_ASSIGN(auto row, st.step());
    if (!row) return Err("Query returned no rows");
    if (st.column_is_null(0)) return Err("Invalid column type Null at index: 0");
    return st.column_int64(0);
}

Result<std::optional<std::string>> Database::query_text(std::string_view sql) {
    PELMIRAN_TRY_ASSIGN(auto st, prepare(sql));
    PELMIRAN_TRY_ASSIGN(auto row, st.step());
    if (!row) return std::optional<std::string>{};
    return st.column_text_opt(0);
}

namespace {

Result<sqlite3_file*> main_file_of(sqlite3* db) {
    if (db == nullptr) return Err("database is closed");
    sqlite3_file* file = nullptr;
    const int rc = sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file);
    if (rc != SQLITE_OK) return Err(sqlite3_errstr(rc));
    if (file == nullptr || file->pMethods == nullptr) return Err("the database file is not open");
    return file;
}

}  // namespace

Result<std::uint64_t> Database::main_file_size() {
    PELMIRAN_TRY_ASSIGN(auto file, main_file_of(db_));
    sqlite3_int64 size = 0;
    const int rc = file->pMethods->xFileSize(file, &size);
    if (rc != SQLITE_OK) return Err(sqlite3_errstr(rc));
    return static_cast<std::uint64_t>(size);
}

Result<std::string> Database::read_main_file_head(std::size_t count) {
    auto size = main_file_size();
    PELMIRAN_TRY(size);
    std::string out(static_cast<std::size_t>(std::min<std::uint64_t>(count, size.value())), '\0');
    if (out.empty()) return out;
    sqlite3_file* file = main_file_of(db_).value();
    const int rc = file->pMethods->xRead(file, out.data(), static_cast<int>(out.size()), 0);
    if (rc != SQLITE_OK) return Err(sqlite3_errstr(rc));
    return out;
}

Result<std::uint64_t> Database::copy_main_file(int out_fd) {
    PELMIRAN_TRY_ASSIGN(auto size, main_file_size());
    sqlite3_file* file = main_file_of(db_).value();
    constexpr std::size_t kChunk = 1 << 20;
    std::string buf(kChunk, '\0');
    std::uint64_t done = 0;
    while (done < size) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done));
        const int rc = file->pMethods->xRead(file, buf.data(), static_cast<int>(n),
                                             static_cast<sqlite3_int64>(done));
        // A short read means the file shrank under the copy: never pass zero-filled bytes on.
        if (rc != SQLITE_OK) return Err(sqlite3_errstr(rc));
        for (std::size_t written = 0; written < n;) {
            const ssize_t w = ::write(out_fd, buf.data() + written, n - written);
            if (w < 0) {
                if (errno == EINTR) continue;
                return Err(std::strerror(errno));
            }
            written += static_cast<std::size_t>(w);
        }
        done += n;
    }
    return done;
}

std::string Database::errmsg() const {
    return db_ ? sqlite3_errmsg(db_) : "database is closed";
}
int Database::extended_errcode() const {
    return db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE;
}
int Database::errcode() const {
    return db_ ? sqlite3_errcode(db_) : SQLITE_MISUSE;
}
int Database::system_errno() const {
    return db_ ? sqlite3_system_errno(db_) : 0;
}
std::int64_t Database::changes() const {
    return sqlite3_changes64(db_);
}
std::int64_t Database::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}
bool Database::in_transaction() const {
    return db_ && sqlite3_get_autocommit(db_) == 0;
}

std::string sqlite_library_version() {
    return sqlite3_libversion();
}

}  // namespace pelmiran
