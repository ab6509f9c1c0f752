// Decoding of command envelopes: every refusal family with its exact text, the order in which
// faults are reported, positional forms, and the bounds on depth and size.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "repositories/envelope.h"

namespace pelmiran::repositories {
namespace {

// An envelope around a payload text (and optionally other envelope members).
std::string envelope(const std::string& payload, const std::string& extra = "") {
    return R"({"commandId":"c1","commandVersion":1,"actor":{"actorType":"local-user"},)"
           R"("scope":{"scopeType":"matter","scopeId":"m1"},"entity":{"entityType":"x","entityId":"m1"},)"
           R"("expectedRevision":4,)" +
           extra + R"("payload":)" + payload + "}";
}

// The refusal text, or "ok".
std::string refusal(const std::string& text) {
    auto decoded = decode_command_envelope(text);
    return decoded.ok() ? "ok" : decoded.error();
}

CommandEnvelope decoded(const std::string& text) {
    auto d = decode_command_envelope(text);
    EXPECT_TRUE(d.ok()) << d.error();
    return d.ok() ? std::move(d.value()) : CommandEnvelope{};
}

const char* const kAllKinds =
    "`matterCreate`, `legacyMatterImport`, `matterUpdate`, `matterDelete`, `documentAttach`, "
    "`documentRemove`, `issueCreate`, `issueUpdate`, `issueDelete`, `matterClaimCreate`, "
    "`matterClaimUpdate`, `matterClaimDelete`, `legalPropositionCreate`, `legalPropositionUpdate`, "
    "`legalPropositionDelete`, `evidenceCreate`, `evidenceUpdate`, `evidenceDelete`, "
    "`chronologyAdd`, "
    "`chronologyUpdate`, `chronologyRemove`, `chronologyClear`, `citationAdd`, `citationRemove`, "
    "`deadlineAdd`, `deadlineUpdate`, `deadlineRemove`, `researchNoteAdd`, `researchNoteRemove`, "
    "`workflowReplace`, `taskAdd`, `taskSetStatus`, `taskSetActive`, `clientCreate`, "
    "`clientUpdate`, "
    "`clientDelete`, `clientLinkMatter`, `billingEntryCreate`, `billingEntryRemove`, "
    "`billingEntrySetStatus`, `invoiceCreate`, `invoiceRemove`, `invoiceSetStatus`, `settingSet`, "
    "`manualGraphAddNode`, `manualGraphAddEdge`, `artefactEnsureDefaultLegalDraft`, "
    "`artefactEnsureMatterIntelligence`, `matterIntelligenceBundlePersist`, "
    "`controlledDraftingProposalPersist`, `controlledDraftingExportAuthorize`, "
    "`controlledDraftingApprove`, `artefactVersionSave`, `reviewSubmit`, `reviewDecide`, "
    "`matterBriefSave`, `citationSetVerification`, `partyAdd`, `citationSetEquivalent`, "
    "`billingEntrySetDate`";

const char* const kLegacyFields =
    "one of `id`, `name`, `client_id`, `client_name`, `court`, `case_number`, `category`, "
    "`status`, "
    "`outcome`, `opposing_counsel`, `judge_notes`, `created_at`, `documents`, `chronology`, "
    "`citations`, "
    "`deadlines`, `research_notes`, `tasks`, `draft_artefact_id`, `draft_history`, `parties`, "
    "`witnesses`, `evidence`, `billing_entries`, `invoices`, `matter_brief`";

struct Case {
    const char* name;
    std::string text;
    std::string expected;
};

void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.expected) << c.name << ": " << c.text;
}

const std::string kDoc =
    R"({"id":"d1","path":"/p","name":"a.pdf","sizeBytes":5,"fingerprint":"f","mimeType":"application/pdf","needsOcr":false})";
const std::string kTask = R"({"id":"t1","phase":"p","title":"t","description":"","status":"open"})";

TEST(EnvelopeDecoding, UnknownFieldsListTheKindsMembers) {
    run({
        {"two members",
         envelope(R"({"type":"citationRemove","id":"c","matter_id":"m","note":"n"})"),
         "unknown field `note`, expected `id` or `matter_id`"},
        {"one member", envelope(R"({"type":"matterDelete","id":"m","matter_id":"m"})"),
         "unknown field `matter_id`, expected `id`"},
        {"eleven members", envelope(R"({"type":"citationAdd","notes":1})"),
         "unknown field `notes`, expected one of `id`, `matter_id`, `legal_proposition_id`, "
         "`document_id`, "
         "`source_snapshot_id`, `section`, `act`, `status`, `equivalent`, `change_note`, "
         "`source_reference`"},
        {"camel case member", envelope(R"({"type":"documentRemove","id":"d","matterId":"m"})"),
         "unknown field `matterId`, expected `id` or `matter_id`"},
        {"before any missing member", envelope(R"({"type":"chronologyClear","id":"x"})"),
         "unknown field `id`, expected `matter_id`"},
        {"legacy top level created_at in camel case",
         envelope(R"({"type":"legacyMatterImport","id":"m","name":"n","createdAt":"t"})"),
         std::string("unknown field `createdAt`, expected ") + kLegacyFields},
        {"matterCreate refuses created_at",
         envelope(R"({"type":"matterCreate","id":"m","name":"n","created_at":"t"})"),
         "unknown field `created_at`, expected one of `id`, `name`, `client_id`, `client_name`, "
         "`court`, "
         "`case_number`, `category`, `status`, `outcome`, `opposing_counsel`, `judge_notes`, "
         "`documents`"},
    });
}

