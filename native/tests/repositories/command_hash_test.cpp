// The command-hash text and the value form: the exact bytes that stored command hashes and
// payload digests rest on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "json/canonical.h"
#include "repositories/envelope.h"
#include "repositories/wire/compact_writer.h"

namespace pelmiran::repositories {
namespace {

CommandEnvelope decode(const std::string& payload) {
    auto d = decode_command_envelope(
        R"({"commandId":"c1","commandVersion":1,"actor":{"actorType":"local-user"},)"
        R"("scope":{"scopeType":"matter","scopeId":"m1"},"entity":{"entityType":"x","entityId":"m1"},)"
        R"("expectedRevision":4,"payload":)" +
        payload + "}");
    EXPECT_TRUE(d.ok()) << d.error() << " for " << payload;
    return d.ok() ? std::move(d.value()) : CommandEnvelope{};
}

std::string payload_text(const std::string& payload) {
    std::string out;
    write_repository_command_json(decode(payload).payload, out);
    return out;
}

// Canonical bytes of the value form; the streamed writer must give the same bytes.
std::string value_bytes(const std::string& payload) {
    const auto command = decode(payload).payload;
    std::string bytes = canonical_json_bytes(repository_command_to_value(command)).value();
    EXPECT_EQ(repository_command_canonical_bytes(command).value(), bytes) << payload;
    return bytes;
}

TEST(CommandHash, ReferenceEnvelope) {
    // Members in another order, extra envelope members, and whitespace change nothing.
    auto e = decode_command_envelope(R"({ "payload": {"matter_id":"m1", "type":"chronologyClear"},
        "expectedRevision": 4, "entity": {"entityId":"m1","entityType":"chronology"},
        "scope": {"scopeId":"m1","scopeType":"matter"}, "sentAt": "2025-01-01T00:00:00Z",
        "actor": {"actorType":"local-user"}, "commandVersion": 1, "commandId": "c1" })");
    ASSERT_TRUE(e.ok()) << e.error();
    EXPECT_EQ(
        command_hash_text(e.value()),
        R"({"commandId":"c1","commandVersion":1,"actor":{"actorType":"local-user","actorId":null},)"
        R"("scope":{"scopeType":"matter","scopeId":"m1"},"entity":{"entityType":"chronology","entityId":"m1"},)"
        R"("expectedRevision":4,"payload":{"type":"chronologyClear","matter_id":"m1"}})");
    EXPECT_EQ(command_hash(e.value()),
              "221ac9fca7093cfe3831b3f53f04928a5a4bcd475ea38d737b05239dc639b220");
}

TEST(CommandHash, EveryMemberIsWrittenInDeclarationOrder) {
    EXPECT_EQ(
        payload_text(R"({"name":"Writ","id":"m","type":"matterCreate"})"),
        R"({"type":"matterCreate","id":"m","name":"Writ","client_id":null,"client_name":null,"court":null,)"
        R"("case_number":null,"category":null,"status":null,"outcome":null,"opposing_counsel":null,)"
        R"("judge_notes":null,"documents":[]})");
    EXPECT_EQ(
        payload_text(R"({"type":"legacyMatterImport","id":"m","name":"n"})"),
        R"({"type":"legacyMatterImport","id":"m","name":"n","client_id":null,"client_name":null,"court":null,)"
        R"("case_number":null,"category":null,"status":null,"outcome":null,"opposing_counsel":null,)"
        R"("judge_notes":null,"created_at":null,"documents":[],"chronology":[],"citations":[],"deadlines":[],)"
        R"("research_notes":[],"tasks":[],"draft_artefact_id":null,"draft_history":[],"parties":[],)"
        R"("witnesses":[],"evidence":[],"billing_entries":[],"invoices":[],"matter_brief":null})");
    EXPECT_EQ(
        payload_text(R"({"type":"issueCreate","id":"i","matter_id":"m","title":"t"})"),
        R"({"type":"issueCreate","id":"i","matter_id":"m","title":"t","description":null,"status":null,"parent_issue_id":null})");
    // Nested records: every member, undeclared keys dropped, defaults written.
    EXPECT_EQ(
        payload_text(
            R"({"type":"matterCreate","id":"m","name":"n","documents":[{"tags":["x"],"needsOcr":true,)"
            R"("mimeType":"text/plain","fingerprint":"f","sizeBytes":-5,"name":"a","path":"/a","id":"d"}]})"),
        R"({"type":"matterCreate","id":"m","name":"n","client_id":null,"client_name":null,"court":null,)"
        R"("case_number":null,"category":null,"status":null,"outcome":null,"opposing_counsel":null,)"
        R"("judge_notes":null,"documents":[{"id":"d","path":"/a","name":"a","sizeBytes":-5,"fingerprint":"f",)"
        R"("mimeType":"text/plain","needsOcr":true,"kind":null}]})");
    EXPECT_EQ(
        payload_text(
            R"({"type":"taskAdd","matter_id":"m","task":{"matterId":"x","status":"open","description":"",)"
            R"("title":"t","phase":"p","id":"t1"}})"),
        R"({"type":"taskAdd","matter_id":"m","task":{"id":"t1","phase":"p","title":"t","description":"","status":"open","isActive":false}})");
    EXPECT_EQ(payload_text(R"({"type":"taskSetActive","matter_id":"m","task_id":null})"),
              payload_text(R"({"type":"taskSetActive","matter_id":"m"})"));
    EXPECT_EQ(payload_text(R"({"type":"taskSetActive","matter_id":"m"})"),
              R"({"type":"taskSetActive","matter_id":"m","task_id":null})");
}

TEST(CommandHash, LegacyRecordsAndTheirDefaults) {
    const std::string text = payload_text(
        R"({"type":"legacyMatterImport","id":"m","name":"n",)"
        R"("draft_history":[{"id":"a","title":"t","content":"c"},{"id":"b","title":"t","content":"c","metadata":null}],)"
        R"("witnesses":[{"id":"w","name":"n","testimonySummary":"s"},{"id":"v","name":"n","testimonySummary":"s","credibilityScore":-3}],)"
        R"("billing_entries":[{"id":"b","description":"d","entryType":"fee","quantity":1,"rate":2.5,"totalAmount":0,"entryDate":"x","status":"s"}],)"
        R"("matter_brief":{"summary":"s","currentStatus":"c","activeRisks":null,"openQuestions":[],"researchSummary":"r"}})");
    EXPECT_NE(
        text.find(
            R"("draft_history":[{"id":"a","title":"t","content":"c","contentFormat":null,"contentHash":null,)"
            R"("metadata":{},"createdBy":null,"savedAt":null},{"id":"b","title":"t","content":"c",)"
            R"("contentFormat":null,"contentHash":null,"metadata":null,"createdBy":null,"savedAt":null}])"),
        std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            R"("witnesses":[{"id":"w","name":"n","associatedPartyId":null,"testimonySummary":"s","credibilityScore":null},)"
            R"({"id":"v","name":"n","associatedPartyId":null,"testimonySummary":"s","credibilityScore":-3}])"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("quantity":1.0,"rate":2.5,"totalAmount":0.0,)"), std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            R"("matter_brief":{"summary":"s","currentStatus":"c","activeRisks":null,"openQuestions":[],)"
            R"("researchSummary":"r","updatedAt":null}})"),
        std::string::npos)
        << text;
    // A null brief and an absent one are the same absence.
    EXPECT_EQ(
        payload_text(R"({"type":"legacyMatterImport","id":"m","name":"n","matter_brief":null})"),
        payload_text(R"({"type":"legacyMatterImport","id":"m","name":"n"})"));
}

TEST(CommandHash, FloatForm) {
    const std::vector<std::pair<double, std::string>> forms = {
        {18, "18.0"},
        {2.0, "2.0"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {1234.5, "1234.5"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {0.00000015, "1.5e-7"},
        {2.25e-7, "2.25e-7"},
        {1e15, "1000000000000000.0"},
        {123456789012345.6, "123456789012345.6"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1.25e20, "1.25e+20"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {-1e-7, "-1e-7"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : forms) {
        std::string out;
        wire::append_float_form(out, value);
        EXPECT_EQ(out, text) << value;
    }
    // Float members given as integers are written as floats; the same number in either
    // spelling gives the same text.
    EXPECT_EQ(
        payload_text(
            R"({"type":"manualGraphAddNode","id":"n","matter_id":"m","node_type":"t","label":"l",)"
            R"("summary":"","details":"","x":12.5,"y":-40})"),
        R"({"type":"manualGraphAddNode","id":"n","matter_id":"m","node_type":"t","label":"l","summary":"",)"
        R"("details":"","x":12.5,"y":-40.0})");
    EXPECT_EQ(
        payload_text(
            R"({"type":"invoiceCreate","id":"i","matter_id":"m","invoice_number":"1","issue_date":"a",)"
            R"("due_date":"b","tax_rate":18,"discount":0,"total_billed":1000,"status":"s"})"),
        payload_text(
            R"({"type":"invoiceCreate","id":"i","matter_id":"m","invoice_number":"1","issue_date":"a",)"
            R"("due_date":"b","tax_rate":18.0,"discount":0.0,"total_billed":1e3,"status":"s"})"));
}

TEST(CommandHash, JsonValuesStringsAndBytes) {
    // Members of a JSON value in byte order (a prefix first), the last of a repeated key, and
    // integers kept apart from floats.
    EXPECT_EQ(
        payload_text(
            R"({"type":"reviewSubmit","id":"r","matter_id":"m","artefact_version_id":"v","note":"",)"
            R"("findings":{"b":1,"a b":[true,null],"a":2,"f":18.0,"i":18,"big":1e16,"neg":-0.0,"a":3}})"),
        R"({"type":"reviewSubmit","id":"r","matter_id":"m","artefact_version_id":"v","reviewer_id":null,)"
        R"("reviewer_email":null,"findings":{"a":3,"a b":[true,null],"b":1,"big":1e+16,"f":18.0,"i":18,"neg":-0.0},"note":""})");
    // Escapes: only the quotation mark, the backslash and control characters.
    EXPECT_EQ(
        payload_text(
            R"({"type":"settingSet","key":"k","value":"\u001f\u007f/\u00e9\u00e9\n\t\"\\\b\f\r\u0001"})"),
        "{\"type\":\"settingSet\",\"key\":\"k\",\"value\":\"\\u001f\x7f/"
        "\xc3\xa9\xc3\xa9\\n\\t\\\"\\\\\\b\\f\\r\\u0001\"}");
    EXPECT_EQ(
        payload_text(
            R"({"type":"controlledDraftingExportAuthorize","matter_id":"m","artefact_id":"a",)"
            R"("artefact_version_id":"v","content_hash":"h","blocking_local_checks":4294967295,"format":"f","output_bytes":[]})"),
        R"({"type":"controlledDraftingExportAuthorize","matter_id":"m","artefact_id":"a","artefact_version_id":"v",)"
        R"("content_hash":"h","blocking_local_checks":4294967295,"format":"f","output_bytes":[]})");
    EXPECT_NE(
        payload_text(
            R"({"type":"controlledDraftingProposalPersist","matter_id":"m","desktop_request_id":"d",)"
            R"("task":{},"result":null,"result_bytes":[0,255,7]})")
            .find(R"("result":null,"result_bytes":[0,255,7]})"),
        std::string::npos);
}

TEST(CommandHash, ValueFormUsesTheCanonicalRules) {
    // 2 is written 2 here (the hash text has 2.0); members ordered by key, "type" among them.
    EXPECT_EQ(
        value_bytes(
            R"({"type":"billingEntryCreate","id":"b","matter_id":"m","description":"d","entry_type":"fee",)"
            R"("quantity":2,"rate":1.5,"total_amount":3,"entry_date":"x","status":"s"})"),
        R"({"description":"d","entry_date":"x","entry_type":"fee","id":"b","matter_id":"m","quantity":2,)"
        R"("rate":1.5,"status":"s","total_amount":3,"type":"billingEntryCreate"})");
    const std::string proposal =
        R"({"type":"controlledDraftingProposalPersist","matter_id":"m","desktop_request_id":"d",)"
        R"("task":{"z":1e16,"a":-0.0},"result":null,"result_bytes":[0,255]})";
    EXPECT_EQ(
        value_bytes(proposal),
        R"({"desktop_request_id":"d","matter_id":"m","result":null,"result_bytes":[0,255],)"
        R"("task":{"a":0,"z":10000000000000000},"type":"controlledDraftingProposalPersist"})");
    EXPECT_EQ(
        value_bytes(R"({"type":"taskAdd","matter_id":"m","task":["t","p","x","d","s"]})"),
        R"({"matter_id":"m","task":{"description":"d","id":"t","isActive":false,"phase":"p","status":"s","title":"x"},"type":"taskAdd"})");
    EXPECT_EQ(
        value_bytes(
            R"({"type":"legacyMatterImport","id":"m","name":"n","witnesses":[{"id":"w","name":"n","testimonySummary":"s"}],)"
            R"("draft_history":[{"id":"a","title":"t","content":"c"}]})"),
        R"({"billing_entries":[],"case_number":null,"category":null,"chronology":[],"citations":[],"client_id":null,)"
        R"("client_name":null,"court":null,"created_at":null,"deadlines":[],"documents":[],"draft_artefact_id":null,)"
        R"("draft_history":[{"content":"c","contentFormat":null,"contentHash":null,"createdBy":null,"id":"a",)"
        R"("metadata":{},"savedAt":null,"title":"t"}],"evidence":[],"id":"m","invoices":[],"judge_notes":null,)"
        R"("matter_brief":null,"name":"n","opposing_counsel":null,"outcome":null,"parties":[],"research_notes":[],)"
        R"("status":null,"tasks":[],"type":"legacyMatterImport","witnesses":[{"associatedPartyId":null,)"
        R"("credibilityScore":null,"id":"w","name":"n","testimonySummary":"s"}]})");
}

TEST(CommandHash, BindingFieldsOfThePayload) {
    struct Case {
        std::string payload;
        ScopeKind scope;
        std::optional<std::string> scope_id;
        std::optional<std::string> entity_id;
    };
    const std::vector<Case> cases = {
        {R"({"type":"chronologyAdd","id":"c","matter_id":"m","date":"d","event":"e","source_reference":""})",
         ScopeKind::Matter, "m", "c"},
        {R"({"type":"chronologyClear","matter_id":"m"})", ScopeKind::Matter, "m", "m"},
        {R"({"type":"matterDelete","id":"m9"})", ScopeKind::Matter, "m9", "m9"},
        {R"({"type":"matterCreate","id":"m","name":"n"})", ScopeKind::Workspace, std::nullopt, "m"},
        {R"({"type":"settingSet","key":"theme","value":"dark"})", ScopeKind::Workspace,
         std::nullopt, "theme"},
        {R"({"type":"taskAdd","matter_id":"m","task":["t7","p","x","d","s"]})", ScopeKind::Matter,
         "m", "t7"},
        {R"({"type":"controlledDraftingApprove","matter_id":"m","approval_receipt":{"candidateVersionId":"v1"}})",
         ScopeKind::Matter, "m", "v1"},
        {R"({"type":"controlledDraftingApprove","matter_id":"m","approval_receipt":{"candidateVersionId":1}})",
         ScopeKind::Matter, "m", std::nullopt},
        {R"({"type":"matterIntelligenceBundlePersist","matter_id":"m","bundle_digest":"sha256:x","title":"t","content":"c","metadata":{}})",
         ScopeKind::Matter, "m", "sha256:x"},
        {R"({"type":"controlledDraftingExportAuthorize","matter_id":"m","artefact_id":"a","artefact_version_id":"v","content_hash":"h","blocking_local_checks":0,"format":"f","output_bytes":[]})",
         ScopeKind::Matter, "m", "a"},
    };
    for (const auto& c : cases) {
        auto b = payload_binding(decode(c.payload).payload);
        EXPECT_EQ(b.scope, c.scope) << c.payload;
        EXPECT_EQ(b.scope_id, c.scope_id) << c.payload;
        EXPECT_EQ(b.entity_id, c.entity_id) << c.payload;
    }
}

}  // namespace
}  // namespace pelmiran::repositories
