// The transition table over every pair of stored states and a few names that are not states,
// the digest form, and the strict input readers' refusal texts.
#include "run_outbox/validation.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace pelmiran::run_outbox {
namespace {

// The matrix test pairs this list with itself, 14 x 14 = 196 ordered pairs with self-moves
// included, so a state missing here would go untested in both directions. The order of the names
// does not matter.
const std::vector<std::string> kStates = {"local_created",
                                          "admission_pending",
                                          "admitted",
                                          "staging",
                                          "submitted",
                                          "cloud_running",
                                          "awaiting_approval",
                                          "result_ready",
                                          "downloaded",
                                          "acknowledged",
                                          "reconciliation_required",
                                          "failed",
                                          "cancelled",
                                          "expired"};

TEST(OutboxTransitions, MatrixOfTheFourteenStates) {
    // Targets open to each state that is not terminal. `reconciliation_required` is the one member
    // that is not itself terminal, so it also needs a row in `further`.
    const std::set<std::string> escape = {"failed", "cancelled", "expired",
                                          "reconciliation_required"};
    // Moves beyond the escape targets, keyed by source. A row must not repeat an escape target, or
    // the sum checked at the end would count that move twice. Terminal states have no row because
    // nothing leaves them.
    const std::map<std::string, std::set<std::string>> further = {
        {"local_created", {"admission_pending"}},
        {"admission_pending", {"admitted"}},
        {"admitted", {"staging"}},
        {"staging", {"submitted"}},
        {"submitted", {"cloud_running", "awaiting_approval"}},
        {"cloud_running", {"awaiting_approval", "result_ready"}},
        {"awaiting_approval", {"submitted", "cloud_running", "result_ready"}},
        {"result_ready", {"downloaded"}},
        {"downloaded", {"acknowledged"}},
        {"reconciliation_required",
         {"admission_pending", "admitted", "staging", "submitted", "cloud_running",
          "awaiting_approval", "result_ready", "downloaded"}},
    };
    // `acknowledged` is terminal but not an escape target: `downloaded` is the only row that leads
    // to it.
    const std::set<std::string> terminal = {"acknowledged", "failed", "cancelled", "expired"};
    int allowed = 0;
    for (const auto& from : kStates) {
        EXPECT_EQ(is_terminal_outbox_state(from), terminal.count(from) == 1) << from;
        for (const auto& to : kStates) {
            bool expected = false;
            // Terminal sources keep `expected` false even towards escape targets, so `failed` ->
            // `cancelled` and `failed` -> `failed` are both refused.
            if (!terminal.count(from)) {
                auto it = further.find(from);
                expected = escape.count(to) || (it != further.end() && it->second.count(to));
            }
            EXPECT_EQ(is_allowed_outbox_transition(from, to), expected) << from << " -> " << to;
            // This counts the expectation, not the function's answer, so the total below guards
            // the table in this test against an accidental edit.
            allowed += expected;
        }
    }
    // Ten of the fourteen states are not terminal and each has the 4 escape moves. The rows of
    // `further` add 13 moves for the nine ordinary states and 8 for `reconciliation_required`,
    // which makes 21 and a total of 61.
    EXPECT_EQ(allowed, 10 * 4 + 21);
    // "paused" is no stored state: no move reaches it or leaves it; capitals name no state.
    for (const auto& s : kStates) {
        EXPECT_FALSE(is_allowed_outbox_transition(s, "paused")) << s;
        EXPECT_FALSE(is_allowed_outbox_transition("paused", s)) << s;
    }
    EXPECT_FALSE(is_allowed_outbox_transition("submitted", "Failed"));
    EXPECT_FALSE(is_allowed_outbox_transition("submitted", "CLOUD_RUNNING"));
    EXPECT_FALSE(is_allowed_outbox_transition("Submitted", "failed"));
    EXPECT_FALSE(is_allowed_outbox_transition("submitted", ""));
    // Reconciliation may resume at any of the eight states from `admission_pending` to
    // `downloaded`, but can neither restart the run nor acknowledge it directly.
    EXPECT_FALSE(is_allowed_outbox_transition("reconciliation_required", "local_created"));
    EXPECT_FALSE(is_allowed_outbox_transition("reconciliation_required", "acknowledged"));
    // The only self-move in the table: the state is an escape target and is not terminal.
    EXPECT_TRUE(is_allowed_outbox_transition("reconciliation_required", "reconciliation_required"));
}

TEST(OutboxValidation, DigestForm) {
    const std::string hex(64, 'a');
    EXPECT_TRUE(is_sha256_digest("sha256:" + hex));
    // 16 digits plus 48 zeros give the required 64, and the first 16 cover every lowercase hex
    // character.
    EXPECT_TRUE(is_sha256_digest("sha256:0123456789abcdef" + std::string(48, '0')));
    // Each entry breaks one part of the form. `hex + "0000000"` is 71 characters long, the same as
    // a valid digest (7 + 64), so a length check alone would let it through. `g` is the first
    // letter past the hex range.
    for (const std::string& bad :
         {"sha256:" + std::string(64, 'A'), "sha256:" + std::string(63, 'a'),
          "sha256:" + std::string(65, 'a'), "SHA256:" + hex, hex + "0000000",
          "sha256:" + std::string(63, 'a') + "g", std::string("sha256:")})
        EXPECT_FALSE(is_sha256_digest(bad)) << bad;
}

TEST(OutboxInputs, StrictReadersRefuseWithTheReadersTexts) {
    const Json update = {{"desktopRequestId", "r"}, {"matterId", "m"},    {"expectedRevision", 0},
                         {"correlationId", "c"},    {"causationId", "k"}, {"idempotencyKey", "i"},
                         {"incrementRetry", false}};
    // The unchanged input must pass first, so that each refusal below can only come from the one
    // member its case alters.
    ASSERT_TRUE(read_update_run_outbox(update).ok());
    struct Case {
        std::string member;
        Json value;  // null with `remove` set: the member is left out
        // Separates a missing member from one that is present and null: `incrementRetry` is
        // erased, while `matterId` stays with a null value and gets a type error instead.
        bool remove;
        std::string message;
    };
    // Numbers are judged by their JSON kind, not their value: 2.0 is refused although it is whole.
    // 9223372036854775808 is 2^63, one above the signed maximum; it is still an integer, so the
    // text says invalid value rather than invalid type.
    const Case cases[] = {
        {"extra", 1, false,
         "unknown field `extra`, expected one of `desktopRequestId`, `matterId`, "
         "`expectedRevision`, "
         "`correlationId`, `causationId`, `idempotencyKey`, `cloudState`, `cloudRevision`, "
         "`progressCursor`, "
         "`incrementRetry`, `nextAttemptAt`, `errorReference`, `resultReference`, `resultHash`, "
         "`resultRunId`, "
         "`negotiationReceipt`"},
        {"incrementRetry", nullptr, true, "missing field `incrementRetry`"},
        {"matterId", nullptr, false, "invalid type: null, expected a string"},
        {"expectedRevision", 1.5, false, "invalid type: floating point `1.5`, expected i64"},
        {"expectedRevision", 2.0, false, "invalid type: floating point `2.0`, expected i64"},
        {"expectedRevision", "3", false, "invalid type: string \"3\", expected i64"},
        {"expectedRevision", std::uint64_t{9223372036854775808u}, false,
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"cloudRevision", 1e16, false, "invalid type: floating point `1e16`, expected i64"},
        {"incrementRetry", 1, false, "invalid type: integer `1`, expected a boolean"},
        {"cloudState", 5, false, "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        Json in = update;
        if (c.remove) {
            in.erase(c.member);
        } else {
            // Replaces an existing member or adds a new one, which is how `extra` and the optional
            // cloud members get in.
            in[c.member] = c.value;
        }
        auto r = read_update_run_outbox(in);
        // Stops the test here on an unexpected success, before `error()` is asked of a result that
        // holds none.
        ASSERT_FALSE(r.ok()) << c.member;
        EXPECT_EQ(r.error(), c.message);
    }
    EXPECT_EQ(read_update_run_outbox(Json("x")).error(),
              "invalid type: string \"x\", expected struct UpdateRunOutbox");

    // Null means absent for optional members; the signed 64-bit range is accepted whole.
    Json in = update;
    in["cloudState"] = nullptr;
    in["negotiationReceipt"] = nullptr;
    // The lowest signed value, the opposite end from the 2^63 case refused above.
    in["expectedRevision"] = std::numeric_limits<std::int64_t>::min();
    auto r = read_update_run_outbox(in);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->cloud_state.has_value());
    EXPECT_FALSE(r->negotiation_receipt.has_value());
    EXPECT_EQ(r->expected_revision, std::numeric_limits<std::int64_t>::min());

    // The creation's JSON members are required but may hold any value, null included.
    const Json create = {
        {"desktopRequestId", "r"}, {"matterId", "m"},    {"taskHash", "t"},
        {"contextHash", "c"},      {"payloadHash", "p"}, {"inputRevisions", nullptr},
        {"task", nullptr},         {"context", 1},       {"payload", "x"},
        {"correlationId", "c"},    {"causationId", "k"}, {"idempotencyKey", "i"}};
    ASSERT_TRUE(read_create_run_outbox(create).ok());
    Json missing = create;
    // `task` was accepted as null just above, so this refusal shows that the reader tells an
    // absent member from a null one.
    missing.erase("task");
    EXPECT_EQ(read_create_run_outbox(missing).error(), "missing field `task`");
    Json transition = update;
    transition.erase("incrementRetry");
    transition["target"] = "failed";
    // A string is not converted to a boolean. The expected text quotes the value and the wanted
    // type but not the member, so the other members must be acceptable for the test to pin down
    // `stale`.
    transition["stale"] = "yes";
    EXPECT_EQ(read_transition_run_outbox(transition).error(),
              "invalid type: string \"yes\", expected a boolean");
}

}  // namespace
}  // namespace pelmiran::run_outbox
