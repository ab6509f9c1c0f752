#include "crypto/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pelmiran {
namespace {

// Slices of one byte argument arrive one after another and are decoded onto the same bytes; a
// slice that is not canonical base64 is refused whatever came before it.
TEST(Base64, SlicesDecodeOntoTheBytesBeforeThemAndOnlyCanonicalTextIsRead) {
    std::vector<std::uint8_t> bytes{9};
    for (const char* slice : {"AAEC", "", "/w==", "gP8="})
        EXPECT_TRUE(base64_decode_canonical_append(slice, bytes)) << slice;
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{9, 0, 1, 2, 255, 128, 255}));
    EXPECT_EQ(base64_encode(std::string("\x00\x01\x02", 3)), "AAEC");

    for (const char* bad : {"AAE", "AA=C", "/x==", "gP9=", "AA EC", "AAEC\n", "====", "A*EC"}) {
        std::vector<std::uint8_t> out;
        EXPECT_FALSE(base64_decode_canonical_append(bad, out)) << bad;
        EXPECT_FALSE(base64_decode_canonical(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace pelmiran
