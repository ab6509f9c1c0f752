// verify_document_egress_policy_signature through the headless runner, with the built-in
// bundle and with a bundle file handed to the runner.
#include <gtest/gtest.h>

#include <fstream>

#include "support/invoke_runner.h"
#include "support/signing_keys.h"

namespace pelmiran::testing {
namespace {

Json verify_line(const Json& value) {
    return {{"command", "verify_document_egress_policy_signature"}, {"args", {{"value", value}}}};
}

TEST(EgressPolicyRunner, BuiltInBundleTrustsNoEgressKey) {
    TempDir dir;
    const Json signer_members = {{"issuer", "development-runtime"},
                                 {"signingKeyId", "development-runtime-1"},
                                 {"issuerCapabilityDigest", "sha256:" + std::string(64, '0')},
                                 {"signatureAlgorithm", "ed25519"},
                                 {"signature", "AAAA"},
                                 {"signedPayloadDigest", "sha256:x"}};
    const auto out = run_invoke(
        dir, {verify_line(Json::object()),
              verify_line(signer_members),
              verify_line("text"),
              {{"command", "verify_document_egress_policy_signature"}, {"args", Json::object()}}});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], Json({{"error", "signature field issuer missing"}}));
    EXPECT_EQ(out[1], Json({{"error", "signature key is not trusted"}}));
    EXPECT_EQ(out[2], Json({{"error", "signature field issuer missing"}}));
    EXPECT_EQ(
        out[3],
        Json({{"error",
               "command verify_document_egress_policy_signature missing required key value"}}));
}

#ifdef PELMIRAN_TEST_HOOKS
TEST(EgressPolicyRunner, SignedPolicyVerifiesAndStaysBoundToItsBody) {
    TempDir dir;
    TrustedSigner egress{SigningKey::ed25519(), "document-egress-policy", "egress-authority",
                         "egress-1"};
    std::ofstream(dir / "bundle.json") << bundle_text({egress.entry()});
    std::ofstream(dir / "broken.json") << "{\"version\":1,\"keys\":[";

    const Json policy = egress.sign(
        {{"policyId", "policy-1"}, {"allow", {"matter-document"}}, {"maxBytes", 1048576}});
    Json changed = policy;
    changed["allow"].push_back("firm-knowledge");
    // The same signer names, signed by a key the bundle does not hold.
    const Json other_key =
        TrustedSigner{SigningKey::ed25519(), "runtime", "egress-authority", "egress-1"}.sign(
            policy);

    const auto out =
        run_invoke(dir, {verify_line(policy), verify_line(changed), verify_line(other_key)},
                   "--trust-bundle '" + (dir / "bundle.json").string() + "'");
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], Json({{"ok", nullptr}}));
    EXPECT_EQ(out[1], Json({{"error", "document egress policy digest invalid"}}));
    EXPECT_EQ(out[2], Json({{"error", "Ed25519 signature verification failed"}}));

    // The file's bytes are the bundle: a malformed one answers the verifier's bundle text.
    const auto broken = run_invoke(dir, {verify_line(policy)},
                                   "--trust-bundle '" + (dir / "broken.json").string() + "'");
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0], Json({{"error", "native trust bundle invalid"}}));
}
#else
TEST(EgressPolicyRunner, OtherBuildsRefuseTheBundleOption) {
    TempDir dir;
    const std::string cmd =
        "'" PELMIRAN_BIN_DIR "/pelmiran-invoke' --trust-bundle /dev/null < /dev/null 2>/dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0);
}
#endif

}  // namespace
}  // namespace pelmiran::testing
