/*
 * Builds the JSON of a drafting proposal in two steps: reset() fills plain bodies, and make()
 * copies them and adds digests and signatures from the inside out. The order matters because later
 * digests cover earlier ones: policy, selection, authorization receipt, task, model operation,
 * proposal, section receipts, subject receipt, terminal receipt. make() leaves the fixture's
 * bodies as they were, so a test can edit them and call it again. The other helpers derive the
 * command payload, outbox row, expected metadata and approvals from the returned set together with
 * the fixture's ids and base, so those have to stay the same in between if the parts are to agree.
 */
#pragma once
// A complete controlled-drafting task, result and receipt chain for one run on a base legal
// draft, digested and signed with a runtime key made at run time, and the run outbox row that
// a finished download leaves behind. Tests change the bodies (`task`, `result`), the signers
// or a stage of the sealing through `hook`, and make() digests and signs everything again, so
// each check of the contract is reached by one change with every earlier check still passing.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypto/crypto.h"
#include "db/sqlite.h"
#include "json/canonical.h"
#include "json/json.h"
#include "repositories/controlled_drafting/contract/proposal.h"
#include "repositories/controlled_drafting/contract/rfc3339.h"
#include "signing_keys.h"

namespace pelmiran::testing {

// Hashes the canonical encoding of the value, unlike result_bytes, which is hashed as plain dump()
// text. value() is taken without a check, so the argument must be something canonical_json_bytes()
// accepts.
inline std::string digest_of(const Json& value) {
    return content_digest(canonical_json_bytes(value).value());
}

// The member, or null when the value is not an object holding it.
inline Json member_of(const Json& object, std::string_view name) {
    // Lets make() run on bodies from which a test removed a member: the copy gets a null, while
    // operator[] on a non-const object would insert the key into the source.
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? Json() : *it;
}

// A digest cannot cover the member that will hold it, so such members are erased first. The object
// is taken by value, which leaves the caller's members in place, and erasing an absent name does
// nothing.
inline std::string digest_without(Json object, std::initializer_list<std::string_view> members) {
    for (auto m : members) object.erase(std::string(m));
    return digest_of(object);
}

// The base version the draft is made from, as the real commands saved it.
struct DraftingBase {
    std::string matter_id;
    std::string artefact_id;
    std::string version_id;
    std::string content;  // HTML
};

// Payloads of the two commands that make the base.
inline Json ensure_legal_draft_payload(const std::string& matter_id) {
    return {{"type", "artefactEnsureDefaultLegalDraft"},
            {"matter_id", matter_id},
            {"title", "Bail application"}};
}
inline Json base_version_payload(const std::string& matter_id, const std::string& artefact_id,
                                 const std::string& content) {
    return {{"type", "artefactVersionSave"}, {"matter_id", matter_id}, {"artefact_id", artefact_id},
            {"title", "Bail application"},   {"content", content},     {"content_format", "html"},
            {"metadata", Json::object()}};
}

// What make() hands out. result_bytes is dumped from `result` as the last step, so a later edit of
// `result` leaves the bytes, and the hashes taken from them, as they were.
struct DraftingSet {
    Json task;
    Json result;
    std::string result_bytes;
};

// The candidate's HTML, written here from the rendering rule (not by the code under test).
inline std::string escaped_html(const std::string& text) {
    std::string out;
    // Reads the input one byte at a time and writes to a separate string, so the ampersand that
    // begins an inserted entity is not escaped again. Multi-byte UTF-8 characters pass through
    // unchanged, because none of their bytes equals one of the five characters.
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '\'')
            out += "&#39;";
        else
            out += c;
    }
    return out;
}
inline std::string expected_candidate_html(const Json& sections) {
    // No whitespace goes between the elements. approval_receipt() hashes exactly these bytes for
    // candidateContentHash, so even an added newline would change that hash. Headings, clause ids
    // and texts must be JSON strings, as the conversion to std::string throws on other types.
    std::string html;
    for (const Json& s : sections) {
        html += "<section><h2>" + escaped_html(s["heading"]) + "</h2>";
        for (const Json& c : s["clauses"])
            html += "<p data-clause-id=\"" + escaped_html(c["clauseId"]) + "\">" +
                    escaped_html(c["text"]) + "</p>";
        html += "</section>";
    }
    return html;
}

