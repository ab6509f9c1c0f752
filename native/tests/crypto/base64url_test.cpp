#include "crypto/base64url.h"

#include <gtest/gtest.h>

namespace pelmiran {
namespace {

TEST(Base64Url, RoundTripsAndRefusesEveryOtherText) {
    for (std::string bytes :
         {std::string(), std::string("\xfb"), std::string("\xfb\xff"), std::string("\xfb\xff\xfe"),
          std::string(32, '\0'), std::string(64, '\xff')}) {
        const std::string text = base64url_encode(bytes);
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
        EXPECT_EQ(base64url_decode_strict(text), bytes) << text;
    }
    EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
    for (const char* refused : {"-_8=", "+/8", "A", "AB==", "AB", "AAB", "A B", "QQ\n", "QR"}) {
        // "AB", "AAB" and "QR" keep non-zero bits after their last byte.
        EXPECT_FALSE(base64url_decode_strict(refused).has_value()) << refused;
    }
    EXPECT_EQ(base64url_decode_strict("QQ"), "A");
    EXPECT_EQ(base64url_decode_strict("AAA"), std::string(2, '\0'));
}

}  // namespace
}  // namespace pelmiran
