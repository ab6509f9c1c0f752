// controlledDraftingExportAuthorize: the approved, current, fully verified proposal version of
// a legal draft may leave the workspace only as a page rendered here, stored with its source
// and digests in a one-time capability that lives 300 seconds. The caller supplies no bytes;
// the file services spend the token later (consume_controlled_export).
#include "repositories/controlled_drafting/export.h"

#include <tuple>

#include "json/canonical.h"
#include "repositories/controlled_drafting/contract/digest.h"
#include "repositories/controlled_drafting/contract/rfc3339.h"
#include "repositories/controlled_drafting/render.h"
#include "repositories/controlled_drafting/tables.h"
#include "repositories/helpers.h"

namespace pelmiran::repositories {

namespace {

constexpr std::string_view kDenied = "controlled export authorization denied";
constexpr std::string_view kVersionPrefix = "controlled-draft-version:";
constexpr std::int64_t kCapabilityLifeSeconds = 300;

#define PELMIRAN_EXPORT_VERSION_LOOKUP(proposal_column)                             \
    "SELECT a.current_version_id,v.content_hash,v.content,v.metadata_json,"         \
    "strftime('%Y-%m-%dT%H:%M:%SZ',v.created_at),"                                  \
    "EXISTS(SELECT 1 FROM approvals p WHERE p.artefact_version_id=v.id AND "        \
    "p.decision='approved')," proposal_column                                       \
    " FROM artefacts a JOIN artefact_versions v ON v.id=?3 AND v.artefact_id=a.id " \
    "WHERE a.id=?1 AND a.matter_id=?2 AND a.kind='legal-draft'"
constexpr std::string_view kVersionLookup = PELMIRAN_EXPORT_VERSION_LOOKUP(
    "EXISTS(SELECT 1 FROM controlled_drafting_proposals c WHERE "
    "c.artefact_version_id=v.id AND c.matter_id=a.matter_id)");
constexpr std::string_view kVersionLookupNoProposals = PELMIRAN_EXPORT_VERSION_LOOKUP("0");
#undef PELMIRAN_EXPORT_VERSION_LOOKUP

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
    std::optional<std::string> created_at;  // ISO 8601 in UTC
    bool approved = false;
    bool proposal = false;
};

// Why a stored version may not leave, in words the lawyer can act on; nullopt when it may.
// Every cause keeps the denial's own text in front, so a caller that only tells denials from
// other failures still can.
std::optional<std::string> denial(const ControlledDraftingExportAuthorize& c,
                                  const StoredVersion& v, const Json& metadata) {
    auto denied = [](std::string_view cause) {
        return std::string(kDenied) + ": " + std::string(cause);
    };
    if (!v.proposal || !is_proposal_version_id(c.artefact_version_id))
        return denied("this version is not a controlled draft");
    if (!v.approved) return denied("this version has not been approved");
    if (!v.current_version_id || *v.current_version_id != c.artefact_version_id)
        return denied("the draft changed since it was approved (another version is now current)");
    if (controlled_drafting::ensure_sha256_prefix(v.content_hash) != c.content_hash)
        return denied(
            "the draft changed since it was approved (its text differs from the "
            "approved version)");
    if (!metadata.is_object()) return denied("this version has no verification record");
    auto status = metadata.find("verificationStatus");
    if (status == metadata.end() || !status->is_string() ||
        (*status != "verified" && *status != "not_applicable"))
        return denied("its authorities are not verified");
    auto unresolved = metadata.find("unresolvedAuthorityCount");
    if (unresolved == metadata.end() || !is_integer_zero(*unresolved)) {
        if (unresolved != metadata.end() && unresolved->is_number_unsigned())
            return denied("it has " + std::to_string(unresolved->get<std::uint64_t>()) +
                          " unresolved " +
                          (unresolved->get<std::uint64_t>() == 1 ? "authority" : "authorities"));
        return denied("its unresolved authorities are not counted");
    }
    return std::nullopt;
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

// The version's time and the lawyer's name and body face, as the PDF carries them.
RepositoryResult<controlled_drafting::ControlledPdfSetting> pdf_setting(Database& db,
                                                                        const StoredVersion& v) {
    controlled_drafting::ControlledPdfSetting setting;
    setting.created = v.created_at.value_or("");
    auto stmt =
        db.cached("SELECT key,value FROM app_settings WHERE key IN ('lawyerName','documentFont')");
    if (!stmt.ok()) return persistence_error();
    Statement& s = *stmt.value();
    while (true) {
        auto step = s.step();
        if (!step.ok()) return persistence_error();
        if (!step.value()) break;
        const std::string key = s.column_text(0);
        (key == "lawyerName" ? setting.author : setting.font) = s.column_text(1);
    }
    return setting;
}

}  // namespace

HandlerResult apply_controlled_export_authorization(Database& db,
                                                    const ControlledDraftingExportAuthorize& c) {
    // Each refusal names its own cause: the lawyer can clear blocking checks, but not a
    // caller's attempt to hand in its own rendering.
    if (!c.output_bytes.empty())
        return validation_error("controlled export must use the code-owned native renderer");
    if (!controlled_drafting::is_controlled_export_format(c.format))
        return validation_error("controlled export format is not supported");
    if (c.blocking_local_checks != 0)
        return validation_error("controlled export is blocked by " +
                                std::to_string(c.blocking_local_checks) +
                                (c.blocking_local_checks == 1 ? " local check" : " local checks") +
                                " that must be resolved first");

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
                                  std::optional<std::string>, std::int64_t, std::int64_t>(
                            db, *proposals_table != 0 ? kVersionLookup : kVersionLookupNoProposals,
                            c.artefact_id, c.matter_id, c.artefact_version_id)));
    if (!row) return not_found("controlledExportVersion");
    StoredVersion v;
    std::int64_t approved = 0, proposal = 0;
    std::tie(v.current_version_id, v.content_hash, v.content, v.metadata_json, v.created_at,
             approved, proposal) = std::move(*row);
    v.approved = approved == 1;
    v.proposal = proposal == 1;

    auto metadata = parse_json(v.metadata_json);
    if (!metadata.ok()) return persistence_error();
    if (auto refused = denial(c, v, metadata.value())) return validation_error(*refused);

    // The file is rendered here, in the format chosen; the capability binds its exact bytes.
    std::string page;
    std::vector<document_export::Unprinted> unprinted;
    if (c.format == controlled_drafting::kControlledHtmlFormat) {
        page = controlled_drafting::render_controlled_html(c.artefact_version_id, v.content);
    } else if (c.format == controlled_drafting::kControlledDocxFormat) {
        auto rendered = controlled_drafting::render_controlled_docx(c.artefact_version_id,
                                                                    c.content_hash, v.content);
        if (!rendered.ok()) return validation_error(rendered.error());
        page = std::move(rendered.value());
    } else {
        PELMIRAN_TRY_ASSIGN(auto setting, pdf_setting(db, v));
        auto rendered = controlled_drafting::render_controlled_pdf(
            c.artefact_version_id, c.content_hash, v.content, setting);
        if (!rendered.ok()) return validation_error(rendered.error());
        page = std::move(rendered.value().bytes);
        unprinted = std::move(rendered.value().unprinted);
    }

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
    data["format"] = c.format;
    data["outputDigest"] = digest;
    // What the PDF could not print, for the page to tell the lawyer.
    if (!unprinted.empty()) {
        Json list = Json::array();
        for (const auto& u : unprinted)
            list.push_back(
                {{"script", u.script}, {"characters", u.characters}, {"message", u.message}});
        data["unprinted"] = std::move(list);
    }
    return CommandOutcome{"controlledDrafting.exportAuthorized", std::move(data)};
}

}  // namespace pelmiran::repositories