class DraftingFixture {
  public:
    // Stages of make() at which `hook` sees the object about to be digested or signed:
    //   "policy"               the task, its policy digested, before the selection digest
    //   "authorization"        the authorization receipt before it is signed
    //   "authorization-signed" the same after signing, before its receipt digest
    //   "usage"                the model operation with its usage and proposal digests, before
    //                          its operation digest
    //   "operation"            the model operation with every digest
    //   "receipt"              each drafting receipt before it is signed (its receiptKind
    //                          tells which)
    using Hook = std::function<void(std::string_view stage, Json& object)>;

    TrustedSigner runtime{SigningKey::ed25519(), "runtime", "pelmiran-runtime", "runtime-1"};
    // Signs approval receipts of the set's proposal.
    TrustedSigner approver{SigningKey::ed25519(), "controlled-approval", "approval-authority",
                           "approval-1"};
    // Two pointers, so that a test can have the authorization receipt or the drafting receipts
    // signed by another signer while the other kind stays valid. They do not own what they point
    // to: a signer set here must outlive the make() calls that use it.
    const TrustedSigner* authorization_signer = &runtime;
    const TrustedSigner* receipt_signer = &runtime;
    // Used in the payload, the outbox row and the attestation digest, but not in anything make()
    // signs, so it can be changed without sealing the set again.
    std::string desktop_request_id = "desktop-request-1";
    // Written into the drafting receipts, so a change takes effect there only through a new
    // make(). The outbox row, the expected metadata and approval receipts read it again later.
    std::string run_id = "run-7f3a";
    // A Json and not a bool, so a test can also put a value of the wrong type in the terminal
    // receipt. Component and subject receipts carry false whatever is set here.
    Json terminal_flag = true;
    Hook hook;
    DraftingBase base;
    // Bodies that tests edit before make(). reset() overwrites both, so edits have to come after
    // it.
    Json task;
    Json result;

    // Leaves both bodies null, for a test that learns the ids of its base later and then calls
    // reset().
    DraftingFixture() = default;
    explicit DraftingFixture(DraftingBase b) { reset(std::move(b)); }

