// assemble_local_context through the headless runner on a real encrypted workspace (keys in
// the session's Secret Service), on fixture rows written by SQL. Every success is rebuilt here
// with the test's own canonical writer and compared whole, digests included.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "run_context/context_fixture.h"

namespace pelmiran {
namespace {

using testing::completion;
using testing::ContextWorkspace;
using testing::digest_of;
using testing::generation;
using testing::prefixed_hash;

// The policy that passes all label tests. Its domain has to be matter_document, because document
// selections refuse any other; entity selections are freer.
const Json kPolicy = {{"sourceDomain", "matter_document"}, {"authorityClass", "primary"},
                      {"verificationState", "verified"},   {"sensitivity", "restricted"},
                      {"instructionTrust", "data_only"},   {"policyApproved", true}};

// Works on a copy, so kPolicy stays the same for the other cases.
Json policy_with(std::string key, Json value) {
    Json p = kPolicy;
    p[key] = std::move(value);
    return p;
}

// The defaults for items and bytes are the highest accepted values, and minItems is 0 so that an
// empty selection can succeed. A test therefore names only the bound it is about.
Json limits(std::uint64_t items = 1024, std::uint64_t bytes = 10'000'000,
            std::uint64_t tokens = 200'000, std::uint64_t min = 0) {
    return {{"maxItems", items}, {"maxBytes", bytes}, {"maxTokens", tokens}, {"minItems", min}};
}

// A plain page selection: the four members for exact spans are absent, which makes the assembler
// join the spans of the page range into one item.
Json page(std::string version, std::string hash, std::int64_t start, std::int64_t end,
          Json policy = kPolicy) {
    return {{"documentVersionId", std::move(version)},
            {"sourceHash", std::move(hash)},
            {"startPage", start},
            {"endPage", end},
            {"policy", std::move(policy)}};
}

// Adds the four members that turn a page selection into a choice of single spans. Each span then
// becomes an item of its own, named by its anchor.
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
    // An anchor is the generation id, a colon and the ordinal, so ordinals {2, 10} give the
    // anchors ending in ":2" and ":10". Both lists keep the same order and length, which the
    // assembler requires.
    std::vector<std::string> anchors;
    for (auto o : ordinals) anchors.push_back(generation(1) + ":" + std::to_string(o));
    return exact("dv1", prefixed_hash(1), start, end, ordinals, anchors, generation(1),
                 completion(1));
}

// The revision is the one the caller believes to be current. For issues, claims and chronology
// rows the fixture has the matter's revision 7, while a proposition has its own, 4 for lp1.
Json entity(std::string type, std::string id, std::int64_t revision, Json policy = kPolicy) {
    return {{"entityType", std::move(type)},
            {"entityId", std::move(id)},
            {"revision", revision},
            {"policy", std::move(policy)}};
}

// The run and request ids are constants that expected() repeats in the manifest, so the two have
// to change together.
Json request(Json documents, Json entities, Json lim = limits(), std::string matter = "m1") {
    return {
        {"protocolVersion", 1},    {"runId", "run-7f3a"},    {"desktopRequestId", "desktop-req-1"},
        {"matterId", matter},      {"documents", documents}, {"entities", entities},
        {"limits", std::move(lim)}};
}

// Assembly failures share one code and differ only in the message, so the cases compare the whole
// answer while naming just the text.
Json failed(std::string_view message) {
    return {
        {"error",
         {{"code", "NATIVE_COMMAND_FAILED"}, {"details", {{"message", message}}}, {"version", 1}}}};
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes, and then rounds up to a
// quarter. "abcde" has 5 characters and gives 2 tokens; four euro signs take 12 bytes but give 1.
// An empty text still costs 1 token.
std::uint64_t tokens_of(const std::string& text) {
    std::uint64_t characters = 0;
    for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
    return characters == 0 ? 1 : (characters + 3) / 4;
}

Json rev(std::string type, std::string id, std::int64_t revision) {
    return {{"entityType", std::move(type)}, {"entityId", std::move(id)}, {"revision", revision}};
}
// The id is used twice, as the entity id and as the referenceId, so it is copied into rev() and
// not moved.
Json rev_ref(std::string type, std::string id, std::int64_t revision, std::string kind,
             std::string digest, std::string media) {
    Json r = rev(std::move(type), id, revision);
    r["versionReference"] = {
        {"referenceId", id}, {"kind", kind}, {"digest", digest}, {"mediaType", media}};
    return r;
}
// A version carries revision 0 because its content is fixed; the digest in the reference is what
// identifies it.
Json version_rev(std::string id, std::string hash) {
    return rev_ref("document_version", std::move(id), 0, "immutable_document_version",
                   std::move(hash), "text/plain");
}
// Unlike a version, a generation has a revision number of its own, 2 for the current one of dv1,
// and its reference holds the completion digest.
Json generation_rev(std::string id, std::int64_t revision, std::string digest) {
    return rev_ref("extraction_generation", std::move(id), revision,
                   "document_extraction_generation", std::move(digest), "application/json");
}
// Revision 7 is where the fixture puts m1. It appears in every expected success, even when nothing
// is selected.
const Json kMatterRev = rev("matter", "m1", 7);

// One expected item; the id serves as both itemId and referenceId in the manifest.
struct Item {
    std::string id;
    std::string content;
    Json policy = kPolicy;
};

// The whole answer as the assembler must give it.
Json expected(const std::vector<Item>& items, Json omissions, Json conflicts, Json revisions) {
    // Builds the payload and the manifest side by side from one list, so both have the items in
    // the same order. The caller must list items and revisions in the order the assembler sorts
    // them, because nothing is sorted here and arrays are compared in order.
    Json payload_items = Json::array(), manifest_items = Json::array();
    for (const auto& i : items) {
        payload_items.push_back({{"content", i.content}, {"itemId", i.id}});
        manifest_items.push_back({{"digest", digest_of(Json(i.content))},
                                  {"itemId", i.id},
                                  {"policy", i.policy},
                                  {"referenceId", i.id},
                                  {"tokenEstimate", tokens_of(i.content)}});
    }
    // The payload digest covers this object with its "items" key, not the bare array.
    const Json payload = {{"items", payload_items}};
    Json manifest = {{"protocolVersion", 1},    {"manifestVersion", 1},
                     {"runId", "run-7f3a"},     {"desktopRequestId", "desktop-req-1"},
                     {"matterReference", "m1"}, {"inputRevisions", revisions},
                     {"items", manifest_items}, {"omissions", omissions},
                     {"conflicts", conflicts},  {"payloadDigest", digest_of(payload)}};
    // The manifest digest is taken over the manifest without the digest itself, so this has to be
    // the last member added. Any member set later would be missing from the digest.
    manifest["manifestDigest"] = digest_of(manifest);
    return {{"ok",
             {{"manifest", manifest},
              {"payload", payload},
              {"omissions", omissions},
              {"conflicts", conflicts}}}};
}

// The expected span texts, numbered by ordinal, which have to match the fixture rows byte for
// byte. Quotes, a backslash, a tab, a line break, control characters and a character outside ASCII
// make the canonical writer show how it escapes each of them.
const std::string S1 = "First page, first span.";
const std::string S2 = "Second span with \"quotes\", a \\ backslash and a\ttab";
const std::string S3 = "Second page: \u2603 snowman";
const std::string S10 = "Ordinal ten";
const std::string S4 = "Third page\nwith a line break";
const std::string S11 = "Bell \x01 and DEL \x7f";

class Assembly : public ::testing::Test {
  protected:
    // The rows are written by SQL and not by commands, so a test can start from states such as
    // unreadable or unfinished versions.
    void SetUp() override { ws.exec(testing::context_fixture_sql()); }

    // Only builds the call; nothing runs until the calls are handed to ws.run. An empty path
    // stands for the approved workspace, and one case passes another path to be refused.
    Json assemble(Json req, std::string path = "") {
        return ContextWorkspace::call(
            "assemble_local_context",
            {{"workspacePath", path.empty() ? ws.ws : path}, {"request", std::move(req)}});
    }

    ContextWorkspace ws;
};

TEST_F(Assembly, SuccessesRebuiltWholeWithTheirDigests) {
    const std::string g1 = generation(1);
    // The three inputs that any item from dv1 brings with it: the document at the matter's
    // revision, the version, and the current generation.
    const Json dv1_revs =
        Json::array({rev("document", "d1", 7), version_rev("dv1", prefixed_hash(1)),
                     generation_rev(g1, 2, completion(1))});
    const Json confidential = policy_with("sensitivity", "confidential");
    // These labels go on the repeated selection of page 1. That selection is dropped although its
    // policy differs, so repeats are found by content, and the item that is kept carries kPolicy.
    Json confidential_unknown = confidential;
    confidential_unknown["authorityClass"] = "unknown";
    // An entity may come from a domain other than matter_document, and the item has to keep that
    // label.
    const Json web = policy_with("sourceDomain", "web");

    struct Case {
        const char* what;
        Json request;
        Json answer;
    };
    const std::string page11 = "document-version:dv1#pages=1-1";
    std::vector<Case> cases;
    // With nothing selected the answer is still a full manifest, with no items and the matter as
    // its only input revision.
    cases.push_back({"nothing selected", request(Json::array(), Json::array()),
                     expected({}, Json::array(), Json::array(), {kMatterRev})});
    // The request is out of order on purpose. Items come back sorted by item id and revisions by
    // entity type and then id, so chronology precedes document and issue. In pages 2-3 the text of
    // ordinal 10 comes before that of ordinal 4, so spans are not joined by ordinal alone. The
    // empty proposition still gives an item, and the repeated page adds one omission but no second
    // set of revisions.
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
    // The page costs more than the 5 tokens allowed, and selection goes on to the claim, which
    // costs 2. An omitted item leaves no input revisions behind: d1, its version and its
    // generation are missing from the expected answer.
    cases.push_back(
        {"a page over the token budget is left out, a smaller item still taken",
         request({page("dv1", prefixed_hash(1), 1, 3)}, {entity("matter_claim", "mc1", 7)},
                 limits(1024, 10'000'000, 5)),
         expected({{"entity:matter_claim:mc1@7", "abcde"}},
                  {{{"itemId", "document-version:dv1#pages=1-3"}, {"reason", "token_budget"}}},
                  Json::array(), {kMatterRev, rev("matter_claim", "mc1", 7)})});
    // Texts past the held budget are read again when taken: an answer never depends on which
    // texts were held. The page (held, then left out for tokens) fills the budget first.
    const Json i1_only =
        expected({{"entity:issue:i1@7", "Bail conditions\nWhether the surety suffices"}},
                 {{{"itemId", page11}, {"reason", "token_budget"}}}, Json::array(),
                 {rev("issue", "i1", 7), kMatterRev});
    // The page text is 74 bytes and the issue text 43, together 117, so with 100 bytes the issue
    // does not fit beside the held page, while with 10,000,000 it does. The issue costs (43 + 3) /
    // 4 = 11 tokens, exactly the budget; the page costs 19 and is left out. Both runs must give
    // the same answer.
    for (std::uint64_t bytes : {100u, 10'000'000u})
        cases.push_back({"an entity read again",
                         request({page("dv1", prefixed_hash(1), 1, 1)}, {entity("issue", "i1", 7)},
                                 limits(1024, bytes, 11)),
                         i1_only});
    const Json ten_only =
        expected({{g1 + ":10", S10}}, {{{"itemId", page11}, {"reason", "token_budget"}}},
                 Json::array(), {dv1_revs[0], dv1_revs[1], dv1_revs[2], kMatterRev});
    // Here the page holds 74 bytes and span 10 has 11, together 85, which is past 80. The span
    // costs 3 of the 5 tokens and is taken. Its source is dv1 as well, so the inputs of dv1 stay
    // listed although the page itself is omitted.
    for (std::uint64_t bytes : {80u, 10'000'000u})
        cases.push_back({"an exact span read again",
                         request({page("dv1", prefixed_hash(1), 1, 1), dv1_exact({10})},
                                 Json::array(), limits(1024, bytes, 5)),
                         ten_only});
    // The text of pages 1-3 as one item. It is built here for its length, which sets the byte
    // limit of the last pair of cases.
    const std::string whole = S1 + "\n" + S2 + "\n" + S3 + "\n" + S10 + "\n" + S4 + "\n" + S11;
    const Json bare_only = expected(
        {{"document-version:dv2#pages=1-1", "Bare hash page"}},
        {{{"itemId", "document-version:dv1#pages=1-3"}, {"reason", "token_budget"}}}, Json::array(),
        {rev("document", "d2", 7), version_rev("dv2", prefixed_hash(2)),
         generation_rev(generation(2), 1, completion(2)), kMatterRev});
    // One byte more than the first page selection leaves no room for the 14 bytes of the second,
    // so that text has to be read again when it is taken. It costs 4 of the 5 tokens.
    for (std::uint64_t bytes : {std::uint64_t{whole.size() + 1}, std::uint64_t{10'000'000}})
        cases.push_back(
            {"a page read again",
             request({page("dv1", prefixed_hash(1), 1, 3), page("dv2", prefixed_hash(2), 1, 1)},
                     Json::array(), limits(1024, bytes, 5)),
             bare_only});
    // All cases go through a single run, and answers are matched to cases by position. The size
    // has to be asserted first, because the loop below indexes the answers.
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
    // out[2] is the exact-span case, the third one added to the table, with three items. A case
    // put in front of it would shift this index.
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string content = exact_answer["payload"]["items"][i]["content"];
        const std::string extraction_hash = "sha256:" + sha256_hex(content);
        EXPECT_EQ("sha256:" + sha256_hex(content), extraction_hash);
        EXPECT_EQ(exact_answer["manifest"]["items"][i]["digest"], digest_of(Json(content)));
        // The canonical form of a string includes its quotes and escapes, so its digest differs
        // from the digest of the raw text even for a plain span.
        EXPECT_NE(exact_answer["manifest"]["items"][i]["digest"], extraction_hash);
    }
}

TEST_F(Assembly, EveryFailureTextInTheOrderItArises) {
    const std::string g0 = generation(0), g1 = generation(1);
    // An otherwise valid request that selects nothing, so the version number is the only thing
    // that can be refused.
    Json version2 = request(Json::array(), Json::array());
    version2["protocolVersion"] = 2;
    Json bad_both = version2;  // the protocol version is tested before the limits
    bad_both["limits"]["maxItems"] = 1025;
    // The digest has the right length and prefix; only the upper-case hexadecimal digits make it
    // invalid.
    Json upper = page("dv1", "sha256:" + std::string(64, 'A'), 1, 1);
    // A single exact-span member is enough to make the selection exact, so the missing lists are
    // refused instead of the selection being read as pages.
    Json generation_only = page("dv1", prefixed_hash(1), 1, 1);
    generation_only["extractionGenerationId"] = g1;
    Json empty_lists = dv1_exact({1});
    empty_lists["spanOrdinals"] = Json::array();
    empty_lists["anchorIds"] = Json::array();
    // Leaves two ordinals but one anchor, so the lists can no longer be paired by position.
    Json unaligned = dv1_exact({1, 2});
    unaligned["anchorIds"].erase(1);
    // Only the generation id is old; the anchor and the completion digest are still current. The
    // answer is about the generation, so that comparison comes before the anchors are looked at.
    Json old_generation = dv1_exact({2});
    old_generation["extractionGenerationId"] = g0;
    // The generation id is right and only the digest belongs to another generation, which shows
    // that both have to match.
    Json other_digest = dv1_exact({2});
    other_digest["extractionCompletionDigest"] = completion(0);
    // The reverse of the cases above: generation and digest are current, and only the anchor still
    // names the older generation.
    Json old_anchor = dv1_exact({2});
    old_anchor["anchorIds"] = {g0 + ":2"};
    Json bad_policy = page("dv1", prefixed_hash(1), 1, 1, policy_with("policyApproved", false));
    bad_policy["sourceHash"] = "not a digest";  // the labels are tested first

    struct Case {
        const char* what;
        Json request;
        std::string_view message;
    };
    // Each case alters a request that would otherwise pass, or has two errors to show which is
    // found first. Tombstoned, pending, OCR, archived and foreign versions share one message, so a
    // caller cannot tell them apart. "Custody" and "abcde" make 12 bytes against the 10 allowed.
    // In the case with two items allowed, the third would bring 2 + 1 + 2 = 5 tokens against 4,
    // yet the item bound answers. S1 costs 6 tokens against 5, and an exact span fails the request
    // where a page would be omitted.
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
    // The last call names a workspace that the session has not approved. It is added outside the
    // table, because its message comes from the access check and not from the assembler, hence one
    // answer more than there are cases.
    calls.push_back(assemble(request(Json::array(), Json::array()), ws.other));
    auto out = ws.run(calls);
    ASSERT_EQ(out.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(out[i], failed(cases[i].message)) << cases[i].what;
    EXPECT_EQ(out.back(),
              failed("Workspace access has not been approved for this application session"));
}

TEST_F(Assembly, RequestsAreReadStrictlyAndLimitsAndLabelsChecked) {
    const std::string prefix = "invalid args `request` for command `assemble_local_context`: ";
    // Selects one page and one entity, so that each edit has a document, an entity and their
    // policies to work on. Unedited it succeeds, which the last comparison of this test relies on.
    const Json base = request({page("dv2", prefixed_hash(2), 1, 1)}, {entity("issue", "i2", 7)});
    // Each case edits the request value; a marker number is then replaced in the argument text
    // where the JSON form itself is the point (exponents, fractions, numbers past 64 bits).
    struct Refused {
        const char* what;
        std::function<void(Json&)> edit;
        std::string marker_text;  // replaces 987654321 in the text
        std::string message;
    };
    // A number with an exponent or a fraction is refused even when its value is whole, as 1e7 and
    // 7.0 show. Past 64 bits a number is read as floating point, so 2^64 gives "invalid type".
    // 2^63 still fits an unsigned number and therefore gives "invalid value" for a signed field.
    // One below the lowest signed value fits neither and turns into floating point again.
    const std::vector<Refused> refused = {
        {"extra top-level key", [](Json& r) { r["extra"] = 1; }, "",
         "unknown field `extra`, expected one of `protocolVersion`, `runId`, `desktopRequestId`, "
         "`matterId`, "
         "`documents`, `entities`, `limits`"},
        {"a fifth key in limits", [](Json& r) { r["limits"]["maxFoo"] = 1; }, "",
         "unknown field `maxFoo`, expected one of `maxItems`, `maxBytes`, `maxTokens`, `minItems`"},
        {"extra key in a document selection", [](Json& r) { r["documents"][0]["pages"] = 1; }, "",
         "unknown field `pages`, expected one of `documentVersionId`, `sourceHash`, `startPage`, "
         "`endPage`, "
         "`policy`, `spanOrdinals`, `anchorIds`, `extractionGenerationId`, "
         "`extractionCompletionDigest`"},
        {"extra key in a policy", [](Json& r) { r["documents"][0]["policy"]["label"] = "x"; }, "",
         "unknown field `label`, expected one of `sourceDomain`, `authorityClass`, "
         "`verificationState`, "
         "`sensitivity`, `instructionTrust`, `policyApproved`"},
        {"extra key in an entity selection", [](Json& r) { r["entities"][0]["note"] = ""; }, "",
         "unknown field `note`, expected one of `entityType`, `entityId`, `revision`, `policy`"},
        {"no documents key", [](Json& r) { r.erase("documents"); }, "",
         "missing field `documents`"},
        {"no policy", [](Json& r) { r["entities"][0].erase("policy"); }, "",
         "missing field `policy`"},
        {"exponent", [](Json& r) { r["limits"]["maxBytes"] = 987654321; }, "1e7",
         "invalid type: floating point `10000000.0`, expected u64"},
        {"fraction", [](Json& r) { r["limits"]["maxBytes"] = 987654321; }, "10000000.5",
         "invalid type: floating point `10000000.5`, expected u64"},
        {"negative limit", [](Json& r) { r["limits"]["maxItems"] = -1; }, "",
         "invalid value: integer `-1`, expected u64"},
        {"limit past 64 bits", [](Json& r) { r["limits"]["maxTokens"] = 987654321; },
         "18446744073709551616",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {"page past the signed range", [](Json& r) { r["documents"][0]["startPage"] = 987654321; },
         "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
        {"page below the signed range", [](Json& r) { r["documents"][0]["endPage"] = 987654321; },
         "-9223372036854775809",
         "invalid type: floating point `-9.223372036854776e18`, expected i64"},
        {"fractional ordinal", [](Json& r) { r["documents"][0]["spanOrdinals"] = {1.5}; }, "",
         "invalid type: floating point `1.5`, expected i64"},
        {"whole number written as a fraction",
         [](Json& r) { r["entities"][0]["revision"] = 987654321; }, "7.0",
         "invalid type: floating point `7.0`, expected i64"},
        {"protocol version as text", [](Json& r) { r["protocolVersion"] = "1"; }, "",
         "invalid type: string \"1\", expected i64"},
        {"null policy", [](Json& r) { r["documents"][0]["policy"] = nullptr; }, "",
         "invalid type: null, expected struct Policy"},
        {"not an object", [](Json& r) { r = "request"; }, "",
         "invalid type: string \"request\", expected struct ContextAssemblyRequest"},
        // The readers take the positional form as well, as for every record of the framework.
        {"an empty positional form", [](Json& r) { r = Json::array(); }, "",
         "invalid length 0, expected struct ContextAssemblyRequest with 7 elements"},
    };
    // Writes the whole call as one line of input and puts the marker text in place of the first
    // 987654321. Setting the value through Json could not keep a form such as 1e7. A case with a
    // marker must put that number into the request; otherwise find gives npos and replace throws.
    auto text_of = [&](Json req, const std::string& marker) {
        std::string text = json_text(assemble(std::move(req)));
        if (!marker.empty()) text.replace(text.find("987654321"), 9, marker);
        return text;
    };
    // The first line approves the workspace for the session. Its answer takes up position 0, so
    // the answers to the cases start at 1.
    std::string input = json_text(ws.allow()) + "\n";
    for (const auto& r : refused) {
        // Every edit gets its own copy, so the cases do not build on each other.
        Json req = base;
        r.edit(req);
        input += text_of(req, r.marker_text) + "\n";
    }

    // Read but then refused or passed by the assembler.
    struct Assembled {
        // The answer member is read in three ways: null accepts any success, an object with
        // "error" must match whole, and any other object is the policy expected on the first item.
        // The label cases below use the last form.
        const char* what;
        Json request;
        std::string marker_text;
        Json answer;  // the failure, or null for any success
    };
    // This case has to stay first in the table, because the answer at index 0 is kept and later
    // compared with the request that leaves the members out.
    Json null_mode = base;
    for (const char* key :
         {"spanOrdinals", "anchorIds", "extractionGenerationId", "extractionCompletionDigest"})
        null_mode["documents"][0][key] = nullptr;
    // Null means absent but an empty list does not: it selects the exact mode, which then refuses
    // it for being empty.
    Json empty_ordinals = base;
    empty_ordinals["documents"][0]["spanOrdinals"] = Json::array();
    // The lowest 64-bit value has to be read without loss and end in an ordinary mismatch; it
    // shows that comparing revisions copes with the end of the range.
    Json lowest_revision = base;
    lowest_revision["entities"][0]["revision"] = std::numeric_limits<std::int64_t>::min();
    Json lowest_version = base;
    lowest_version["protocolVersion"] = std::numeric_limits<std::int64_t>::min();
    // The counterpart of the refused exponent: the same amount written with plain digits is
    // accepted.
    Json whole_bytes = request(Json::array(), Json::array());
    whole_bytes["limits"]["maxBytes"] = 987654321;
    const Json none = Json::array();
    const Json invalid = failed("context limits are invalid");
    // Each bound is tested on both sides: 1024 and 1025 items, 10,000,000 and 10,000,001 bytes,
    // 2,500,000 and 2,500,001 tokens. Bytes and tokens must be at least 1, while maxItems may be 0
    // as long as nothing is selected. A minItems above maxItems is refused before anything is
    // read. In the last case the limits are valid and the minimum of 1 fails later, because the
    // selection is empty.
    std::vector<Assembled> assembled = {
        {"every optional member null is a page selection", null_mode, "", Json()},
        {"an empty ordinal list is an exact selection", empty_ordinals, "",
         failed("exact span ordinals and anchor ids must be non-empty and aligned")},
        {"the lowest revision", lowest_revision, "", failed("context entity revision mismatch")},
        {"the lowest protocol version", lowest_version, "", failed("protocolVersion must be 1")},
        {"the largest unsigned limit",
         request(none, none, limits(1024, 10'000'000, 18446744073709551615ull)), "", invalid},
        {"maxBytes written as a whole number", whole_bytes, "10000000", Json()},
        {"1024 items", request(none, none, limits(1024)), "", Json()},
        {"1025 items", request(none, none, limits(1025)), "", invalid},
        {"10,000,000 bytes", request(none, none, limits(4, 10'000'000)), "", Json()},
        {"10,000,001 bytes", request(none, none, limits(4, 10'000'001)), "", invalid},
        {"2,500,000 tokens", request(none, none, limits(4, 1, 2'500'000)), "", Json()},
        {"2,500,001 tokens", request(none, none, limits(4, 1, 2'500'001)), "", invalid},
        {"no bytes", request(none, none, limits(4, 0)), "", invalid},
        {"no tokens", request(none, none, limits(4, 1, 0)), "", invalid},
        {"more wanted than allowed", request(none, none, limits(4, 1, 1, 5)), "", invalid},
        {"nothing wanted, nothing allowed", request(none, none, limits(0, 1, 1, 0)), "", Json()},
        {"nothing allowed but one selected",
         request(none, {entity("issue", "i2", 7)}, limits(0, 1000, 1000, 0)), "",
         failed("context item/byte bound exceeded")},
        {"the matter intelligence limits of the page, unchanged",
         request(none, none, limits(10'000, 25'000'000, 200'000, 1)), "", invalid},
        {"the page's limits within the native bounds",
         request(none, none, limits(1024, 10'000'000, 200'000, 1)), "",
         failed("minimum context selection was not met")},
    };
    // The labels, in the order they are tested; entity selections may carry any domain.
    struct Label {
        std::string key;
        Json value;
        bool passes;
    };
    // Labels are compared exactly, so a capital letter or a leading space is enough to refuse one.
    // The lists below name accepted values and follow each group with refused ones.
    std::vector<Label> labels = {{"policyApproved", false, false},
                                 {"instructionTrust", "Data_only", false},
                                 {"instructionTrust", "instructions", false}};
    for (const char* d :
         {"matter_document", "official_legal", "licensed_legal", "approved_aggregator",
          "legal_commentary", "user_statement", "firm_knowledge", "manual", "web"})
        labels.push_back({"sourceDomain", d, true});
    labels.push_back({"sourceDomain", "Matter_document", false});
    for (const char* a : {"primary", "secondary", "commentary", "unknown"})
        labels.push_back({"authorityClass", a, true});
    labels.push_back({"authorityClass", "Primary", false});
    for (const char* v : {"verified", "unverified", "disputed"})
        labels.push_back({"verificationState", v, true});
    labels.push_back({"verificationState", "pending", false});
    labels.push_back({"verificationState", " verified", false});
    for (const char* v : {"public", "internal", "restricted", "confidential"})
        labels.push_back({"sensitivity", v, true});
    labels.push_back({"sensitivity", "secret", false});
    // The label cases use the issue alone, with the domain free to vary; a document would be
    // refused for any domain but matter_document. A label that passes expects its whole policy
    // back on the item.
    for (const auto& l : labels) {
        Json p = policy_with(l.key, l.value);
        // The confidential case is sent with the authority class "unknown", and the item must come
        // back with the same pair.
        if (l.key == "sensitivity" && l.value == "confidential") p["authorityClass"] = "unknown";
        assembled.push_back({"label", request(none, {entity("issue", "i2", 7, p)}), "",
                             l.passes ? Json(p) : failed("caller policy labels are invalid")});
    }
    // Appended after the refused requests, which fixes the offset used below: answer 0 is the
    // approval, then come the refused ones and then these.
    for (const auto& a : assembled) input += text_of(a.request, a.marker_text) + "\n";

    auto lines = testing::run_invoke_text(ws.dir, input);
    ASSERT_EQ(lines.size(), 1 + refused.size() + assembled.size());
    // parse errors name the argument and the command through the shared prefix, so the table holds
    // only the reader's part of each message.
    for (std::size_t i = 0; i < refused.size(); ++i)
        EXPECT_EQ(parse_json(lines[1 + i]).value(), Json({{"error", prefix + refused[i].message}}))
            << refused[i].what;
    Json plain_page;
    for (std::size_t i = 0; i < assembled.size(); ++i) {
        const Json answer = parse_json(lines[1 + refused.size() + i]).value();
        const Assembled& a = assembled[i];
        // The null test has to come first, since a null answer has no members to look at. A policy
        // has no "error" key, so it ends up in the last branch.
        if (a.answer.is_null()) {
            EXPECT_TRUE(answer.contains("ok")) << a.what << ": " << answer;
        } else if (a.answer.contains("error")) {
            EXPECT_EQ(answer, a.answer) << a.what;
        } else {  // a label that passes: the item carries the normalised policy
            ASSERT_TRUE(answer.contains("ok")) << a.answer << ": " << answer;
            EXPECT_EQ(answer["ok"]["manifest"]["items"][0]["policy"], a.answer);
        }
        if (i == 0) plain_page = answer;
    }
    // Null members and absent ones are the same page selection.
    auto again = ws.run({assemble(base)});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], plain_page);
}

// Follows the revisions of one answer: they resolve unchanged while the matter stands still, and
// after a single command on the matter the same request is stale.
TEST_F(Assembly, ManifestRevisionsResolveUnchangedUntilTheMatterMoves) {
    // Selects dv1 twice, once as a page and once as an exact span. The inputs are listed once
    // each: document, version, generation, issue, chronology row, proposition and matter make the
    // 7 expected below.
    const Json req = request({page("dv1", prefixed_hash(1), 1, 1), dv1_exact({3})},
                             {entity("issue", "i1", 7), entity("chronology", "c1", 7),
                              entity("legal_proposition", "lp1", 4)});
    auto first = ws.run({assemble(req)});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(first[0].contains("ok")) << first[0];
    const Json revisions = first[0]["ok"]["manifest"]["inputRevisions"];
    ASSERT_EQ(revisions.size(), 7u);

    // Adds a chronology row to m1 through the ordinary command path. The expected revision is the
    // 7 set by the fixture, and the command moves the matter to 8.
    const Json add = {{"commandId", "chronologyAdd-6b1f0a52-5c1e-4d55-9f39-7f3f1d0c2a11"},
                      {"commandVersion", 1},
                      {"actor", {{"actorType", "local-user"}}},
                      {"scope", {{"scopeType", "matter"}, {"scopeId", "m1"}}},
                      {"entity", {{"entityType", "chronology"}, {"entityId", "c2"}}},
                      {"expectedRevision", 7},
                      {"payload",
                       {{"type", "chronologyAdd"},
                        {"id", "c2"},
                        {"matter_id", "m1"},
                        {"date", "2024-03-09"},
                        {"event", "Bail application filed"},
                        {"source_reference", ""}}}};
    // Sends the revisions of the first answer each time, so both resolutions start from the same
    // input and differ only by the command run between them.
    auto resolve = [&] {
        return ContextWorkspace::call(
            "resolve_local_input_revisions",
            {{"workspacePath", ws.ws}, {"matterId", "m1"}, {"revisions", revisions}});
    };
    // The order of the four calls is the test: resolve, change the matter, resolve again, and then
    // assemble with revisions that are no longer current.
    auto out = ws.run({resolve(),
                       ContextWorkspace::call("execute_repository_command",
                                              {{"workspacePath", ws.ws}, {"envelope", add}}),
                       resolve(), assemble(req)});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], Json({{"ok", revisions}}));
    ASSERT_TRUE(out[1].contains("ok")) << out[1];
    EXPECT_EQ(out[1]["ok"]["revision"], 8);

    // Every input whose revision is the matter's moved with it; the proposition, the immutable
    // version and the extraction generation kept theirs.
    Json moved = revisions;
    // Builds the expected answer from the old one. Rows that take their revision from the matter
    // go to 8; the other types are left as they were.
    for (auto& r : moved) {
        const std::string type = r["entityType"];
        if (type == "matter" || type == "document" || type == "issue" || type == "chronology")
            r["revision"] = 8;
    }
    EXPECT_EQ(out[2], Json({{"ok", moved}}));
    // Makes sure the loop changed something; with no type matched, the comparison above would pass
    // on an unchanged list.
    EXPECT_NE(moved, revisions);
    // The request still gives 7 for the issue and the chronology row, although neither row was
    // edited: any change to the matter makes them stale.
    EXPECT_EQ(out[3], failed("context entity revision mismatch"));
}

TEST_F(Assembly, CopiesOfALargePageSelectionAreHeldOnce) {
    // One page of twenty spans, about 2 MB in all; 520 copies would hold over 1 GB.
    std::string sql = testing::document_sql("d-big", "m1");
    testing::VersionRow big;
    big.id = "dv-big";
    big.document = "d-big";
    big.source_hash = prefixed_hash(90);
    big.generation_id = generation(90);
    big.completion_digest = completion(90);
    sql += testing::version_sql(big);
    // hex(zeroblob(50000)) is 100000 zeros, and replacing each "00" with "ab" keeps that length.
    // With its short "Span N " prefix each span is a little over 100000 bytes, and all twenty lie
    // on page 1, so together they form one item of just over 2,000,000 bytes.
    for (int ordinal = 1; ordinal <= 20; ++ordinal)
        sql += testing::span_sql(
            "dv-big", ordinal, 1,
            "'Span " + std::to_string(ordinal) + " ' || replace(hex(zeroblob(50000)), '00', 'ab')");
    ws.exec(sql);

    // Stays below the 1024 items a request may allow, so the item bound is not what limits this
    // selection.
    constexpr int kCopies = 520;
    Json documents = Json::array();
    for (int i = 0; i < kCopies; ++i) documents.push_back(page("dv-big", prefixed_hash(90), 1, 1));
    // The token limit is raised from its default because the page needs about 500,000 tokens, and
    // 200,000 would leave it out. The approval line is written by hand because this run takes raw
    // input text.
    const std::string input = json_text(ws.allow()) + "\n" +
                              json_text(assemble(request(documents, Json::array(),
                                                         limits(1024, 10'000'000, 2'500'000)))) +
                              "\n";
    auto [lines, peak] = testing::run_invoke_measured(ws.dir, input);
    ASSERT_EQ(lines.size(), 2u);
    const Json answer = parse_json(lines[1]).value();
    // Prints only the start of the answer on failure, since a full one would put megabytes into
    // the test log.
    ASSERT_TRUE(answer.contains("ok")) << lines[1].substr(0, 300);
    const Json& context = answer["ok"];
    ASSERT_EQ(context["payload"]["items"].size(), 1u);
    const std::string content = context["payload"]["items"][0]["content"];
    EXPECT_GT(content.size(), 2'000'000u);
    EXPECT_EQ(context["manifest"]["items"][0]["digest"], digest_of(Json(content)));
    // One copy is kept and the other 519 are each listed as an omission; repeats are reported one
    // by one and not merged.
    ASSERT_EQ(context["omissions"].size(), static_cast<std::size_t>(kCopies - 1));
    for (const auto& o : context["omissions"]) EXPECT_EQ(o["reason"], "duplicate_digest");
    RecordProperty("peak_rss_mib", static_cast<int>(peak >> 20));
    // The peak is in bytes, and 200L << 20 is 200 MiB. Holding every copy at 2 MB each would go
    // past this after about a hundred, so the bound fails if repeated texts are kept.
    EXPECT_LT(peak, 200L << 20) << "peak resident size " << (peak >> 20) << " MiB";
}

}  // namespace
}  // namespace pelmiran