// Every kind's member list, in declaration order, as the refusal of an undeclared member
// shows it.
TEST(EnvelopeDecoding, EveryKindDeclaresItsMembersInOrder) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> kinds = {
        {"matterCreate",
         {"id", "name", "client_id", "client_name", "court", "case_number", "category", "status",
          "outcome", "opposing_counsel", "judge_notes", "documents"}},
        {"legacyMatterImport",
         {"id",          "name",           "client_id", "client_name",       "court",
          "case_number", "category",       "status",    "outcome",           "opposing_counsel",
          "judge_notes", "created_at",     "documents", "chronology",        "citations",
          "deadlines",   "research_notes", "tasks",     "draft_artefact_id", "draft_history",
          "parties",     "witnesses",      "evidence",  "billing_entries",   "invoices",
          "matter_brief"}},
        {"matterUpdate",
         {"id", "name", "client_id", "client_name", "court", "case_number", "category", "status",
          "outcome", "opposing_counsel", "judge_notes", "fir_number", "police_station",
          "cnr_number", "archived"}},
        {"matterDelete", {"id"}},
        {"documentAttach",
         {"id", "matter_id", "path", "name", "size_bytes", "fingerprint", "mime_type", "needs_ocr",
          "kind"}},
        {"documentRemove", {"id", "matter_id"}},
        {"issueCreate", {"id", "matter_id", "title", "description", "status", "parent_issue_id"}},
        {"issueUpdate", {"id", "matter_id", "title", "description", "status", "parent_issue_id"}},
        {"issueDelete", {"id", "matter_id"}},
        {"matterClaimCreate",
         {"id", "matter_id", "issue_id", "text", "asserting_party", "classification", "status"}},
        {"matterClaimUpdate",
         {"id", "matter_id", "issue_id", "text", "asserting_party", "classification", "status"}},
        {"matterClaimDelete", {"id", "matter_id"}},
        {"legalPropositionCreate",
         {"id", "matter_id", "issue_id", "revision", "text", "jurisdiction", "effective_date",
          "status"}},
        {"legalPropositionUpdate",
         {"id", "matter_id", "issue_id", "revision", "text", "jurisdiction", "effective_date",
          "status"}},
        {"legalPropositionDelete", {"id", "matter_id"}},
        {"evidenceCreate",
         {"id", "matter_id", "source_snapshot_id", "exhibit_number", "description",
          "admissibility_status"}},
        {"evidenceUpdate",
         {"id", "matter_id", "source_snapshot_id", "exhibit_number", "description",
          "admissibility_status"}},
        {"evidenceDelete", {"id", "matter_id"}},
        {"chronologyAdd", {"id", "matter_id", "document_id", "date", "event", "source_reference"}},
        {"chronologyUpdate",
         {"id", "matter_id", "document_id", "date", "event", "source_reference"}},
        {"chronologyRemove", {"id", "matter_id"}},
        {"chronologyClear", {"matter_id"}},
        {"citationAdd",
         {"id", "matter_id", "legal_proposition_id", "document_id", "source_snapshot_id", "section",
          "act", "status", "equivalent", "change_note", "source_reference"}},
        {"citationRemove", {"id", "matter_id"}},
        {"deadlineAdd", {"id", "matter_id", "label", "date", "deadline_type", "notified"}},
        {"deadlineUpdate", {"id", "matter_id", "label", "date", "deadline_type", "notified"}},
        {"deadlineRemove", {"id", "matter_id"}},
        {"researchNoteAdd", {"id", "matter_id", "content", "citations", "source"}},
        {"researchNoteRemove", {"id", "matter_id"}},
        {"workflowReplace", {"matter_id", "tasks"}},
        {"taskAdd", {"matter_id", "task"}},
        {"taskSetStatus", {"id", "matter_id", "status"}},
        {"taskSetActive", {"matter_id", "task_id"}},
        {"clientCreate", {"id", "name", "email", "phone", "company", "address"}},
        {"clientUpdate", {"id", "name", "email", "phone", "company", "address"}},
        {"clientDelete", {"id"}},
        {"clientLinkMatter", {"matter_id", "client_id"}},
        {"billingEntryCreate",
         {"id", "matter_id", "description", "entry_type", "quantity", "rate", "total_amount",
          "entry_date", "status"}},
        {"billingEntryRemove", {"id", "matter_id"}},
        {"billingEntrySetStatus", {"id", "matter_id", "status"}},
        {"invoiceCreate",
         {"id", "matter_id", "invoice_number", "issue_date", "due_date", "tax_rate", "discount",
          "total_billed", "status"}},
        {"invoiceRemove", {"id", "matter_id"}},
        {"invoiceSetStatus", {"id", "matter_id", "status"}},
        {"settingSet", {"key", "value"}},
        {"manualGraphAddNode",
         {"id", "matter_id", "node_type", "label", "summary", "details", "x", "y"}},
        {"manualGraphAddEdge",
         {"id", "matter_id", "source_node_id", "target_node_id", "relationship_type", "label"}},
        {"artefactEnsureDefaultLegalDraft", {"matter_id", "title"}},
        {"artefactEnsureMatterIntelligence", {"matter_id", "title"}},
        {"matterIntelligenceBundlePersist",
         {"matter_id", "bundle_digest", "title", "content", "metadata", "created_by"}},
        {"controlledDraftingProposalPersist",
         {"matter_id", "desktop_request_id", "task", "result", "result_bytes"}},
        {"controlledDraftingExportAuthorize",
         {"matter_id", "artefact_id", "artefact_version_id", "content_hash",
          "blocking_local_checks", "format", "output_bytes"}},
        {"controlledDraftingApprove", {"matter_id", "approval_receipt"}},
        {"artefactVersionSave",
         {"matter_id", "artefact_id", "title", "content", "content_format", "metadata",
          "created_by"}},
        {"reviewSubmit",
         {"id", "matter_id", "artefact_version_id", "reviewer_id", "reviewer_email", "findings",
          "note"}},
        {"reviewDecide",
         {"id", "matter_id", "review_id", "artefact_version_id", "status", "decided_by", "note"}},
        {"matterBriefSave",
         {"matter_id", "summary", "current_status", "active_risks", "open_questions",
          "research_summary"}},
        {"citationSetVerification", {"id", "matter_id", "verified", "verified_by"}},
        {"partyAdd", {"id", "matter_id", "name", "role", "contact_info"}},
        {"citationSetEquivalent", {"id", "matter_id", "equivalent", "change_note"}},
        {"billingEntrySetDate", {"id", "matter_id", "entry_date"}},
    };
    ASSERT_EQ(kinds.size(), 60u);
    for (const auto& [kind, names] : kinds) {
        std::string list;
        if (names.size() == 1) {
            list = "`" + names[0] + "`";
        } else if (names.size() == 2) {
            list = "`" + names[0] + "` or `" + names[1] + "`";
        } else {
            list = "one of ";
            for (std::size_t i = 0; i < names.size(); ++i)
                list += (i ? ", `" : "`") + names[i] + "`";
        }
        EXPECT_EQ(refusal(envelope(R"({"type":")" + kind + R"(","~":0})")),
                  "unknown field `~`, expected " + list)
            << kind;
    }
}

