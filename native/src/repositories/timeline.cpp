// Chronology entries, statute citations and deadlines of one matter. Identifiers come from the
// payload; every update and single removal names both the row and its matter, so a command
// never changes another matter's row. The module does not look the matter up: an insert for
// a missing matter fails on its reference, an update or removal finds no row.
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
    REPOSITORY_TRY(validate_required_text(c.id, "id"));
    REPOSITORY_TRY(validate_required_text(c.matter_id, "matterId"));
    REPOSITORY_TRY(validate_required_text(c.date, "date"));
    REPOSITORY_TRY(validate_required_text(c.event, "event"));
    return validate_text_length(c.source_reference, "sourceReference", kFreeTextBytes);
}

template <class Entry>
RepositoryResult<void> check_deadline(const Entry& d) {
    REPOSITORY_TRY(validate_required_text(d.id, "id"));
    REPOSITORY_TRY(validate_required_text(d.matter_id, "matterId"));
    REPOSITORY_TRY(validate_required_text(d.label, "label"));
    REPOSITORY_TRY(validate_required_text(d.date, "date"));
    return validate_allowed_value(d.deadline_type, {"hearing", "limitation", "filing", "other"},
                                  "type");
}

RepositoryResult<std::int64_t> remove_row(Database& db, std::string_view sql, const std::string& id,
                                          const std::string& matter_id) {
    return run_write(db, sql, [&](Statement& s) {
        return s.bind_text(1, id).ok() && s.bind_text(2, matter_id).ok();
    });
}

HandlerResult single_row_outcome(RepositoryResult<std::int64_t> changed, std::string_view entity,
                                 std::string_view event_type, const std::string& id) {
    if (!changed.ok()) return changed.error();
    REPOSITORY_TRY(expect_single_row(changed.value(), entity));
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
    REPOSITORY_TRY(check_chronology(c));
    REPOSITORY_TRY(
        require_own_matter(db, kDocumentOfOtherMatter, c.document_id, c.matter_id, "document"));
    return run_write(db, sql, [&](Statement& s) {
        return s.bind_text(1, c.id).ok() && s.bind_text(2, c.matter_id).ok() &&
               bind_optional_text(s, 3, c.document_id).ok() && s.bind_text(4, c.date).ok() &&
               s.bind_text(5, c.event).ok() && s.bind_text(6, c.source_reference).ok();
    });
}

template <class Entry>
RepositoryResult<std::int64_t> write_deadline(Database& db, std::string_view sql, const Entry& d) {
    REPOSITORY_TRY(check_deadline(d));
    return run_write(db, sql, [&](Statement& s) {
        return s.bind_text(1, d.id).ok() && s.bind_text(2, d.matter_id).ok() &&
               s.bind_text(3, d.label).ok() && s.bind_text(4, d.date).ok() &&
               s.bind_text(5, d.deadline_type).ok() && s.bind_int64(6, d.notified ? 1 : 0).ok();
    });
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
    REPOSITORY_TRY(validate_required_text(c.matter_id, "matterId"));
    auto changed = run_write(db, "DELETE FROM chronology WHERE matter_id=?1",
                             [&](Statement& s) { return s.bind_text(1, c.matter_id).ok(); });
    if (!changed.ok()) return changed.error();
    Json data = Json::object();
    data["matterId"] = c.matter_id;
    data["removed"] = static_cast<std::uint64_t>(changed.value());
    return CommandOutcome{"chronology.cleared", std::move(data)};
}

HandlerResult apply(Database& db, const CitationAdd& c) {
    REPOSITORY_TRY(validate_required_text(c.id, "id"));
    REPOSITORY_TRY(validate_required_text(c.matter_id, "matterId"));
    REPOSITORY_TRY(validate_required_text(c.section, "section"));
    REPOSITORY_TRY(validate_required_text(c.act, "act"));
    REPOSITORY_TRY(validate_allowed_value(c.status,
                                          {"active", "transitional", "repealed", "unverified",
                                           "mapping-suggested", "verified", "rejected"},
                                          "status"));
    REPOSITORY_TRY(validate_text_length(c.equivalent, "equivalent", kFreeTextBytes));
    REPOSITORY_TRY(validate_text_length(c.change_note, "changeNote", kFreeTextBytes));
    REPOSITORY_TRY(validate_text_length(c.source_reference, "sourceReference", kFreeTextBytes));
    REPOSITORY_TRY(require_own_matter(db, kPropositionOfOtherMatter, c.legal_proposition_id,
                                      c.matter_id, "legalProposition"));
    REPOSITORY_TRY(
        require_own_matter(db, kDocumentOfOtherMatter, c.document_id, c.matter_id, "document"));
    REPOSITORY_TRY(require_own_matter(db, kSnapshotOfOtherMatter, c.source_snapshot_id, c.matter_id,
                                      "sourceSnapshot"));
    auto changed = run_write(
        db,
        "INSERT INTO citations (id, matter_id, legal_proposition_id, document_id, "
        "source_snapshot_id, section, act, "
        "status, equivalent, change_note, source_reference) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
        "?8, ?9, ?10, ?11)",
        [&](Statement& s) {
            return s.bind_text(1, c.id).ok() && s.bind_text(2, c.matter_id).ok() &&
                   bind_optional_text(s, 3, c.legal_proposition_id).ok() &&
                   bind_optional_text(s, 4, c.document_id).ok() &&
                   bind_optional_text(s, 5, c.source_snapshot_id).ok() &&
                   s.bind_text(6, c.section).ok() && s.bind_text(7, c.act).ok() &&
                   s.bind_text(8, c.status).ok() && s.bind_text(9, c.equivalent).ok() &&
                   s.bind_text(10, c.change_note).ok() && s.bind_text(11, c.source_reference).ok();
        });
    if (!changed.ok()) return changed.error();
    return CommandOutcome{"citation.added", id_data(c.id)};
}

HandlerResult apply(Database& db, const CitationRemove& c) {
    return single_row_outcome(
        remove_row(db, "DELETE FROM citations WHERE id=?1 AND matter_id=?2", c.id, c.matter_id),
        "citation", "citation.removed", c.id);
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

HandlerResult execute_timeline_command(Database& db, const RepositoryCommand& command) {
    return std::visit(
        [&](const auto& kind) -> HandlerResult {
            if constexpr (requires { apply(db, kind); })
                return apply(db, kind);
            else
                return unavailable_kind(command);  // routed elsewhere; never reaches this module
        },
        command);
}

}  // namespace pelmiran::repositories
