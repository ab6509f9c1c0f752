/*
 * Builds the stored form of a drafting result: build_drafting_candidate renders the sections to
 * HTML, digests the request, task, result and run together, and gathers the metadata. All input
 * arrives through CandidateInputs, which holds references and views, so the caller keeps it alive
 * during the call. The readers return an error for a field they cannot read, and the first error
 * ends the build with no partial candidate. Text from the result enters the HTML through
 * append_html_escaped.
 */
#include "repositories/controlled_drafting/contract/candidate.h"

#include "json/canonical.h"
#include "repositories/controlled_drafting/contract/shape.h"

namespace pelmiran::controlled_drafting {

using repositories::RepositoryResult;
using repositories::validation_error;

// Text is copied in runs: plain marks the start of the run not yet written. For a&b the loop
// writes "a", then the entity, sets plain to 2, and the final append writes "b".
void append_html_escaped(std::string& out, std::string_view text) {
    // One pass mapping each character gives what the five replacements in their order give:
    // an ampersand is escaped before any entity is inserted, so none is escaped twice.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view entity;
        switch (text[i]) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            case '"':
                entity = "&quot;";
                break;
            case '\'':
                entity = "&#39;";
                break;
            default:
                // This continues the for loop, not the switch, so an ordinary character skips the
                // appends below and stays in the pending run.
                continue;
        }
        out.append(text.substr(plain, i - plain));
        out.append(entity);
        plain = i + 1;
    }
    // When the last character was replaced, or the text is empty, plain equals the size and substr
    // gives an empty view rather than throwing.
    out.append(text.substr(plain));
}

namespace {

// Sections and clauses in order, with nothing between the pieces. Only the heading, the clause
// ids and the clause texts are rendered.
RepositoryResult<std::string> render_sections(const Json& sections) {
    std::string html;
    for (const Json& section : sections) {
        PELMIRAN_TRY_ASSIGN(auto heading, envelope_text(section, "heading"));
        PELMIRAN_TRY_ASSIGN(auto clauses, envelope_array(section, "clauses"));
        html += "<section><h2>";
        append_html_escaped(html, heading);
        html += "</h2>";
        for (const Json& clause : *clauses) {
            PELMIRAN_TRY_ASSIGN(auto id, envelope_text(clause, "clauseId"));
            PELMIRAN_TRY_ASSIGN(auto text, envelope_text(clause, "text"));
            html += "<p data-clause-id=\"";
            // The id sits inside a double-quoted attribute, so the quote must be escaped here or
            // it would end the attribute early.
            append_html_escaped(html, id);
            html += "\">";
            append_html_escaped(html, text);
            html += "</p>";
        }
        html += "</section>";
    }
    return html;
}

// Entries that are not objects, or whose status is absent or not a string, are passed over and not
// counted as unverified.
std::int64_t unresolved_authorities(const Json& authorities) {
    std::int64_t count = 0;
    for (const Json& authority : authorities) {
        if (!authority.is_object()) continue;
        auto status = authority.find("verificationStatus");
        if (status != authority.end() && status->is_string() &&
            status->get_ref<const std::string&>() == "unverified")
            ++count;
    }
    return count;
}

}  // namespace

RepositoryResult<DraftingCandidate> build_drafting_candidate(const CandidateInputs& in) {
    const Json& result = in.result;
    PELMIRAN_TRY_ASSIGN(auto sections, envelope_array(result, "sections"));
    PELMIRAN_TRY_ASSIGN(auto content, render_sections(*sections));
    // Checked once, after the whole rendering: a larger result is rendered before it is refused.
    if (content.size() > kMaxCandidateContentBytes) return validation_error("content is too large");

    PELMIRAN_TRY_ASSIGN(auto terminal, envelope_object(result, "terminalReceipt"));
    PELMIRAN_TRY_ASSIGN(auto authorities, envelope_array(result, "authorities"));
    const std::int64_t unresolved = unresolved_authorities(*authorities);

    // The attestation refers to the task and result as received; it is digested without
    // being built, so the result is not copied for it.
    const Json request_id(in.desktop_request_id);
    // These values need names because the member list below takes their addresses; they must live
    // until the digest is computed.
    const Json result_hash(in.result_hash);
    const Json run_id(in.run_id);
    // The whole result is covered here, receipts included, whereas the proposal digest leaves the
    // receipts out.
    const std::string attestation = canonical_members_digest({{"desktopRequestId", &request_id},
                                                              {"task", &in.task},
                                                              {"result", &result},
                                                              {"resultHash", &result_hash},
                                                              {"runId", &run_id}});

    Json metadata = Json::object();
    metadata["controlled"] = true;
    metadata["candidate"] = true;
    PELMIRAN_TRY_ASSIGN(auto result_id, envelope_text(result, "resultId"));
    metadata["resultId"] = result_id;
    // This is the digest recomputed by the contract, already found equal to the one the result
    // states.
    metadata["resultDigest"] = in.proposal_digest;
    metadata["taskDigest"] = in.task_digest;
    PELMIRAN_TRY_ASSIGN(auto manifest, envelope_text(result, "executionManifestDigest"));
    metadata["executionManifestDigest"] = manifest;
    metadata["baseVersion"] = in.base_binding;
    PELMIRAN_TRY_ASSIGN(auto template_binding, envelope_object(result, "template"));
    metadata["template"] = *template_binding;
    PELMIRAN_TRY_ASSIGN(auto provenance, envelope_object(result, "provenance"));
    metadata["provenance"] = *provenance;
    PELMIRAN_TRY_ASSIGN(auto status, envelope_text(result, "verificationStatus"));
    // The result's own status is recorded as stated; it is not derived from the unresolved count
    // stored beside it.
    metadata["verificationStatus"] = status;
    metadata["unresolvedAuthorityCount"] = unresolved;
    PELMIRAN_TRY_ASSIGN(auto confidence, envelope_object(result, "confidence"));
    metadata["confidence"] = *confidence;
    PELMIRAN_TRY_ASSIGN(auto terminal_digest, binding_text(*terminal, "receiptDigest"));
    metadata["terminalReceiptDigest"] = terminal_digest;
    PELMIRAN_TRY_ASSIGN(auto issues, envelope_array(result, "outstandingIssues"));
    metadata["outstandingIssues"] = *issues;
    metadata["runId"] = in.run_id;
    metadata["desktopAttestationDigest"] = attestation;
    PELMIRAN_TRY_ASSIGN(auto tenant, envelope_text(in.task, "tenantId"));
    metadata["tenantId"] = tenant;
    PELMIRAN_TRY_ASSIGN(auto organization, envelope_text(in.task, "organizationId"));
    metadata["organizationId"] = organization;
    PELMIRAN_TRY_ASSIGN(auto principal, envelope_text(in.task, "principalId"));
    metadata["draftAuthorPrincipalId"] = principal;

    PELMIRAN_TRY_ASSIGN(auto completed, envelope_text(result, "completedAt"));
    std::string title = "Controlled draft ";
    title += completed;

    // The initializers follow the field order of DraftingCandidate. The first three are all
    // strings, so swapping them would still compile. Views are copied into owned strings, so the
    // candidate outlives its inputs.
    return DraftingCandidate{std::string(in.proposal_digest),
                             attestation,
                             std::string(in.artefact_id),
                             std::move(title),
                             std::move(content),
                             std::move(metadata)};
}

}  // namespace pelmiran::controlled_drafting
