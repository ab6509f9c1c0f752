#pragma once
// The import itself: the worker that takes one checked source file into a matter's custody
// and the one transaction that makes the imported version exist. The journal row written
// between them tells recovery, after a crash at any point, what to finish or undo.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "db/workspace_connection.h"
#include "document_foundation/inputs.h"
#include "json/json.h"
#include "native_error.h"
#include "result.h"

namespace pelmiran::document_foundation {

// The answer of an import; its members reach the page in this order.
struct DocumentImportResult {
    std::string document_id;
    std::string document_version_id;
    std::string source_hash;   // 64 lower-case hexadecimal digits, no prefix
    std::string custody_path;  // relative to the workspace folder
    std::int64_t revision = 0;
    bool duplicate = false;
    std::string job_id;  // empty for a duplicate whose version has no extraction job
};

OrderedJson import_result_json(const DocumentImportResult& result);

// A failed import: the revision conflict, which the page receives as it is, or a message.
struct ImportFailure {
    std::optional<std::int64_t> current_revision;  // set for the revision conflict
    std::string message;

    static ImportFailure conflict(std::int64_t current) { return {current, {}}; }
    static ImportFailure text(std::string message) { return {std::nullopt, std::move(message)}; }
    // REVISION_CONFLICT, or DOCUMENT_FOUNDATION_FAILED with the message.
    NativeError native_error() const;
};

using ImportOutcome = Result<DocumentImportResult, ImportFailure>;

// The source as named: inspected without following a link (it must be a regular file, never a
// link), then canonicalised. Texts: "Unable to inspect import source: <e>", "Import source
// must be a non-symlink regular file", "Unable to resolve import source: <e>".
struct InspectedSource {
    std::filesystem::path canonical;
    dev_t device = 0;
    ino_t inode = 0;
};
Result<InspectedSource> inspect_import_source(const std::string& source_path);

// Moves a complete staging file into custody, both named relative to the workspace folder and
// both folders reached from it without following a link ("Workspace storage path contains a
// link: <relative>"): reuses an identical regular file already at the custody name (the staging
// file is then deleted), refuses anything else at the name, else renames exclusively between
// the two folders and synchronises the custody folder. A dangling link at the name is replaced.
Status activate_staged_file(const std::filesystem::path& workspace, std::string_view staging,
                            std::string_view custody, std::string_view hash);

// Everything the worker hands to the commit.
struct ImportValues {
    std::string journal_id;
    std::string document_id;
    std::string version_id;
    std::string job_id;
    std::string hash;
    std::uint64_t size = 0;
    std::string extension;
    std::string file_name;
    std::string mime_type;
    std::string custody_path;
};

// The worker. `workspace` is the canonical approved folder; the caller holds the connection's
// lock for the whole run (file copies and hashing included).
ImportOutcome run_custody_import(const std::filesystem::path& workspace, const ImportInput& input,
                                 WorkspaceConnection& connection);

// The single transaction of an import. On failure nothing of it stays; the journal row keeps
// 'custody' and the custody object stays for recovery.
ImportOutcome commit_document_import(WorkspaceConnection& connection, const ImportValues& values,
                                     const ImportInput& input);

// Takes every version never finalized (carried over by the migrations, or attached by the
// repository) whose file lies inside the workspace into the custody store, journalled as an
// ordinary import; answers the number adopted. A version without a usable file is skipped
// silently; one whose file fails sniffing, whose custody name holds other bytes or whose own
// transaction meets a constraint is skipped with a log line; all stay unfinalized and are tried
// again by the next recovery. Disk and database failures end the adoption. No revision, no
// audit row. The caller holds the connection's lock.
Result<std::int64_t> adopt_legacy_custody(WorkspaceConnection& connection,
                                          const std::filesystem::path& workspace);

// Settles every unfinished row of the import journal and sweeps the staging folder; answers one
// counter of rows settled and staged files removed. Import rows are finalized when their own
// version carries their source hash and rolled back otherwise (staging file and unreferenced
// custody object removed); delete rows are finalized when the tombstone committed and rolled
// back otherwise, the bytes moved back from the trash onto a free custody name. A stored path
// is acted on only when it has the shape of its role and its folder is reached from the
// workspace without following a link; any other row is settled in the rows alone. The caller
// holds the connection's lock.
Result<std::int64_t> recover_import_journal(Database& db, const std::filesystem::path& workspace);

}  // namespace pelmiran::document_foundation
