// controlledDraftingProposalPersist: a verified drafting result becomes a new, not yet current
// HTML version of the matter's legal draft, with a pending review and a proposal record. The
// base version stays current until a signed approval decides the review.
#include "repositories/controlled_drafting/proposal.h"
#include "repositories/artefact_text.h"

#include <algorithm>

#include "json/canonical.h"
#include "repositories/controlled_drafting/contract/proposal.h"
#include "repositories/controlled_drafting/tables.h"
#include "repositories/helpers.h"

namespace pelmiran::repositories {

namespace {
constexpr std::size_t kMaxProposalMetadataBytes = 500'000;
}

HandlerResult apply_controlled_drafting_proposal(Database& db, const RepositoryCommand& command,
                                                 const ControlledDraftingProposalPersist& c) {
    PELMIRAN_TRY(validate_required_text(c.matter_id, "matterId"));
    PELMIRAN_TRY(validate_required_text(c.desktop_request_id, "desktopRequestId"));

    PELMIRAN_TRY_ASSIGN(auto candidate, controlled_drafting::verify_drafting_contract(
                                            db, c.matter_id, c.desktop_request_id, c.task, c.result,
                                            c.result_bytes));

    // Hashed as it is written: the value form holds the result bytes as integers.
    PELMIRAN_TRY_ASSIGN(auto payload_digest,
                        map_persistence_error(repository_command_payload_digest(command)));

    PELMIRAN_TRY(map_persistence_error(db.exec(controlled_drafting::kCreateProposalsTable)));
    PELMIRAN_TRY_ASSIGN(auto stored,
                        read_one<std::string>(db,
                                              "SELECT payload_digest FROM "
                                              "controlled_drafting_proposals WHERE "
                                              "proposal_digest=?1 OR desktop_request_id=?2",
                                              candidate.proposal_digest, c.desktop_request_id));
    if (stored)
        return validation_error(
            "controlled drafting proposal replay conflicts with the original command");

    PELMIRAN_TRY_ASSIGN(auto number, next_artefact_version_number(db, candidate.artefact_id));
    const std::string digits = candidate.proposal_digest.substr(
        std::min<std::size_t>(7, candidate.proposal_digest.size()));
    const std::string version_id = "controlled-draft-version:" + digits;
    const std::string review_id = "controlled-draft-review:" + digits;
    PELMIRAN_TRY_ASSIGN(auto metadata, bounded_json_text(candidate.metadata, "metadata",
                                                         kMaxProposalMetadataBytes));
    std::string hash = artefact_content_hash(candidate.content);
    const std::int64_t words = artefact_word_count(candidate.content);

    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO artefact_versions(id,artefact_id,version_number,title,"
                           "content,content_format,word_count,content_hash,metadata_json,"
                           "created_by) VALUES(?1,?2,?3,?4,?5,'html',?6,?7,?8,NULL)",
                           version_id, candidate.artefact_id, number, candidate.title,
                           candidate.content, words, hash, metadata));
    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO reviews(id,artefact_version_id,status,findings_json,note) "
                           "VALUES(?1,?2,'pending','[]','Pending controlled drafting independent "
                           "review')",
                           review_id, version_id));
    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO controlled_drafting_proposals(proposal_digest,"
                           "payload_digest,desktop_request_id,matter_id,artefact_id,"
                           "artefact_version_id,review_id) VALUES(?1,?2,?3,?4,?5,?6,?7)",
                           candidate.proposal_digest, payload_digest, c.desktop_request_id,
                           c.matter_id, candidate.artefact_id, version_id, review_id));

    Json data = Json::object();
    data["artefactId"] = candidate.artefact_id;
    data["artefactVersionId"] = version_id;
    data["contentHash"] = std::move(hash);
    data["created"] = true;
    data["reviewId"] = review_id;
    return CommandOutcome{"controlledDrafting.proposalPersisted", std::move(data)};
}

}  // namespace pelmiran::repositories
