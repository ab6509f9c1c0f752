/*
 * Drives ByteUploads, which gathers the bytes of a call's argument before the call itself is made.
 * An upload is opened with a number and a total, and is then filled either by request bodies,
 * addressed by a token and an offset, or by base64 slices, addressed by the number. Attaching puts
 * the finished bytes into the call's arguments under the given name and ends the upload. The tests
 * follow both roads to a whole argument, then show that input which breaks the announcement ends
 * the upload too, so that the later attach fails.
 */
#include "byte_uploads.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace pelmiran {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The binary value's bytes as a plain vector.
Bytes bytes_of(const Json& value) {
    const auto& binary = value.get_binary();
    return Bytes(binary.begin(), binary.end());
}

// Without a data member these arguments open an upload; the tests add data to turn them into a
// slice.
Json open_args(std::uint64_t id, std::uint64_t total) {
    return Json{{"upload", id}, {"total", total}};
}

// A body handed over in reads of at most `step` bytes, as a request body stream does.
ByteUploads::Reader body_of(const Bytes& bytes, std::size_t step, bool fails_at_end = false) {
    // The position is shared so that copies of the reader go on from the same place. The bytes are
    // captured by reference and must outlive the reader; a temporary passed within the same
    // receive_body statement lives long enough.
    auto at = std::make_shared<std::size_t>(0);
    return [&bytes, step, fails_at_end, at](std::uint8_t* into,
                                            std::size_t size) -> std::optional<std::size_t> {
        // Zero means the body has ended. With fails_at_end, that last read reports a failure
        // instead, after the bytes themselves were handed over.
        const std::size_t n = std::min({size, step, bytes.size() - *at});
        if (n == 0 && fails_at_end) return std::nullopt;
        std::memcpy(into, bytes.data() + *at, n);
        *at += n;
        return n;
    };
}

// i * 7 alone repeats every 256 bytes, so the shift adds one more for each 2048 bytes: byte 0 is 0
// and byte 2048 is 1. A piece written to a wrong place then shows up in the comparison.
Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11));
    return bytes;
}

// Opens an upload for bodies and returns its token. A failed opening is recorded and gives an
// empty text, since a function that returns a value cannot use ASSERT.
std::string token_of(ByteUploads& uploads, std::uint64_t id, std::uint64_t total) {
    auto opened = uploads.receive(open_args(id, total), true);
    EXPECT_TRUE(opened.ok() && opened->is_string()) << (opened ? opened->dump() : opened.error());
    return opened && opened->is_string() ? opened->get<std::string>() : std::string();
}

// The bytes of one argument arrive as several request bodies in any order, each read in
// pieces onto its own place, and the call that names the upload takes them whole, once; a
// second call naming it fails.
TEST(ByteUploads, BodiesInAnyOrderMakeTheWholeArgumentThatOneCallTakes) {
    ByteUploads uploads;
    const Bytes bytes = pattern((9u << 20) + 5);
    const std::string token = token_of(uploads, 1, bytes.size());
    EXPECT_EQ(token.size(), 32u);
    // The odd sizes keep the parts off round offsets: of 9437189 bytes, the first two parts take
    // 4194307 each and the rest is 1048575.
    const std::size_t cut = (4u << 20) + 3;
    const Bytes first(bytes.begin(), bytes.begin() + cut);
    const Bytes second(bytes.begin() + cut, bytes.begin() + 2 * cut);
    const Bytes rest(bytes.begin() + 2 * cut, bytes.end());
    // The tail comes first, so its bytes must land at their offset while everything before them is
    // still missing.
    EXPECT_EQ(uploads.receive_body(token, 2 * cut, body_of(rest, 4093)),
              ByteUploads::Body::Received);
    EXPECT_EQ(uploads.receive_body(token, 0, body_of(first, 100000)), ByteUploads::Body::Received);
    EXPECT_EQ(uploads.receive_body(token, cut, body_of(second, 1u << 20)),
              ByteUploads::Body::Received);

    Json args = Json{{"path", "/x"}};
    // The first object maps an argument name to its upload number; the bytes are added to args
    // under that name.
    auto attached = uploads.attach(Json{{"contents", 1u}}, args);
    ASSERT_TRUE(attached) << attached.error();
    ASSERT_TRUE(args["contents"].is_binary());
    EXPECT_TRUE(bytes_of(args["contents"]) == bytes);
    Json again = Json::object();
    EXPECT_EQ(uploads.attach(Json{{"contents", 1u}}, again).error(),
              "the bytes of `contents` did not arrive whole");
    // The attach ended the upload, so its token is now Unknown, not Refused.
    EXPECT_EQ(uploads.receive_body(token, 0, body_of(rest, 7)), ByteUploads::Body::Unknown);

    // A call made before its bytes are whole fails and takes the upload with it.
    const std::string early = token_of(uploads, 3, 2);
    // One of the two announced bytes.
    EXPECT_EQ(uploads.receive_body(early, 0, body_of(Bytes{1}, 1)), ByteUploads::Body::Received);
    Json partial = Json::object();
    EXPECT_EQ(uploads.attach(Json{{"contents", 3u}}, partial).error(),
              "the bytes of `contents` did not arrive whole");
    EXPECT_EQ(uploads.receive_body(early, 1, body_of(Bytes{2}, 1)), ByteUploads::Body::Unknown);

    // An empty argument needs no body at all.
    token_of(uploads, 2, 0);
    Json empty = Json::object();
    ASSERT_TRUE(uploads.attach(Json{{"contents", 2u}}, empty));
    EXPECT_TRUE(empty["contents"].get_binary().empty());
}