    // Default bodies for the base: two sections, three clauses, two authorities (one
    // unverified), one redline on the base text.
    void reset(DraftingBase b) {
        // Stored first, because everything below reads the member and the parameter has been moved
        // from.
        base = std::move(b);
        // The same binding goes into task and result. Its two digests cover different strings:
        // contentHash the stored HTML, editableTextDigest the text that editable_text() takes from
        // it, and the redline below repeats the latter.
        const Json binding = {{"documentId", base.artefact_id},
                              {"documentVersionId", base.version_id},
                              {"revision", 1},
                              {"contentHash", "sha256:" + sha256_hex(base.content)},
                              {"lifecycle", "current"},
                              {"editableTextDigest",
                               content_digest(controlled_drafting::editable_text(base.content))},
                              {"editableTextEncoding", "utf-8"},
                              {"offsetUnit", "unicode_code_point"}};
        const Json template_binding = {{"templateId", "bail-application"},
                                       {"templateVersionId", "bail-application@3"},
                                       {"templateDigest", "sha256:" + std::string(64, '7')},
                                       {"schemaVersion", 1},
                                       {"revision", 3},
                                       {"lifecycle", "published"}};
        // The policy has no policyDigest yet and authorizationReceipt is empty; make() fills both.
        // Revision 4 is written separately in the task, its inputRevisions, the provenance, the
        // result and the authorization receipt, so a test that wants a consistent set with another
        // revision has to change them together.
        task = {{"protocolVersion", 1},
                {"taskType", "controlled_drafting.create_proposal"},
                {"taskVersion", 1},
                {"tenantId", "tenant-1"},
                {"principalId", "author-1"},
                {"organizationId", "org-1"},
                {"matterReference", base.matter_id},
                {"matterRevision", 4},
                {"inputRevisions", Json::array({{{"kind", "matter"}, {"revision", 4}}})},
                {"requestedSourceScope", "matter"},
                {"inputReferences", Json::array()},
                {"resourceBudget", {{"maxOutputTokens", 4000}}},
                {"documentType", "bail_application"},
                {"proposalOnly", true},
                {"noCanonicalMutation", true},
                {"baseVersion", binding},
                {"sourceSpans", Json::array({"span-1"})},
                {"priorResults", Json::array()},
                {"template", template_binding},
                {"draftingInstructions", "Draft the grounds for regular bail under BNSS s. 480."},
                {"policy", {{"policyId", "egress-none"}, {"egress", "none"}}},
                {"authorizationReceipt", Json::object()}};
        // One object shared by the clauses, the assertion, the authorities and the result itself.
        // A brace list holding one string becomes a one-element array, while the empty arrays need
        // Json::array(), since empty braces do not give an array.
        const Json provenance = {{"sourceSpanIds", {"span-1"}},
                                 {"priorResultIds", Json::array()},
                                 {"evidenceSlices", Json::array()},
                                 {"priorEvidencePaths", Json::array()},
                                 {"templateVersionId", "bail-application@3"},
                                 {"baseDocumentVersionId", base.version_id},
                                 {"matterRevision", 4}};
        const Json confidence = {
            {"score", 0.82}, {"band", "high"}, {"uncertainty", 0.1}, {"rationale", "Cited"}};
        // Each clause cites assertion a1 and authority auth-1, the unverified one. auth-2 is
        // listed in the result, but no clause refers to it.
        auto clause = [&](const char* id, const char* text) {
            return Json{{"clauseId", id},           {"text", text},
                        {"assertionIds", {"a1"}},   {"authorityIds", {"auth-1"}},
                        {"provenance", provenance}, {"confidence", confidence}};
        };
        // The digests of task and result are empty strings and the receipts are empty until make()
        // fills them. The clause texts hold an ampersand, double quotes, an apostrophe and a
        // less-than sign, so comparing the candidate with expected_candidate_html() also exercises
        // escaping. The redline replaces from offset 0 to 4, counted in code points of the
        // editable text and not of the HTML, so the base needs at least four code points of such
        // text.
        result = {
            {"protocolVersion", 1},
            {"resultVersion", 1},
            {"resultId", "result-1"},
            {"taskType", "controlled_drafting.create_proposal"},
            {"documentType", "bail_application"},
            {"proposalOnly", true},
            {"noCanonicalMutation", true},
            {"matterReference", base.matter_id},
            {"matterRevision", 4},
            {"baseVersion", binding},
            {"template", template_binding},
            {"taskDigest", ""},
            {"executionManifestDigest", "sha256:" + std::string(64, 'e')},
            {"modelOperation",
             {{"operationId", "op-1"},
              {"attempt", 1},
              {"requestDigest", "sha256:" + std::string(64, '1')},
              {"egressDecisionDigest", "sha256:" + std::string(64, '2')},
              {"outputDigest", "sha256:" + std::string(64, '3')},
              {"inputTokens", 1200},
              {"outputTokens", 800},
              {"costMicros", 5400},
              {"latencyMs", 2100}}},
            {"sections",
             Json::array(
                 {{{"sectionId", "s1"},
                   {"heading", "Facts"},
                   {"clauses",
                    Json::array({clause("c1", "The applicant was arrested on 3 March 2024."),
                                 clause("c2", "He has no antecedents & \"deep\" roots.")})}},
                  {{"sectionId", "s2"},
                   {"heading", "Grounds"},
                   {"clauses", Json::array({clause("c3", "Custody isn't needed: A < B.")})}}})},
            {"assertions", Json::array({{{"assertionId", "a1"},
                                         {"statement", "No antecedents"},
                                         {"supportType", "record"},
                                         {"sourceSpanIds", {"span-1"}},
                                         {"authorityIds", Json::array()},
                                         {"provenance", provenance}}})},
            {"authorities", Json::array({{{"authorityId", "auth-1"},
                                          {"citation", "(2014) 8 SCC 273"},
                                          {"verificationStatus", "unverified"},
                                          {"proposition", "Arrest is not automatic"},
                                          {"provenance", provenance}},
                                         {{"authorityId", "auth-2"},
                                          {"citation", "(2022) 10 SCC 51"},
                                          {"verificationStatus", "verified"},
                                          {"proposition", "Bail is the rule"},
                                          {"provenance", provenance},
                                          {"verificationReportId", "report-1"}}})},
            {"verificationStatus", "verified"},
            {"provenance", provenance},
            {"confidence", confidence},
            {"outstandingIssues", Json::array({"Confirm the date of arrest"})},
            {"redlineProposals",
             Json::array({{{"editId", "e1"},
                           {"operation", "replace"},
                           {"baseDocumentVersionId", base.version_id},
                           {"baseEditableTextDigest", binding["editableTextDigest"]},
                           {"offsetUnit", "unicode_code_point"},
                           {"startOffset", 0},
                           {"endOffset", 4},
                           {"proposedText", "Grounds"},
                           {"rationale", "Clearer"},
                           {"sourceClauseIds", {"c3"}}}})},
            {"componentReceipts", Json::array()},
            {"subjectReceipt", Json::object()},
            {"terminalReceipt", Json::object()},
            {"completedAt", "2026-01-05T10:00:00Z"},
            {"resultDigest", ""}};
    }

