// Creating, changing and removing a matter. A matter is the root of all matter data: its row
// carries the case particulars, and its own revision counter starts at 0 when it is created.
// Removal deletes only the matters row; the schema's foreign keys remove or protect the rest.
#include <set>
#include <variant>

#include "repositories/audit.h"
#include "repositories/documents.h"
#include "repositories/handlers.h"
#include "repositories/helpers.h"
#include "repositories/matters.h"

namespace pelmiran::repositories {
namespace {

constexpr std::size_t kMaxDocuments = 500;

RepositoryResult<void> validate_matter_fields(const std::string& id, const std::string& name,
                                              const std::string& status,
                                              const std::string& outcome) {
    PELMIRAN_TRY(validate_identifier(id, "id"));
    PELMIRAN_TRY(validate_required_text(name, "name"));
    PELMIRAN_TRY(validate_allowed_value(status, {"Active", "Pending", "Disposed"}, "status"));
    return validate_allowed_value(outcome, {"Won", "Lost", "Settled", "Withdrawn", "None"},
                                  "outcome");
}

std::string or_empty(const std::optional<std::string>& text) {
    return text.value_or(std::string());
}

}  // namespace

RepositoryResult<void> insert_matter_record(Database& db, const MatterRecord& m) {
    const std::string status = m.status.value_or("Active");
    const std::string outcome = m.outcome.value_or("None");
    PELMIRAN_TRY(validate_matter_fields(m.id, m.name, status, outcome));
    if (m.client_id) PELMIRAN_TRY(validate_identifier(*m.client_id, "clientId"));
    PELMIRAN_TRY(validate_optional_text(m.client_name, "clientName", 10000));
    PELMIRAN_TRY(validate_optional_text(m.court, "court", 10000));
    PELMIRAN_TRY(validate_optional_text(m.case_number, "caseNumber", 1000));
    PELMIRAN_TRY(validate_optional_text(m.category, "category", 1000));
    PELMIRAN_TRY(validate_optional_text(m.opposing_counsel, "opposingCounsel", 10000));
    PELMIRAN_TRY(validate_optional_text(m.judge_notes, "judgeNotes", 100000));
    PELMIRAN_TRY(validate_optional_text(m.created_at, "createdAt", 100));

    PELMIRAN_TRY(run_write(
        db,
        "INSERT INTO matters (id, name, client_id, client_name, court, case_number, category, "
        "status, outcome, "
        "opposing_counsel, judge_notes, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
        "?7, ?8, ?9, ?10, "
        "?11, COALESCE(?12, datetime('now','utc')), COALESCE(?12, datetime('now','utc')))",
        m.id, m.name, m.client_id, or_empty(m.client_name), or_empty(m.court),
        or_empty(m.case_number), or_empty(m.category), status, outcome,
        or_empty(m.opposing_counsel), or_empty(m.judge_notes), m.created_at));
    PELMIRAN_TRY(run_write(
        db, "INSERT INTO domain_revisions(scope_type,scope_id,revision) VALUES ('matter',?1,0)",
        m.id));
    return {};
}

std::string matter_has_run_records(std::string_view matter) {
    const std::string id(matter);
    return "(EXISTS(SELECT 1 FROM run_outbox WHERE matter_id=" + id +
           ") OR EXISTS(SELECT 1 FROM matter_intelligence_bundles WHERE matter_id=" + id + "))";
}

std::string matter_has_custody_documents(std::string_view matter) {
    const std::string id(matter);
    return "(EXISTS(SELECT 1 FROM extraction_spans WHERE matter_id=" + id +
           ") OR EXISTS(SELECT 1 FROM document_versions v JOIN documents doc ON "
           "doc.id=v.document_id WHERE doc.matter_id=" +
           id +
           " AND (EXISTS(SELECT 1 FROM document_jobs j WHERE j.document_version_id=v.id) OR "
           "EXISTS(SELECT 1 FROM document_review_queue q WHERE q.document_version_id=v.id) OR "
           "EXISTS(SELECT 1 FROM source_snapshots s WHERE s.document_version_id=v.id))))";
}

namespace {

HandlerResult apply(Database& db, const MatterCreate& c) {
    if (c.documents.size() > kMaxDocuments) return validation_error("documents has too many items");
    std::set<std::string_view> ids;
    std::set<std::string_view> paths;
    for (const auto& document : c.documents) {
        PELMIRAN_TRY(validate_document_input(document));
        if (!ids.insert(document.id).second || !paths.insert(document.path).second)
            return validation_error("document ids and paths must be unique");
    }
    PELMIRAN_TRY(insert_matter_record(
        db, {c.id, c.name, c.client_id, c.client_name, c.court, c.case_number, c.category, c.status,
             c.outcome, c.opposing_counsel, c.judge_notes, std::nullopt}));
    Json documents = Json::array();
    for (const auto& document : c.documents) {
        PELMIRAN_TRY_ASSIGN(auto attached, attach_document_record(db, c.id, document));
        documents.push_back(std::move(attached));
    }
    Json data = Json::object();
    data["documents"] = std::move(documents);
    data["id"] = c.id;
    return CommandOutcome{"matter.created", std::move(data)};
}

HandlerResult apply(Database& db, const MatterUpdate& u) {
    PELMIRAN_TRY(validate_matter_fields(u.id, u.name, u.status, u.outcome));
    PELMIRAN_TRY(validate_optional_text(u.fir_number, "firNumber", 1000));
    PELMIRAN_TRY(validate_optional_text(u.police_station, "policeStation", 10000));
    PELMIRAN_TRY(validate_optional_text(u.cnr_number, "cnrNumber", 1000));
    // ?15: 1 archives (an archived matter keeps its first archive time), 0 restores, NULL
    // leaves the archive state as it is.
    std::optional<std::int64_t> archive;
    if (u.archived) archive = *u.archived ? 1 : 0;
    PELMIRAN_TRY_ASSIGN(
        auto changed,
        run_write(db,
                  "UPDATE matters SET name = ?2, client_id = ?3, client_name = ?4, court = ?5, "
                  "case_number = ?6, category = ?7, status = ?8, outcome = ?9, "
                  "opposing_counsel = ?10, judge_notes = ?11, "
                  "fir_number = COALESCE(?12, fir_number), "
                  "police_station = COALESCE(?13, police_station), "
                  "cnr_number = COALESCE(?14, cnr_number), "
                  "archived_at = CASE ?15 WHEN 1 THEN COALESCE(archived_at, "
                  "datetime('now','utc')) WHEN 0 THEN NULL ELSE archived_at END, "
                  "updated_at = datetime('now','utc') WHERE id = ?1",
                  u.id, u.name, u.client_id, or_empty(u.client_name), or_empty(u.court),
                  or_empty(u.case_number), or_empty(u.category), u.status, u.outcome,
                  u.opposing_counsel, u.judge_notes, u.fir_number, u.police_station, u.cnr_number,
                  archive));
    PELMIRAN_TRY(expect_single_row(changed, "matter"));
    return CommandOutcome{"matter.updated", Json{{"id", u.id}}};
}

HandlerResult apply(Database& db, const MatterDelete& d) {
    PELMIRAN_TRY(validate_identifier(d.id, "id"));
    // The run records and the documents' extraction, review and source rows are kept by design
    // (their references restrict deletion): a matter holding any of them is refused with that
    // reason, before anything is written, rather than with a bare storage failure.
    PELMIRAN_TRY_ASSIGN(auto runs,
                        read_one<std::int64_t>(db, "SELECT " + matter_has_run_records("?1"), d.id));
    if (!runs) return persistence_error();
    if (*runs != 0)
        return validation_error(
            "This matter has AI run records, which are kept for their audit trail, so it "
            "cannot be deleted. Archive it instead.");
    PELMIRAN_TRY_ASSIGN(
        auto documents,
        read_one<std::int64_t>(db, "SELECT " + matter_has_custody_documents("?1"), d.id));
    if (!documents) return persistence_error();
    if (*documents != 0)
        return validation_error(
            "This matter holds documents taken into custody, which are kept with their "
            "record, so it cannot be deleted. Archive it instead.");
    // A decision row refers back to the review it decides, and that reference restricts
    // deletion, so the cascade from the matter would stop at the first decided review. The
    // decisions go first (their approvals cascade with them); whatever else restricts the
    // deletion by design still refuses it, and the rollback then restores these rows.
    PELMIRAN_TRY(run_write(db,
                           "DELETE FROM reviews WHERE decision_of_review_id IS NOT NULL AND "
                           "artefact_version_id IN (SELECT v.id FROM artefact_versions v JOIN "
                           "artefacts a ON a.id=v.artefact_id WHERE a.matter_id=?1)",
                           d.id));
    auto deleted = run_write(db, "DELETE FROM matters WHERE id=?1", d.id);
    PELMIRAN_TRY(deleted);
    PELMIRAN_TRY(expect_single_row(deleted.value(), "matter"));
    auto workspace = read_workspace_uuid(db);
    PELMIRAN_TRY(workspace);
    PELMIRAN_TRY_ASSIGN(
        auto raised,
        run_write(
            db,
            "UPDATE domain_revisions SET revision=revision+1, updated_at=datetime('now','utc') "
            "WHERE scope_type='workspace' AND scope_id=?1",
            workspace.value()));
    PELMIRAN_TRY(expect_single_row(raised, "workspaceRevision"));
    PELMIRAN_TRY_ASSIGN(auto revision, read_scope_revision(db, "workspace", workspace.value()));
    Json data = Json::object();
    data["id"] = d.id;
    data["workspaceRevision"] = revision;
    return CommandOutcome{"matter.deleted", std::move(data)};
}

}  // namespace

PELMIRAN_MODULE_HANDLES_ITS_KINDS(Matter);

HandlerResult execute_matter_command(Database& db, const RepositoryCommand& command) {
    return dispatch_module<HandlerModule::Matter>(
        db, command, [](Database& d, const auto& kind) { return apply(d, kind); });
}

}  // namespace pelmiran::repositories