// What does not match what the upload announced drops the upload, so its call fails.
TEST(ByteUploads, BodiesThatDoNotMatchTheAnnouncementDropTheUpload) {
    const Bytes four{1, 2, 3, 4};
    struct Body {
        std::size_t offset;
        Bytes bytes;
    };
    // `last` is the answer to the final body of the case; the attach after it must fail in each
    // case.
    struct Case {
        const char* name;
        std::vector<Body> bodies;
        bool fails_at_end;
        ByteUploads::Body last;
    };
    // The total is 4 throughout. In the case named short, the bodies cover places 0, 1 and 3, so
    // both are received, yet place 2 is still empty when the call comes. In the failing read, the
    // four bytes arrive and the failure follows on the next read, so a full count alone does not
    // end a body.
    const std::vector<Case> cases = {
        {"one byte too many", {{0, Bytes{1, 2, 3, 4, 5}}}, false, ByteUploads::Body::Refused},
        {"too many in a later body",
         {{0, Bytes{1, 2}}, {2, Bytes{3, 4, 5}}},
         false,
         ByteUploads::Body::Refused},
        {"a body after the whole", {{0, four}, {4, Bytes{9}}}, false, ByteUploads::Body::Refused},
        {"an offset past the total", {{5, Bytes{}}}, false, ByteUploads::Body::Refused},
        {"the same place twice",
         {{0, Bytes{1, 2}}, {0, Bytes{1, 2}}},
         false,
         ByteUploads::Body::Refused},
        {"overlapping the body before",
         {{0, Bytes{1, 2}}, {1, Bytes{2, 3}}},
         false,
         ByteUploads::Body::Refused},
        {"overlapping the body after",
         {{2, Bytes{3, 4}}, {1, Bytes{2, 3}}},
         false,
         ByteUploads::Body::Refused},
        {"a read that fails", {{0, four}}, true, ByteUploads::Body::Refused},
        {"short", {{0, Bytes{1, 2}}, {3, Bytes{4}}}, false, ByteUploads::Body::Received},
    };
    for (const auto& c : cases) {
        ByteUploads uploads;
        const std::string token = token_of(uploads, 1, 4);
        ByteUploads::Body got = ByteUploads::Body::Unknown;
        for (const auto& body : c.bodies)
            got = uploads.receive_body(token, body.offset, body_of(body.bytes, 2, c.fails_at_end));
        EXPECT_EQ(got, c.last) << c.name;
        Json args = Json::object();
        // A dropped upload and an incomplete one give the same message.
        EXPECT_EQ(uploads.attach(Json{{"contents", 1u}}, args).error(),
                  "the bytes of `contents` did not arrive whole")
            << c.name;
    }
}

