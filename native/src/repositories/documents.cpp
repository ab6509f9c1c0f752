// Attaching a document to a matter and removing it. Removal deletes only the documents row:
// the schema takes the versions, sources and snapshots with it and leaves chronology entries,
// citations and evidence that named the document with no document.
#include "repositories/documents.h"

#include <variant>

#include "repositories/handlers.h"
#include "repositories/helpers.h"

namespace pelmiran::repositories {
namespace {

constexpr std::size_t kMaxPathBytes = 10000;
constexpr std::size_t kMaxNameBytes = 1000;
constexpr std::size_t kMaxFingerprintBytes = 1000;
constexpr std::size_t kMaxMimeTypeBytes = 500;
constexpr std::size_t kMaxContentHashBytes = 1000;
constexpr std::size_t kMaxCreatedAtBytes = 100;

RepositoryResult<std::string> supplied_or_new(Database& db, const std::optional<std::string>& id,
                                              std::string_view prefix) {
    if (id) return *id;
    return new_prefixed_id(db, prefix);
}

HandlerResult apply(Database& db, const DocumentAttach& a) {
    DocumentInput document;
    document.id = a.id;
    document.path = a.path;
    document.name = a.name;
    document.size_bytes = a.size_bytes;
    document.fingerprint = a.fingerprint;
    document.mime_type = a.mime_type;
    document.needs_ocr = a.needs_ocr;
    document.kind = a.kind;
    PELMIRAN_TRY_ASSIGN(auto data, attach_document_record(db, a.matter_id, document));
    return CommandOutcome{"document.attached", std::move(data)};
}

HandlerResult apply(Database& db, const DocumentRemove& r) {
    PELMIRAN_TRY(validate_identifier(r.id, "id"));
    PELMIRAN_TRY_ASSIGN(
        auto removed,
        run_write(db, "DELETE FROM documents WHERE id=?1 AND matter_id=?2", r.id, r.matter_id));
    PELMIRAN_TRY(expect_single_row(removed, "document"));
    return CommandOutcome{"document.removed", Json{{"id", r.id}}};
}

}  // namespace

RepositoryResult<void> validate_document_input(const DocumentInput& d) {
    PELMIRAN_TRY(validate_identifier(d.id, "document.id"));
    PELMIRAN_TRY(validate_bounded_text(d.path, "document.path", kMaxPathBytes));
    PELMIRAN_TRY(validate_bounded_text(d.name, "document.name", kMaxNameBytes));
    PELMIRAN_TRY(
        validate_bounded_text(d.fingerprint, "document.fingerprint", kMaxFingerprintBytes));
    PELMIRAN_TRY(validate_bounded_text(d.mime_type, "document.mimeType", kMaxMimeTypeBytes));
    if (d.size_bytes < 0) return validation_error("document.sizeBytes is invalid");
    if (d.kind)
        PELMIRAN_TRY(validate_allowed_value(
            *d.kind, {"source", "filing", "correspondence", "draft", "other"}, "document.kind"));
    return {};
}

RepositoryResult<void> validate_import_extras(const ImportExtras& x) {
    if (x.version_id) PELMIRAN_TRY(validate_identifier(*x.version_id, "document.versionId"));
    if (x.source_id) PELMIRAN_TRY(validate_identifier(*x.source_id, "document.sourceId"));
    if (x.source_snapshot_id)
        PELMIRAN_TRY(validate_identifier(*x.source_snapshot_id, "document.sourceSnapshotId"));
    if (x.content_hash)
        PELMIRAN_TRY(
            validate_bounded_text(*x.content_hash, "document.contentHash", kMaxContentHashBytes));
    if (x.created_at)
        PELMIRAN_TRY(
            validate_bounded_text(*x.created_at, "document.createdAt", kMaxCreatedAtBytes));
    return {};
}

std::string document_extension(std::string_view name) {
    // The last component as a path reads it: empty components (a trailing "/") and "."
    // components name no file of their own.
    std::string_view last;
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view component = name.substr(start, end - start);
        if (!component.empty() && component != ".") last = component;
        start = end + 1;
    }
    if (last == "..") return {};
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(last.substr(dot + 1));
}

RepositoryResult<Json> attach_document_record(Database& db, std::string_view matter_id,
                                              const DocumentInput& d, const ImportExtras& extras) {
    PELMIRAN_TRY(validate_document_input(d));
    PELMIRAN_TRY(validate_identifier(matter_id, "matterId"));
    PELMIRAN_TRY(validate_import_extras(extras));

    PELMIRAN_TRY_ASSIGN(auto version_id,
                        supplied_or_new(db, extras.version_id, "document-version"));
    PELMIRAN_TRY_ASSIGN(auto source_id, supplied_or_new(db, extras.source_id, "source"));
    PELMIRAN_TRY_ASSIGN(auto snapshot_id,
                        supplied_or_new(db, extras.source_snapshot_id, "source-snapshot"));
    const std::string kind = d.kind.value_or("source");
    const std::string extension = document_extension(d.name);
    const std::string& content_hash = extras.content_hash ? *extras.content_hash : d.fingerprint;
    const int needs_ocr = d.needs_ocr ? 1 : 0;

    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO documents(id,matter_id,path,name,extension,size_bytes,"
                           "fingerprint,needs_ocr,kind,created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,"
                           "?8,?9,COALESCE(?10,datetime('now','utc')))",
                           d.id, matter_id, d.path, d.name, extension, d.size_bytes, d.fingerprint,
                           needs_ocr, kind, extras.created_at));
    // The version stays unfinalized: no source hash and no custody path until the document
    // foundation takes the file into custody.
    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO document_versions(id,document_id,version_number,path,name,"
                           "extension,size_bytes,fingerprint,mime_type,needs_ocr,created_at) "
                           "VALUES (?1,?2,1,?3,?4,?5,?6,?7,?8,?9,"
                           "COALESCE(?10,datetime('now','utc')))",
                           version_id, d.id, d.path, d.name, extension, d.size_bytes, d.fingerprint,
                           d.mime_type, needs_ocr, extras.created_at));
    PELMIRAN_TRY(
        run_write(db, "UPDATE documents SET current_version_id=?2 WHERE id=?1", d.id, version_id));
    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO sources(id,matter_id,kind,document_id,title,"
                           "canonical_locator,publisher,created_at) VALUES (?1,?2,"
                           "'matter-document',?3,?4,?5,'',COALESCE(?6,datetime('now','utc')))",
                           source_id, matter_id, d.id, d.name, d.path, extras.created_at));
    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO source_snapshots(id,source_id,document_version_id,"
                           "content_hash,captured_at) VALUES (?1,?2,?3,?4,"
                           "COALESCE(?5,datetime('now','utc')))",
                           snapshot_id, source_id, version_id, content_hash, extras.created_at));

    Json data = Json::object();
    data["contentHash"] = content_hash;
    data["fingerprint"] = d.fingerprint;
    data["id"] = d.id;
    data["kind"] = kind;
    data["name"] = d.name;
    data["path"] = d.path;
    data["sourceId"] = std::move(source_id);
    data["sourceSnapshotId"] = std::move(snapshot_id);
    data["versionId"] = std::move(version_id);
    return data;
}

PELMIRAN_MODULE_HANDLES_ITS_KINDS(Document);

HandlerResult execute_document_command(Database& db, const RepositoryCommand& command) {
    return dispatch_module<HandlerModule::Document>(
        db, command, [](Database& d, const auto& kind) { return apply(d, kind); });
}

}  // namespace pelmiran::repositories
