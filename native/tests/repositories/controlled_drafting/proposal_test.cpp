// The drafting contract, its receipts and the candidate, and the proposal command, on a keyed
// SQLCipher workspace whose base legal draft was made by the real commands; the task, result
// and receipts come from the drafting fixture, signed with a runtime key made at run time.
#include "repositories/controlled_drafting/contract/proposal.h"

#include <gtest/gtest.h>

#include <functional>

#include "repositories/controlled_drafting/trust_bundle.h"
#include "repositories/pipeline_fixture.h"
#include "support/drafting_fixture.h"

namespace pelmiran::controlled_drafting {
namespace {

using pelmiran::testing::bundle_text;
using pelmiran::testing::DraftingBase;
using pelmiran::testing::DraftingFixture;
using pelmiran::testing::DraftingSet;
using pelmiran::testing::SigningKey;
using pelmiran::testing::TrustedSigner;
using repositories::RepositoryError;
namespace rt = repositories::testing;

// Holds both entity forms the editable text has to decode. Its tags vanish without a separator, so
// the base's editable text reads "A & BGrounds: custody isn't needed"; a change here moves the
// text that the digest and the redline offsets of the drafting fixture rest on.
constexpr const char* kBaseContent = "<p>A &amp; B</p><p>Grounds: custody isn&#39;t needed</p>";

// Expected HTML comes from the test support code, so the contract's own rendering is compared with
// a second rendering and not with itself.
std::string render(const Json& sections) {
    return pelmiran::testing::expected_candidate_html(sections);
}

// Sets up one workspace with a real base draft and a fixture bound to it. Tests change the
// fixture, let make() build a consistent set from it, and hand that set to verify(), which undoes
// its own database changes; the same workspace can therefore serve many cases in a row.
class DraftingContract : public ::testing::Test {
  protected:
    void SetUp() override {
        // Three signers go into the bundle and `stranger` is left out on purpose. The
        // untrusted-signature cases depend on that gap, so adding its entry here would turn their
        // refusals into passes.
        set_trust_bundle_text_for_tests(
            bundle_text({fixture.runtime.entry(), second.entry(), approval.entry()}));
        // Two matters are made so that cases can point a run or an artefact at a matter that does
        // exist; "m2" then fails for being the wrong matter and not for being unknown.
        ASSERT_TRUE(ws.send(rt::matter_create("create-m1", "m1", 0)).contains("ok"));
        ASSERT_TRUE(ws.send(rt::matter_create("create-m2", "m2", 1)).contains("ok"));
        // The draft artefact has to be there before a version can be saved into it, and its id is
        // known only from this answer.
        const Json ensured = ws.send_current(
            matter_envelope("m1", pelmiran::testing::ensure_legal_draft_payload("m1")));
        const std::string artefact = ensured["ok"]["data"]["id"];
        const Json saved = ws.send_current(matter_envelope(
            "m1", pelmiran::testing::base_version_payload("m1", artefact, kBaseContent)));
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();
        // Reset comes last because the fixture needs the ids that the two commands above gave out.
        // Its base binding then names the version that is current in the workspace.
        fixture.reset(DraftingBase{"m1", artefact, saved["ok"]["data"]["id"], kBaseContent});
    }
    // One test clears the bundle text itself before it ends, so clearing has to stay harmless when
    // it happens twice.
    void TearDown() override { clear_trust_bundle_text_for_tests(); }

    // Picks the entity from the payload: the desktop request id wins, then the artefact id, then
    // the matter itself. The revision 0 and command id "c" are starting values; send_proposal()
    // overwrites both before it sends.
    static Json matter_envelope(const std::string& matter, Json payload) {
        const std::string entity = payload.contains("desktop_request_id")
                                       ? payload["desktop_request_id"].get<std::string>()
                                   : payload.contains("artefact_id")
                                       ? payload["artefact_id"].get<std::string>()
                                       : matter;
        // `entity` was copied out of the payload above, which has to happen before the payload is
        // moved from here.
        return rt::envelope("c", "matter", matter, "record", entity, 0, std::move(payload));
    }
    // ASSERT_TRUE returns from this helper alone. A caller carries on after a failed statement,
    // with the failure and the SQL text already recorded against the test.
    void exec(const std::string& sql) {
        ASSERT_TRUE(ws.db().exec(sql).ok()) << sql << ": " << ws.db().errmsg();
    }

    // Turns an error into the one string the case table compares. A persistence error gives its
    // bare code and drops the text, so the table does not depend on the wording of a storage
    // failure; validation and not-found errors keep theirs, as in "NOT_FOUND
    // controlledDraftingRun".
    static std::string answer_text(const RepositoryError& e) {
        const char* code = e.kind == RepositoryError::Kind::Validation ? "VALIDATION_ERROR"
                           : e.kind == RepositoryError::Kind::NotFound ? "NOT_FOUND"
                                                                       : "PERSISTENCE_ERROR";
        return e.kind == RepositoryError::Kind::Persistence ? code
                                                            : std::string(code) + " " + e.text;
    }

    // Verifies the set with its outbox row (and `sql`) in place for this one call only;
    // "ok" or "<CODE> <text>".
    std::string verify(const DraftingSet& set, const std::string& sql = "",
                       DraftingCandidate* candidate = nullptr) {
        // A savepoint wraps the case so that its outbox row and its SQL can be thrown away
        // together. Without it the next case would meet the row, or the moved artefact, left by
        // this one.
        exec("SAVEPOINT one_case");
        fixture.write_outbox(ws.db(), set);
        // Runs after the outbox row is written, because most of the SQL in the table updates or
        // deletes that very row.
        if (!sql.empty()) exec(sql);
        const std::vector<std::uint8_t> bytes(set.result_bytes.begin(), set.result_bytes.end());
        // The clock is passed in, so the expiry cases compare against a fixed moment and do not
        // change their answer with the day the tests run.
        auto answer = verify_drafting_contract_at(ws.db(), "m1", fixture.desktop_request_id,
                                                  set.task, set.result, bytes, now);
        // ROLLBACK TO undoes the changes but leaves the savepoint open in SQLite, so RELEASE has
        // to follow to close it. Both run before the answer is looked at, which leaves the
        // workspace restored after a refusal as well as after a success.
        exec("ROLLBACK TO one_case; RELEASE one_case");
        if (!answer.ok()) return answer_text(answer.error());
        // Filled on success alone; after a refusal the caller's candidate still holds whatever it
        // held before.
        if (candidate) *candidate = std::move(answer.value());
        return "ok";
    }