TEST(EnvelopeDecoding, KindNames) {
    run({
        {"capitalised", envelope(R"({"type":"MatterCreate","id":"m"})"),
         std::string("unknown variant `MatterCreate`, expected one of ") + kAllKinds},
        {"snake case", envelope(R"({"type":"matter_create"})"),
         std::string("unknown variant `matter_create`, expected one of ") + kAllKinds},
        {"missing type despite other faults", envelope(R"({"id":5,"zzz":1})"),
         "missing field `type`"},
        {"type as number", envelope(R"({"type":5})"),
         "invalid type: integer `5`, expected variant identifier"},
        {"type as null", envelope(R"({"type":null})"),
         "invalid type: null, expected variant identifier"},
        {"kind before its members", envelope(R"({"aaa":1,"type":"nope"})"),
         std::string("unknown variant `nope`, expected one of ") + kAllKinds},
        {"type last", envelope(R"({"matter_id":"m1","type":"chronologyClear"})"), "ok"},
        {"payload text", envelope(R"("x")"),
         "invalid type: string \"x\", expected internally tagged enum RepositoryCommand"},
        {"payload number", envelope("3"),
         "invalid type: integer `3`, expected internally tagged enum RepositoryCommand"},
        {"payload boolean", envelope("true"),
         "invalid type: boolean `true`, expected internally tagged enum RepositoryCommand"},
        {"payload null", envelope("null"),
         "invalid type: null, expected internally tagged enum RepositoryCommand"},
    });
}

