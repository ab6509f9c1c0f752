// Chronology entries, statute citations and deadlines of one matter. Identifiers come from the
// payload; every update and single removal names both the row and its matter, so a command
// never changes another matter's row. The module looks the matter up only for a clear, which
// writes no row of its own: an insert for a missing matter fails on its reference, an update or
// removal finds no row.
#include <variant>

#include "repositories/handlers.h"
#include "repositories/helpers.h"

namespace pelmiran::repositories {
namespace {

constexpr std::size_t kFreeTextBytes = 10000;

Json id_data(const std::string& id) {
    return Json{{"id", id}};
}

template <class Entry>
RepositoryResult<void> check_chronology(const Entry& c) {
    PELMIRAN_TRY(validate_required_text(c.id, "id"));
    PELMIRAN_TRY(validate_required_text(c.matter_id, "matterId"));
    PELMIRAN_TRY(validate_calendar_date(c.date, "date"));
    PELMIRAN_TRY(validate_required_text(c.event, "event"));
    return validate_text_length(c.source_reference, "sourceReference", kFreeTextBytes);
}

template <class Entry>
RepositoryResult<void> check_deadline(const Entry& d) {
    PELMIRAN_TRY(validate_required_text(d.id, "id"));
    PELMIRAN_TRY(validate_required_text(d.matter_id, "matterId"));
    PELMIRAN_TRY(validate_required_text(d.label, "label"));
    PELMIRAN_TRY(validate_calendar_date(d.date, "date"));
    return validate_allowed_value(d.deadline_type, {"hearing", "limitation", "filing", "other"},
                                  "type");
}

RepositoryResult<std::int64_t> remove_row(Database& db, std::string_view sql, const std::string& id,
                                          const std::string& matter_id) {
    return run_write(db, sql, id, matter_id);
}

HandlerResult single_row_outcome(RepositoryResult<std::int64_t> changed, std::string_view entity,
                                 std::string_view event_type, const std::string& id) {
    if (!changed.ok()) return changed.error();
    PELMIRAN_TRY(expect_single_row(changed.value(), entity));
    return CommandOutcome{std::string(event_type), id_data(id)};
}

// The foreign keys only prove that a referenced row exists somewhere in the workspace. A row
// of another matter is refused as if it did not exist for this one (NOT_FOUND with the
// entity), and nothing is written; a reference to no row at all is left to the foreign key,
// which fails the insert with the persistence error. Each query answers a row only when the
// referenced row exists and belongs to a matter other than ?2.
constexpr std::string_view kDocumentOfOtherMatter =
    "SELECT 1 FROM documents WHERE id = ?1 AND matter_id <> ?2";
constexpr std::string_view kPropositionOfOtherMatter =
    "SELECT 1 FROM legal_propositions WHERE id = ?1 AND matter_id <> ?2";
// A snapshot belongs to the matter of its source; a source of no matter is shared by all.
constexpr std::string_view kSnapshotOfOtherMatter =
    "SELECT 1 FROM source_snapshots ss JOIN sources s ON s.id = ss.source_id "
    "WHERE ss.id = ?1 AND s.matter_id IS NOT NULL AND s.matter_id <> ?2";

RepositoryResult<void> require_own_matter(Database& db, std::string_view sql,
                                          const std::optional<std::string>& id,
                                          const std::string& matter_id, std::string_view entity) {
    if (!id) return {};
    auto stmt = db.cached(sql);
    if (!stmt.ok()) return persistence_error();
    if (!stmt.value()->bind_text(1, *id).ok() || !stmt.value()->bind_text(2, matter_id).ok())
        return persistence_error();
    auto row = stmt.value()->step();
    if (!row.ok()) return persistence_error();
    if (row.value()) return not_found(entity);
    return {};
}

// Adds and updates bind the same parameters: ?1 id, ?2 matter, then the columns.
template <class Entry>
RepositoryResult<std::int64_t> write_chronology(Database& db, std::string_view sql,
                                                const Entry& c) {
    PELMIRAN_TRY(check_chronology(c));
    PELMIRAN_TRY(
        require_own_matter(db, kDocumentOfOtherMatter, c.document_id, c.matter_id, "document"));
    return run_write(db, sql, c.id, c.matter_id, c.document_id, c.date, c.event,
                     c.source_reference);
}

template <class Entry>
RepositoryResult<std::int64_t> write_deadline(Database& db, std::string_view sql, const Entry& d) {
    PELMIRAN_TRY(check_deadline(d));
    return run_write(db, sql, d.id, d.matter_id, d.label, d.date, d.deadline_type,
                     d.notified ? 1 : 0);
}

HandlerResult added(RepositoryResult<std::int64_t> changed, std::string_view event_type,
                    const std::string& id) {
    if (!changed.ok()) return changed.error();
    return CommandOutcome{std::string(event_type), id_data(id)};
}

HandlerResult apply(Database& db, const ChronologyAdd& c) {
    return added(
        write_chronology(db,
                         "INSERT INTO chronology (id, matter_id, document_id, event_date, "
                         "event_description, source_reference) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                         c),
        "chronology.added", c.id);
}

HandlerResult apply(Database& db, const ChronologyUpdate& c) {
    return single_row_outcome(
        write_chronology(
            db,
            "UPDATE chronology SET document_id = ?3, event_date = ?4, event_description = ?5, "
            "source_reference = ?6 WHERE id = ?1 AND matter_id = ?2",
            c),
        "chronology", "chronology.updated", c.id);
}

HandlerResult apply(Database& db, const ChronologyRemove& c) {
    return single_row_outcome(
        remove_row(db, "DELETE FROM chronology WHERE id=?1 AND matter_id=?2", c.id, c.matter_id),
        "chronology", "chronology.removed", c.id);
}

HandlerResult apply(Database& db, const ChronologyClear& c) {
    PELMIRAN_TRY(validate_required_text(c.matter_id, "matterId"));
    // Clearing writes no row that would fail on a deleted matter.
    PELMIRAN_TRY(require_matter_row(db, c.matter_id));
    PELMIRAN_TRY_ASSIGN(auto changed,
                        run_write(db, "DELETE FROM chronology WHERE matter_id=?1", c.matter_id));
    Json data = Json::object();
    data["matterId"] = c.matter_id;
    data["removed"] = static_cast<std::uint64_t>(changed);
    return CommandOutcome{"chronology.cleared", std::move(data)};
}

HandlerResult apply(Database& db, const CitationAdd& c) {
    PELMIRAN_TRY(validate_required_text(c.id, "id"));
    PELMIRAN_TRY(validate_required_text(c.matter_id, "matterId"));
    PELMIRAN_TRY(validate_required_text(c.section, "section"));
    PELMIRAN_TRY(validate_required_text(c.act, "act"));
    PELMIRAN_TRY(validate_allowed_value(c.status,
                                        {"active", "transitional", "repealed", "unverified",
                                         "mapping-suggested", "verified", "rejected"},
                                        "status"));
    PELMIRAN_TRY(validate_text_length(c.equivalent, "equivalent", kFreeTextBytes));
    PELMIRAN_TRY(validate_text_length(c.change_note, "changeNote", kFreeTextBytes));
    PELMIRAN_TRY(validate_text_length(c.source_reference, "sourceReference", kFreeTextBytes));
    PELMIRAN_TRY(require_own_matter(db, kPropositionOfOtherMatter, c.legal_proposition_id,
                                    c.matter_id, "legalProposition"));
    PELMIRAN_TRY(
        require_own_matter(db, kDocumentOfOtherMatter, c.document_id, c.matter_id, "document"));
    PELMIRAN_TRY(require_own_matter(db, kSnapshotOfOtherMatter, c.source_snapshot_id, c.matter_id,
                                    "sourceSnapshot"));
    PELMIRAN_TRY(run_write(
        db,
        "INSERT INTO citations (id, matter_id, legal_proposition_id, document_id, "
        "source_snapshot_id, section, act, "
        "status, equivalent, change_note, source_reference) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
        "?8, ?9, ?10, ?11)",
        c.id, c.matter_id, c.legal_proposition_id, c.document_id, c.source_snapshot_id, c.section,
        c.act, c.status, c.equivalent, c.change_note, c.source_reference));
    return CommandOutcome{"citation.added", id_data(c.id)};
}

HandlerResult apply(Database& db, const CitationRemove& c) {
    return single_row_outcome(
        remove_row(db, "DELETE FROM citations WHERE id=?1 AND matter_id=?2", c.id, c.matter_id),
        "citation", "citation.removed", c.id);
}

// A name as a lawyer writes it on a file note, never a paragraph.
constexpr std::size_t kVerifierNameBytes = 200;

// Verifying records who checked the citation and when, by the host's clock in UTC; withdrawing
// it returns the citation to a suggested mapping when it holds an equivalent, else to
// unverified, and forgets who and when.
HandlerResult apply(Database& db, const CitationSetVerification& c) {
    PELMIRAN_TRY(validate_required_text(c.id, "id"));
    PELMIRAN_TRY(validate_required_text(c.matter_id, "matterId"));
    if (c.verified)
        PELMIRAN_TRY(validate_bounded_text(c.verified_by, "verifiedBy", kVerifierNameBytes));
    auto changed =
        c.verified
            ? run_write(db,
                        "UPDATE citations SET status = 'verified', verified_by = ?3, "
                        "verified_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now') "
                        "WHERE id = ?1 AND matter_id = ?2",
                        c.id, c.matter_id, c.verified_by)
            : run_write(db,
                        "UPDATE citations SET status = CASE WHEN COALESCE(equivalent, '') <> '' "
                        "THEN 'mapping-suggested' ELSE 'unverified' END, "
                        "verified_by = NULL, verified_at = NULL WHERE id = ?1 AND matter_id = ?2",
                        c.id, c.matter_id);
    if (!changed.ok()) return changed.error();
    PELMIRAN_TRY(expect_single_row(changed.value(), "citation"));
    PELMIRAN_TRY_ASSIGN(
        auto row,
        (read_one<std::string, std::optional<std::string>, std::optional<std::string>>(
            db, "SELECT status, verified_by, verified_at FROM citations WHERE id = ?1", c.id)));
    if (!row) return not_found("citation");
    auto [status, by, at] = std::move(*row);
    Json data = id_data(c.id);
    data["status"] = status;
    data["verifiedBy"] = by ? Json(*by) : Json(nullptr);
    data["verifiedAt"] = at ? Json(*at) : Json(nullptr);
    return CommandOutcome{"citation.verificationSet", std::move(data)};
}

// A new equivalent is the table's suggestion again, not what the lawyer checked: the citation
// returns to a suggested mapping (unverified without an equivalent) and forgets who verified it.
HandlerResult apply(Database& db, const CitationSetEquivalent& c) {
    PELMIRAN_TRY(validate_required_text(c.id, "id"));
    PELMIRAN_TRY(validate_required_text(c.matter_id, "matterId"));
    PELMIRAN_TRY(validate_text_length(c.equivalent, "equivalent", kFreeTextBytes));
    PELMIRAN_TRY(validate_text_length(c.change_note, "changeNote", kFreeTextBytes));
    return single_row_outcome(
        run_write(db,
                  "UPDATE citations SET equivalent = ?3, change_note = ?4, status = CASE WHEN ?3 "
                  "<> '' THEN 'mapping-suggested' ELSE 'unverified' END, verified_by = NULL, "
                  "verified_at = NULL WHERE id = ?1 AND matter_id = ?2",
                  c.id, c.matter_id, c.equivalent, c.change_note),
        "citation", "citation.equivalentSet", c.id);
}

HandlerResult apply(Database& db, const DeadlineAdd& d) {
    return added(write_deadline(
                     db,
                     "INSERT INTO deadlines (id, matter_id, label, deadline_date, type, notified) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                     d),
                 "deadline.added", d.id);
}

HandlerResult apply(Database& db, const DeadlineUpdate& d) {
    return single_row_outcome(
        write_deadline(
            db,
            "UPDATE deadlines SET label = ?3, deadline_date = ?4, type = ?5, notified = ?6 "
            "WHERE id = ?1 AND matter_id = ?2",
            d),
        "deadline", "deadline.updated", d.id);
}

HandlerResult apply(Database& db, const DeadlineRemove& d) {
    return single_row_outcome(
        remove_row(db, "DELETE FROM deadlines WHERE id=?1 AND matter_id=?2", d.id, d.matter_id),
        "deadline", "deadline.removed", d.id);
}

}  // namespace

PELMIRAN_MODULE_HANDLES_ITS_KINDS(Timeline);

HandlerResult execute_timeline_command(Database& db, const RepositoryCommand& command) {
    return dispatch_module<HandlerModule::Timeline>(
        db, command, [](Database& d, const auto& kind) { return apply(d, kind); });
}

}  // namespace pelmiran::repositories
