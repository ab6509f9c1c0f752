#include "workspace/database_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "db/encrypted_file.h"
#include "fs_util/posix_file.h"

namespace pelmiran {

namespace fs = std::filesystem;

fs::path with_extension_replaced(const fs::path& database, std::string_view extension) {
    return database.parent_path() / (database.stem().string() + "." + std::string(extension));
}

namespace {
constexpr std::string_view kCompanions[] = {"-wal", "-shm"};
}

int move_database_companions(const fs::path& from, const fs::path& to) {
    for (std::string_view suffix : kCompanions) {
        const fs::path a = from.native() + std::string(suffix);
        const fs::path b = to.native() + std::string(suffix);
        if (!file_exists(a)) continue;
        if (std::rename(a.c_str(), b.c_str()) != 0) return errno;
    }
    return 0;
}

bool has_database_companions(const fs::path& database) {
    for (std::string_view suffix : kCompanions)
        if (file_exists(database.native() + std::string(suffix))) return true;
    return false;
}

Status export_encrypted_copy(Database& source, const fs::path& target, std::string_view key_text) {
    // The target is created here, exclusively: an attached file is opened with the source's
    // flags, which need not allow creating one, and nothing that appeared meanwhile is reused.
    {
        FileDescriptor created(
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!created.valid()) return Err(os_error(errno));
    }
    // SQLCipher reads an attached key given as the text x'<hex>' as a raw key, so no key
    // derivation runs and the copy opens with the same key text as every workspace file.
    std::string key_literal = "x'" + std::string(key_text) + "'";
    auto attach = source.prepare("ATTACH DATABASE ?1 AS pelmiran_export KEY ?2");
    if (!attach.ok()) {
        wipe_secret(key_literal);
        return attach.take_error();
    }
    Status bound = attach->bind_text(1, target.native());
    if (bound.ok()) bound = attach->bind_text(2, key_literal);
    wipe_secret(key_literal);
    if (!bound.ok()) return bound;
    if (auto r = attach->run(); !r.ok()) return r;
    Status exported = source.exec("SELECT sqlcipher_export('pelmiran_export');");
    if (exported.ok()) {
        // sqlcipher_export leaves user_version behind; carry it over as a plain integer.
        auto version = source.query_int64("PRAGMA main.user_version");
        if (version.ok() && version.value() != 0)
            exported = source.exec(
                "PRAGMA pelmiran_export.user_version = " + std::to_string(version.value()) + ";");
    }
    Status detached = source.exec("DETACH DATABASE pelmiran_export;");
    if (!exported.ok()) return exported;
    return detached;
}

}  // namespace pelmiran