TEST(EnvelopeDecoding, EnvelopeMembersAndOrderOfFaults) {
    const std::string chronology_clear = R"({"type":"chronologyClear","matter_id":"m1"})";
    auto with = [&](const std::string& body) { return "{" + body + "}"; };
    const std::string rest =
        R"("actor":{"actorType":"u"},"scope":{"scopeType":"matter","scopeId":"m1"},)"
        R"("entity":{"entityType":"x"},"payload":{"type":"chronologyClear","matter_id":"m1"})";
    run({
        {"version as float",
         with(R"("commandId":"c","commandVersion":1.0,"expectedRevision":0,)" + rest),
         "invalid type: floating point `1.0`, expected u32"},
        {"negative version",
         with(R"("commandId":"c","commandVersion":-1,"expectedRevision":0,)" + rest),
         "invalid value: integer `-1`, expected u32"},
        {"version 2 decodes",
         with(R"("commandId":"c","commandVersion":2,"expectedRevision":0,)" + rest), "ok"},
        {"revision -1 decodes",
         with(R"("commandId":"c","commandVersion":1,"expectedRevision":-1,)" + rest), "ok"},
        {"revision beyond i64",
         with(R"("commandId":"c","commandVersion":1,"expectedRevision":9223372036854775808,)" +
              rest),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"revision as text",
         with(R"("commandId":"c","commandVersion":1,"expectedRevision":"4",)" + rest),
         "invalid type: string \"4\", expected i64"},
        {"revision beyond u64 is a float",
         with(R"("commandId":"c","commandVersion":1,"expectedRevision":18446744073709551616,)" +
              rest),
         "invalid type: floating point `1.8446744073709552e19`, expected i64"},
        {"first missing in declaration order", with(R"("commandVersion":1,)" + rest),
         "missing field `commandId`"},
        {"present before missing",
         with(
             R"("commandVersion":1,"actor":"u","scope":{"scopeType":"matter","scopeId":"m1"},)"
             R"("entity":{"entityType":"x"},"payload":{"type":"chronologyClear","matter_id":"m1"})"),
         "invalid type: string \"u\", expected struct Actor"},
        {"actorType null",
         envelope(chronology_clear)
             .replace(envelope(chronology_clear).find("\"local-user\""), 12, "null"),
         "invalid type: null, expected a string"},
        {"actor before payload",
         with(R"("commandId":"c","commandVersion":1,"expectedRevision":0,"actor":{},)"
              R"("scope":{"scopeType":"matter","scopeId":"m1"},"entity":{"entityType":"x"},)"
              R"("payload":{"type":"chronologyClear","matter_id":"m1","zz":1})"),
         "missing field `actorType`"},
        {"payload before scope",
         with(
             R"("commandId":"c","commandVersion":1,"expectedRevision":0,"actor":{"actorType":"u"},)"
             R"("scope":5,"entity":{"entityType":"x"},"payload":{"type":"nope"})"),
         std::string("unknown variant `nope`, expected one of ") + kAllKinds},
        {"unknown payload member before missing one",
         envelope(R"({"type":"chronologyAdd","zz":1})"),
         "unknown field `zz`, expected one of `id`, `matter_id`, `document_id`, `date`, `event`, "
         "`source_reference`"},
        {"envelope of another type", "5",
         "invalid type: integer `5`, expected struct CommandEnvelope"},
        {"envelope text", R"("e")", "invalid type: string \"e\", expected struct CommandEnvelope"},
    });
}

TEST(EnvelopeDecoding, UndeclaredEnvelopeMembersLeaveNoTrace) {
    const std::string payload = R"({"type":"chronologyClear","matter_id":"m1"})";
    auto plain = decoded(envelope(payload));
    auto extra =
        decoded(envelope(payload, R"("clientTime":"2024-01-01","zz":{"deep":[1,2,{"x":null}]},)"));
    EXPECT_EQ(command_hash(plain), command_hash(extra));
    auto extra_records = decoded(
        R"({"commandId":"c1","commandVersion":1,"actor":{"actorType":"local-user","x":1},)"
        R"("scope":{"scopeType":"matter","scopeId":"m1","y":[]},"entity":{"entityType":"x","entityId":"m1","z":{}},)"
        R"("expectedRevision":4,"payload":{"type":"chronologyClear","matter_id":"m1"}})");
    EXPECT_EQ(command_hash(plain), command_hash(extra_records));
    // Absent and null optional members are the same absence.
    auto null_actor = decoded(envelope(payload).replace(envelope(payload).find("\"local-user\"}"),
                                                        13, "\"local-user\",\"actorId\":null}"));
    EXPECT_FALSE(null_actor.actor.actor_id.has_value());
    EXPECT_EQ(command_hash(plain), command_hash(null_actor));
}

TEST(EnvelopeDecoding, RepeatedMemberKeepsItsLastValue) {
    auto e =
        decoded(envelope(R"({"type":"chronologyClear","matter_id":"first","matter_id":"m1"})"));
    EXPECT_EQ(std::get<ChronologyClear>(e.payload).matter_id, "m1");
    auto legacy = decoded(
        envelope(R"({"type":"legacyMatterImport","id":"m","name":"n","court":"a","court":"b"})"));
    EXPECT_EQ(std::get<LegacyMatterImport>(legacy.payload).court, "b");
}

