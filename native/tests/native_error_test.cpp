/*
 * Pins the exact JSON text of native errors. The tests build an error value, turn it into JSON
 * with native_error_json and compare what json_text prints character for character, so a change in
 * member order, escaping or number form fails here.
 */
#include "native_error.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace pelmiran {
namespace {

TEST(NativeError, CommandFailedHasThreeMembersInByteOrder) {
    Json j = native_error_json(native_command_failed("Unable to read \"x\\y\"\n\x01"));
    EXPECT_EQ(
        json_text(j),
        R"({"code":"NATIVE_COMMAND_FAILED","details":{"message":"Unable to read \"x\\y\"\n\u0001"},"version":1})");
    EXPECT_FALSE(j.contains("reference"));
    EXPECT_TRUE(j["version"].is_number_unsigned());
}

TEST(NativeError, ReferenceComesBetweenDetailsAndVersion) {
    Json j = native_error_json(new_native_error("NOT_FOUND", std::string("ref-1"), Json::object()));
    EXPECT_EQ(json_text(j), R"({"code":"NOT_FOUND","details":{},"reference":"ref-1","version":1})");
}

TEST(NativeError, CodeSpecificDetails) {
    // The details go in as to, from and come out as from, to: member order follows the keys, not
    // the order of insertion.
    EXPECT_EQ(json_text(native_error_json(new_native_error("INVALID_TRANSITION", std::nullopt,
                                                           Json{{"to", "b"}, {"from", "a"}}))),
              R"({"code":"INVALID_TRANSITION","details":{"from":"a","to":"b"},"version":1})");
    EXPECT_EQ(json_text(native_error_json(new_native_error(
                  "REVISION_CONFLICT", std::nullopt, Json{{"currentRevision", std::int64_t{-3}}}))),
              R"({"code":"REVISION_CONFLICT","details":{"currentRevision":-3},"version":1})");
    EXPECT_EQ(json_text(native_error_json(native_error_with_message("VALIDATION_ERROR", "bad"))),
              R"({"code":"VALIDATION_ERROR","details":{"message":"bad"},"version":1})");
    const Json conflict = native_error_json(revision_conflict_error(INT64_MAX));
    EXPECT_EQ(
        json_text(conflict),
        R"({"code":"REVISION_CONFLICT","details":{"currentRevision":9223372036854775807},"version":1})");
    EXPECT_TRUE(conflict["details"]["currentRevision"].is_number_integer());
}

}  // namespace
}  // namespace pelmiran
