#include <gtest/gtest.h>

#include "deep_links.h"

namespace pelmiran {
namespace {

TEST(DeepLinks, OnlyCleanAddressesOfTheSchemePass) {
    const std::vector<std::string> schemes = {"veyrun-workstation"};
    const std::vector<std::string> args = {
        "veyrun-workstation://auth?code=1",
        "VEYRUN-Workstation://open",
        "--automation",
        "veyrun-workstation",
        "veyrun-workstationx://a",
        "https://example.com",
        "veyrun-workstation://a\nveyrun-workstation://b",
        std::string("veyrun-workstation://\xff"),
        "veyrun-workstation://" + std::string(4096, 'a'),
        "veyrun-workstation://matter/\xe0\xa4\xa8",
    };
    EXPECT_EQ(
        deep_link_arguments(args, schemes),
        (std::vector<std::string>{"veyrun-workstation://auth?code=1", "VEYRUN-Workstation://open",
                                  "veyrun-workstation://matter/\xe0\xa4\xa8"}));
    EXPECT_TRUE(deep_link_arguments(args, {}).empty());
}

}  // namespace
}  // namespace pelmiran
