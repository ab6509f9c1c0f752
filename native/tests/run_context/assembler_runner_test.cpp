// assemble_local_context through the headless runner on a real encrypted workspace (keys in
// the session's Secret Service), on fixture rows written by SQL. Every success is rebuilt here
// with the test's own canonical writer and compared whole, digests included.
#include <gtest/gtest.h>

#include <limits>

#include "run_context/context_fixture.h"

namespace pelmiran {
namespace {

using testing::completion;
using testing::ContextWorkspace;
using testing::digest_of;
using testing::generation;
using testing::prefixed_hash;

const Json kPolicy = {{"sourceDomain", "matter_document"}, {"authorityClass", "primary"},
                      {"verificationState", "verified"},   {"sensitivity", "restricted"},
                      {"instructionTrust", "data_only"},   {"policyApproved", true}};

Json policy_with(std::string key, Json value) {
    Json p = kPolicy;
    p[key] = std::move(value);
    return p;
}

Json limits(std::uint64_t items = 1024, std::uint64_t bytes = 10'000'000,
            std::uint64_t tokens = 200'000, std::uint64_t min = 0) {
    return {{"maxItems", items}, {"maxBytes", bytes}, {"maxTokens", tokens}, {"minItems", min}};
}

Json page(std::string version, std::string hash, std::int64_t start, std::int64_t end,
          Json policy = kPolicy) {
    return {{"documentVersionId", std::move(version)},
            {"sourceHash", std::move(hash)},
            {"startPage", start},
            {"endPage", end},
            {"policy", std::move(policy)}};
}

Json exact(std::string version, std::string hash, std::int64_t start, std::int64_t end,
           std::vector<std::int64_t> ordinals, std::vector<std::string> anchors, std::string gen,
           std::string digest) {
    Json s = page(std::move(version), std::move(hash), start, end);
    s["spanOrdinals"] = ordinals;
    s["anchorIds"] = anchors;
    s["extractionGenerationId"] = std::move(gen);
    s["extractionCompletionDigest"] = std::move(digest);
    return s;
}

// The exact spans of dv1 at the current generation, anchors made from it.
Json dv1_exact(std::vector<std::int64_t> ordinals, std::int64_t start = 1, std::int64_t end = 1) {
    std::vector<std::string> anchors;
    for (auto o : ordinals) anchors.push_back(generation(1) + ":" + std::to_string(o));
    return exact("dv1", prefixed_hash(1), start, end, ordinals, anchors, generation(1),
                 completion(1));
}

Json entity(std::string type, std::string id, std::int64_t revision, Json policy = kPolicy) {
    return {{"entityType", std::move(type)},
            {"entityId", std::move(id)},
            {"revision", revision},
            {"policy", std::move(policy)}};
}

Json request(Json documents, Json entities, Json lim = limits(), std::string matter = "m1") {
    return {
        {"protocolVersion", 1},    {"runId", "run-7f3a"},    {"desktopRequestId", "desktop-req-1"},
        {"matterId", matter},      {"documents", documents}, {"entities", entities},
        {"limits", std::move(lim)}};
}

Json failed(std::string_view message) {
    return {
        {"error",
         {{"code", "NATIVE_COMMAND_FAILED"}, {"details", {{"message", message}}}, {"version", 1}}}};
}

std::uint64_t tokens_of(const std::string& text) {
    std::uint64_t characters = 0;
    for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
    return characters == 0 ? 1 : (characters + 3) / 4;
}

Json rev(std::string type, std::string id, std::int64_t revision) {
    return {{"entityType", std::move(type)}, {"entityId", std::move(id)}, {"revision", revision}};
}
Json rev_ref(std::string type, std::string id, std::int64_t revision, std::string kind,
             std::string digest, std::string media) {
    Json r = rev(std::move(type), id, revision);
    r["versionReference"] = {
        {"referenceId", id}, {"kind", kind}, {"digest", digest}, {"mediaType", media}};
    return r;
}
Json version_rev(std::string id, std::string hash) {
    return rev_ref("document_version", std::move(id), 0, "immutable_document_version",
                   std::move(hash), "text/plain");
}
Json generation_rev(std::string id, std::int64_t revision, std::string digest) {
    return rev_ref("extraction_generation", std::move(id), revision,
                   "document_extraction_generation", std::move(digest), "application/json");
}
const Json kMatterRev = rev("matter", "m1", 7);

struct Item {
    std::string id;
    std::string content;
    Json policy = kPolicy;
};

// The whole answer as the assembler must give it.
Json expected(const std::vector<Item>& items, Json omissions, Json conflicts, Json revisions) {
    Json payload_items = Json::array(), manifest_items = Json::array();
    for (const auto& i : items) {
        payload_items.push_back({{"content", i.content}, {"itemId", i.id}});
        manifest_items.push_back({{"digest", digest_of(Json(i.content))},
                                  {"itemId", i.id},
                                  {"policy", i.policy},
                                  {"referenceId", i.id},
                                  {"tokenEstimate", tokens_of(i.content)}});
    }
    const Json payload = {{"items", payload_items}};
    Json manifest = {{"protocolVersion", 1},    {"manifestVersion", 1},
                     {"runId", "run-7f3a"},     {"desktopRequestId", "desktop-req-1"},
                     {"matterReference", "m1"}, {"inputRevisions", revisions},
                     {"items", manifest_items}, {"omissions", omissions},
                     {"conflicts", conflicts},  {"payloadDigest", digest_of(payload)}};
    manifest["manifestDigest"] = digest_of(manifest);
    return {{"ok",
             {{"manifest", manifest},
              {"payload", payload},
              {"omissions", omissions},
              {"conflicts", conflicts}}}};
}

const std::string S1 = "First page, first span.";
const std::string S2 = "Second span with \"quotes\", a \\ backslash and a\ttab";
const std::string S3 = "Second page: \u2603 snowman";
const std::string S10 = "Ordinal ten";
const std::string S4 = "Third page\nwith a line break";
const std::string S11 = "Bell \x01 and DEL \x7f";

class Assembly : public ::testing::Test {
  protected:
    void SetUp() override { ws.exec(testing::context_fixture_sql()); }