// Only the token handed out for an open upload reaches it: not an empty or changed token, not
// an upload opened for slices; a slice is not taken for an upload opened for bodies, and an
// upload opens once.
TEST(ByteUploads, OnlyTheHandedOutTokenReachesAnUploadAndEachRoadKeepsToItsOwn) {
    ByteUploads uploads;
    const Bytes one{7};
    const std::string token = token_of(uploads, 1, 1);
    std::string changed = token;
    // Picks a character that is sure to differ from the one it replaces.
    changed[0] = changed[0] == 'a' ? 'b' : 'a';
    for (const std::string& other : {std::string(), changed, token.substr(1)})
        EXPECT_EQ(uploads.receive_body(other, 0, body_of(one, 1)), ByteUploads::Body::Unknown)
            << other;
    auto slices = uploads.receive(open_args(2, 1), false);
    ASSERT_TRUE(slices.ok());
    EXPECT_TRUE(slices->is_null());
    // Upload 2 was opened without a token, and an empty token must not be taken for that.
    EXPECT_EQ(uploads.receive_body("", 0, body_of(one, 1)), ByteUploads::Body::Unknown);

    Json slice = open_args(1, 1);
    // This is base64 for the byte 7 and fits the total of 1, so the refusal comes from the road
    // and not from the data.
    slice["data"] = "Bw==";
    EXPECT_EQ(uploads.receive(slice, true).error(), std::string(kBytesNotAsAnnounced));
    // The refused slice dropped the upload, and its token with it.
    EXPECT_EQ(uploads.receive_body(token, 0, body_of(one, 1)), ByteUploads::Body::Unknown);

    std::string again = token_of(uploads, 3, 1);
    EXPECT_NE(again, token);
    EXPECT_EQ(uploads.receive(open_args(3, 1), true).error(), std::string(kBytesNotAsAnnounced));

    uploads.clear();
    Json args = Json::object();
    EXPECT_FALSE(uploads.attach(Json{{"contents", 2u}}, args));
}

// The slices road, for a host that takes no request bodies: base64 slices onto one upload.
TEST(ByteUploads, SlicesOfBase64MakeTheArgumentAndBadSlicesDropIt) {
    ByteUploads uploads;
    // The slices hold 0, 1, 2 and then 255. They carry no offset, so their order of arrival
    // decides their place, and the first one opens the upload.
    for (const char* data : {"AAEC", "/w=="}) {
        Json slice = open_args(4, 4);
        slice["data"] = data;
        auto answer = uploads.receive(slice, true);
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_TRUE(answer->is_null());
    }
    Json args = Json::object();
    ASSERT_TRUE(uploads.attach(Json{{"contents", 4u}}, args));
    EXPECT_EQ(bytes_of(args["contents"]), (Bytes{0, 1, 2, 255}));

    struct Case {
        const char* name;
        Json first;
        Json second;
        std::string error;
    };
    auto slice = [](std::uint64_t total, const char* data) {
        Json j = open_args(5, total);
        j["data"] = data;
        return j;
    };
    // Two slices of three bytes make 6, past the total of 4. The text /x== has the same leading
    // bits as /w==, which is 255, but sets a bit that the one byte does not use, so it is not the
    // canonical form.
    const std::vector<Case> cases = {
        {"past the total", slice(4, "AAEC"), slice(4, "AAEC"), std::string(kBytesNotAsAnnounced)},
        {"the total changes", slice(4, "AAEC"), slice(5, "/w=="),
         std::string(kBytesNotAsAnnounced)},
        {"not canonical", slice(4, "AAEC"), slice(4, "/x=="), std::string(kBytesNotAsAnnounced)},
        {"data not a text", slice(4, "AAEC"), Json{{"upload", 5u}, {"total", 4u}, {"data", 1}},
         "a byte upload needs its number, its total and its data"},
        {"no total", slice(4, "AAEC"), Json{{"upload", 5u}, {"data", "AA=="}},
         "a byte upload needs its number, its total and its data"},
    };
    for (const auto& c : cases) {
        ByteUploads fresh;
        // The first slice has to succeed, so that the error below belongs to the second.
        ASSERT_TRUE(fresh.receive(c.first, false).ok()) << c.name;
        EXPECT_EQ(fresh.receive(c.second, false).error(), c.error) << c.name;
    }
    ByteUploads huge;
    // A total too large to allocate comes back as an ordinary error and no exception reaches the
    // caller.
    EXPECT_EQ(huge.receive(open_args(6, std::numeric_limits<std::uint64_t>::max()), true).error(),
              "not enough memory for the bytes of the call");
}

}  // namespace
}  // namespace pelmiran