    // The digested and signed set; result_bytes are the result's compact text.
    DraftingSet make() const {
        DraftingSet set;
        // A reference into the returned set, so the hook and the sealing change the copy and not
        // the fixture's `task`.
        Json& t = set.task = task;
        // A test may have given the policy another type; it then gets no digest, and member_of()
        // below yields null for policyDigest. A policy that was removed comes back as null,
        // because operator[] inserts the missing key.
        if (t["policy"].is_object())
            t["policy"]["policyDigest"] = digest_without(t["policy"], {"policyDigest"});
        // A hook that alters the policy here leaves policyDigest as it was taken before, while the
        // selection and task digests below follow the change.
        at("policy", t);
        // matterRevision and taskVersion are literals, not copies from the task. A test that
        // changes them in the task and wants the receipt to agree sets them through the
        // "authorization" stage.
        Json authorization = {{"receiptVersion", 1},
                              {"receiptId", "authorization-1"},
                              {"matterRevision", 4},
                              {"taskVersion", 1},
                              {"issuedAt", "2026-01-05T09:00:00Z"},
                              {"expiresAt", "2099-01-01T00:00:00Z"}};
        // Copied from the task, so a changed identity or matter reaches the receipt as well and
        // the two still agree. A removed member becomes null in the receipt.
        for (const char* name :
             {"tenantId", "principalId", "organizationId", "matterReference", "taskType"})
            authorization[name] = member_of(t, name);
        // Covers the task without the receipt, which breaks a circle: the receipt carries this
        // digest, and the receipt is then placed inside the task.
        authorization["selectionDigest"] = digest_without(t, {"authorizationReceipt"});
        authorization["policyDigest"] = member_of(t["policy"], "policyDigest");
        at("authorization", authorization);
        authorization = authorization_signer->sign(strip_signature(std::move(authorization)));
        // The signature no longer covers a change made here, but the receipt digest does, so a
        // test can spoil the signature alone.
        at("authorization-signed", authorization);
        t["authorizationReceipt"] = seal(std::move(authorization));
        // Taken once the sealed receipt is in place, so it covers the receipt too. A change to the
        // task after this point would no longer match taskDigest.
        const std::string task_digest = digest_of(t);

        Json& r = set.result = result;
        r["taskDigest"] = task_digest;
        // A reference into the result, so the digests written through it are in place before
        // proposal_digest is taken over the whole body.
        Json& operation = r["modelOperation"];
        // `closure` gathers the content of the proposal and leaves out modelOperation, because
        // proposalDigest is stored inside that object and could not cover it.
        Json usage = Json::object(), closure = Json::object();
        for (const char* name : {"inputTokens", "outputTokens", "costMicros", "latencyMs"})
            usage[name] = member_of(operation, name);
        for (const char* name :
             {"sections", "assertions", "authorities", "verificationStatus", "provenance",
              "confidence", "outstandingIssues", "redlineProposals"})
            closure[name] = member_of(r, name);
        operation["usageDigest"] = digest_of(usage);
        operation["proposalDigest"] = digest_of(closure);
        at("usage", operation);
        // Has to follow usageDigest and proposalDigest, since it covers both along with the
        // operation's other members.
        operation["operationDigest"] = digest_without(operation, {"operationDigest"});
        // An edit made here no longer matches operationDigest, but the proposal digest below still
        // includes it.
        at("operation", operation);
        // The receipts are left out because they are made afterwards: the subject and terminal
        // receipts carry this digest as their subjectDigest, so it cannot depend on them.
        const std::string proposal_digest = digest_without(
            r, {"resultDigest", "componentReceipts", "subjectReceipt", "terminalReceipt"});
        r["resultDigest"] = proposal_digest;

        Json components = Json::array();
        Json parents = Json::array();
        int n = 0;
        // One receipt per section, numbered from 1 in section order. With the default bodies s1
        // gets component-receipt-1 and s2 gets component-receipt-2, and `parents` lists their
        // digests in the same order.
        for (const Json& section : r["sections"]) {
            Json receipt = drafting_receipt(r, t, "component", ++n, member_of(section, "sectionId"),
                                            digest_of(section), Json::array());
            // Read before the next line moves the receipt away.
            parents.push_back(receipt["receiptDigest"]);
            components.push_back(std::move(receipt));
        }
        const Json result_id = member_of(r, "resultId");
        // The chain closes in two steps: the subject receipt names the component digests as its
        // parents, and the terminal receipt names the subject alone. With no sections the
        // subject's parent list is empty.
        Json subject = drafting_receipt(r, t, "subject", 0, result_id, proposal_digest, parents);
        Json terminal = drafting_receipt(r, t, "terminal", 0, result_id, proposal_digest,
                                         Json::array({subject["receiptDigest"]}));
        // Stored only now, because moving `subject` any earlier would empty it before the terminal
        // receipt had read its digest.
        r["componentReceipts"] = std::move(components);
        r["subjectReceipt"] = std::move(subject);
        r["terminalReceipt"] = std::move(terminal);
        // Comes last, so that the bytes include the receipts and resultDigest.
        set.result_bytes = r.dump();
        return set;
    }