    Json assemble(Json req, std::string path = "") {
        return ContextWorkspace::call(
            "assemble_local_context",
            {{"workspacePath", path.empty() ? ws.ws : path}, {"request", std::move(req)}});
    }

    ContextWorkspace ws;
};

TEST_F(Assembly, SuccessesRebuiltWholeWithTheirDigests) {
    const std::string g1 = generation(1);
    const Json dv1_revs =
        Json::array({rev("document", "d1", 7), version_rev("dv1", prefixed_hash(1)),
                     generation_rev(g1, 2, completion(1))});
    const Json confidential = policy_with("sensitivity", "confidential");
    Json confidential_unknown = confidential;
    confidential_unknown["authorityClass"] = "unknown";
    const Json web = policy_with("sourceDomain", "web");

    struct Case {
        const char* what;
        Json request;
        Json answer;
    };
    const std::string page11 = "document-version:dv1#pages=1-1";
    std::vector<Case> cases;
    cases.push_back({"nothing selected", request(Json::array(), Json::array()),
                     expected({}, Json::array(), Json::array(), {kMatterRev})});
    cases.push_back(
        {"pages, a duplicate, a bare stored hash and every entity kind",
         request({page("dv1", prefixed_hash(1), 1, 1), page("dv2", prefixed_hash(2), 1, 1),
                  page("dv1", prefixed_hash(1), 2, 3),
                  page("dv1", prefixed_hash(1), 1, 1, confidential_unknown)},
                 {entity("matter_claim", "mc1", 7), entity("issue", "i2", 7),
                  entity("issue", "i1", 7), entity("legal_proposition", "lp1", 4),
                  entity("chronology", "c1", 7), entity("legal_proposition", "lp-empty", 0, web),
                  entity("matter_claim", "mc-euro", 7)}),
         expected(
             {{page11, S1 + "\n" + S2},
              {"document-version:dv1#pages=2-3", S3 + "\n" + S10 + "\n" + S4 + "\n" + S11},
              {"document-version:dv2#pages=1-1", "Bare hash page"},
              {"entity:chronology:c1@7", "2024-03-01\nFIR registered at Koramangala"},
              {"entity:issue:i1@7", "Bail conditions\nWhether the surety suffices"},
              {"entity:issue:i2@7", "Custody"},
              {"entity:legal_proposition:lp-empty@0", "", web},
              {"entity:legal_proposition:lp1@4", "Section 480 BNSS governs bail"},
              {"entity:matter_claim:mc-euro@7", "\u20ac\u20ac\u20ac\u20ac"},
              {"entity:matter_claim:mc1@7", "abcde"}},
             {{{"itemId", page11}, {"reason", "duplicate_digest"}}}, Json::array(),
             {rev("chronology", "c1", 7), rev("document", "d1", 7), rev("document", "d2", 7),
              version_rev("dv1", prefixed_hash(1)), version_rev("dv2", prefixed_hash(2)),
              generation_rev(g1, 2, completion(1)), generation_rev(generation(2), 1, completion(2)),
              rev("issue", "i1", 7), rev("issue", "i2", 7), rev("legal_proposition", "lp-empty", 0),
              rev("legal_proposition", "lp1", 4), kMatterRev, rev("matter_claim", "mc-euro", 7),
              rev("matter_claim", "mc1", 7)})});
    // Ordinal 10 lies outside pages 1-1 and is still taken; its item sorts before ordinal 2.
    cases.push_back(
        {"exact spans in item-id order", request({dv1_exact({2, 10, 11})}, Json::array()),
         expected({{g1 + ":10", S10}, {g1 + ":11", S11}, {g1 + ":2", S2}}, Json::array(),
                  Json::array(), {dv1_revs[0], dv1_revs[1], dv1_revs[2], kMatterRev})});
    cases.push_back(
        {"a page over the token budget is left out, a smaller item still taken",
         request({page("dv1", prefixed_hash(1), 1, 3)}, {entity("matter_claim", "mc1", 7)},
                 limits(1024, 10'000'000, 5)),
         expected({{"entity:matter_claim:mc1@7", "abcde"}},
                  {{{"itemId", "document-version:dv1#pages=1-3"}, {"reason", "token_budget"}}},
                  Json::array(), {kMatterRev, rev("matter_claim", "mc1", 7)})});
    std::vector<Json> calls;
    for (const auto& c : cases) calls.push_back(assemble(c.request));
    auto out = ws.run(calls);
    ASSERT_EQ(out.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(out[i], cases[i].answer) << cases[i].what;

    // Exact spans: the item digest is the canonical digest of the content as a JSON string and
    // never the span's extractionHash, which is SHA-256 of the raw text and equals the page's
    // digest of the payload content.
    const Json& exact_answer = out[2]["ok"];
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string content = exact_answer["payload"]["items"][i]["content"];
        const std::string extraction_hash = "sha256:" + sha256_hex(content);
        EXPECT_EQ("sha256:" + sha256_hex(content), extraction_hash);
        EXPECT_EQ(exact_answer["manifest"]["items"][i]["digest"], digest_of(Json(content)));
        EXPECT_NE(exact_answer["manifest"]["items"][i]["digest"], extraction_hash);
    }
}

TEST_F(Assembly, EveryFailureTextInTheOrderItArises) {
    const std::string g0 = generation(0), g1 = generation(1);
    Json version2 = request(Json::array(), Json::array());
    version2["protocolVersion"] = 2;
    Json bad_both = version2;  // the protocol version is tested before the limits
    bad_both["limits"]["maxItems"] = 1025;
    Json upper = page("dv1", "sha256:" + std::string(64, 'A'), 1, 1);
    Json generation_only = page("dv1", prefixed_hash(1), 1, 1);
    generation_only["extractionGenerationId"] = g1;
    Json empty_lists = dv1_exact({1});
    empty_lists["spanOrdinals"] = Json::array();
    empty_lists["anchorIds"] = Json::array();
    Json unaligned = dv1_exact({1, 2});
    unaligned["anchorIds"].erase(1);
    Json old_generation = dv1_exact({2});
    old_generation["extractionGenerationId"] = g0;
    Json other_digest = dv1_exact({2});
    other_digest["extractionCompletionDigest"] = completion(0);
    Json old_anchor = dv1_exact({2});
    old_anchor["anchorIds"] = {g0 + ":2"};
    Json bad_policy = page("dv1", prefixed_hash(1), 1, 1, policy_with("policyApproved", false));
    bad_policy["sourceHash"] = "not a digest";  // the labels are tested first

    struct Case {
        const char* what;
        Json request;
        std::string_view message;
    };
    const std::vector<Case> cases = {
        {"protocol version", bad_both, "protocolVersion must be 1"},
        {"limits", request(Json::array(), Json::array(), limits(1025)),
         "context limits are invalid"},
        {"matter without revision row", request(Json::array(), Json::array(), limits(), "m-bare"),
         "matter ownership denied"},
        {"unknown matter", request(Json::array(), Json::array(), limits(), "m-none"),
         "matter ownership denied"},
        {"document labels first", request({bad_policy}, Json::array()),
         "caller policy labels are invalid"},
        {"entity labels",
         request(Json::array(), {entity("issue", "i1", 7, policy_with("sensitivity", "secret"))}),
         "caller policy labels are invalid"},
        {"document from another domain",
         request({page("dv1", prefixed_hash(1), 1, 1, policy_with("sourceDomain", "manual"))},
                 Json::array()),
         "local document source domain must be matter_document"},
        {"upper-case source hash", request({upper}, Json::array()),
         "document page/hash reference is invalid"},
        {"page 0", request({page("dv1", prefixed_hash(1), 0, 1)}, Json::array()),
         "document page/hash reference is invalid"},
        {"end before start", request({page("dv1", prefixed_hash(1), 2, 1)}, Json::array()),
         "document page/hash reference is invalid"},
        {"generation without lists", request({generation_only}, Json::array()),
         "exact span ordinals and anchor ids must be non-empty and aligned"},
        {"empty lists", request({empty_lists}, Json::array()),
         "exact span ordinals and anchor ids must be non-empty and aligned"},
        {"lists of different lengths", request({unaligned}, Json::array()),
         "exact span ordinals and anchor ids must be non-empty and aligned"},
        {"tombstoned", request({page("dv-tomb", prefixed_hash(31), 1, 1)}, Json::array()),
         "document version ownership denied"},
        {"pending", request({page("dv-pending", prefixed_hash(33), 1, 1)}, Json::array()),
         "document version ownership denied"},
        {"needs OCR", request({page("dv-ocr", prefixed_hash(34), 1, 1)}, Json::array()),
         "document version ownership denied"},
        {"archived document", request({page("dv-arch", prefixed_hash(70), 1, 1)}, Json::array()),
         "document version ownership denied"},
        {"another matter's version",
         request({page("dv-other", prefixed_hash(50), 1, 1)}, Json::array()),
         "document version ownership denied"},
        {"unreadable version row",
         request({page("dv-nullhash", prefixed_hash(41), 1, 1)}, Json::array()),
         "document version read failed"},
        {"unfinalized", request({page("dv-unfinal", prefixed_hash(32), 1, 1)}, Json::array()),
         "document version is mutable"},
        {"no page count", request({page("dv-nopages", prefixed_hash(35), 1, 1)}, Json::array()),
         "document page count unavailable"},
        {"unreadable span", request({page("dv-blob", prefixed_hash(39), 1, 1)}, Json::array()),
         "document span read failed"},
        {"no span on the pages",
         request({page("dv-nospan", prefixed_hash(38), 1, 1)}, Json::array()),
         "authorised page span has no extracted content"},
        {"no generation", request({page("dv-nogen", prefixed_hash(36), 1, 1)}, Json::array()),
         "document extraction generation unavailable"},
        {"no completion digest",
         request({page("dv-nodigest", prefixed_hash(37), 1, 1)}, Json::array()),
         "document extraction completion unavailable"},
        {"an ordinal twice", request({dv1_exact({3, 3})}, Json::array()),
         "exact span selection contains missing, duplicate, or extra ordinals"},
        {"an ordinal the version lacks", request({dv1_exact({2, 99})}, Json::array()),
         "exact span selection contains missing, duplicate, or extra ordinals"},
        {"other source hash", request({page("dv1", prefixed_hash(0), 1, 1)}, Json::array()),
         "document version hash mismatch"},
        {"past the last page", request({page("dv1", prefixed_hash(1), 2, 4)}, Json::array()),
         "document page span is outside immutable version"},
        {"older generation", request({old_generation}, Json::array()),
         "document extraction generation mismatch"},
        {"other completion digest", request({other_digest}, Json::array()),
         "document extraction generation mismatch"},
        {"anchor of an older generation", request({old_anchor}, Json::array()),
         "exact span anchor mismatch"},
        {"unsupported entity", request(Json::array(), {entity("party", "p1", 7)}),
         "unsupported entity reference"},
        {"entity of another matter", request(Json::array(), {entity("issue", "i-other", 7)}),
         "context entity ownership denied"},
        {"unreadable entity", request(Json::array(), {entity("matter_claim", "mc-blob", 7)}),
         "context entity read failed"},
        {"unreadable proposition revision",
         request(Json::array(), {entity("legal_proposition", "lp-badrev", 0)}),
         "context entity revision unavailable"},
        {"stale entity", request(Json::array(), {entity("issue", "i1", 6)}),
         "context entity revision mismatch"},
        {"proposition at the matter's revision",
         request(Json::array(), {entity("legal_proposition", "lp1", 7)}),
         "context entity revision mismatch"},
        {"three fitting items, two allowed",
         request(
             Json::array(),
             {entity("issue", "i1", 7), entity("issue", "i2", 7), entity("matter_claim", "mc1", 7)},
             limits(2)),
         "context item/byte bound exceeded"},
        {"two allowed, the third would be left out for tokens",
         request(Json::array(),
                 {entity("issue", "i2", 7), entity("matter_claim", "mc-euro", 7),
                  entity("matter_claim", "mc1", 7)},
                 limits(2, 10'000'000, 4)),
         "context item/byte bound exceeded"},
        {"bytes",
         request(Json::array(), {entity("issue", "i2", 7), entity("matter_claim", "mc1", 7)},
                 limits(1024, 10)),
         "context item/byte bound exceeded"},
        {"an exact span over the token budget",
         request({dv1_exact({1})}, {entity("matter_claim", "mc1", 7)}, limits(1024, 10'000'000, 5)),
         "exact_span_budget_omission"},
        {"too few items",
         request(Json::array(), {entity("issue", "i2", 7)}, limits(1024, 10'000'000, 200'000, 2)),
         "minimum context selection was not met"},
        {"a span that is not UTF-8",
         request({page("dv-badutf8", prefixed_hash(40), 1, 1)}, Json::array()),
         "context is not JCS serializable"},
    };
    std::vector<Json> calls;
    for (const auto& c : cases) calls.push_back(assemble(c.request));
    calls.push_back(assemble(request(Json::array(), Json::array()), ws.other));
    auto out = ws.run(calls);
    ASSERT_EQ(out.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(out[i], failed(cases[i].message)) << cases[i].what;
    EXPECT_EQ(out.back(),
              failed("Workspace access has not been approved for this application session"));
}

}  // namespace
}  // namespace pelmiran
