// Artefacts and their versions: the ensure commands that give a matter its default legal draft
// and its matter-intelligence artefact, saving a version, and persisting a matter-intelligence
// bundle as a version with its pending review. A version is never changed once written; each
// save appends the next number and makes the new version current.
#include <algorithm>

#include "repositories/artefact_repository.h"
#include "repositories/artefact_text.h"
#include "repositories/helpers.h"

namespace pelmiran::repositories {
namespace {

// Limits in bytes. The bundle limit, 10 * 1024 * 1024, replaces the version limit for
// matter-intelligence bundles; the metadata limit holds for both ways of writing a version.
constexpr std::size_t kMaxVersionContentBytes = 1'500'000;
constexpr std::size_t kMaxBundleContentBytes = 10'485'760;
constexpr std::size_t kMaxMetadataBytes = 100'000;

// The id breaks ties between artefacts created at the same time, so repeated lookups settle on the
// same row.
constexpr std::string_view kOldestLegalDraft =
    "SELECT id FROM artefacts WHERE matter_id=?1 AND kind='legal-draft' ORDER BY created_at,id "
    "LIMIT 1";
// Used by the ensure command and by the bundle handler, so both settle on the same artefact of a
// matter.
constexpr std::string_view kOldestMatterIntelligence =
    "SELECT id FROM artefacts WHERE matter_id=?1 AND kind='matter-intelligence' ORDER BY "
    "created_at,id LIMIT 1";

// Shared by both writers of versions. Values are bound by position, so each caller must pass all
// ten in the order of the columns.
constexpr std::string_view kInsertVersion =
    "INSERT INTO artefact_versions(id,artefact_id,version_number,title,content,content_format,"
    "word_count,content_hash,metadata_json,created_by) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)";
// Gives the artefact the title of its newest version. It runs after the version is inserted, so
// current_version_id names a row that exists.
constexpr std::string_view kMakeCurrent =
    "UPDATE artefacts SET title=?2,current_version_id=?3,updated_at=datetime('now','utc') WHERE "
    "id=?1";

// The oldest artefact of the kind, or a new one with the given title. A found artefact keeps
// its own title.
HandlerResult ensure(Database& db, const std::string& matter_id, const std::string& title,
                     std::string_view lookup, std::string_view insert,
                     std::string_view event_type) {
    // Both texts are checked before the lookup, so a bad title is refused even when an artefact
    // exists and the title would go unused.
    PELMIRAN_TRY(validate_required_text(matter_id, "matterId"));
    PELMIRAN_TRY(validate_required_text(title, "title"));
    // The lookup and the insert passed in must name the same kind. Otherwise the new artefact
    // would not be found next time, and each call would add another.
    PELMIRAN_TRY_ASSIGN(auto found, read_one<std::string>(db, lookup, matter_id));
    Json data = Json::object();
    if (found) {
        data["created"] = false;
        data["id"] = *found;
    } else {
        PELMIRAN_TRY_ASSIGN(auto id, new_prefixed_id(db, "artefact"));
        PELMIRAN_TRY(run_write(db, insert, id, matter_id, title));
        data["created"] = true;
        data["id"] = std::move(id);
    }
    return CommandOutcome{std::string(event_type), std::move(data)};
}

// Supplies the legal-draft queries; the insert takes id, matter and title in the order in which
// ensure binds them.
HandlerResult apply(Database& db, const ArtefactEnsureDefaultLegalDraft& c) {
    return ensure(db, c.matter_id, c.title, kOldestLegalDraft,
                  "INSERT INTO artefacts(id,matter_id,kind,title) VALUES (?1,?2,'legal-draft',?3)",
                  "artefact.defaultEnsured");
}

HandlerResult apply(Database& db, const ArtefactEnsureMatterIntelligence& c) {
    return ensure(
        db, c.matter_id, c.title, kOldestMatterIntelligence,
        "INSERT INTO artefacts(id,matter_id,kind,title) VALUES(?1,?2,'matter-intelligence',?3)",
        "artefact.matterIntelligenceEnsured");
}

// Validates the input, confirms the artefact, then appends the version and points the artefact at
// it. Both writes belong together: without the second, the new version would exist but not be
// current.
HandlerResult apply(Database& db, const ArtefactVersionSave& c) {
    PELMIRAN_TRY(validate_required_text(c.title, "title"));
    PELMIRAN_TRY(validate_text_length(c.content, "content", kMaxVersionContentBytes));
    PELMIRAN_TRY(validate_allowed_value(c.content_format, {"html", "text"}, "contentFormat"));
    PELMIRAN_TRY_ASSIGN(auto metadata,
                        bounded_json_text(c.metadata, "metadata", kMaxMetadataBytes));
    if (!c.metadata.is_object()) return validation_error("metadata must be an object");

    // The kind is not part of this check, so a version can be saved to a legal draft and to a
    // matter-intelligence artefact alike.
    PELMIRAN_TRY_ASSIGN(
        auto exists, read_one<std::int64_t>(
                         db, "SELECT EXISTS(SELECT 1 FROM artefacts WHERE id=?1 AND matter_id=?2)",
                         c.artefact_id, c.matter_id));
    if (!exists) return persistence_error();
    if (*exists == 0) return not_found("artefact");

    PELMIRAN_TRY_ASSIGN(auto number, next_artefact_version_number(db, c.artefact_id));
    PELMIRAN_TRY_ASSIGN(auto id, new_prefixed_id(db, "artefact-version"));
    // Word count and hash are computed here from the content being stored, not taken from the
    // command, and the same values go into the row and the result.
    const std::int64_t words = artefact_word_count(c.content);
    std::string hash = artefact_content_hash(c.content);
    PELMIRAN_TRY(run_write(db, kInsertVersion, id, c.artefact_id, number, c.title, c.content,
                           c.content_format, words, hash, metadata, c.created_by));
    PELMIRAN_TRY(run_write(db, kMakeCurrent, c.artefact_id, c.title, id));

    // The hash and the id are moved into the result, so this must stay after the two writes that
    // bind them.
    Json data = Json::object();
    data["artefactId"] = c.artefact_id;
    data["contentHash"] = std::move(hash);
    data["id"] = std::move(id);
    data["versionNumber"] = number;
    data["wordCount"] = words;
    return CommandOutcome{"artefact.versionSaved", std::move(data)};
}

// Gives a new and an already stored bundle the same result shape; created tells them apart.
Json bundle_data(std::string artefact_id, std::string version_id, std::string review_id,
                 bool created) {
    Json data = Json::object();
    data["artefactId"] = std::move(artefact_id);
    data["artefactVersionId"] = std::move(version_id);
    data["created"] = created;
    data["reviewId"] = std::move(review_id);
    return data;
}

// The rows are written in order of dependence: artefact, version, review, then the bundle row that
// names all three. A repeated digest for the same matter returns before any of these writes.
HandlerResult apply(Database& db, const MatterIntelligenceBundlePersist& c) {
    PELMIRAN_TRY(validate_required_text(c.matter_id, "matterId"));
    PELMIRAN_TRY(validate_required_text(c.bundle_digest, "bundleDigest"));
    PELMIRAN_TRY(validate_text_length(c.content, "content", kMaxBundleContentBytes));

    // The dispatcher answers a stored bundle before calling here; the handler still answers it
    // itself, so that no other caller can store a bundle twice.
    PELMIRAN_TRY_ASSIGN(auto stored,
                        (read_one<std::string, std::string, std::string>(
                            db,
                            "SELECT artefact_id,artefact_version_id,review_id FROM "
                            "matter_intelligence_bundles WHERE bundle_digest=?1 AND matter_id=?2",
                            c.bundle_digest, c.matter_id)));
    // The ids come from the stored row. Title, content and metadata of the repeated command are
    // neither compared with the stored ones nor written.
    if (stored) {
        auto& [artefact, version, review] = *stored;
        return CommandOutcome{
            "matterIntelligence.bundlePersisted",
            bundle_data(std::move(artefact), std::move(version), std::move(review), false)};
    }

    PELMIRAN_TRY_ASSIGN(auto oldest,
                        read_one<std::string>(db, kOldestMatterIntelligence, c.matter_id));
    PELMIRAN_TRY_ASSIGN(auto new_id, new_prefixed_id(db, "artefact"));
    // If the matter has an artefact, its id is reused and new_id is dropped; the insert below then
    // meets an id already taken and is ignored. If it has none, the same insert creates the
    // artefact under new_id.
    const std::string artefact_id = oldest ? *oldest : new_id;
    PELMIRAN_TRY(run_write(db,
                           "INSERT OR IGNORE INTO artefacts(id,matter_id,kind,title) "
                           "VALUES(?1,?2,'matter-intelligence',?3)",
                           artefact_id, c.matter_id, c.title));
    PELMIRAN_TRY_ASSIGN(auto number, next_artefact_version_number(db, artefact_id));

    // The digest's hexadecimal digits name the version and the review, so a bundle has the
    // same ids in every workspace.
    const std::string digits =
        c.bundle_digest.substr(std::min<std::size_t>(7, c.bundle_digest.size()));
    // The first seven characters of the digest are left out: "abcdefg12" would give "12". The min
    // keeps substr from throwing on a shorter digest, for which digits is empty.
    const std::string version_id = "matter-intelligence-version:" + digits;
    const std::string review_id = "matter-intelligence-review:" + digits;

    PELMIRAN_TRY_ASSIGN(auto metadata,
                        bounded_json_text(c.metadata, "metadata", kMaxMetadataBytes));
    const std::string hash = artefact_content_hash(c.content);
    const std::int64_t words = artefact_word_count(c.content);
    // A bundle has no format of its own to choose: its content is stored as "text".
    PELMIRAN_TRY(run_write(db, kInsertVersion, version_id, artefact_id, number, c.title, c.content,
                           "text", words, hash, metadata, c.created_by));
    // The review starts with no findings and with the bundle's creator as reviewer. Being pending
    // and naming no earlier review, it can be decided by ReviewDecide like a submitted one.
    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO reviews(id,artefact_version_id,reviewer_id,status,"
                           "findings_json,note) VALUES(?1,?2,?3,'pending','[]','Pending "
                           "matter-intelligence review')",
                           review_id, version_id, c.created_by));
    // This is the row that the lookup at the top finds when the same digest arrives again for this
    // matter.
    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO matter_intelligence_bundles(bundle_digest,matter_id,"
                           "artefact_id,artefact_version_id,review_id) VALUES(?1,?2,?3,?4,?5)",
                           c.bundle_digest, c.matter_id, artefact_id, version_id, review_id));
    // An artefact that already existed takes the bundle's title here, whereas ensure leaves a
    // found title alone. The version becomes current while its review is still pending.
    PELMIRAN_TRY(run_write(db, kMakeCurrent, artefact_id, c.title, version_id));
    return CommandOutcome{"matterIntelligence.bundlePersisted",
                          bundle_data(artefact_id, version_id, review_id, true)};
}

}  // namespace

// The apply overloads above define what is handled. A kind routed here without one still compiles,
// and is refused at run time as unavailable.
HandlerResult execute_artefact_version_command(Database& db, const RepositoryCommand& command) {
    return apply_own_kinds(
        db, command,
        [](Database& d, const auto& kind) -> decltype(apply(d, kind)) { return apply(d, kind); });
}

}  // namespace pelmiran::repositories
