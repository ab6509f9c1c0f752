// The editable-text vectors that the page tests read too: the page builds a task's
// editableTextDigest and its redline offsets from the same text this side checks the proposal
// against, so both must reach the same text and digest for every draft.
#include <gtest/gtest.h>

#include <string>

#include "json/canonical.h"
#include "json/json.h"
#include "repositories/controlled_drafting/contract/proposal.h"
#include "support/files.h"

namespace pelmiran {
namespace {

TEST(EditableTextVectors, SameTextAndDigestAsThePage) {
    auto file = parse_json(testing::read_file(std::string(PELMIRAN_TEST_FIXTURES) +
                                              "/controlled_drafting/editable_text_vectors.json"));
    ASSERT_TRUE(file.ok()) << (file.ok() ? "" : file.error());
    const Json& vectors = file.value()["vectors"];
    ASSERT_TRUE(vectors.is_array());
    ASSERT_GE(vectors.size(), 10u);
    for (const auto& vector : vectors) {
        const std::string name = vector["name"].get<std::string>();
        const std::string text =
            controlled_drafting::editable_text(vector["html"].get<std::string>());
        EXPECT_EQ(text, vector["editableText"].get<std::string>()) << name;
        EXPECT_EQ(content_digest(text), vector["digest"].get<std::string>()) << name;
    }
}

}  // namespace
}  // namespace pelmiran