    rt::Workspace ws;
    DraftingFixture fixture;
    // Held by the bundle under a key id of its own, "runtime-2". It serves to show that receipts
    // may all be signed with it, but that one receipt signed with it among others is refused.
    TrustedSigner second{SigningKey::ed25519(), "runtime", "pelmiran-runtime", "runtime-2"};
    // In the bundle, but for the purpose "controlled-approval". Signatures made with it are
    // refused on drafting receipts, which shows that being listed is not enough: the purpose has
    // to fit too.
    TrustedSigner approval{SigningKey::ed25519(), "controlled-approval", "pelmiran-runtime",
                           "runtime-1"};
    // Names the runtime purpose, issuer and key id like a listed signer, but its key is absent
    // from the bundle. A refusal therefore has to come from the key and signature, as the names
    // alone give nothing away.
    TrustedSigner stranger{SigningKey::ed25519(), "runtime", "pelmiran-runtime", "runtime-1"};
    // Reference moment for the expiry cases, which sit one second before it, exactly on it and one
    // nanosecond after it. Moving it means moving those cases too.
    Instant now = parse_rfc3339("2026-06-01T00:00:00Z").value();
};

// One change per case: `before` changes the fixture (bodies, signers, hooks) before make(),
// `after` the made set (its bytes are then written again from the result), `bytes` the result
// bytes themselves, `sql` the workspace for this case.
struct Case {
    const char* name;
    // Changes made here are covered by the digests and signatures that make() computes, so the
    // case reaches the rule about the value itself.
    std::function<void(DraftingFixture&)> before;
    // Changes made here leave the digests and signatures as they were. Such a case tests either
    // the shape checks, which come first, or the digest that has gone stale.
    std::function<void(DraftingSet&)> after;
    std::function<void(std::string&)> bytes;
    std::string sql;
    // Compared whole with verify()'s answer. Since several faults share one text, the case name is
    // what tells them apart when one fails.
    std::string expected;
};

// Answer for a member that is missing as well as for one that is not listed. The cases use it for
// the task, the result and objects nested in both.
const std::string kStrict = "VALIDATION_ERROR M8 strict shape invalid";
const std::string kField = "VALIDATION_ERROR controlled drafting envelope field is invalid";
const std::string kObject = "VALIDATION_ERROR controlled drafting envelope object is invalid";
const std::string kArray = "VALIDATION_ERROR controlled drafting envelope array is invalid";
// One text covers several mismatches in the authorization receipt: policy digest, tenant, matter
// and an expiry that has passed. An expiry that cannot be parsed has a text of its own.
const std::string kAuthBinding = "VALIDATION_ERROR drafting authorization binding invalid";
// Given for a run still in state "result_ready" and for one whose two run ids differ. An
// acknowledged run is still accepted, so the state check allows more than one state.
const std::string kNotDownload =
    "VALIDATION_ERROR controlled drafting run is not a verified download";
// The stored task is compared as a JSON value and not as text: other spacing passes, while 1.0 in
// place of 1 is refused. A differing stored task hash gives the same answer.
const std::string kTaskOutbox =
    "VALIDATION_ERROR controlled drafting task does not match the outbox";
// Covers bytes that parse to another value than the result, such as 1.0 for 1, and a stored hash
// that differs. The hash is compared by exact case: the same digest in capitals is refused.
const std::string kNotDownloaded =
    "VALIDATION_ERROR controlled drafting result does not match the verified download";
// For bytes that cannot be read as a result at all: broken UTF-8, a NUL after the JSON, or JSON
// cut short by one character.
const std::string kBytes = "VALIDATION_ERROR controlled drafting result bytes are invalid";
// Both sides must carry the same task type, beginning with "controlled_drafting." including the
// dot, and the matter of the call. The bare prefix passes, so nothing is required after the dot.
const std::string kMatterTask =
    "VALIDATION_ERROR controlled drafting matter or task binding is invalid";
// Shared by the ways a base can fail to match: no longer the current version, another content
// hash, another editable text digest, or another text encoding or offset unit. A stored hash with
// the "sha256:" prefix counts as equal to one without it.
const std::string kStale = "VALIDATION_ERROR controlled drafting base is stale or cross-artefact";
const std::string kReceiptBinding =
    "VALIDATION_ERROR controlled drafting receipt binding is invalid";
// The subject receipt has to list its parents completely and in order, and a component receipt may
// list none.
const std::string kParents = "VALIDATION_ERROR controlled drafting receipt parents are invalid";
const std::string kUntrustedReceipt =
    "VALIDATION_ERROR controlled drafting receipt signature is untrusted";
// `terminal` has to be the JSON value true; the text "true" and the number 1 are both refused.
const std::string kNotTerminal =
    "VALIDATION_ERROR controlled drafting terminal receipt is not terminal";
// Reached when the model operation's own digest is right but the usage or proposal digest inside
// it does not match what it stands for.
const std::string kClosure = "VALIDATION_ERROR drafting model operation closure invalid";
const std::string kRedline = "VALIDATION_ERROR controlled redline editable text binding invalid";

// Both base bindings changed alike.
std::function<void(DraftingFixture&)> binding(const char* name, Json value) {
    // Captures by value because the returned function runs long after this call ends. Changing one
    // side alone would stop at "base binding changed", so both sides change alike to reach the
    // comparison with the stored base.
    return [=](DraftingFixture& f) {
        f.task["baseVersion"][name] = value;
        f.result["baseVersion"][name] = value;
    };
}
std::function<void(DraftingFixture&)> both(const char* name, Json value) {
    // Task and result get the same value so that they still agree with each other; what is left to
    // refuse is the value itself, for example a matter reference of "m2" on both.
    return [=](DraftingFixture& f) {
        f.task[name] = value;
        f.result[name] = value;
    };
}
// Changes the receipts of one kind before they are signed.
DraftingFixture::Hook on_receipt(const std::string& kind, std::function<void(Json&)> edit) {
    // Filters by receipt kind, so for "component" the edit reaches all the component receipts and
    // not just the first. The edit happens before signing, which keeps the receipt's digests and
    // signature valid over the changed member.
    return [=](std::string_view stage, Json& r) {
        if (stage == "receipt" && r["receiptKind"] == kind) edit(r);
    };
}
DraftingFixture::Hook on_stage(const std::string& at, std::function<void(Json&)> edit) {
    // make() calls the hook at named points while it builds a set. The stage decides which digests
    // already exist and go stale, and which are computed later and take in the change.
    return [=](std::string_view stage, Json& o) {
        if (stage == at) edit(o);
    };
}
void replace(std::string& text, const std::string& from, const std::string& to) {
    // Finds the first occurrence alone. The assertion below matters because a pattern that no
    // longer occurs would leave the bytes unchanged, and the case would then test an intact
    // result.
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// A table of single faults with the exact answer for each, in the order the contract checks them.
// A few cases carry more than one fault, or break two digests at once, to fix which check answers
// first.
TEST_F(DraftingContract, EveryRefusalInOrder) {
    // Pointers are taken so that the lambdas below can capture them by value. The signers are
    // members of the test, outside the drafting fixture, so they stay valid when the fixture is
    // replaced between cases.
    TrustedSigner* s2 = &second;
    TrustedSigner* appr = &approval;
    TrustedSigner* other = &stranger;
    // Entries are positional: name, before, after, bytes, sql, expected. An empty brace leaves
    // that step out, so a lambda placed one slot too early or late changes whether the digests
    // cover its edit.
    const std::vector<Case> cases = {
        {"the fixture as made", {}, {}, {}, "", "ok"},
        // Shapes.
        {"task not an object",
         {},
         [](DraftingSet& s) { s.task = Json::array(); },
         {},
         "",
         "VALIDATION_ERROR M8 object invalid"},
        {"task without a required member",
         {},
         [](DraftingSet& s) { s.task.erase("draftingInstructions"); },
         {},
         "",
         kStrict},
        {"task with an unlisted member",
         {},
         [](DraftingSet& s) { s.task["note"] = "x"; },
         {},
         "",
         kStrict},
        {"task with the three optional members",
         [](DraftingFixture& f) {
             // Set before make() so that whatever it digests from the task already includes them.
             // An empty object and an empty array are enough for the last two.
             f.task["corpusManifestId"] = "corpus-1";
             f.task["contextManifest"] = Json::object();
             f.task["policyLabels"] = Json::array();
         },
         {},
         {},
         "",
         "ok"},
        {"task baseVersion not an object",
         {},
         [](DraftingSet& s) { s.task["baseVersion"] = "v1"; },
         {},
         "",
         kObject},
        {"task template without lifecycle",
         {},
         [](DraftingSet& s) { s.task["template"].erase("lifecycle"); },
         {},
         "",
         kStrict},
        {"authorization receipt with an unlisted member",
         {},
         [](DraftingSet& s) { s.task["authorizationReceipt"]["note"] = 1; },
         {},
         "",
         kStrict},
        {"result not an object",
         {},
         [](DraftingSet& s) { s.result = "result"; },
         {},
         "",
         "VALIDATION_ERROR M8 object invalid"},
        {"result with an unlisted member",
         {},
         [](DraftingSet& s) { s.result["note"] = 1; },
         {},
         "",
         kStrict},
        {"model operation without usageDigest",
         {},
         [](DraftingSet& s) { s.result["modelOperation"].erase("usageDigest"); },
         {},
         "",
         kStrict},
        {"confidence an array",
         {},
         [](DraftingSet& s) { s.result["confidence"] = {1}; },
         {},
         "",
         kObject},
        {"sections an object",
         {},
         [](DraftingSet& s) { s.result["sections"] = Json::object(); },
         {},
         "",
         kArray},
        {"a clause with heading",
         [](DraftingFixture& f) { f.result["sections"][0]["clauses"][0]["heading"] = "Arrest"; },
         {},
         {},
         "",
         "ok"},
        {"a clause with its support status, as the page's protocol check requires it",
         [](DraftingFixture& f) {
             // Member lists differ by level: a clause may carry `supportStatus` or `heading`,
             // while a section with a clause's `text` and an authority with `heading` are refused.
             f.result["sections"][0]["clauses"][0]["supportStatus"] = "supported";
         },
         {},
         {},
         "",
         "ok"},
        {"a section with a clause's member",
         [](DraftingFixture& f) { f.result["sections"][0]["text"] = "x"; },
         {},
         {},
         "",
         kStrict},
        {"clauses not an array",
         {},
         [](DraftingSet& s) { s.result["sections"][1]["clauses"] = "c3"; },
         {},
         "",
         kArray},
        {"an assertion without statement",
         {},
         [](DraftingSet& s) { s.result["assertions"][0].erase("statement"); },
         {},
         "",
         kStrict},
        {"an authority with every optional member",
         [](DraftingFixture& f) {
             f.result["authorities"][0]["verificationFindingId"] = "f1";
             f.result["authorities"][0]["propositionId"] = "p1";
         },
         {},
         {},
         "",
         "ok"},
        {"an authority with heading",
         [](DraftingFixture& f) { f.result["authorities"][0]["heading"] = "x"; },
         {},
         {},
         "",
         kStrict},
        {"a redline with an unlisted member",
         {},
         [](DraftingSet& s) { s.result["redlineProposals"][0]["note"] = 1; },
         {},
         "",
         kStrict},
        {"componentReceipts an object",
         {},
         [](DraftingSet& s) { s.result["componentReceipts"] = Json::object(); },
         {},
         "",
         kArray},
        {"subject receipt an array",
         {},
         [](DraftingSet& s) { s.result["subjectReceipt"] = Json::array(); },
         {},
         "",
         kObject},
        {"terminal receipt without terminal",
         {},
         [](DraftingSet& s) { s.result["terminalReceipt"].erase("terminal"); },
         {},
         "",
         kStrict},
        // The authorization receipt.
        {"a task member changed after the selection digest",
         {},
         [](DraftingSet& s) { s.task["draftingInstructions"] = "Draft anything"; },
         {},
         "",
         "VALIDATION_ERROR drafting authorization selection digest invalid"},
        {"the policy changed after its digest",
         [](DraftingFixture& f) {
             // The hook edits the task while it is being built, so the selection digest agrees
             // with the new policy and the policy digest alone is left behind. A policy replaced
             // after make(), as in the case of a policy that is not an object, fails at the
             // selection digest first.
             f.hook = on_stage("policy", [](Json& t) { t["policy"]["egress"] = "cloud"; });
         },
         {},
         {},
         "",
         kAuthBinding},
        {"the receipt's policy digest not the policy's own",
         [](DraftingFixture& f) {
             // The reverse of the case above: the policy stays as it was and the receipt carries a
             // well-formed digest of something else. Being edited before signing, the receipt is
             // valid in itself and fails on the comparison.
             f.hook = on_stage("authorization", [](Json& r) {
                 r["policyDigest"] = "sha256:" + std::string(64, '0');
             });
         },
         {},
         {},
         "",
         kAuthBinding},
        {"the policy not an object",
         {},
         [](DraftingSet& s) { s.task["policy"] = "none"; },
         {},
         "",
         "VALIDATION_ERROR drafting authorization selection digest invalid"},
        {"the receipt for another tenant",
         [](DraftingFixture& f) {
             f.hook = on_stage("authorization", [](Json& r) { r["tenantId"] = "tenant-2"; });
         },
         {},
         {},
         "",
         kAuthBinding},
        {"the receipt for another matter",
         [](DraftingFixture& f) {
             f.hook = on_stage("authorization", [](Json& r) { r["matterReference"] = "m2"; });
         },
         {},
         {},
         "",
         kAuthBinding},
        {"the receipt's organization not a text",
         [](DraftingFixture& f) {
             f.hook = on_stage("authorization", [](Json& r) { r["organizationId"] = 1; });
         },
         {},
         {},
         "",
         kField},
        {"an expiry without offset",
         [](DraftingFixture& f) {
             // RFC 3339 requires an offset, so this cannot be placed in time at all. It gets the
             // parse error's own text and not the binding text that a past expiry gets.
             f.hook =
                 on_stage("authorization", [](Json& r) { r["expiresAt"] = "2099-01-01T00:00:00"; });
         },
         {},
         {},
         "",
         "VALIDATION_ERROR authorization expiry invalid"},
        {"an expiry at the moment of verification",
         [](DraftingFixture& f) {
             // 05:30 at offset +05:30 is 00:00 UTC, exactly `now`. The refusal shows that the
             // expiry must lie strictly after the moment of verification, and that offsets are
             // applied before comparing. The space in place of "T" is accepted, or the answer
             // would be the parse error.
             f.hook = on_stage("authorization",
                               [](Json& r) { r["expiresAt"] = "2026-06-01 05:30:00+05:30"; });
         },
         {},
         {},
         "",
         kAuthBinding},
        {"an expiry one nanosecond later",
         [](DraftingFixture& f) {
             // Accepted because the comparison keeps nanoseconds: cut to whole seconds, this time
             // would equal `now` and be refused like the case above. Lower-case "t" and "z" are
             // also taken.
             f.hook = on_stage("authorization",
                               [](Json& r) { r["expiresAt"] = "2026-06-01t00:00:00.000000001z"; });
         },
         {},
         {},
         "",
         "ok"},
        {"an expired receipt",
         [](DraftingFixture& f) {
             f.hook = on_stage("authorization",
                               [](Json& r) { r["expiresAt"] = "2026-05-31T23:59:59Z"; });
         },
         {},
         {},
         "",
         kAuthBinding},
        {"a receipt member changed after signing",
         {},
         [](DraftingSet& s) {
             // Edited after signing, so the signed digest no longer fits. The next case changes
             // the signature alone and gets the receipt digest's text, which shows that the signed
             // digest leaves the signature out while the receipt digest includes it.
             s.task["authorizationReceipt"]["issuedAt"] = "2026-01-05T09:00:01Z";
         },
         {},
         "",
         "VALIDATION_ERROR drafting authorization signed digest invalid"},
        {"only the signature changed",
         {},
         [](DraftingSet& s) { s.task["authorizationReceipt"]["signature"] = std::string(86, 'A'); },
         {},
         "",
         "VALIDATION_ERROR drafting authorization receipt digest invalid"},
        {"signed by a key the bundle does not hold",
         [=](DraftingFixture& f) { f.authorization_signer = other; },
         {},
         {},
         "",
         "VALIDATION_ERROR drafting authorization signature is untrusted"},
        {"signed by the approval key",
         [=](DraftingFixture& f) { f.authorization_signer = appr; },
         {},
         {},
         "",
         "VALIDATION_ERROR drafting authorization signature is untrusted"},
        // The run outbox row.
        {"no run row", {}, {}, {}, "DELETE FROM run_outbox", "NOT_FOUND controlledDraftingRun"},
        {"the run of another matter",
         {},
         {},
         {},
         "UPDATE run_outbox SET matter_id='m2'",
         "NOT_FOUND controlledDraftingRun"},
        {"a run whose result is ready",
         {},
         {},
         {},
         "UPDATE run_outbox SET state='result_ready'",
         kNotDownload},
        {"an acknowledged run", {}, {}, {}, "UPDATE run_outbox SET state='acknowledged'", "ok"},
        {"run ids that differ",
         {},
         {},
         {},
         "UPDATE run_outbox SET result_run_id='run-other'",
         kNotDownload},
        {"a downloaded run without result hash",
         {},
         {},
         {},
         "UPDATE run_outbox SET result_hash=NULL",
         "PERSISTENCE_ERROR"},
        {"a stored task that does not parse",
         {},
         {},
         {},
         "UPDATE run_outbox SET task_json='{'",
         "PERSISTENCE_ERROR"},
        {"a stored task with 1.0 for 1",
         {},
         {},
         {},
         "UPDATE run_outbox SET task_json=replace(task_json,'\"protocolVersion\":1,',"
         "'\"protocolVersion\":1.0,')",
         kTaskOutbox},
        {"a stored task with other spacing",
         {},
         {},
         {},
         "UPDATE run_outbox SET task_json=replace(task_json,'\"protocolVersion\":1,',"
         "' \"protocolVersion\" : 1 ,')",
         "ok"},
        {"a stored task hash that differs",
         {},
         {},
         {},
         "UPDATE run_outbox SET task_hash=task_hash||'0'",
         kTaskOutbox},
        {"result bytes that are not UTF-8",
         {},
         {},
         [](std::string& b) { replace(b, "Facts", "Fac\xffts"); },
         "",
         kBytes},
        {"result bytes with a NUL", {}, {}, [](std::string& b) { b += '\0'; }, "", kBytes},
        {"result bytes that are not JSON",
         {},
         {},
         [](std::string& b) { b.pop_back(); },
         "",
         kBytes},
        {"result bytes with other spacing",
         {},
         {},
         [](std::string& b) { replace(b, "\"resultVersion\":1,", "\n  \"resultVersion\" : 1 ,"); },
         "",
         "ok"},
        {"result bytes with 1.0 for 1",
         {},
         {},
         [](std::string& b) { replace(b, "\"resultVersion\":1,", "\"resultVersion\":1.0,"); },
         "",
         kNotDownloaded},
        {"a stored result hash that differs",
         {},
         {},
         {},
         "UPDATE run_outbox SET result_hash=upper(result_hash)",
         kNotDownloaded},
        // Matter and task bindings.
        {"a task type without the prefix's dot",
         both("taskType", "controlled_drafting_create_proposal"),
         {},
         {},
         "",
         kMatterTask},
        {"the bare prefix as task type",
         both("taskType", "controlled_drafting."),
         {},
         {},
         "",
         "ok"},
        {"a task type that is not a text", both("taskType", 7), {}, {}, "", kField},
        {"task types that differ",
         [](DraftingFixture& f) { f.result["taskType"] = "controlled_drafting.revise_proposal"; },
         {},
         {},
         "",
         kMatterTask},
        {"a task of another matter", both("matterReference", "m2"), {}, {}, "", kMatterTask},
        {"a result of another matter",
         [](DraftingFixture& f) { f.result["matterReference"] = "m2"; },
         {},
         {},
         "",
         kMatterTask},
        // Digests.
        {"a task digest that differs",
         {},
         [](DraftingSet& s) { s.result["taskDigest"] = "sha256:" + std::string(64, '0'); },
         {},
         "",
         "VALIDATION_ERROR controlled drafting task digest is invalid"},
        {"a result member changed after the result digest",
         {},
         [](DraftingSet& s) { s.result["completedAt"] = "2026-01-05T10:00:01Z"; },
         {},
         "",
         "VALIDATION_ERROR controlled drafting result digest is invalid"},
        // The base version.
        {"base bindings that differ",
         [](DraftingFixture& f) { f.result["baseVersion"]["revision"] = 2; },
         {},
         {},
         "",
         "VALIDATION_ERROR controlled drafting base binding changed"},
        {"a base binding with 1.0 for 1",
         [](DraftingFixture& f) { f.result["baseVersion"]["revision"] = 1.0; },
         {},
         {},
         "",
         "VALIDATION_ERROR controlled drafting base binding changed"},
        {"a document id that is not a text",
         binding("documentId", 5),
         {},
         {},
         "",
         "VALIDATION_ERROR controlled drafting object field is invalid"},
        {"an unknown document",
         binding("documentId", "artefact:unknown"),
         {},
         {},
         "",
         "NOT_FOUND controlledDraftingBase"},
        {"a base of another matter",
         {},
         {},
         {},
         "UPDATE artefacts SET matter_id='m2' WHERE kind='legal-draft'",
         "NOT_FOUND controlledDraftingBase"},
        {"a base that is not a legal draft",
         {},
         {},
         {},
         "UPDATE artefacts SET kind='matter-intelligence'",
         "NOT_FOUND controlledDraftingBase"},
        {"a base no longer current",
         {},
         {},
         {},
         "UPDATE artefacts SET current_version_id=NULL",
         kStale},
        {"a base hash that differs",
         binding("contentHash", "sha256:" + std::string(64, 'a')),
         {},
         {},
         "",
         kStale},
        {"a stored hash in the prefixed form",
         {},
         {},
         {},
         "UPDATE artefact_versions SET content_hash='sha256:'||content_hash",
         "ok"},
        {"an editable text digest that differs",
         binding("editableTextDigest", "sha256:" + std::string(64, 'a')),
         {},
         {},
         "",
         kStale},
        {"another text encoding", binding("editableTextEncoding", "utf-16"), {}, {}, "", kStale},
        {"another offset unit", binding("offsetUnit", "utf16_code_unit"), {}, {}, "", kStale},
        // The receipts.
        {"a component receipt missing",
         {},
         [](DraftingSet& s) { s.result["componentReceipts"].erase(1); },
         {},
         "",
         "VALIDATION_ERROR controlled drafting component receipt count is invalid"},
        {"the count before any receipt is read",
         {},
         [](DraftingSet& s) {
             // Three faults at once: a receipt too few, an issuer that is not a text and an empty
             // signature. The answer has to be the count, so the count is checked before the
             // receipts' members are read.
             s.result["componentReceipts"].erase(1);
             s.result["terminalReceipt"]["issuer"] = 5;
             s.result["subjectReceipt"]["signature"] = "";
         },
         {},
         "",
         "VALIDATION_ERROR controlled drafting component receipt count is invalid"},
        {"a component under another trusted key id",
         {},
         [=](DraftingSet& s) {
             // The new signature is good and its key is in the bundle, yet the receipt is refused
             // because the others carry another key id. Signing all of them with this key passes,
             // so the rule is that the receipts agree on their signer.
             s.result["componentReceipts"][0] =
                 DraftingFixture::resign(s.result["componentReceipts"][0], *s2);
         },
         {},
         "",
         "VALIDATION_ERROR controlled drafting signer relationship is invalid"},
        {"a signer member that is not a text",
         {},
         [](DraftingSet& s) { s.result["subjectReceipt"]["issuer"] = 1; },
         {},
         "",
         kField},
        {"component receipts swapped",
         {},
         [](DraftingSet& s) {
             // Both receipts remain valid in themselves; their places in the array are what is
             // wrong, so the order of component receipts is part of the binding.
             std::swap(s.result["componentReceipts"][0], s.result["componentReceipts"][1]);
         },
         {},
         "",
         kReceiptBinding},
        {"a receipt member that is not a text",
         {},
         [](DraftingSet& s) { s.result["componentReceipts"][0]["runId"] = 7; },
         {},
         "",
         kField},
        {"a subject receipt of another run",
         [](DraftingFixture& f) {
             f.hook = on_receipt("subject", [](Json& r) { r["runId"] = "run-other"; });
         },
         {},
         {},
         "",
         kReceiptBinding},
        {"a terminal receipt of the subject kind",
         [](DraftingFixture& f) {
             // The hook tests the kind before it edits, so it still finds the terminal receipt.
             // The result then carries a validly signed receipt of the wrong kind in the terminal
             // place.
             f.hook = on_receipt("terminal", [](Json& r) { r["receiptKind"] = "subject"; });
         },
         {},
         {},
         "",
         kReceiptBinding},
        {"a component receipt for another organization",
         [](DraftingFixture& f) {
             f.hook = on_receipt("component", [](Json& r) { r["organizationId"] = "org-2"; });
         },
         {},
         {},
         "",
         kReceiptBinding},
        {"subject parents in another order",
         {},
         [](DraftingSet& s) {
             // A reference is needed here: the swap has to reach the array inside the set, and
             // with a copy the case would pass as unchanged. The same digests in another order are
             // refused.
             auto& p = s.result["subjectReceipt"]["parentReceiptDigests"];
             std::swap(p[0], p[1]);
         },
         {},
         "",
         kParents},
        {"subject parents leaving one out",
         {},
         [](DraftingSet& s) { s.result["subjectReceipt"]["parentReceiptDigests"].erase(0); },
         {},
         "",
         kParents},
        {"parents not an array",
         {},
         [](DraftingSet& s) { s.result["terminalReceipt"]["parentReceiptDigests"] = "x"; },
         {},
         "",
         kArray},
        {"a component receipt with a parent",
         [](DraftingFixture& f) {
             // The braces make an array holding one text, so the shape is right and the refusal is
             // about having a parent at all.
             f.hook = on_receipt("component", [](Json& r) { r["parentReceiptDigests"] = {"x"}; });
         },
         {},
         {},
         "",
         kParents},
        {"the signed digest before the receipt digest",
         {},
         [](DraftingSet& s) {
             s.result["componentReceipts"][1]["issuedAt"] = "2026-01-05T10:00:01Z";
         },
         {},
         "",
         "VALIDATION_ERROR controlled drafting signed payload digest is invalid"},
        {"only a receipt's signature changed",
         {},
         [](DraftingSet& s) { s.result["terminalReceipt"]["signature"] = std::string(86, 'A'); },
         {},
         "",
         "VALIDATION_ERROR controlled drafting receipt digest is invalid"},
        {"receipts signed by the approval key",
         [=](DraftingFixture& f) { f.receipt_signer = appr; },
         {},
         {},
         "",
         kUntrustedReceipt},
        {"receipts signed by a key the bundle does not hold",
         [=](DraftingFixture& f) { f.receipt_signer = other; },
         {},
         {},
         "",
         kUntrustedReceipt},
        {"receipts all under the second runtime key",
         [=](DraftingFixture& f) { f.receipt_signer = s2; },
         {},
         {},
         "",
         "ok"},
        {"terminal the text true",
         [](DraftingFixture& f) { f.terminal_flag = "true"; },
         {},
         {},
         "",
         kNotTerminal},
        {"terminal the number 1",
         [](DraftingFixture& f) { f.terminal_flag = 1; },
         {},
         {},
         "",
         kNotTerminal},
        {"the operation digest before the closure",
         [](DraftingFixture& f) {
             // The edit comes once the operation's digest is fixed, so that digest is stale. The
             // answer names it and not the closure, which fixes the order of the two checks.
             f.hook = on_stage("operation", [](Json& op) { op["inputTokens"] = 99; });
         },
         {},
         {},
         "",
         "VALIDATION_ERROR drafting model operation digest invalid"},
        {"a usage digest over other counts",
         [](DraftingFixture& f) {
             // At this earlier stage the operation digest is still to be computed and takes in the
             // new cost; the usage digest inside the operation is what no longer fits.
             f.hook = on_stage("usage", [](Json& op) { op["costMicros"] = 1; });
         },
         {},
         {},
         "",
         kClosure},
        {"a proposal digest over other content",
         [](DraftingFixture& f) {
             f.hook = on_stage("usage", [](Json& op) {
                 op["proposalDigest"] = "sha256:" + std::string(64, '0');
             });
         },
         {},
         {},
         "",
         kClosure},
        // Redlines.
        {"a redline in other units",
         [](DraftingFixture& f) { f.result["redlineProposals"][0]["offsetUnit"] = "utf16"; },
         {},
         {},
         "",
         kRedline},
        {"a redline on an older base",
         [](DraftingFixture& f) {
             // A redline has to name the base version that the task is bound to. Its offsets count
             // positions in that version's editable text and would point elsewhere in another one.
             f.result["redlineProposals"][0]["baseDocumentVersionId"] = "artefact-version:old";
         },
         {},
         {},
         "",
         kRedline},
        {"a redline on other text",
         [](DraftingFixture& f) {
             f.result["redlineProposals"][0]["baseEditableTextDigest"] = "sha256:x";
         },
         {},
         {},
         "",
         kRedline},
        {"no redlines",
         [](DraftingFixture& f) { f.result["redlineProposals"] = Json::array(); },
         {},
         {},
         "",
         "ok"},
        // The candidate.
        {"a heading that is not a text",
         [](DraftingFixture& f) { f.result["sections"][1]["heading"] = 5; },
         {},
         {},
         "",
         kField},
        {"a clause text that is not a text",
         [](DraftingFixture& f) { f.result["sections"][0]["clauses"][1]["text"] = {"x"}; },
         {},
         {},
         "",
         kField},
        {"a verification status that is not a text",
         [](DraftingFixture& f) { f.result["verificationStatus"] = 1; },
         {},
         {},
         "",
         kField},
        {"outstanding issues that are not an array",
         [](DraftingFixture& f) { f.result["outstandingIssues"] = Json::object(); },
         {},
         {},
         "",
         kArray},
        {"a completion time that is not a text",
         [](DraftingFixture& f) { f.result["completedAt"] = 20260105; },
         {},
         {},
         "",
         kField},
        {"no sections",
         [](DraftingFixture& f) { f.result["sections"] = Json::array(); },
         {},
         {},
         "",
         "ok"},
    };
    // Cases edit the fixture in place, including its hook and signers, so each round starts again
    // from this copy. Otherwise one case's fault would still be there in the next.
    const DraftingFixture pristine = fixture;
    for (const Case& c : cases) {
        fixture = pristine;
        if (c.before) c.before(fixture);
        DraftingSet set = fixture.make();
        if (c.after) {
            c.after(set);
            // Writes the bytes again so that they parse to the changed result. With the old bytes
            // such a case could stop at the mismatch with the download and not reach the check it
            // is about.
            set.result_bytes = set.result.dump();
        }
        // Comes last, since the dump above would overwrite edits to the bytes. verify() writes the
        // outbox row after this, from the set as it now stands.
        if (c.bytes) c.bytes(set.result_bytes);
        // An EXPECT and not an ASSERT, so one wrong answer does not hide the cases behind it.
        EXPECT_EQ(verify(set, c.sql), c.expected) << c.name;
    }
}

// Goes through what a successful verification hands back: rendered HTML, title, digests and
// metadata. It then reshapes the same fixture for escaping, for the count of unresolved
// authorities, for a change in the receipts alone and for the size limit.
TEST_F(DraftingContract, CandidateRenderingMetadataAndLimit) {
    DraftingCandidate candidate;
    const DraftingSet set = fixture.make();
    ASSERT_EQ(verify(set, "", &candidate), "ok");
    EXPECT_EQ(candidate.content, render(set.result["sections"]));
    EXPECT_NE(candidate.content.find("&quot;deep&quot;"), std::string::npos);
    EXPECT_NE(candidate.content.find("isn&#39;t needed: A &lt; B."), std::string::npos);
    // The title is built from the result's `completedAt`, which is why a completion time that is
    // not a text is refused.
    EXPECT_EQ(candidate.title, "Controlled draft 2026-01-05T10:00:00Z");
    EXPECT_EQ(candidate.artefact_id, fixture.base.artefact_id);
    EXPECT_EQ(candidate.proposal_digest, set.result["resultDigest"]);
    EXPECT_EQ(candidate.metadata, fixture.expected_metadata(set));
    EXPECT_EQ(candidate.desktop_attestation_digest, candidate.metadata["desktopAttestationDigest"]);
    EXPECT_EQ(candidate.metadata["unresolvedAuthorityCount"], 1);

    // The rendering rule's own case, and entities escaped again.
    fixture.result["sections"] =
        Json::array({{{"sectionId", "s1"},
                      {"heading", "Facts"},
                      {"clauses", {fixture.result["sections"][0]["clauses"][0]}}},
                     {{"sectionId", "s2"},
                      {"heading", "Counsel's note"},
                      {"clauses", {fixture.result["sections"][0]["clauses"][1]}}}});
    fixture.result["sections"][0]["clauses"][0]["text"] = "A < B";
    // The ampersand is escaped although an entity already stands there, giving "&amp;amp;". Clause
    // text is treated as plain text, so rendering must not try to recognise markup or entities in
    // it.
    fixture.result["sections"][1]["clauses"][0]["text"] = "Already &amp; escaped";
    // Statuses unverified, verified, unverified and the number 1: two unresolved.
    Json authority = fixture.result["authorities"][0];
    // Pushed before its status is edited, so this copy keeps the original status and the number 1
    // goes to the copy pushed below.
    fixture.result["authorities"].push_back(authority);
    // A status that is not a text neither counts as unresolved nor causes a refusal here. That
    // differs from the result's own `verificationStatus`, where the number 1 is refused.
    authority["verificationStatus"] = 1;
    fixture.result["authorities"].push_back(authority);
    ASSERT_EQ(verify(fixture.make(), "", &candidate), "ok");
    EXPECT_EQ(candidate.content,
              "<section><h2>Facts</h2><p data-clause-id=\"c1\">A &lt; B</p></section>"
              "<section><h2>Counsel&#39;s note</h2><p data-clause-id=\"c2\">Already &amp;amp; "
              "escaped</p></section>");
    EXPECT_EQ(candidate.metadata["unresolvedAuthorityCount"], 2);

    // Two results that differ only in their receipts: one proposal digest, two attestations.
    const std::string first_attestation = candidate.desktop_attestation_digest;
    // Changes the issue time of the receipts before signing, so the set still verifies. The
    // proposal digest is the result digest and stays equal, which means that it leaves the
    // receipts out; the attestation digest takes them in.
    fixture.hook = [](std::string_view stage, Json& r) {
        if (stage == "receipt") r["issuedAt"] = "2026-01-05T10:00:09Z";
    };
    DraftingCandidate other;
    ASSERT_EQ(verify(fixture.make(), "", &other), "ok");
    EXPECT_EQ(other.proposal_digest, candidate.proposal_digest);
    EXPECT_NE(other.desktop_attestation_digest, first_attestation);
    // Removed so that the sets made below carry the usual receipts again.
    fixture.hook = {};

    // Content of exactly 1,500,000 bytes passes; one byte more does not.
    fixture.result["sections"][0]["clauses"][0]["text"] = "";
    // Measures the HTML around an empty clause text. The letter "x" needs no escaping, so each one
    // adds one byte and `rest` plus 1,500,000 - `rest` lands exactly on the limit. The limit
    // applies to the rendered content, tags included.
    const std::size_t rest = render(fixture.result["sections"]).size();
    fixture.result["sections"][0]["clauses"][0]["text"] = std::string(1'500'000 - rest, 'x');
    ASSERT_EQ(verify(fixture.make(), "", &candidate), "ok");
    EXPECT_EQ(candidate.content.size(), 1'500'000u);
    fixture.result["sections"][0]["clauses"][0]["text"] = std::string(1'500'001 - rest, 'x');
    EXPECT_EQ(verify(fixture.make()), "VALIDATION_ERROR content is too large");
}

// The same content is saved again, so hash and editable text still match. The refusal comes from
// the current version having moved on to a new id, which shows that equal text does not keep a
// task valid.
TEST_F(DraftingContract, ABaseSavedAgainAfterTheTaskIsStale) {
    const DraftingSet set = fixture.make();
    ASSERT_EQ(verify(set), "ok");
    ASSERT_TRUE(
        ws.send_current(matter_envelope("m1", pelmiran::testing::base_version_payload(
                                                  "m1", fixture.base.artefact_id, kBaseContent)))
            .contains("ok"));
    EXPECT_EQ(verify(set), kStale);
}

TEST(DraftingText, EditableTextAndValueEquality) {
    // Tags vanish without a separator; the entity is decoded after the tags are removed.
    EXPECT_EQ(editable_text("<p>A &amp; B</p><p>C</p>"), "A & BC");
    // Traced: the lone ">" is dropped and leaves two spaces, the <b> tags vanish, and "&lt;i&gt;"
    // survives as "<i>" because it is decoded after the tags are gone. "&nbsp;" is not among the
    // decoded entities, and an unclosed "<" removes everything to the end.
    EXPECT_EQ(editable_text("a > b <b>bold</b> &lt;i&gt; &quot;&#39; &nbsp; <unclosed"),
              "a  b bold <i> \"' &nbsp; ");
    // Decoded in order, each everywhere: "&amp;lt;" becomes "&lt;" and stays so, while
    // "&amp;quot;" becomes "&quot;" and then a quotation mark.
    EXPECT_EQ(editable_text("&amp;lt; &amp;quot;"), "&lt; \"");

    // Equality by JSON value: member order is ignored, array order counts, and 1 differs from 1.0,
    // true from 1, and a null member from an absent one. The last pair has the same 64 bits when
    // read as signed, so comparing after a cast would wrongly call it equal.
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } values[] = {
        {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true},
        {"1", "1.0", false},
        {"[1.5]", "[1.5]", true},
        {"-1", "-1", true},
        {"[1,2]", "[2,1]", false},
        {R"({"a":null})", "{}", false},
        {R"({"a":{"b":true}})", R"({"a":{"b":1}})", false},
        {"18446744073709551615", "-1", false},
    };
    for (const auto& v : values)
        EXPECT_EQ(json_values_equal(parse_json(v.a).value(), parse_json(v.b).value()), v.equal)
            << v.a << " " << v.b;
    // Signed and unsigned storage of the same number must compare equal; the difference between 1
    // and 1.0 lies in integer against floating point and not in how the integer is held.
    EXPECT_TRUE(json_values_equal(Json(std::int64_t{5}), Json(std::uint64_t{5})));
}

}  // namespace
}  // namespace pelmiran::controlled_drafting

