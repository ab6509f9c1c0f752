/*
 * Looks for an earlier delivery of a command and rebuilds its result from audit rows. There are
 * three lookups: by command identifier, by the key and digest of a controlled drafting payload,
 * and by a bundle already stored for the matter. Each answers with a result, with an empty
 * optional when nothing matches, or with an error. Rows whose column types are not the expected
 * ones count as persistence errors, so a damaged row is not mistaken for a new command.
 */
#include "repositories/replay.h"

#include <variant>

#include "json/canonical.h"

namespace pelmiran::repositories {
namespace {

// The `data` member of a stored audit payload; null when the text is not an object with one.
Json stored_data(const Statement& s, int column) {
    // Missing or unreadable data is not an error: the replay still succeeds, with null as its
    // data.
    if (s.column_type(column) != SQLITE_TEXT) return nullptr;
    auto parsed = parse_json(s.column_text(column));
    if (!parsed.ok() || !parsed.value().is_object()) return nullptr;
    auto it = parsed.value().find("data");
    if (it == parsed.value().end()) return nullptr;
    return std::move(*it);
}

bool is_text(const Statement& s, int column) {
    return s.column_type(column) == SQLITE_TEXT;
}
bool is_integer(const Statement& s, int column) {
    return s.column_type(column) == SQLITE_INTEGER;
}
// The type is tested before reading because SQLite converts on access: an integer column read as
// text would otherwise pass unnoticed.
bool is_optional_text(const Statement& s, int column) {
    return s.column_type(column) == SQLITE_TEXT || s.column_type(column) == SQLITE_NULL;
}

// Columns from `first`: event_id, event_version, revision, event_type, entity_type, entity_id.
std::optional<CommandResult> stored_result(const Statement& s, int first) {
    // Only entity_id may be null. With `first` = 1, the six columns checked are 1 to 6, which lets
    // a caller put its own column in front.
    if (!is_text(s, first) || !is_integer(s, first + 1) || !is_integer(s, first + 2) ||
        !is_text(s, first + 3) || !is_text(s, first + 4) || !is_optional_text(s, first + 5))
        return std::nullopt;
    CommandResult r;
    r.event.event_id = s.column_text(first);
    r.event.event_version = s.column_int64(first + 1);
    r.revision = s.column_int64(first + 2);
    r.event.event_type = s.column_text(first + 3);
    r.event.entity_type = s.column_text(first + 4);
    r.event.entity_id = s.column_text_opt(first + 5);
    return r;
}

// Lets the semantic replay treat an absent table as "nothing stored"; querying the table directly
// would fail when the statement is prepared.
RepositoryResult<bool> table_exists(Database& db, std::string_view table) {
    auto stmt =
        db.cached("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)");
    if (!stmt.ok() || !stmt.value()->bind_text(1, table).ok()) return persistence_error();
    auto row = stmt.value()->step();
    // SELECT EXISTS yields one row whatever the answer, so no row at all is a failure and not a
    // "no".
    if (!row.ok() || !row.value()) return persistence_error();
    return stmt.value()->column_int64(0) != 0;
}

// What one semantic replay needs: `key` finds the stored digest, `entity_id` and `event_type` find
// the audit event. The string_view members do not own their text and are filled from string
// literals.
struct SemanticKey {
    std::string key;
    std::string entity_id;
    std::string_view event_type;
    std::string_view table;
    std::string_view digest_lookup;
    // An approval is answered only from the command's own matter: a receipt applied in one
    // matter must not read as a success for another.
    std::optional<std::string> event_matter;
};

// An empty optional means the kind has no semantic key; an error means an approval receipt lacks a
// field needed to build one.
RepositoryResult<std::optional<SemanticKey>> semantic_key(const CommandEnvelope& envelope) {
    if (const auto* proposal = std::get_if<ControlledDraftingProposalPersist>(&envelope.payload)) {
        return std::optional<SemanticKey>(SemanticKey{
            proposal->desktop_request_id, proposal->desktop_request_id,
            "controlledDrafting.proposalPersisted", "controlled_drafting_proposals",
            "SELECT payload_digest FROM controlled_drafting_proposals WHERE desktop_request_id=?1",
            std::nullopt});
    }
    if (const auto* approve = std::get_if<ControlledDraftingApprove>(&envelope.payload)) {
        const Json& receipt = approve->approval_receipt;
        auto receipt_id = receipt.find("receiptId");
        if (!receipt.is_object() || receipt_id == receipt.end() || !receipt_id->is_string())
            return validation_error("approval receiptId missing");
        auto candidate = receipt.find("candidateVersionId");
        if (candidate == receipt.end() || !candidate->is_string())
            return validation_error("controlled approval candidate missing");
        // The two identifiers differ here: for receipt "r1" and candidate "v2", the digest is
        // looked up under "r1" but the event under "v2".
        return std::optional<SemanticKey>(SemanticKey{
            receipt_id->get<std::string>(), candidate->get<std::string>(),
            "controlledDrafting.approved", "controlled_approval_receipts",
            "SELECT payload_digest FROM controlled_approval_receipts WHERE receipt_id=?1",
            approve->matter_id});
    }
    return std::optional<SemanticKey>();
}

}  // namespace

ReplayAnswer replay_by_command_id(Database& db, const CommandEnvelope& envelope,
                                  std::string_view command_hash) {
    auto stmt = db.cached(
        "SELECT event_id, event_version, revision, event_type, entity_type, entity_id, "
        "payload_json, command_hash "
        "FROM audit_events WHERE command_id = ?1");
    if (!stmt.ok()) return persistence_error();
    auto& s = *stmt.value();
    if (!s.bind_text(1, envelope.command_id).ok()) return persistence_error();
    auto row = s.step();
    if (!row.ok()) return persistence_error();
    // An unknown identifier is no error: the empty answer leaves the command to be treated as new.
    if (!row.value()) return std::optional<CommandResult>();
    auto result = stored_result(s, 0);
    if (!result || !is_optional_text(s, 7)) return persistence_error();
    // The null test comes first: a row without a hash cannot prove equal content, so it conflicts
    // like a different hash.
    if (s.column_is_null(7) || s.column_text(7) != command_hash)
        return validation_error("commandId is already bound to different command content");
    // The result's data comes from column 6, outside the six columns that stored_result reads.
    result->command_id = envelope.command_id;
    result->data = stored_data(s, 6);
    return std::optional<CommandResult>(std::move(*result));
}

ReplayAnswer replay_semantic(Database& db, const CommandEnvelope& envelope) {
    PELMIRAN_TRY_ASSIGN(auto chosen, semantic_key(envelope));
    if (!chosen) return std::optional<CommandResult>();
    SemanticKey& key = *chosen;

    PELMIRAN_TRY_ASSIGN(auto exists, table_exists(db, key.table));
    if (!exists) return std::optional<CommandResult>();

    // A proposal is compared by its whole payload, an approval by its receipt alone, so other
    // approval fields do not affect the digest. The std::get cannot throw, because semantic_key
    // gives a key to these two kinds only.
    auto digest_result =
        std::holds_alternative<ControlledDraftingProposalPersist>(envelope.payload)
            ? repository_command_payload_digest(envelope.payload)
            : Result<std::string>(canonical_digest(
                  std::get<ControlledDraftingApprove>(envelope.payload).approval_receipt));
    if (!digest_result.ok()) return persistence_error();
    const std::string digest = std::move(digest_result.value());

    {
        auto stmt = db.cached(key.digest_lookup);
        if (!stmt.ok() || !stmt.value()->bind_text(1, key.key).ok()) return persistence_error();
        auto row = stmt.value()->step();
        if (!row.ok()) return persistence_error();
        if (!row.value()) return std::optional<CommandResult>();
        if (!is_text(*stmt.value(), 0)) return persistence_error();
        if (stmt.value()->column_text(0) != digest)
            return validation_error(
                "controlled drafting semantic replay conflicts with original payload");
    }
    // A matching digest alone is not enough. If no event fits, for example because the receipt was
    // applied in another matter, the answer is empty.
    return find_first_entity_event(db, key.entity_id, key.event_type, key.event_matter);
}

// Unlike the other replays, this one answers under the incoming command's identifier and with the
// matter's current revision, not those of the first delivery.
ReplayAnswer replay_existing_bundle(Database& db, const CommandEnvelope& envelope) {
    const auto* bundle = std::get_if<MatterIntelligenceBundlePersist>(&envelope.payload);
    if (bundle == nullptr) return std::optional<CommandResult>();

    Json data = Json::object();
    {
        auto stmt = db.cached(
            "SELECT artefact_id,artefact_version_id,review_id FROM matter_intelligence_bundles "
            "WHERE matter_id=?1 AND bundle_digest=?2");
        if (!stmt.ok()) return persistence_error();
        auto& s = *stmt.value();
        if (!s.bind_all(bundle->matter_id, bundle->bundle_digest).ok()) return persistence_error();
        auto row = s.step();
        if (!row.ok()) return persistence_error();
        if (!row.value()) return std::optional<CommandResult>();
        if (!is_text(s, 0) || !is_text(s, 1) || !is_text(s, 2)) return persistence_error();
        data["artefactId"] = s.column_text(0);
        data["artefactVersionId"] = s.column_text(1);
        // Tells the caller that the identifiers belong to a bundle that was already there.
        data["created"] = false;
        data["reviewId"] = s.column_text(2);
    }

    CommandResult result;
    result.command_id = envelope.command_id;
    result.data = std::move(data);
    {
        auto stmt = db.cached(
            "SELECT revision FROM domain_revisions WHERE scope_type='matter' AND scope_id=?1");
        if (!stmt.ok() || !stmt.value()->bind_text(1, bundle->matter_id).ok())
            return persistence_error();
        auto row = stmt.value()->step();
        // A missing revision row is an error here: a matter with a stored bundle is expected to
        // have one.
        if (!row.ok() || !row.value() || !is_integer(*stmt.value(), 0)) return persistence_error();
        result.revision = stmt.value()->column_int64(0);
    }
    {
        // Takes the newest event of the bundle in this matter, whatever its type;
        // find_first_entity_event takes the oldest. No revision is selected, so stored_result does
        // not fit these columns.
        auto stmt = db.cached(
            "SELECT event_id,event_version,event_type,entity_type,entity_id FROM audit_events "
            "WHERE matter_id=?1 AND entity_id=?2 ORDER BY id DESC LIMIT 1");
        if (!stmt.ok()) return persistence_error();
        auto& s = *stmt.value();
        if (!s.bind_all(bundle->matter_id, bundle->bundle_digest).ok()) return persistence_error();
        auto row = s.step();
        if (!row.ok()) return persistence_error();
        if (row.value()) {
            if (!is_text(s, 0) || !is_integer(s, 1) || !is_text(s, 2) || !is_text(s, 3) ||
                !is_optional_text(s, 4))
                return persistence_error();
            result.event = {s.column_text(0), s.column_int64(1), s.column_text(2), s.column_text(3),
                            s.column_text_opt(4)};
        } else {
            // Without an audit row, an event is made up from the digest, so repeated calls give
            // the same event_id. The first seven characters are dropped: "abcdefg123" leaves
            // "123". The digest must have at least seven, or substr throws.
            result.event = {"matter-intelligence-existing:" + bundle->bundle_digest.substr(7), 1,
                            "matterIntelligence.bundlePersisted", "matterIntelligenceBundle",
                            bundle->bundle_digest};
        }
    }
    return std::optional<CommandResult>(std::move(result));
}

ReplayAnswer find_first_entity_event(Database& db, std::string_view entity_id,
                                     std::string_view event_type,
                                     const std::optional<std::string>& matter_id) {
    auto stmt =
        matter_id ? db.cached(
                        "SELECT command_id,event_id,event_version,revision,event_type,entity_type,"
                        "entity_id,payload_json FROM audit_events "
                        "WHERE entity_id=?1 AND event_type=?2 AND matter_id=?3 ORDER BY id LIMIT 1")
                  : db.cached(
                        "SELECT command_id,event_id,event_version,revision,event_type,entity_type,"
                        "entity_id,payload_json FROM audit_events "
                        "WHERE entity_id=?1 AND event_type=?2 ORDER BY id LIMIT 1");
    if (!stmt.ok()) return persistence_error();
    auto& s = *stmt.value();
    if (!s.bind_all(entity_id, event_type).ok()) return persistence_error();
    // The third parameter exists only in the statement with matter_id; binding it in the other
    // would fail as out of range.
    if (matter_id && !s.bind_text(3, *matter_id).ok()) return persistence_error();
    auto row = s.step();
    if (!row.ok()) return persistence_error();
    if (!row.value()) return std::optional<CommandResult>();
    // command_id sits in column 0, so the shared six start at 1 and the payload follows at 7.
    auto result = stored_result(s, 1);
    if (!result || !is_text(s, 0)) return persistence_error();
    // The identifier of the first delivery is returned, not that of the command now being
    // answered.
    result->command_id = s.column_text(0);
    result->data = stored_data(s, 7);
    return std::optional<CommandResult>(std::move(*result));
}

}  // namespace pelmiran::repositories