    // The receipt (or any signed object) signed again by `by` after a change, and its receipt
    // digest taken again.
    static Json resign(Json receipt, const TrustedSigner& by) {
        // The old signature and digest are removed first, so that the new signature covers only
        // the receipt's own members as they now stand.
        return seal(by.sign(strip_signature(std::move(receipt))));
    }
    // Call it after signing: the digest covers the signature members as well, so a signature added
    // later would not match it.
    static Json seal(Json object) {
        object.erase("receiptDigest");
        // Since C++17 the right side of an assignment is evaluated first, so the digest is taken
        // before operator[] inserts the new key.
        object["receiptDigest"] = digest_of(object);
        return object;
    }

    // The 19 members the candidate's metadata must hold for the set.
    Json expected_metadata(const DraftingSet& set) const {
        const Json& r = set.result;
        std::int64_t unresolved = 0;
        // Counts only the exact status "unverified". For the default bodies the sum is 1, from
        // auth-1.
        for (const Json& a : r["authorities"])
            unresolved += a["verificationStatus"] == "unverified" ? 1 : 0;
        // Only the digest of this object reaches the metadata. resultHash is taken over
        // result_bytes, the same value write_outbox() stores as result_hash.
        const Json attestation = {{"desktopRequestId", desktop_request_id},
                                  {"task", set.task},
                                  {"result", r},
                                  {"resultHash", content_digest(set.result_bytes)},
                                  {"runId", run_id}};
        // taskDigest is computed from set.task and not read from the result, so altering the
        // result's copy of it does not change what is expected here.
        return {{"controlled", true},
                {"candidate", true},
                {"resultId", r["resultId"]},
                {"resultDigest", r["resultDigest"]},
                {"taskDigest", digest_of(set.task)},
                {"executionManifestDigest", r["executionManifestDigest"]},
                {"baseVersion", set.task["baseVersion"]},
                {"template", r["template"]},
                {"provenance", r["provenance"]},
                {"verificationStatus", r["verificationStatus"]},
                {"unresolvedAuthorityCount", unresolved},
                {"confidence", r["confidence"]},
                {"terminalReceiptDigest", r["terminalReceipt"]["receiptDigest"]},
                {"outstandingIssues", r["outstandingIssues"]},
                {"runId", run_id},
                {"desktopAttestationDigest", digest_of(attestation)},
                {"tenantId", set.task["tenantId"]},
                {"organizationId", set.task["organizationId"]},
                {"draftAuthorPrincipalId", set.task["principalId"]}};
    }

