// The outbox JSON writer's forms, its bound, the digests and the fixed-field record text,
// against texts written out by hand and the creation known-answer vector.
#include "run_outbox/outbox_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/canonical.h"
#include "run_outbox/chain.h"
#include "run_outbox/records.h"
#include "run_outbox/write.h"

namespace pelmiran::run_outbox {
namespace {

std::string text_of(const Json& v) {
    auto r = outbox_json_text(v, std::numeric_limits<std::size_t>::max());
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : std::string();
}

const std::string kTask = "sha256:" + std::string(64, 'a');
const std::string kContext = "sha256:" + std::string(64, 'b');
const std::string kPayload = "sha256:" + std::string(64, 'c');

TEST(OutboxJson, NumberForms) {
    const std::pair<double, const char*> floats[] = {
        {1.0, "1.0"},
        {2.5, "2.5"},
        {0.00001, "0.00001"},
        {1e16, "1e16"},
        {1e21, "1e21"},
        {1.5e-7, "1.5e-7"},
        {1e-6, "1e-6"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1e15, "1000000000000000.0"},
        {123.456, "123.456"},
        {-2.5e300, "-2.5e300"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
    };
    for (const auto& [value, text] : floats) EXPECT_EQ(text_of(Json(value)), text) << text;
    EXPECT_EQ(text_of(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(text_of(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(text_of(Json(0)), "0");
    // The integer and the float of the same number never share a text, so never a hash.
    EXPECT_NE(outbox_value_digest(Json{{"n", 1}}).value(),
              outbox_value_digest(Json{{"n", 1.0}}).value());
}

TEST(OutboxJson, StringsKeysAndNesting) {
    EXPECT_EQ(text_of(Json("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xc3\xa9")),
              "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\"");
    // Raw key bytes at every depth: a key before every longer key that begins with it, capitals
    // before small letters; arrays keep their order. The canonical writer would put "a b"
    // before "a" (its quotation mark sorts after the blank).
    const Json value =
        parse_json(R"({"z":[3,{"b":1,"a":2}],"a b":true,"a":null,"B":{"y":"","x":[]}})").value();
    EXPECT_EQ(text_of(value), R"({"B":{"x":[],"y":""},"a":null,"a b":true,"z":[3,{"a":2,"b":1}]})");
    EXPECT_NE(text_of(value), canonical_json_bytes(value).value());
    // Member order of the input is irrelevant.
    EXPECT_EQ(outbox_value_digest(parse_json(R"({"a":1,"b":[1.5]})").value()).value(),
              outbox_value_digest(parse_json(R"({"b":[1.5],"a":1})").value()).value());
}

TEST(OutboxJson, BoundAndUnwritableValues) {
    const Json exact = std::string(98, 'x');  // 100 bytes with its quotation marks
    EXPECT_EQ(outbox_json_text(exact, 100).value().size(), 100u);
    auto over = outbox_json_text(exact, 99);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), outbox_validation("JSON exceeds bound"));

    const Json nan = Json{{"a", std::nan("")}};
    EXPECT_EQ(outbox_json_text(nan, 1000).error(), outbox_validation("invalid JSON"));
    EXPECT_EQ(outbox_value_digest(Json::array({std::numeric_limits<double>::infinity()})).error(),
              outbox_validation("command is not serializable"));
    // A failed value leaves no mark on the next one.
    EXPECT_EQ(text_of(Json{{"a", 1.5}}), R"({"a":1.5})");
}

TEST(OutboxJson, Digests) {
    EXPECT_EQ(outbox_bytes_digest(""),
              "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(outbox_value_digest(Json{{"b", 1}, {"a", "x"}}).value(),
              outbox_bytes_digest(R"({"a":"x","b":1})"));
}

TEST(OutboxJson, FixedFieldRecordKeepsDeclarationOrderWithNulls) {
    UpdateRunOutbox in;
    in.desktop_request_id = "run-1";
    in.matter_id = "matter-1";
    in.expected_revision = -4;
    in.correlation_id = "c";
    in.causation_id = "k";
    in.idempotency_key = "i";
    in.cloud_revision = 7;
    in.increment_retry = true;
    in.negotiation_receipt = parse_json(R"({"z":1,"a":[2.0]})").value();
    std::string text;
    ASSERT_TRUE(append_outbox_record(text, in));
    EXPECT_EQ(
        text,
        R"({"desktopRequestId":"run-1","matterId":"matter-1","expectedRevision":-4,"correlationId":"c",)"
        R"("causationId":"k","idempotencyKey":"i","cloudState":null,"cloudRevision":7,"progressCursor":null,)"
        R"("incrementRetry":true,"nextAttemptAt":null,"errorReference":null,"resultReference":null,)"
        R"("resultHash":null,"resultRunId":null,"negotiationReceipt":{"a":[2.0],"z":1}})");
    EXPECT_EQ(outbox_record_digest(in).value(), outbox_bytes_digest(text));

    in.negotiation_receipt = Json(std::nan(""));
    EXPECT_EQ(outbox_record_digest(in).error(), outbox_validation("command is not serializable"));
}

TEST(OutboxJson, CreationKnownAnswer) {
    CreateRunOutbox in;
    in.desktop_request_id = "run-1";
    in.matter_id = "matter-1";
    in.task_hash = kTask;
    in.context_hash = kContext;
    in.payload_hash = kPayload;
    in.input_revisions = Json::array();
    const std::string hash = creation_command_hash(in, "[]");
    EXPECT_EQ(hash, "sha256:d5b40cff36b2c7d13c8273b6e7925f5910d0fda1bf45f166c31e01079dc26393");
    // The same as the digest of the six-member object written by the writer.
    EXPECT_EQ(hash, outbox_value_digest(Json{{"desktopRequestId", "run-1"},
                                             {"matterId", "matter-1"},
                                             {"taskHash", kTask},
                                             {"contextHash", kContext},
                                             {"payloadHash", kPayload},
                                             {"inputRevisions", Json::array()}})
                        .value());

    const Json payload = {
        {"taskHash", kTask}, {"contextHash", kContext}, {"payloadHash", kPayload}};
    // The event's hashed text is written straight from its members: the same bytes as the
    // writer gives the ten-member object, the first event's previousHash as null, and texts
    // needing escapes escaped alike.
    std::string text;
    append_outbox_event_hash_text(text,
                                  {"run-1", 1, 0, "outbox.created", "c1", "k1", "run-1:create",
                                   "confidential-reference", std::nullopt},
                                  outbox_json_text(payload, 4096).value());
    EXPECT_EQ(outbox_bytes_digest(text),
              "sha256:6f91786b9673936a513234e3b1655673cde39f01d08865cae4dbff3f09f75b19");
    auto object = [&](const Json& previous, const std::string& odd) {
        return Json{{"desktopRequestId", "run-1"},  {"sequence", 2},
                    {"outboxRevision", 1},          {"eventType", "outbox.updated"},
                    {"correlationId", odd},         {"causationId", "c\"2"},
                    {"idempotencyKey", "k\u00e92"}, {"classification", "confidential-reference"},
                    {"payload", payload},           {"previousHash", previous}};
    };
    const std::string odd = std::string("tab\t nul") + '\0' + " \x7f \u2028";
    for (const Json& previous : {Json(nullptr), Json(kTask)}) {
        text.clear();
        append_outbox_event_hash_text(
            text,
            {"run-1", 2, 1, "outbox.updated", odd, "c\"2", "k\u00e92", "confidential-reference",
             previous.is_null()
                 ? std::nullopt
                 : std::optional<std::string_view>(previous.get_ref<const std::string&>())},
            outbox_json_text(payload, 4096).value());
        std::string expected;
        ASSERT_TRUE(append_outbox_json(expected, object(previous, odd)));
        EXPECT_EQ(text, expected);
    }
}

}  // namespace
}  // namespace pelmiran::run_outbox