TEST(EnvelopeDecoding, ValueTypes) {
    run({
        {"byte above 255",
         envelope(
             R"({"type":"controlledDraftingExportAuthorize","matter_id":"m","artefact_id":"a",)"
             R"("artefact_version_id":"v","content_hash":"h","blocking_local_checks":0,"format":"f","output_bytes":[1,256]})"),
         "invalid value: integer `256`, expected u8"},
        {"byte not an integer",
         envelope(R"({"type":"controlledDraftingExportAuthorize","output_bytes":[1.5]})"),
         "invalid type: floating point `1.5`, expected u8"},
        {"negative byte",
         envelope(R"({"type":"controlledDraftingExportAuthorize","output_bytes":[0,-1]})"),
         "invalid value: integer `-1`, expected u8"},
        {"bytes as text",
         envelope(R"({"type":"controlledDraftingExportAuthorize","output_bytes":"abc"})"),
         "invalid type: string \"abc\", expected a sequence"},
        {"bytes as null",
         envelope(R"({"type":"controlledDraftingExportAuthorize","output_bytes":null})"),
         "invalid type: null, expected a sequence"},
        {"u32 above range",
         envelope(
             R"({"type":"controlledDraftingExportAuthorize","blocking_local_checks":4294967296})"),
         "invalid value: integer `4294967296`, expected u32"},
        {"u32 negative",
         envelope(R"({"type":"controlledDraftingExportAuthorize","blocking_local_checks":-1})"),
         "invalid value: integer `-1`, expected u32"},
        {"u32 as exponent",
         envelope(R"({"type":"controlledDraftingExportAuthorize","blocking_local_checks":1e3})"),
         "invalid type: floating point `1000.0`, expected u32"},
        {"i64 as float", envelope(R"({"type":"documentAttach","size_bytes":1024.0})"),
         "invalid type: floating point `1024.0`, expected i64"},
        {"i64 as text", envelope(R"({"type":"documentAttach","size_bytes":"1024"})"),
         "invalid type: string \"1024\", expected i64"},
        {"boolean as integer", envelope(R"({"type":"documentAttach","needs_ocr":0})"),
         "invalid type: integer `0`, expected a boolean"},
        {"boolean as text", envelope(R"({"type":"deadlineAdd","notified":"false"})"),
         "invalid type: string \"false\", expected a boolean"},
        {"f64 as text", envelope(R"({"type":"invoiceCreate","tax_rate":"18"})"),
         "invalid type: string \"18\", expected f64"},
        {"f64 as null", envelope(R"({"type":"billingEntryCreate","rate":null})"),
         "invalid type: null, expected f64"},
        {"text as number", envelope(R"({"type":"settingSet","key":"k","value":1})"),
         "invalid type: integer `1`, expected a string"},
        {"text as object", envelope(R"({"type":"settingSet","key":"k","value":{}})"),
         "invalid type: map, expected a string"},
        {"text as array", envelope(R"({"type":"settingSet","key":[],"value":"v"})"),
         "invalid type: sequence, expected a string"},
        {"required text as null",
         envelope(
             R"({"type":"matterUpdate","id":"m","name":"n","status":"s","outcome":"o","opposing_counsel":"c","judge_notes":null})"),
         "invalid type: null, expected a string"},
        {"required text absent",
         envelope(
             R"({"type":"matterUpdate","id":"m","name":"n","status":"s","outcome":"o","opposing_counsel":"c"})"),
         "missing field `judge_notes`"},
        {"optional text as number",
         envelope(R"({"type":"taskSetActive","matter_id":"m","task_id":3})"),
         "invalid type: integer `3`, expected a string"},
        {"list as null",
         envelope(R"({"type":"matterCreate","id":"m","name":"n","documents":null})"),
         "invalid type: null, expected a sequence"},
        {"list as object", envelope(R"({"type":"workflowReplace","matter_id":"m","tasks":{}})"),
         "invalid type: map, expected a sequence"},
        {"required list absent", envelope(R"({"type":"workflowReplace","matter_id":"m"})"),
         "missing field `tasks`"},
        {"JSON value absent",
         envelope(
             R"({"type":"controlledDraftingProposalPersist","matter_id":"m","desktop_request_id":"d","task":{},"result_bytes":[1]})"),
         "missing field `result`"},
        {"JSON value null",
         envelope(
             R"({"type":"controlledDraftingProposalPersist","matter_id":"m","desktop_request_id":"d","task":{},"result":null,"result_bytes":[1]})"),
         "ok"},
        {"first missing in declaration order",
         envelope(
             R"({"type":"invoiceCreate","id":"i","matter_id":"m","invoice_number":"1","due_date":"d","tax_rate":1,"discount":0,"total_billed":1})"),
         "missing field `issue_date`"},
        {"quoted string",
         envelope(R"({"type":"documentAttach","size_bytes":"a\"b\\c\td\re\nf\u0000g"})"),
         "invalid type: string \"a\\\"b\\\\c\\td\\re\\nf\\0g\", expected i64"},
    });
}

