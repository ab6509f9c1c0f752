// The run-context helpers and the roads the runner cannot reach: a broken connection, and a
// damaged database where one reference carries two contents.
#include <gtest/gtest.h>

#include "json/canonical.h"
#include "native_services/service_workspace.h"
#include "run_context/assembler.h"
#include "run_context/context_fixture.h"
#include "run_context/input_revisions.h"

namespace pelmiran::run_context {
namespace {

// The expected values are the character count divided by four, rounded up, and at least 1: "abcde"
// has five characters and gives 2, and the empty text gives 1. Characters count, not bytes: four
// euro signs are 12 bytes in UTF-8 but still give 1.
TEST(RunContext, TokenEstimates) {
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"", 1},
        {"a", 1},
        {"abcd", 1},
        {"abcde", 2},
        {"12345678", 2},
        {"123456789", 3},
        {"\u20ac\u20ac\u20ac\u20ac", 1},
        {"\u20ac\u20ac\u20ac\u20ac\u20ac", 2},
    };
    for (const auto& [text, tokens] : cases) EXPECT_EQ(estimate_tokens(text), tokens) << text;
}

// The digest covers the text as a JSON string, quotes and escapes included. content_item_digest
// must agree with hashing the canonical bytes directly, with the fixture's digest_of and with
// context_digest, since digests from these routes are compared with each other.
TEST(RunContext, ItemDigestsAreTheCanonicalDigestOfTheContentAsAString) {
    // The samples cover quotes, backslash and slash, short escapes, other control characters, and
    // three- and four-byte UTF-8. The last one passes its length of 12, because without it the
    // string would end at the NUL after four characters.
    for (const std::string& text :
         {std::string(), std::string("plain"), std::string("quote \" backslash \\ slash /"),
          std::string("\b\f\n\r\t and \x01\x1f\x7f"), std::string("\u2603 \xf0\x9f\x93\x9c"),
          std::string("nul \0 inside", 12)}) {
        auto digest = content_item_digest(text);
        ASSERT_TRUE(digest.ok()) << digest.error();
        EXPECT_EQ(digest.value(), content_digest(canonical_json_bytes(Json(text)).value())) << text;
        EXPECT_EQ(digest.value(), testing::digest_of(Json(text)));
        EXPECT_EQ(context_digest(Json(text)).value(), digest.value());
        EXPECT_NE(digest.value(), content_digest(text));  // never the raw-text digest
    }
    // Three kinds of invalid UTF-8: a byte that never occurs, a two-byte sequence cut short, and
    // an encoded surrogate.
    for (const std::string& bad :
         {std::string("\xff"), std::string("ab\xc3"), std::string("\xed\xa0\x80")}) {
        EXPECT_EQ(content_item_digest(bad).error(), "context is not JCS serializable");
        EXPECT_EQ(context_digest(Json::array({"ok", bad})).error(),
                  "context is not JCS serializable");
        // Object keys are text as well, so a bad key must give the same error as a bad value.
        Json object = Json::object();
        object[bad] = 1;
        EXPECT_EQ(context_digest(object).error(), "context is not JCS serializable");
    }
}

