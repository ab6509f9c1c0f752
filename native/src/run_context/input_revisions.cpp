/*
 * Brings a run's list of inputs up to date against the local database and refuses the list when an
 * entry cannot be tied to the matter. resolve_local_input_revisions opens the read snapshot,
 * resolve_input_revisions walks the list, and resolve_entry picks a resolver by entity type. A
 * resolver tests the entry's version reference first, then looks the row up together with the
 * matter, and only then writes the revision into the entry. A document version is the exception:
 * its digest is compared and its revision stays 0. The same entries can also be written out as
 * JSON, in declared or in sorted member order.
 */
#include "run_context/input_revisions.h"

#include <array>

#include "run_context/snapshot.h"

namespace pelmiran::run_context {

namespace {

constexpr std::string_view kReadFailed = "local revision read failed";
constexpr std::string_view kMatterOwnershipDenied = "matter ownership denied";

Error fail(std::string_view message) {
    return Err(std::string(message));
}

// The matter revision in this command's words.
Result<std::int64_t> matter_revision(Database& db, std::string_view matter_id) {
    auto revision = read_matter_revision(db, matter_id);
    // A failed read and a missing revision row get different texts. The missing row must not turn
    // into revision 0, which would look like a real answer.
    if (!revision.ok()) return fail(kReadFailed);
    if (!revision.value()) return fail(kMatterOwnershipDenied);
    return *revision.value();
}

// Does a row of the table exist with this identifier in the matter. The table comes from the
// kind, never from the input.
Result<bool> exists_in_matter(Database& db, std::string_view sql, std::string_view id,
                              std::string_view matter_id) {
    auto lookup = lookup_in_matter(db, sql, id, matter_id);
    // SELECT EXISTS gives one row holding 0 or 1 even when the entity is absent, so having no row
    // here is a read failure. An absent entity is the 0 tested below.
    if (!lookup || !lookup->found) return fail(kReadFailed);
    auto flag = lookup->row().read<std::int64_t>(0);
    if (!flag) return fail(kReadFailed);
    return *flag != 0;
}

// Ties an entity type to its complete existence query. Keeping the whole SQL text here means that
// no table name is ever built from an entry.
struct MatterEntityKind {
    std::string_view entity_type;
    std::string_view exists_sql;
};
// Raise the count together with the list. A spare element would have an empty entity_type and
// match an entry whose type is the empty string.
constexpr std::array<MatterEntityKind, 3> kMatterEntities = {{
    {"issue", "SELECT EXISTS(SELECT 1 FROM issues WHERE id=?1 AND matter_id=?2)"},
    {"chronology", "SELECT EXISTS(SELECT 1 FROM chronology WHERE id=?1 AND matter_id=?2)"},
    {"matter_claim", "SELECT EXISTS(SELECT 1 FROM matter_claims WHERE id=?1 AND matter_id=?2)"},
}};

// The entity is the matter itself, so ownership is plain equality of the two identifiers. The
// incoming revision is overwritten, not compared: an entry sent with 4 comes back with 7 when the
// matter now stands at 7.
Status resolve_matter(Database& db, std::string_view matter_id, InputRevision& entry) {
    if (entry.version_reference || entry.entity_id != matter_id)
        return fail("matter revision ownership mismatch");
    auto revision = matter_revision(db, matter_id);
    PELMIRAN_TRY(revision);
    entry.revision = revision.value();
    return Ok();
}

// A document answers with the revision of its matter, so within one snapshot two documents of the
// same matter get the same number.
Status resolve_document(Database& db, std::string_view matter_id, InputRevision& entry) {
    constexpr std::string_view kDenied = "document revision ownership denied";
    if (entry.version_reference) return fail(kDenied);
    // This must come before the revision read. matter_revision knows only the matter and would
    // give a number even for a document that belongs to another one.
    auto exists =
        exists_in_matter(db, "SELECT EXISTS(SELECT 1 FROM documents WHERE id=?1 AND matter_id=?2)",
                         entry.entity_id, matter_id);
    if (!exists.ok()) return exists.take_error();
    if (!exists.value()) return fail(kDenied);
    auto revision = matter_revision(db, matter_id);
    PELMIRAN_TRY(revision);
    entry.revision = revision.value();
    return Ok();
}

// Follows the same steps as resolve_document, with the query taken from the kind. An unknown
// identifier and one from another matter give the same denial.
Status resolve_matter_entity(Database& db, std::string_view matter_id, const MatterEntityKind& kind,
                             InputRevision& entry) {
    constexpr std::string_view kDenied = "context entity ownership denied";
    if (entry.version_reference) return fail(kDenied);
    PELMIRAN_TRY_ASSIGN(auto exists,
                        exists_in_matter(db, kind.exists_sql, entry.entity_id, matter_id));
    if (!exists) return fail(kDenied);
    auto revision = matter_revision(db, matter_id);
    PELMIRAN_TRY(revision);
    entry.revision = revision.value();
    return Ok();
}

// Propositions carry a revision of their own, so a single query proves ownership and fetches the
// number, and the matter's revision is not read.
Status resolve_legal_proposition(Database& db, std::string_view matter_id, InputRevision& entry) {
    if (entry.version_reference) return fail("entity version reference is unsupported");
    auto lookup =
        lookup_in_matter(db, "SELECT revision FROM legal_propositions WHERE id=?1 AND matter_id=?2",
                         entry.entity_id, matter_id);
    if (!lookup) return fail(kReadFailed);
    if (!lookup->found) return fail("context entity ownership denied");
    auto revision = lookup->row().read<std::int64_t>(0);
    if (!revision) return fail(kReadFailed);
    entry.revision = *revision;
    return Ok();
}

// Proves that the stored content still has the digest the run recorded. On success the entry goes
// back unchanged.
Status resolve_document_version(Database& db, std::string_view matter_id, InputRevision& entry) {
    if (!entry.version_reference) return fail("immutable document version reference required");
    const ArtifactReference& ref = *entry.version_reference;
    // Runs before any query. Revision must be 0 because the digest identifies the version, so an
    // entry with revision 3 is refused. The digest's form is checked here because the comparison
    // below is byte for byte.
    if (entry.revision != 0 || ref.reference_id != entry.entity_id ||
        ref.kind != "immutable_document_version" || !is_content_digest(ref.digest))
        return fail("immutable document version reference mismatch");
    // The matter is reached through the owning document. A version that is not finalised or is
    // tombstoned yields no row, and so receives the ownership message.
    auto lookup = lookup_in_matter(
        db,
        "SELECT dv.source_hash FROM document_versions dv JOIN documents d ON d.id = dv.document_id "
        "WHERE dv.id=?1 AND d.matter_id=?2 AND dv.finalized_at IS NOT NULL "
        "AND dv.lifecycle_state <> 'tombstoned'",
        entry.entity_id, matter_id);
    if (!lookup) return fail(kReadFailed);
    if (!lookup->found) return fail("document version ownership denied");
    auto stored = lookup->row().read<std::string_view>(0);
    if (!stored) return fail(kReadFailed);
    // Hashes stored before digests carried their prefix are bare hexadecimal digits.
    std::string hash(*stored);
    // A stored "ab12..." becomes "sha256:ab12...", while a hash that already has the prefix is
    // left alone.
    if (!hash.starts_with("sha256:")) hash = "sha256:" + hash;
    if (hash != ref.digest) return fail("immutable document version hash mismatch");
    return Ok();
}

// Checks the digest and also refreshes the revision, so unlike a document version the entry may
// arrive with any revision.
Status resolve_extraction_generation(Database& db, std::string_view matter_id,
                                     InputRevision& entry) {
    if (!entry.version_reference) return fail("extraction generation reference required");
    const ArtifactReference& ref = *entry.version_reference;
    if (ref.reference_id != entry.entity_id || ref.kind != "document_extraction_generation" ||
        !is_content_digest(ref.digest))
        return fail("extraction generation reference mismatch");
    // The identifier is matched against extraction_generation_id, not the version's own id. A
    // superseded version still resolves as long as its document is active.
    auto lookup = lookup_in_matter(
        db,
        "SELECT dv.extraction_revision, dv.extraction_completion_digest FROM document_versions dv "
        "JOIN documents d ON d.id = dv.document_id WHERE dv.extraction_generation_id=?1 "
        "AND d.matter_id=?2 AND d.lifecycle_state='active' "
        "AND dv.lifecycle_state IN ('active','superseded')",
        entry.entity_id, matter_id);
    if (!lookup) return fail(kReadFailed);
    if (!lookup->found) return fail("extraction generation ownership denied");
    auto revision = lookup->row().read<std::int64_t>(0);
    auto digest = lookup->row().read<std::string_view>(1);  // a NULL digest is a read failure too
    if (!revision || !digest) return fail(kReadFailed);
    // Compared as stored, with no prefix added. The revision is written only after the digests
    // agree.
    if (*digest != ref.digest) return fail("extraction generation digest mismatch");
    entry.revision = *revision;
    return Ok();
}

// Types match exactly and by case, so "Matter" ends at the unsupported error.
Status resolve_entry(Database& db, std::string_view matter_id, InputRevision& entry) {
    const std::string& type = entry.entity_type;
    if (type == "matter") return resolve_matter(db, matter_id, entry);
    if (type == "document") return resolve_document(db, matter_id, entry);
    for (const auto& kind : kMatterEntities)
        if (type == kind.entity_type) return resolve_matter_entity(db, matter_id, kind, entry);
    if (type == "legal_proposition") return resolve_legal_proposition(db, matter_id, entry);
    if (type == "document_version") return resolve_document_version(db, matter_id, entry);
    if (type == "extraction_generation") return resolve_extraction_generation(db, matter_id, entry);
    return fail("unsupported input revision type");
}

}  // namespace

// To the reader entityType is just a string, so an unknown type is refused later, in
// resolve_entry.
Result<std::vector<InputRevision>> decode_input_revisions(const Json& value) {
    return wire::read_json_value<std::vector<InputRevision>>(value);
}

namespace {

// Members in declared order; with a generic object they come out in byte order of their keys.
template <class J>
J input_revision_json(const InputRevision& r) {
    J out = J::object();
    out["entityType"] = r.entity_type;
    out["entityId"] = r.entity_id;
    out["revision"] = r.revision;
    if (r.version_reference) {
        const ArtifactReference& ref = *r.version_reference;
        J reference = J::object();
        reference["referenceId"] = ref.reference_id;
        reference["kind"] = ref.kind;
        reference["digest"] = ref.digest;
        if (ref.media_type) reference["mediaType"] = *ref.media_type;
        out["versionReference"] = std::move(reference);
    }
    return out;
}

}  // namespace

OrderedJson input_revision_record(const InputRevision& r) {
    return input_revision_json<OrderedJson>(r);
}

// Here entityId comes before entityType, and the reference's members run digest, kind, mediaType,
// referenceId.
Json input_revision_value(const InputRevision& r) {
    return input_revision_json<Json>(r);
}

Result<std::optional<std::int64_t>> read_matter_revision(Database& db, std::string_view matter_id) {
    PELMIRAN_TRY_ASSIGN(
        auto stmt,
        db.cached(
            "SELECT revision FROM domain_revisions WHERE scope_type='matter' AND scope_id=?1"));
    Statement& s = *stmt;
    PELMIRAN_TRY(s.bind_text(1, matter_id));
    PELMIRAN_TRY_ASSIGN(auto row, s.step());
    // No row is a success holding an empty optional, which lets callers tell it from a failed
    // read.
    if (!row) return std::optional<std::int64_t>();
    auto revision = s.read<std::int64_t>(0);
    if (!revision) return Err("matter revision is not an integer");
    return std::optional<std::int64_t>(*revision);
}

// Entries are updated in place, so the answer keeps the order and length of the request,
// duplicates included. After an error the partly updated list is dropped and the caller gets only
// the message.
Result<std::vector<InputRevision>> resolve_input_revisions(Database& db, std::string_view matter_id,
                                                           std::vector<InputRevision> revisions) {
    for (auto& entry : revisions) PELMIRAN_TRY(resolve_entry(db, matter_id, entry));
    return revisions;
}

Result<std::vector<InputRevision>> resolve_local_input_revisions(
    NativeState& state, ProtectedKeyStore& keys, std::string_view window_label,
    std::string_view workspace_path, std::string_view matter_id,
    std::vector<InputRevision> revisions) {
    // The lambda moves the list out, so it can serve one call only.
    return with_read_snapshot(
        state, keys, window_label, workspace_path, kLocalRevisionPersistenceError,
        [&](Database& db) { return resolve_input_revisions(db, matter_id, std::move(revisions)); });
}

}  // namespace pelmiran::run_context