TEST(EnvelopeDecoding, FloatingPointInRefusals) {
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"3.0", "3.0"},   {"2e3", "2000.0"},    {"1e15", "1000000000000000.0"}, {"1e16", "1e16"},
        {"1e20", "1e20"}, {"1.5e-7", "1.5e-7"}, {"0.00001", "0.00001"},         {"-0.0", "-0.0"},
        {"-2.5", "-2.5"}, {"7.5", "7.5"},
    };
    for (const auto& [input, shown] : forms) {
        EXPECT_EQ(refusal(envelope(R"({"type":"documentAttach","size_bytes":)" + input + "}")),
                  "invalid type: floating point `" + shown + "`, expected i64")
            << input;
    }
}

TEST(EnvelopeDecoding, NestedRecords) {
    const std::string doc_without_ocr =
        R"({"id":"d1","path":"/p","name":"a","sizeBytes":5,"fingerprint":"f","mimeType":"m"})";
    auto legacy = [](const std::string& members) {
        return envelope(R"({"type":"legacyMatterImport","id":"m","name":"n",)" + members + "}");
    };
    run({
        {"document without needsOcr",
         envelope(R"({"type":"matterCreate","id":"m","name":"n","documents":[)" + doc_without_ocr +
                  "]}"),
         "missing field `needsOcr`"},
        {"document extra key",
         envelope(
             R"({"type":"matterCreate","id":"m","name":"n","documents":[{"tags":[1],"relativePath":"x",)" +
             kDoc.substr(1) + "]}"),
         "ok"},
        {"document needsOcr 0",
         envelope(R"({"type":"matterCreate","id":"m","name":"n","documents":[{"needsOcr":0}]})"),
         "invalid type: integer `0`, expected a boolean"},
        {"document sizeBytes 1.5",
         envelope(R"({"type":"matterCreate","id":"m","name":"n","documents":[{"sizeBytes":1.5}]})"),
         "invalid type: floating point `1.5`, expected i64"},
        {"document as 9 values",
         envelope(
             R"({"type":"matterCreate","id":"m","name":"n","documents":[["d","/p","a",5,"f","m",false,null,1]]})"),
         "invalid length 9, expected 8 elements in sequence"},
        {"document as 8 values",
         envelope(
             R"({"type":"matterCreate","id":"m","name":"n","documents":[["d","/p","a",5,"f","m",false,null]]})"),
         "ok"},
        {"document as 7 values",
         envelope(
             R"({"type":"matterCreate","id":"m","name":"n","documents":[["d","/p","a",5,"f","m",false]]})"),
         "invalid length 7, expected struct DocumentInput with 8 elements"},
        {"document as text",
         envelope(R"({"type":"matterCreate","id":"m","name":"n","documents":["d"]})"),
         "invalid type: string \"d\", expected struct DocumentInput"},
        {"documents of bytes",
         envelope(R"({"type":"matterCreate","id":"m","name":"n","documents":[1,2]})"),
         "invalid type: integer `1`, expected struct DocumentInput"},
        {"task without isActive",
         envelope(R"({"type":"taskAdd","matter_id":"m","task":)" + kTask + "}"), "ok"},
        {"task isActive null",
         envelope(R"({"type":"taskAdd","matter_id":"m","task":{"isActive":null}})"),
         "invalid type: null, expected a boolean"},
        {"task of five values",
         envelope(R"({"type":"taskAdd","matter_id":"m","task":["t","p","t","d","s"]})"), "ok"},
        {"task of four values",
         envelope(R"({"type":"taskAdd","matter_id":"m","task":["t","p","t","d"]})"),
         "invalid length 4, expected struct TaskInput with 6 elements"},
        {"task of seven values",
         envelope(R"({"type":"taskAdd","matter_id":"m","task":["t","p","t","d","s",true,1]})"),
         "invalid length 7, expected 6 elements in sequence"},
        {"task as null", envelope(R"({"type":"taskAdd","matter_id":"m","task":null})"),
         "invalid type: null, expected struct TaskInput"},
        {"legacy documents null before unknown zeta", legacy(R"("zeta":1,"documents":null)"),
         "invalid type: null, expected a sequence"},
        {"legacy unknown alpha before documents", legacy(R"("alpha":1,"documents":null)"),
         std::string("unknown field `alpha`, expected ") + kLegacyFields},
        {"legacy without id and name", envelope(R"({"type":"legacyMatterImport"})"),
         "missing field `id`"},
        {"evidence without documentId",
         legacy(
             R"("evidence":[{"id":"e","exhibitNumber":"1","description":"d","admissibilityStatus":"a"}])"),
         "missing field `documentId`"},
        {"evidence documentId null", legacy(R"("evidence":[{"documentId":null}])"),
         "invalid type: null, expected a string"},
        {"witness score 7.5", legacy(R"("witnesses":[{"credibilityScore":7.5}])"),
         "invalid type: floating point `7.5`, expected i64"},
        {"party without contactInfo", legacy(R"("parties":[{"id":"p","name":"n","role":"r"}])"),
         "missing field `contactInfo`"},
        {"party without id and name", legacy(R"("parties":[{"role":"r","contactInfo":"c"}])"),
         "missing field `id`"},
        {"party key in another case",
         legacy(R"("parties":[{"ID":"p","id":"p","Name":"x","role":"r","contactInfo":"c"}])"),
         "missing field `name`"},
        {"party as one value", legacy(R"("parties":[["p"]])"),
         "invalid length 1, expected struct LegacyPartyInput with 4 elements"},
        {"party as five values", legacy(R"("parties":[["p","n","r","c","x"]])"),
         "invalid length 5, expected 4 elements in sequence"},
        {"party as text", legacy(R"("parties":["p"])"),
         "invalid type: string \"p\", expected struct LegacyPartyInput"},
        {"research note without citations",
         legacy(R"("research_notes":[{"id":"r","content":"c","source":"s"}])"),
         "missing field `citations`"},
        {"draft version of five values", legacy(R"("draft_history":[["d","t","c",null,null]])"),
         "invalid length 6, expected struct LegacyDraftVersionInput with 8 elements"},
        {"legacy document sizeBytes above i64",
         legacy(R"("documents":[{"sizeBytes":9223372036854775808}])"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"legacy document needsOcr 1", legacy(R"("documents":[{"needsOcr":1}])"),
         "invalid type: integer `1`, expected a boolean"},
        {"billing quantity as text", legacy(R"("billing_entries":[{"quantity":"3"}])"),
         "invalid type: string \"3\", expected f64"},
        {"invoice unknown member skipped",
         legacy(
             R"("invoices":[{"id":"i","invoiceNumber":"1","issueDate":"a","dueDate":"b","taxRate":18,"discount":0,"totalBilled":5,"status":"s","currency":"INR","invoice_number":"x"}])"),
         "ok"},
        {"brief empty object", legacy(R"("matter_brief":{})"), "missing field `summary`"},
        {"brief without activeRisks",
         legacy(
             R"("matter_brief":{"summary":"s","currentStatus":"c","openQuestions":[],"researchSummary":"r"})"),
         "missing field `activeRisks`"},
        {"brief as seven values", legacy(R"("matter_brief":["s","c",[],[],"r",null,1])"),
         "invalid length 7, expected 6 elements in sequence"},
        {"brief as text", legacy(R"("matter_brief":"b")"),
         "invalid type: string \"b\", expected struct LegacyMatterBriefInput"},
        {"invoice as text", legacy(R"("invoices":[1])"),
         "invalid type: integer `1`, expected struct LegacyInvoiceInput"},
    });
}

TEST(EnvelopeDecoding, PositionalForms) {
    const std::string payload = R"({"type":"chronologyClear","matter_id":"m1"})";
    auto object_form = decoded(envelope(payload));
    auto array_form = decoded(
        R"(["c1",1,["local-user",null],["matter","m1"],["x","m1"],4,["chronologyClear","m1"]])");
    EXPECT_EQ(command_hash_text(object_form), command_hash_text(array_form));

    auto legacy25 = std::string(R"(["legacyMatterImport","m","n")");
    for (int i = 0; i < 23; ++i) legacy25 += i >= 10 && i != 16 ? ",[]" : ",null";
    legacy25 += "]";
    run({
        {"envelope of six", R"(["c1",1,["u",null],["matter","m1"],["x","m1"],4])",
         "invalid length 6, expected struct CommandEnvelope with 7 elements"},
        {"envelope of eight",
         R"(["c1",1,["u",null],["matter","m1"],["x","m1"],4,["chronologyClear","m1"],0])",
         "invalid length 8, expected fewer elements in array"},
        {"actor of one", R"(["c1",1,["u"],["matter","m1"],["x","m1"],4,["chronologyClear","m1"]])",
         "invalid length 1, expected struct Actor with 2 elements"},
        {"actor of three",
         R"(["c1",1,["u",null,1],["matter","m1"],["x","m1"],4,["chronologyClear","m1"]])",
         "invalid length 3, expected fewer elements in array"},
        {"scope of one", R"(["c1",1,["u",null],["matter"],["x","m1"],4,["chronologyClear","m1"]])",
         "invalid length 1, expected struct Scope with 2 elements"},
        {"entity of three",
         R"(["c1",1,["u",null],["matter","m1"],["x","m1",2],4,["chronologyClear","m1"]])",
         "invalid length 3, expected fewer elements in array"},
        {"kind alone", envelope(R"(["chronologyClear"])"),
         "invalid length 0, expected struct variant RepositoryCommand::ChronologyClear with 1 "
         "element"},
        {"kind with one too many", envelope(R"(["chronologyClear","m1","x"])"),
         "invalid length 2, expected 1 element in sequence"},
        {"empty payload array", envelope("[]"), "missing field `type`"},
        {"kind name as number", envelope("[1,2]"),
         "invalid type: integer `1`, expected variant identifier"},
        {"two member kind with one", envelope(R"(["chronologyRemove","c"])"),
         "invalid length 1, expected struct variant RepositoryCommand::ChronologyRemove with 2 "
         "elements"},
        {"three member kind with two", envelope(R"(["billingEntrySetStatus","b","m"])"),
         "invalid length 2, expected struct variant RepositoryCommand::BillingEntrySetStatus with "
         "3 elements"},
        {"one member kind with none", envelope(R"(["clientDelete"])"),
         "invalid length 0, expected struct variant RepositoryCommand::ClientDelete with 1 "
         "element"},
        {"too many for nine members", envelope(R"(["invoiceRemove","i","m","x","y"])"),
         "invalid length 4, expected 2 elements in sequence"},
        {"optional member needs its element", envelope(R"(["taskSetActive","m"])"),
         "invalid length 1, expected struct variant RepositoryCommand::TaskSetActive with 2 "
         "elements"},
        {"defaulted last member may be left out",
         envelope(R"(["matterCreate","m","n",null,null,null,null,null,null,null,null,null])"),
         "ok"},
        {"legacy with 25 values", envelope(legacy25),
         "invalid length 25, expected struct variant RepositoryCommand::LegacyMatterImport with 26 "
         "elements"},
        {"element fault before length", envelope(R"(["chronologyRemove",5])"),
         "invalid type: integer `5`, expected a string"},
    });
    auto remove = decoded(envelope(R"(["chronologyRemove","c7","m1"])"));
    EXPECT_EQ(std::get<ChronologyRemove>(remove.payload).id, "c7");
    EXPECT_EQ(std::get<ChronologyRemove>(remove.payload).matter_id, "m1");
}

TEST(EnvelopeDecoding, DepthAndSizeAreBounded) {
    auto nested = [](int depth) {
        return envelope(
            R"({"type":"researchNoteAdd","id":"r","matter_id":"m","content":"c","source":"s","citations":)" +
            std::string(depth, '[') + std::string(depth, ']') + "}");
    };
    // The envelope and payload objects take two levels.
    EXPECT_EQ(refusal(nested(126)), "ok");
    EXPECT_EQ(refusal(nested(127)), "JSON nesting is deeper than 128 levels");
    EXPECT_EQ(refusal(nested(100000)), "JSON nesting is deeper than 128 levels");

    std::string huge = envelope(R"({"type":"chronologyClear","matter_id":"m1"})");
    huge.append(wire::kMaxCommandTextBytes + 1 - huge.size(), ' ');
    EXPECT_EQ(refusal(huge),
              "the argument is 67108865 bytes long, more than the 67108864 bytes allowed");
    EXPECT_NE(refusal("{\"commandId\":"), "ok");
    EXPECT_NE(refusal(envelope(R"({"type":"documentAttach","size_bytes":1e400})")), "ok");
}

TEST(EnvelopeDecoding, TenMebibytesOfResultBytes) {
    constexpr std::size_t kBytes = 10485760;
    std::string cycle;  // 0,1,...,255,
    for (int i = 0; i < 256; ++i) cycle += std::to_string(i) + ",";
    std::string bytes;
    bytes.reserve(cycle.size() * (kBytes / 256));
    for (std::size_t i = 0; i < kBytes / 256; ++i) bytes += cycle;
    bytes.pop_back();
    auto e = decoded(envelope(
        R"({"type":"controlledDraftingProposalPersist","matter_id":"m1","desktop_request_id":"d",)"
        R"("task":{"kind":"draft"},"result":{"ok":true},"result_bytes":[)" +
        bytes + "]}"));
    const auto& p = std::get<ControlledDraftingProposalPersist>(e.payload);
    ASSERT_EQ(p.result_bytes.size(), kBytes);
    EXPECT_EQ(p.result_bytes[257], 1);
    EXPECT_NE(command_hash_text(e).find("\"result_bytes\":[" + bytes + "]}"), std::string::npos);
}

TEST(EnvelopeDecoding, ParsedJsonGivesTheSameEnvelope) {
    const std::string text = envelope(
        R"({"type":"billingEntryCreate","id":"b","matter_id":"m","description":"d",)"
        R"("entry_type":"fee","quantity":2,"rate":1.5,"total_amount":3,"entry_date":"x","status":"s"})");
    auto from_text = decoded(text);
    auto from_json = decode_parsed_command_envelope(parse_json(text).value());
    ASSERT_TRUE(from_json.ok()) << from_json.error();
    EXPECT_EQ(command_hash_text(from_text), command_hash_text(from_json.value()));
    EXPECT_EQ(decode_parsed_command_envelope(Json::parse(R"({"commandId":1})")).error(),
              "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace pelmiran::repositories