// A content digest is the lower-case prefix "sha256:" followed by exactly 64 lower-case hex
// digits. The refused values each break one part of that, for instance 63 or 65 digits, capital
// letters, or a "g" in last place.
TEST(RunContext, ContentDigests) {
    const std::string hex(64, 'a');
    EXPECT_TRUE(is_content_digest("sha256:" + hex));
    EXPECT_TRUE(is_content_digest(
        "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    for (const std::string& bad :
         {hex, "sha256:" + std::string(63, 'a'), "sha256:" + hex + "a",
          "sha256:" + std::string(64, 'A'), "SHA256:" + hex, "sha512:" + hex,
          "sha256:" + std::string(63, 'a') + "g", std::string()})
        EXPECT_FALSE(is_content_digest(bad)) << bad;
}

// Calls the services directly on a small workspace, which gives the tests access to the connection
// handle that the runner keeps to itself.
class OnAWorkspace : public ::testing::Test {
  protected:
    // The issue gets no revision of its own. The 7 stored for the matter is what resolving the
    // issue returns.
    void SetUp() override {
        w.exec(
            "INSERT INTO matters(id,name) VALUES('m1','State v. Rao');"
            "INSERT INTO domain_revisions(scope_type,scope_id,revision) VALUES('matter','m1',7);"
            "INSERT INTO issues(id,matter_id,title) VALUES('i1','m1','Bail');");
    }
    // A request without documents, which already assembles successfully. The conflict test adds
    // its selections to it.
    ContextAssemblyRequest request() {
        ContextAssemblyRequest r;
        r.protocol_version = 1;
        r.run_id = "run";
        r.desktop_request_id = "desk";
        r.matter_id = "m1";
        r.limits = {1024, 10'000'000, 200'000, 0};
        return r;
    }
    testing::ServiceWorkspace w;
};

TEST_F(OnAWorkspace, ABrokenConnectionAnswersEachCommandsOwnText) {
    // As a holder that failed half-way leaves it; the answer drops it from the cache.
    auto break_connection = [&] {
        // The lock is a local of the lambda and is released when it returns, before the command
        // under test asks for the same connection.
        auto locked = lock_workspace_connection(*w.state, w.keys, "main", w.path);
        ASSERT_TRUE(locked.ok()) << locked.error();
        locked->handle->broken = true;
    };
    break_connection();
    // The list is empty, so the error comes from the connection and not from looking up an entry.
    auto resolved = resolve_local_input_revisions(*w.state, w.keys, "main", w.path, "m1", {});
    EXPECT_EQ(resolved.error(), "local revision persistence error");
    // Has to be repeated, because the call above dropped the broken connection and the assembly
    // would otherwise get a fresh one and succeed.
    break_connection();
    auto assembled = assemble_local_context(*w.state, w.keys, "main", w.path, request());
    EXPECT_EQ(assembled.error(), "context persistence error");
    // The next call opens a fresh connection.
    EXPECT_TRUE(assemble_local_context(*w.state, w.keys, "main", w.path, request()).ok());
}

TEST_F(OnAWorkspace, EachCallReadsInsideOneTransactionAndLeavesNoneOpen) {
    auto assembled = assemble_local_context(*w.state, w.keys, "main", w.path, request());
    ASSERT_TRUE(assembled.ok()) << assembled.error();
    // The issue is sent at revision 0 and must come back at 7.
    auto resolved = resolve_local_input_revisions(*w.state, w.keys, "main", w.path, "m1",
                                                  {{"issue", "i1", 0, std::nullopt}});
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    EXPECT_EQ(resolved.value()[0].revision, 7);
    // Takes the connection again after both commands, so a transaction that either of them left
    // open on it would show here.
    auto locked = lock_workspace_connection(*w.state, w.keys, "main", w.path);
    ASSERT_TRUE(locked.ok());
    EXPECT_FALSE(locked->db().in_transaction());
    EXPECT_FALSE(locked->handle->broken);
}

// The schema keeps generation identifiers unique; only a damaged database lets one reference
// come with two contents inside one read transaction.
TEST_F(OnAWorkspace, OneReferenceWithTwoContentsIsAConflictAndBothAreTaken) {
    w.exec(testing::twin_generation_sql());
    const std::string gx = testing::generation(60);
    ContextAssemblyRequest r = request();
    // Version b is selected first, yet the answer lists Twin A first, so the expected order below
    // is not the request order. Both selections name the same generation, completion digest and
    // anchor; only the version and its source hash differ.
    for (const char* version : {"dv-twin-b", "dv-twin-a"}) {
        DocumentSelection s;
        s.document_version_id = version;
        // The conversion to std::string matters: comparing two const char pointers with == would
        // compare addresses, not text.
        s.source_hash = testing::prefixed_hash(std::string(version) == "dv-twin-a" ? 60 : 61);
        s.start_page = s.end_page = 1;
        s.policy = {"matter_document", "primary", "verified", "restricted", "data_only", true};
        s.span_ordinals = std::vector<std::int64_t>{1};
        s.anchor_ids = std::vector<std::string>{gx + ":1"};
        s.extraction_generation_id = gx;
        s.extraction_completion_digest = testing::completion(60);
        r.documents.push_back(s);
    }
    auto assembled = assemble_local_context(*w.state, w.keys, "main", w.path, r);
    ASSERT_TRUE(assembled.ok()) << assembled.error();
    const Json& context = assembled.value();
    const std::string a = testing::digest_of(Json("Twin A")),
                      b = testing::digest_of(Json("Twin B"));
    // The conflict identifier hashes the item identifier and both content digests, joined by
    // colons, with Twin A's digest first; swapping them would give another identifier. itemIds
    // repeats the one identifier, once for each content.
    const Json conflicts = {{{"conflictId", "sha256:" + sha256_hex(gx + ":1:" + a + ":" + b)},
                             {"itemIds", {gx + ":1", gx + ":1"}},
                             {"reason", "same reference has conflicting content digests"}}};
    EXPECT_EQ(context["conflicts"], conflicts);
    EXPECT_EQ(context["manifest"]["conflicts"], conflicts);
    // The conflict is reported but removes nothing: both contents stay in the payload under the
    // same itemId.
    EXPECT_EQ(context["payload"]["items"], Json({{{"content", "Twin A"}, {"itemId", gx + ":1"}},
                                                 {{"content", "Twin B"}, {"itemId", gx + ":1"}}}));
    EXPECT_EQ(context["manifest"]["items"][1]["digest"], b);
    EXPECT_EQ(context["omissions"], Json::array());
    // The one generation record the two versions share appears once.
    std::size_t generations = 0;
    // Each comparison adds 0 or 1, so a record listed once per version would give 2.
    for (const auto& rev : context["manifest"]["inputRevisions"])
        generations += rev["entityType"] == "extraction_generation";
    EXPECT_EQ(generations, 1u);
}

}  // namespace
}  // namespace pelmiran::run_context