    // The command payload for the set.
    Json payload(const DraftingSet& set) const {
        Json bytes = Json::array();
        // The bytes travel as an array of numbers from 0 to 255; the opening brace, for example,
        // becomes 123. Going through unsigned char keeps bytes above 127 from turning negative
        // where char is signed.
        for (unsigned char c : set.result_bytes) bytes.push_back(static_cast<int>(c));
        return {{"type", "controlledDraftingProposalPersist"},
                {"matter_id", base.matter_id},
                {"desktop_request_id", desktop_request_id},
                {"task", set.task},
                {"result", set.result},
                {"result_bytes", std::move(bytes)}};
    }

    // The row a downloaded run leaves in run_outbox: the task as sent, its digest, the run id
    // on both columns and the hash of the downloaded bytes.
    void write_outbox(Database& db, const DraftingSet& set,
                      const std::string& state = "downloaded") const {
        // Seven numbered parameters fill the row's variable columns, and ?6, the run id, is used
        // twice. Values are bound in the order of the numbers, not of the columns. Another `state`
        // changes that column alone: run id and result hash are written all the same.
        auto st = db.prepare(
            "INSERT INTO run_outbox(desktop_request_id,matter_id,task_hash,context_hash,"
            "payload_hash,input_revisions_json,task_json,context_json,payload_json,state,"
            "cloud_run_id,result_hash,result_run_id) "
            "VALUES(?1,?2,?3,'sha256:c','sha256:p','[]',?4,'{}','{}',?5,?6,?7,?6)");
        // The checks stop at the first failure, so the statement is used only if it was prepared.
        // Throwing ends the test at the missing row instead of letting later steps fail for a less
        // obvious reason.
        if (!st.ok() ||
            !st->bind_all(desktop_request_id, base.matter_id, digest_of(set.task), set.task.dump(),
                          state, run_id, content_digest(set.result_bytes))
                 .ok() ||
            !st->run().ok())
            throw std::runtime_error("run_outbox row not written: " + db.errmsg());
    }

    // The identifiers the proposal command gives the set's version and pending review.
    static std::string proposal_version(const DraftingSet& set) {
        // substr(7) drops the seven characters of the "sha256:" prefix. The id depends on
        // resultDigest alone, so it changes with the sealed result. The digest must be a string of
        // at least seven characters, or this throws.
        return "controlled-draft-version:" +
               set.result["resultDigest"].get<std::string>().substr(7);
    }
    static std::string proposal_review(const DraftingSet& set) {
        return "controlled-draft-review:" + set.result["resultDigest"].get<std::string>().substr(7);
    }

    // A plain reviewDecide approving the proposal's pending review, as a user could send it.
    Json plain_approval(const DraftingSet& set) const {
        // No receipt goes with it, and the command's own id is the same as the review's.
        return {{"type", "reviewDecide"},
                {"id", proposal_review(set)},
                {"matter_id", base.matter_id},
                {"review_id", proposal_review(set)},
                {"artefact_version_id", proposal_version(set)},
                {"status", "approved"},
                {"decided_by", "advocate"},
                {"note", ""}};
    }

