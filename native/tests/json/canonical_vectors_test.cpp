// The canonical JSON vectors that the page tests read too: both sides must write the same text
// and reach the same digest for each input.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "json/canonical.h"

namespace pelmiran {
namespace {

std::string read_vectors() {
    std::ifstream in(std::string(PELMIRAN_TEST_FIXTURES) + "/json/canonical_vectors.json",
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CanonicalJsonVectors, SameTextAndDigestAsThePage) {
    auto file = parse_json(read_vectors());
    ASSERT_TRUE(file.ok()) << (file.ok() ? "" : file.error());
    const Json& vectors = file.value()["vectors"];
    ASSERT_TRUE(vectors.is_array());
    ASSERT_GE(vectors.size(), 10u);
    for (const auto& vector : vectors) {
        const std::string name = vector["name"].get<std::string>();
        auto input = parse_json(vector["input"].get<std::string>());
        ASSERT_TRUE(input.ok()) << name;
        auto canonical = canonical_json_bytes(input.value());
        ASSERT_TRUE(canonical.ok()) << name;
        EXPECT_EQ(canonical.value(), vector["canonical"].get<std::string>()) << name;
        EXPECT_EQ(content_digest(canonical.value()), vector["digest"].get<std::string>()) << name;
    }
}

}  // namespace
}  // namespace pelmiran
