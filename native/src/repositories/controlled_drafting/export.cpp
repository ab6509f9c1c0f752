// controlledDraftingExportAuthorize: the approved, current, fully verified proposal version of
// a legal draft may leave the workspace only as a page rendered here, stored with its source
// and digests in a one-time capability that lives 300 seconds. The caller supplies no bytes;
// the file services spend the token later (consume_controlled_export).
#include "repositories/controlled_drafting/export.h"

#include <tuple>

#include "json/canonical.h"
#include "repositories/controlled_drafting/contract/digest.h"
#include "repositories/controlled_drafting/contract/rfc3339.h"
#include "repositories/controlled_drafting/tables.h"
#include "repositories/helpers.h"

namespace pelmiran::repositories {

namespace {

constexpr std::string_view kDenied = "controlled export authorization denied";
constexpr std::string_view kVersionPrefix = "controlled-draft-version:";
constexpr std::int64_t kCapabilityLifeSeconds = 300;

#define PELMIRAN_EXPORT_VERSION_LOOKUP(proposal_column)                             \
    "SELECT a.current_version_id,v.content_hash,v.content,v.metadata_json,"         \
    "EXISTS(SELECT 1 FROM approvals p WHERE p.artefact_version_id=v.id AND "        \
    "p.decision='approved')," proposal_column                                       \
    " FROM artefacts a JOIN artefact_versions v ON v.id=?3 AND v.artefact_id=a.id " \
    "WHERE a.id=?1 AND a.matter_id=?2 AND a.kind='legal-draft'"
constexpr std::string_view kVersionLookup = PELMIRAN_EXPORT_VERSION_LOOKUP(
    "EXISTS(SELECT 1 FROM controlled_drafting_proposals c WHERE "
    "c.artefact_version_id=v.id AND c.matter_id=a.matter_id)");
constexpr std::string_view kVersionLookupNoProposals = PELMIRAN_EXPORT_VERSION_LOOKUP("0");
#undef PELMIRAN_EXPORT_VERSION_LOOKUP

// The page's head up to the quotation mark that opens the version attribute (105 bytes).
constexpr std::string_view kPageHead =
    "<!doctype html><meta charset=\"utf-8\"><title>Controlled legal draft</title>"
    "<main data-controlled-version=\"";
static_assert(kPageHead.size() == 105);

// The id is copied into an attribute unescaped, so only the form the proposal command makes
// is rendered: the prefix and 64 lower-case hexadecimal digits.
bool is_proposal_version_id(std::string_view id) {
    if (id.size() != kVersionPrefix.size() + 64 || !id.starts_with(kVersionPrefix)) return false;
    for (char c : id.substr(kVersionPrefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool is_integer_zero(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 0;
    return value.is_number_integer() && value.get<std::int64_t>() == 0;
}

struct StoredVersion {
    std::optional<std::string> current_version_id;
    std::string content_hash;
    std::string content;
    std::string metadata_json;
    bool approved = false;
    bool proposal = false;
};

bool authorized(const ControlledDraftingExportAuthorize& c, const StoredVersion& v,
                const Json& metadata) {
    if (!v.proposal || !is_proposal_version_id(c.artefact_version_id)) return false;
    if (!v.current_version_id || *v.current_version_id != c.artefact_version_id) return false;
    if (controlled_drafting::ensure_sha256_prefix(v.content_hash) != c.content_hash) return false;
    if (!v.approved || !metadata.is_object()) return false;
    auto status = metadata.find("verificationStatus");
    if (status == metadata.end() || !status->is_string() ||
        (*status != "verified" && *status != "not_applicable"))
        return false;
    auto unresolved = metadata.find("unresolvedAuthorityCount");
    return unresolved != metadata.end() && is_integer_zero(*unresolved);
}

// The capability row; the source and the page are stored as BLOBs.
RepositoryResult<void> insert_capability(Database& db, const ControlledDraftingExportAuthorize& c,
                                         const std::string& token, const std::string& source,
                                         const std::string& digest, const std::string& page,
                                         const std::string& expires_at) {
    auto stmt = db.cached(
        "INSERT INTO controlled_export_capabilities(token,matter_id,artefact_version_id,"
        "source_hash,source_bytes,output_digest,format,output_bytes,expires_at) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)");
    if (!stmt.ok()) return persistence_error();
    Statement& s = *stmt.value();
    if (!s.bind_all(token, c.matter_id, c.artefact_version_id, c.content_hash).ok() ||
        !s.bind_blob(5, source).ok() || !s.bind_text(6, digest).ok() ||
        !s.bind_text(7, c.format).ok() || !s.bind_blob(8, page).ok() ||
        !s.bind_text(9, expires_at).ok() || !s.run().ok())
        return persistence_error();
    return {};
}

}  // namespace

HandlerResult apply_controlled_export_authorization(Database& db,
                                                    const ControlledDraftingExportAuthorize& c) {
    if (c.blocking_local_checks != 0 || c.format != "controlled-html" || !c.output_bytes.empty())
        return validation_error("controlled export must use the code-owned native renderer");

    // The proposals table appears with the first proposal. Without it no version is a
    // proposal: the request is answered as for an empty table (not found, or denied), not as
    // a failure of the database.
    PELMIRAN_TRY_ASSIGN(auto proposals_table,
                        read_one<std::int64_t>(db,
                                               "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE "
                                               "type='table' AND "
                                               "name='controlled_drafting_proposals')"));
    if (!proposals_table) return persistence_error();
    PELMIRAN_TRY_ASSIGN(auto row,
                        (read_one<std::optional<std::string>, std::string, std::string, std::string,
                                  std::int64_t, std::int64_t>(
                            db, *proposals_table != 0 ? kVersionLookup : kVersionLookupNoProposals,
                            c.artefact_id, c.matter_id, c.artefact_version_id)));
    if (!row) return not_found("controlledExportVersion");
    StoredVersion v;
    std::int64_t approved = 0, proposal = 0;
    std::tie(v.current_version_id, v.content_hash, v.content, v.metadata_json, approved, proposal) =
        std::move(*row);
    v.approved = approved == 1;
    v.proposal = proposal == 1;

    auto metadata = parse_json(v.metadata_json);
    if (!metadata.ok()) return persistence_error();
    if (!authorized(c, v, metadata.value())) return validation_error(kDenied);

    std::string page;
    page.reserve(kPageHead.size() + c.artefact_version_id.size() + 2 + v.content.size() + 7);
    page.append(kPageHead)
        .append(c.artefact_version_id)
        .append("\">")
        .append(v.content)
        .append("</main>");

    PELMIRAN_TRY(
        map_persistence_error(db.exec(controlled_drafting::kCreateExportCapabilitiesTable)));
    const std::string digest = content_digest(page);
    PELMIRAN_TRY_ASSIGN(auto token, new_prefixed_id(db, "controlled-export"));
    using namespace controlled_drafting;
    std::string expires_at =
        format_rfc3339_utc(controlled_export_expiry(utc_now(), kCapabilityLifeSeconds, 0));
    PELMIRAN_TRY(insert_capability(db, c, token, v.content, digest, page, expires_at));

    Json data = Json::object();
    data["artefactId"] = c.artefact_id;
    data["artefactVersionId"] = c.artefact_version_id;
    data["authorization"] = std::move(token);
    data["contentHash"] = c.content_hash;
    data["expiresAt"] = std::move(expires_at);
    data["outputDigest"] = digest;
    return CommandOutcome{"controlledDrafting.exportAuthorized", std::move(data)};
}

}  // namespace pelmiran::repositories