    // A signed approval receipt deciding the pending review of the set's proposal, issued a
    // minute ago and valid for an hour (the verifier reads the system clock); `edit` changes
    // members before it is signed and digested.
    Json approval_receipt(const DraftingSet& set, const std::string& receipt_id,
                          const std::string& decision = "approved",
                          const std::function<void(Json&)>& edit = {}) const {
        using controlled_drafting::format_rfc3339_utc;
        // Read once, so that the two times below are exactly 3660 seconds apart.
        const controlled_drafting::Instant now = controlled_drafting::utc_now();
        // The approving principal is partner-1, while the default task names author-1, so the
        // receipt does not show an author approving their own draft. candidateContentHash comes
        // from the HTML rendered in this header, so it fits the stored candidate only if the two
        // are equal byte for byte.
        Json r = {{"receiptVersion", 1},
                  {"receiptId", receipt_id},
                  {"tenantId", set.task["tenantId"]},
                  {"principalId", "partner-1"},
                  {"organizationId", set.task["organizationId"]},
                  {"matterReference", base.matter_id},
                  {"candidateArtefactId", base.artefact_id},
                  {"candidateVersionId", proposal_version(set)},
                  {"candidateContentHash",
                   "sha256:" + sha256_hex(expected_candidate_html(set.result["sections"]))},
                  {"baseArtefactId", base.artefact_id},
                  {"baseVersionId", base.version_id},
                  {"baseContentHash", set.task["baseVersion"]["contentHash"]},
                  {"resultId", set.result["resultId"]},
                  {"resultDigest", set.result["resultDigest"]},
                  {"runId", run_id},
                  {"reviewId", proposal_review(set)},
                  {"role", "partner"},
                  {"entitlement", "controlled_drafting.approve"},
                  {"decision", decision},
                  {"selfApprovalAllowed", false},
                  {"issuedAt", format_rfc3339_utc({now.seconds - 60, 0})},
                  {"expiresAt", format_rfc3339_utc({now.seconds + 3600, 0})}};
        if (edit) edit(r);
        // No strip_signature() is needed, as the object was built above without signature members.
        return seal(approver.sign(std::move(r)));
    }

  private:
    // Does nothing when no hook is set. make() is const, yet a hook can change what it receives,
    // because those objects belong to the set being built.
    void at(std::string_view stage, Json& object) const {
        if (hook) hook(stage, object);
    }
    static Json strip_signature(Json object) {
        // receiptDigest goes as well: seal() computes it from the signed object, so it cannot be
        // part of what is signed.
        for (const char* name : {"signedPayloadDigest", "signature", "receiptDigest"})
            object.erase(name);
        return object;
    }

    Json drafting_receipt(const Json& r, const Json& t, const std::string& kind, int number,
                          const Json& subject_id, const std::string& subject_digest,
                          const Json& parents) const {
        // Expects taskDigest and the operation digest to be in `r` already, which is why make()
        // builds receipts after them. Identity members come from the task, and runId from the
        // fixture.
        Json receipt = {
            {"receiptVersion", 1},
            {"receiptId", kind + "-receipt-" + std::to_string(number)},
            {"receiptKind", kind},
            {"subjectId", subject_id},
            {"subjectDigest", subject_digest},
            {"taskDigest", r["taskDigest"]},
            {"executionManifestDigest", member_of(r, "executionManifestDigest")},
            {"parentReceiptDigests", parents},
            {"modelOperationDigest", member_of(member_of(r, "modelOperation"), "operationDigest")},
            {"tenantId", member_of(t, "tenantId")},
            {"principalId", member_of(t, "principalId")},
            {"organizationId", member_of(t, "organizationId")},
            {"matterReference", member_of(t, "matterReference")},
            {"runId", run_id},
            {"terminal", kind == "terminal" ? terminal_flag : Json(false)},
            {"issuedAt", "2026-01-05T10:00:00Z"}};
        // Runs four times for the default bodies: two components, subject, terminal. A change to a
        // component alters its digest and so the parents of the subject receipt, which is built
        // afterwards, and the chain still holds together.
        at("receipt", receipt);
        return seal(receipt_signer->sign(strip_signature(std::move(receipt))));
    }
};

}  // namespace pelmiran::testing