namespace pelmiran::controlled_drafting {
namespace {

// Takes the payload by value, so the caller's copy keeps its own request id.
Json with_request(Json payload, const std::string& request) {
    payload["desktop_request_id"] = request;
    return payload;
}

// Reuses the contract tests' workspace and base draft but sends the whole command. Nothing is
// rolled back here: outbox rows and stored proposals remain, and the replay checks rely on that.
class ProposalCommand : public DraftingContract {
  protected:
    Json send_proposal(const DraftingFixture& f, const DraftingSet& set,
                       const std::string& command_id) {
        Json e = matter_envelope("m1", f.payload(set));
        // Tests give a new command id to every send, so a replay has to be recognised by its
        // payload and not by the id of the command.
        e["commandId"] = command_id;
        // Read from the workspace at each send, because a stored proposal raises the revision and
        // a remembered number would then be out of date.
        e["expectedRevision"] = ws.scope_revision(e);
        return ws.send(e);
    }
    // A failed query and a missing value both come back as "NULL", which a test can compare like
    // any other text.
    std::string text(const std::string& sql) {
        auto v = ws.db().query_text(sql);
        return v.ok() && v.value() ? *v.value() : "NULL";
    }
    // The proposals table is made by the first proposal command and not with the workspace, so its
    // absence shows that a refused command left nothing behind.
    bool has_table() {
        return ws.count(
                   "SELECT count(*) FROM sqlite_master WHERE "
                   "name='controlled_drafting_proposals'") == 1;
    }
};

// Stores one proposal and checks each row it leaves, then sends three variations: the same
// payload, a changed payload for the same request, and another request whose result has the same
// digest.
TEST_F(ProposalCommand, PersistsTheCandidateAndReplaysByPayload) {
    const DraftingSet set = fixture.make();
    // Written straight into the workspace, outside a savepoint, since the command reads the row
    // and the replays below need it as well.
    fixture.write_outbox(ws.db(), set);
    const std::int64_t before =
        ws.count("SELECT revision FROM domain_revisions WHERE scope_id='m1'");
    const Json first = send_proposal(fixture, set, "proposal-1");
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    // Drops the seven characters of "sha256:". The version id and the review id both end in these
    // digits, so the same result leads to the same ids.
    const std::string digits = set.result["resultDigest"].get<std::string>().substr(7);
    const std::string version = "controlled-draft-version:" + digits;
    const std::string content = render(set.result["sections"]);
    EXPECT_EQ(first["ok"]["event"]["eventType"], "controlledDrafting.proposalPersisted");
    EXPECT_EQ(first["ok"]["data"], (Json{{"artefactId", fixture.base.artefact_id},
                                         {"artefactVersionId", version},
                                         {"contentHash", sha256_hex(content)},
                                         {"created", true},
                                         {"reviewId", "controlled-draft-review:" + digits}}));
    // One revision for the whole command, although it writes a version, a review and a proposal
    // row.
    EXPECT_EQ(ws.count("SELECT revision FROM domain_revisions WHERE scope_id='m1'"), before + 1);
    // Stored not current, as HTML, by nobody, with its pending review and its proposal row.
    EXPECT_EQ(text("SELECT current_version_id FROM artefacts WHERE id='" +
                   fixture.base.artefact_id + "'"),
              fixture.base.version_id);
    EXPECT_EQ(text("SELECT content FROM artefact_versions WHERE id='" + version + "'"), content);
    // In SQL a NULL operand makes the whole concatenation NULL, so created_by goes through ifnull
    // to remain visible in the text. Version number 2 follows the base saved in SetUp.
    EXPECT_EQ(text("SELECT content_format||'|'||ifnull(created_by,'NULL')||'|'||title||'|'||"
                   "version_number FROM artefact_versions WHERE id='" +
                   version + "'"),
              "html|NULL|Controlled draft 2026-01-05T10:00:00Z|2");
    EXPECT_EQ(text("SELECT status||'|'||findings_json||'|'||note FROM reviews WHERE id="
                   "'controlled-draft-review:" +
                   digits + "'"),
              "pending|[]|Pending controlled drafting independent review");
    // The digest of the whole payload is kept with the request id; it is what tells an identical
    // replay from a changed one.
    EXPECT_EQ(text("SELECT payload_digest FROM controlled_drafting_proposals WHERE "
                   "desktop_request_id='desktop-request-1'"),
              pelmiran::testing::digest_of(fixture.payload(set)));
    const Json metadata =
        parse_json(text("SELECT metadata_json FROM artefact_versions WHERE id='" + version + "'"))
            .value();
    // An exact count, so a member added to the metadata or dropped from it fails here even where
    // no other check names it.
    EXPECT_EQ(metadata.size(), 19u);
    EXPECT_EQ(metadata["draftAuthorPrincipalId"], "author-1");
    EXPECT_EQ(metadata["terminalReceiptDigest"], set.result["terminalReceipt"]["receiptDigest"]);

    // The same payload again: the first result, under the first command id.
    const Json again = send_proposal(fixture, set, "proposal-2");
    ASSERT_TRUE(again.contains("ok")) << again.dump();
    // Equal as a whole, event included: the replay gives back the first answer with `created`
    // still true, and does not report a second write.
    EXPECT_EQ(again["ok"], first["ok"]);
    // A changed payload for the same desktop request.
    DraftingSet changed = set;
    // A leading space leaves the JSON value the same, and the contract accepts other spacing, but
    // the payload is no longer identical. The replay check is stricter than the contract and calls
    // it a conflict.
    changed.result_bytes = " " + set.result_bytes;
    EXPECT_EQ(rt::message_of(send_proposal(fixture, changed, "proposal-3")),
              "controlled drafting semantic replay conflicts with original payload");
    // Another desktop request whose result carries the stored result digest.
    DraftingFixture other = fixture;
    // A new request and run get past the check by request id. The result digest does not depend on
    // the run, so the conflict arises from the proposal already stored under that digest.
    other.desktop_request_id = "desktop-request-2";
    other.run_id = "run-2";
    const DraftingSet second_run = other.make();
    // Guards the premise: if the digests differed, the send below would not be testing a repeated
    // result at all.
    ASSERT_EQ(second_run.result["resultDigest"], set.result["resultDigest"]);
    other.write_outbox(ws.db(), second_run);
    EXPECT_EQ(rt::message_of(send_proposal(other, second_run, "proposal-4")),
              "controlled drafting proposal replay conflicts with the original command");
    EXPECT_EQ(ws.count("SELECT count(*) FROM controlled_drafting_proposals"), 1);
}

// Refuses a first proposal in three ways: after the table was created, at the identifier check and
// at the signature. In SQLite a CREATE TABLE is undone with its transaction, so a late refusal
// must leave neither table nor version.
TEST_F(ProposalCommand, ARefusedFirstProposalLeavesNoTable) {
    // Metadata over 500,000 bytes is refused after the table was created.
    fixture.result["outstandingIssues"] = {std::string(500'000, 'i')};
    const DraftingSet set = fixture.make();
    fixture.write_outbox(ws.db(), set);
    EXPECT_EQ(rt::message_of(send_proposal(fixture, set, "proposal-1")), "metadata is too large");
    EXPECT_FALSE(has_table());
    // The one version left is the base from SetUp.
    EXPECT_EQ(ws.count("SELECT count(*) FROM artefact_versions"), 1);

    // The identifier checks come before the contract.
    Json blank = matter_envelope("m1", with_request(fixture.payload(set), " "));
    // Command id and revision are filled in by hand here, because send_proposal() takes its
    // payload from the fixture and would send the real request id and not the blank one.
    blank["commandId"] = "proposal-2";
    blank["expectedRevision"] = ws.scope_revision(blank);
    EXPECT_EQ(rt::message_of(ws.send(blank)), "controlled drafting binding is invalid");

    // The built-in bundle trusts no runtime key of these tests.
    clear_trust_bundle_text_for_tests();
    // Takes away the oversized metadata, so that the signature is the reason left for the refusal.
    fixture.result["outstandingIssues"] = Json::array();
    // The outbox row of the first request is still in the workspace, so this run needs a request
    // id and a run id of its own.
    fixture.desktop_request_id = "desktop-request-3";
    fixture.run_id = "run-3";
    const DraftingSet small = fixture.make();
    fixture.write_outbox(ws.db(), small);
    EXPECT_EQ(rt::message_of(send_proposal(fixture, small, "proposal-3")),
              "drafting authorization signature is untrusted");
    EXPECT_FALSE(has_table());
}

}  // namespace
}  // namespace pelmiran::controlled_drafting
