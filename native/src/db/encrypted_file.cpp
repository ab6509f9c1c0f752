#include "db/encrypted_file.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "crypto/crypto.h"
#include "fs_util/posix_file.h"

namespace pelmiran {

namespace fs = std::filesystem;
bool file_exists(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

int primary_error_code(const Database& db) {
    return db.extended_errcode() & 0xff;
}

ErrorCode storage_failure_code(int e) {
    switch (e) {
        case EROFS:
        case EACCES:
        case EPERM:
            return ErrorCode::ReadOnly;
        case ENOSPC:
        case EDQUOT:
            return ErrorCode::StorageFull;
        default:
            return ErrorCode::Failed;
    }
}

ErrorCode storage_failure_code(const Database& db) {
    switch (primary_error_code(db)) {
        case SQLITE_READONLY:
            return ErrorCode::ReadOnly;
        case SQLITE_FULL:
            return ErrorCode::StorageFull;
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR:
        case SQLITE_PERM:
            return storage_failure_code(db.system_errno());
        default:
            return ErrorCode::Failed;
    }
}

bool read_failed_as_damaged(const Database& db) {
    const int code = primary_error_code(db);
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

bool is_valid_stored_key(std::string_view t) {
    if (t.size() != 64) return false;
    for (char c : t)
        if (hex_value(c) < 0) return false;
    return true;
}

Status check_workspace_database_files(const fs::path& database) {
    for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
        const fs::path name = database.native() + std::string(suffix);
        struct stat st;
        if (::lstat(name.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            return Err("Unable to inspect workspace database: " + os_error(errno));
        }
        // A link would make SQLite create or read a file outside the folder; a FIFO or a
        // device would hold the opening (and every opening behind it) for ever.
        if (!S_ISREG(st.st_mode)) return Err(std::string(kDatabaseMustBeRegular));
    }
    return Ok();
}

Result<bool> inspect_database_header(const fs::path& database) {
    static constexpr char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                         'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    struct stat st;
    if (::lstat(database.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode))
        return Err("Unable to inspect workspace database header: " + os_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return Err(std::string(kDatabaseMustBeRegular));
    // Read through a connection of its own rather than a descriptor: a cached connection of
    // this process may hold the file, and SQLite keeps its locks when its own connection
    // closes, where closing a plain descriptor would drop them all.
    auto probe = Database::open(database.native(),
                                SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
    if (!probe.ok()) return Err("Unable to inspect workspace database: " + probe.error());
    auto head = probe->read_main_file_head(sizeof kHeader);
    if (!head.ok()) return Err("Unable to inspect workspace database header: " + head.error());
    return head->size() == sizeof kHeader &&
           std::memcmp(head->data(), kHeader, sizeof kHeader) == 0;
}

Result<bool> connection_file_is_plaintext(Database& db) {
    static constexpr std::string_view kHeader("SQLite format 3\0", 16);
    auto head = db.read_main_file_head(kHeader.size());
    if (!head.ok()) return Err("Unable to inspect workspace database header: " + head.error());
    return head.value() == kHeader;
}

Status apply_workspace_key(Database& db, std::string_view key_text) {
    if (!is_valid_stored_key(key_text))
        return Err(
            "Unable to unlock encrypted workspace database: the key is not 64 hexadecimal digits");
    // The key goes to SQLCipher through its keying call, never spliced into SQL text.
    std::array<std::uint8_t, 32> raw{};
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<std::uint8_t>(hex_value(key_text[2 * i]) * 16 +
                                           hex_value(key_text[2 * i + 1]));
    auto keyed = db.key_raw(raw);
    volatile std::uint8_t* p = raw.data();
    for (std::size_t i = 0; i < raw.size(); ++i) p[i] = 0;
    if (!keyed.ok()) return Err("Unable to unlock encrypted workspace database: " + keyed.error());
    // Left off (and once on, SQLCipher keeps it on for the life of the process): locking,
    // wiping and unlocking every SQLite allocation took most of the time of every search and
    // list, while the same decrypted text sits unlocked in the page's process anyway. Our copy
    // of the key is wiped as soon as it is handed over (above, and in SecretText).
    if (auto r = db.exec("PRAGMA cipher_memory_security = OFF;"); !r.ok())
        return Err("Unable to unlock encrypted workspace database: " + r.error());

    auto version = db.query_text("PRAGMA cipher_version");
    if (!version.ok()) return Err("SQLCipher is unavailable: " + version.error());
    if (!version.value()) return Err("SQLCipher is unavailable: Query returned no rows");
    const std::string& v = *version.value();
    if (v.find_first_not_of(" \t\r\n\f\v") == std::string::npos)
        return Err("SQLCipher did not report an encryption version");
    return Ok();
}

Result<Database> open_existing_database(const fs::path& database) {
    // SQLite would open a FIFO or a device and then wait on it for ever.
    struct stat st;
    if (::stat(database.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return Err(database.filename().string() + " is not a regular file");
    // Without the URI flag: a chosen path such as "file:x?vfs=..." is a file name, never
    // options for SQLite.
    auto db = Database::open(database.native(),
                             Database::kDefaultFlags & ~SQLITE_OPEN_CREATE & ~SQLITE_OPEN_URI);
    if (!db.ok()) return db;
    // Before keying or the first read, so a concurrent writer makes this wait, not fail.
    if (auto r = db->set_busy_timeout(kBusyTimeoutMs); !r.ok())
        return Err("Failed to set SQLite busy timeout: " + r.error());
    return db;
}

namespace {

bool is_busy(const Database& db) {
    const int code = primary_error_code(db);
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

}  // namespace

Status verify_encrypted_database(const fs::path& database, std::string_view key) {
    auto db = open_existing_database(database);
    if (!db.ok()) return Err("Unable to open encrypted database for verification: " + db.error());
    // Only SQLITE_NOTADB on the first read means the key cannot decrypt the file; busy, I/O
    // and other failures carry their own codes so no caller mistakes them for a wrong key.
    auto failure = [&](std::string message, bool may_be_wrong_key) {
        if (is_busy(db.value())) return Error::busy(std::move(message));
        if (may_be_wrong_key && primary_error_code(db.value()) == SQLITE_NOTADB)
            return Error::not_a_database(std::move(message));
        return Err(std::move(message));
    };
    if (auto r = apply_workspace_key(db.value(), key); !r.ok()) return failure(r.error(), false);
    if (auto count = db->query_int64("SELECT COUNT(*) FROM sqlite_master"); !count.ok())
        return failure("Encrypted database verification failed: " + count.error(), true);
    auto check = db->query_text("PRAGMA integrity_check");
    if (!check.ok())
        return failure("Encrypted database integrity check failed: " + check.error(), false);
    const std::string row = check.value().value_or("");
    if (row != "ok") return Err("Encrypted database integrity check failed: " + row);
    return Ok();
}

}  // namespace pelmiran
