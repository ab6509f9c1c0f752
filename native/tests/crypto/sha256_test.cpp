#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "crypto/crypto.h"

namespace pelmiran {
namespace {

constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kTwoBlocks =
    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
constexpr const char* kTwoBlocksText = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// One stream hashes text after text: each finish answers that text's digest alone, whether the
// text came in one piece or several, and the one-shot form agrees on every thread.
TEST(Sha256, AStreamHashesTextAfterTextAndEveryThreadAgrees) {
    Sha256Stream stream;
    stream.update("abc");
    EXPECT_EQ(hex_lower(stream.finish()), kAbc);
    EXPECT_EQ(hex_lower(stream.finish()), kEmpty);
    stream.update(std::string(kTwoBlocksText).substr(0, 20));
    stream.update(std::string(kTwoBlocksText).substr(20));
    EXPECT_EQ(hex_lower(stream.finish()), kTwoBlocks);
    stream.update("abc");
    EXPECT_EQ(hex_lower(stream.finish()), kAbc);

    EXPECT_EQ(sha256_hex(""), kEmpty);
    EXPECT_EQ(sha256_hex("abc"), kAbc);
    EXPECT_EQ(sha256_hex(kTwoBlocksText), kTwoBlocks);
    std::string other;
    std::thread([&] { other = sha256_hex("abc") + sha256_hex(kTwoBlocksText); }).join();
    EXPECT_EQ(other, std::string(kAbc) + kTwoBlocks);
}

}  // namespace
}  // namespace pelmiran
