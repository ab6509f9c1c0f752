// Envelope value checks and the binding of scope and entity to the payload, by message.
#include <gtest/gtest.h>

#include "repositories/checks.h"
#include "repositories/pipeline_fixture.h"

namespace pelmiran::repositories {
namespace {

using namespace testing;

// resize_result_bytes sets the size of a proposal's result bytes after decoding, so the
// 10 MiB edge needs no 10 MiB JSON text.
std::string check(const Json& e, std::optional<std::size_t> resize_result_bytes = std::nullopt) {
    auto decoded = decode_command_envelope(e.dump());
    if (!decoded.ok()) return "undecodable: " + decoded.error();
    if (resize_result_bytes)
        std::get<ControlledDraftingProposalPersist>(decoded.value().payload)
            .result_bytes.resize(*resize_result_bytes, 65);
    auto r = check_command_envelope(decoded.value());
    return r.ok() ? "ok" : r.error().text;
}

Json chronology() {
    return chronology_add("c1", "m1", "ch1", 0);
}

Json with(Json e, const Json::json_pointer& at, Json value) {
    e[at] = std::move(value);
    return e;
}

std::string digest(char fill = 'a') {
    return "sha256:" + std::string(64, fill);
}

Json bundle(Json metadata, const std::string& bundle_digest = digest()) {
    return envelope("c1", "matter", "m1", "bundle", bundle_digest, 0,
                    {{"type", "matterIntelligenceBundlePersist"},
                     {"matter_id", "m1"},
                     {"bundle_digest", bundle_digest},
                     {"title", "t"},
                     {"content", "c"},
                     {"metadata", std::move(metadata)}});
}

Json proposal(std::size_t bytes, const std::string& request = "req-1") {
    return envelope("c1", "matter", "m1", "proposal", request, 0,
                    {{"type", "controlledDraftingProposalPersist"},
                     {"matter_id", "m1"},
                     {"desktop_request_id", request},
                     {"task", Json::object()},
                     {"result", Json::object()},
                     {"result_bytes", std::vector<int>(bytes, 65)}});
}

Json approve(Json receipt, const std::string& entity = "v1") {
    return envelope("c1", "matter", "m1", "approval", entity, 0,
                    {{"type", "controlledDraftingApprove"},
                     {"matter_id", "m1"},
                     {"approval_receipt", std::move(receipt)}});
}

Json authorize(const std::string& content_hash) {
    return envelope("c1", "matter", "m1", "artefact", "a1", 0,
                    {{"type", "controlledDraftingExportAuthorize"},
                     {"matter_id", "m1"},
                     {"artefact_id", "a1"},
                     {"artefact_version_id", "v1"},
                     {"content_hash", content_hash},
                     {"blocking_local_checks", 0},
                     {"format", "docx"},
                     {"output_bytes", {1}}});
}

Json client_create(const std::string& scope_type) {
    return envelope("c1", scope_type, "any-workspace", "client", "c9", 0,
                    {{"type", "clientCreate"},
                     {"id", "c9"},
                     {"name", "n"},
                     {"email", ""},
                     {"phone", ""},
                     {"company", ""},
                     {"address", ""}});
}

Json task_add(const std::string& entity) {
    return envelope("c1", "matter", "m1", "task", entity, 0,
                    {{"type", "taskAdd"},
                     {"matter_id", "m1"},
                     {"task",
                      {{"id", "t1"},
                       {"phase", "p"},
                       {"title", "t"},
                       {"description", "d"},
                       {"status", "todo"}}}});
}

TEST(EnvelopeChecks, ValuesAndBindingsAnswerTheirMessagesInOrder) {
    const std::string mismatch = "command envelope does not match its payload";
    const Json components = {{"bundleDigest", digest()},
                             {"components", {{{"componentDigest", digest('b')}}}}};
    struct Case {
        const char* name;
        Json envelope;
        std::string expected;
    } cases[] = {
        {"plain chronologyAdd", chronology(), "ok"},
        {"version 2", with(chronology(), "/commandVersion"_json_pointer, 2),
         "commandVersion must be 1"},
        {"version 2 before a bad id",
         with(with(chronology(), "/commandVersion"_json_pointer, 2), "/commandId"_json_pointer,
              " "),
         "commandVersion must be 1"},
        {"id of 200 bytes", with(chronology(), "/commandId"_json_pointer, std::string(200, 'x')),
         "ok"},
        {"id of 201 bytes", with(chronology(), "/commandId"_json_pointer, std::string(201, 'x')),
         "commandId is invalid"},
        {"id of three spaces", with(chronology(), "/commandId"_json_pointer, "   "),
         "commandId is invalid"},
        {"id of one U+3000", with(chronology(), "/commandId"_json_pointer, "\u3000"),
         "commandId is invalid"},
        {"scope Matter", with(chronology(), "/scope/scopeType"_json_pointer, "Matter"),
         "scope is invalid"},
        {"blank scope id", with(chronology(), "/scope/scopeId"_json_pointer, "\t "),
         "scope is invalid"},
        {"revision -1", with(chronology(), "/expectedRevision"_json_pointer, -1),
         "command envelope is invalid"},
        {"blank actor", with(chronology(), "/actor/actorType"_json_pointer, "\u00a0"),
         "command envelope is invalid"},
        {"blank entity type", with(chronology(), "/entity/entityType"_json_pointer, ""),
         "command envelope is invalid"},
        {"matter id one character off", with(chronology(), "/scope/scopeId"_json_pointer, "m2"),
         mismatch},
        {"no entity id",
         [] {
             Json e = chronology();
             e["entity"].erase("entityId");
             return e;
         }(),
         mismatch},
        {"entity of another row", with(chronology(), "/entity/entityId"_json_pointer, "ch2"),
         mismatch},
        {"matter kind under workspace scope",
         with(chronology(), "/scope/scopeType"_json_pointer, "workspace"), mismatch},
        {"matterCreate under matter scope",
         with(matter_create("c1", "m1", 0), "/scope/scopeType"_json_pointer, "matter"),
         "matter create envelope does not match its payload"},
        {"matterCreate naming another entity",
         with(matter_create("c1", "m1", 0), "/entity/entityId"_json_pointer, "m2"),
         "matter create envelope does not match its payload"},
        {"matterDelete of another matter",
         envelope("c1", "matter", "m1", "matter", "m2", 0,
                  {{"type", "matterDelete"}, {"id", "m2"}}),
         mismatch},
        {"clientCreate under any workspace id", client_create("workspace"), "ok"},
        {"clientCreate under matter scope", client_create("matter"), mismatch},
        {"taskAdd bound to its task", task_add("t1"), "ok"},
        {"taskAdd bound to the matter", task_add("m1"), mismatch},
        {"bundle with components", bundle(components), "ok"},
        {"bundle with no components",
         bundle({{"bundleDigest", digest()}, {"components", Json::array()}}), "ok"},
        {"bundle digest upper case",
         bundle({{"bundleDigest", digest('A')}, {"components", Json::array()}}, digest('A')),
         "bundleDigest is invalid"},
        {"metadata names another digest",
         bundle({{"bundleDigest", digest('c')}, {"components", Json::array()}}),
         "bundleDigest is invalid"},
        {"components as an object",
         bundle({{"bundleDigest", digest()}, {"components", Json::object()}}),
         "component digest metadata is invalid"},
        {"component without digest",
         bundle({{"bundleDigest", digest()}, {"components", {Json::object()}}}),
         "componentDigest is invalid"},
        {"bundle bound to the matter",
         with(bundle(components), "/entity/entityId"_json_pointer, "m1"), mismatch},
        {"empty proposal", proposal(0), "controlled drafting binding is invalid"},
        {"blank request id", proposal(1, " "), "controlled drafting binding is invalid"},
        {"export hash well formed", authorize(digest('0')), "ok"},
        {"export hash short", authorize("sha256:abc"), "controlled export content hash is invalid"},
        {"candidate as a number", approve({{"candidateVersionId", 7}, {"receiptId", "r1"}}),
         "controlled approval candidate missing"},
        {"approval bound to its candidate",
         approve({{"candidateVersionId", "v1"}, {"receiptId", "r1"}}), "ok"},
        {"approval bound elsewhere", approve({{"candidateVersionId", "v2"}, {"receiptId", "r1"}}),
         mismatch},
        {"setting under its key",
         envelope("c1", "workspace", "w", "setting", "theme", 0,
                  {{"type", "settingSet"}, {"key", "theme"}, {"value", "x"}}),
         "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.envelope), c.expected) << c.name;
    EXPECT_EQ(check(proposal(1), 10485760), "ok");
    EXPECT_EQ(check(proposal(1), 10485761), "controlled drafting binding is invalid");
}

TEST(EnvelopeChecks, DigestsAreExactlySeventyOneBytesOfLowerCaseHex) {
    EXPECT_TRUE(is_sha256_digest(digest('f')));
    for (const std::string& bad :
         {digest('g'), digest('F'), digest().substr(0, 70), digest() + "0",
          "sha512:" + std::string(64, 'a'), std::string("SHA256:") + std::string(64, 'a')})
        EXPECT_FALSE(is_sha256_digest(bad)) << bad;
}

}  // namespace
}  // namespace pelmiran::repositories
