/*
 * Checks what the application sets up at start: the managed states, held one per type, and the
 * random key for invoke calls. The state tests register everything into a ManagedStates and then
 * look the states up by type, to show that NativeState and WorkspaceAuthorizer hold the same
 * registry object. The key tests go from the Z85 encoding, through key creation, to the comparison
 * of keys.
 */
#include <gtest/gtest.h>

#include <set>

#include "app_start.h"
#include "invoke_key.h"

namespace pelmiran {
namespace {

TEST(AppStart, RegistersTheThreeStatesWithEmptyMapsAndOneSharedRegistry) {
    ManagedStates states;
    auto registry = std::make_shared<WorkspaceAuthorizationRegistry>();
    ASSERT_TRUE(register_managed_states(states, registry).ok());
    EXPECT_EQ(states.registration_order(),
              (std::vector<std::string>{"pelmiran::NativeState", "pelmiran::NativeApplication",
                                        "pelmiran::WorkspaceAuthorizer"}));

    auto& native = states.get<NativeState>();
    EXPECT_TRUE(native.authorizations->approved.empty());
    EXPECT_TRUE(native.connections.connections.empty());
    EXPECT_TRUE(native.grants.grants.empty());
    EXPECT_TRUE(native.limiter.buckets.empty());
    ASSERT_NE(states.try_get<NativeApplication>(), nullptr);

    // An approval written through one handle is seen through the other, both ways.
    auto& authorizer = states.get<WorkspaceAuthorizer>();
    native.authorizations->approved["main"] = "/a";
    EXPECT_EQ(authorizer.registry->approved.at("main"), "/a");
    authorizer.registry->approved["second"] = "/b";
    EXPECT_EQ(native.authorizations->approved.at("second"), "/b");
    EXPECT_EQ(native.authorizations.get(), registry.get());
}

TEST(AppStart, ASecondRegistrationOfATypeStopsWithItsFullName) {
    ManagedStates states;
    ASSERT_TRUE(states.manage(std::make_shared<NativeState>()).ok());
    // The check is on the type, not the value: a different instance is refused too.
    auto again =
        register_managed_states(states, std::make_shared<WorkspaceAuthorizationRegistry>());
    // NativeState is the first type to be registered, so the whole registration fails on it.
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "state for type 'pelmiran::NativeState' is already being managed");
    // The state put in by hand is still the one entry: nothing was registered after the refusal.
    EXPECT_EQ(states.registration_order().size(), 1u);
}

TEST(InvokeKey, Z85MatchesTheReferenceVector) {
    // Z85 writes four bytes as five base-85 digits, highest first. 0x864FD26F is 2253378159, which
    // holds 85^4 43 times, and digit 43 is H.
    const std::uint8_t bytes[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(bytes), "HelloWorld");
}

TEST(InvokeKey, TwoStartsGiveTwoDifferent20CharacterKeys) {
    const std::string alphabet =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    auto a = make_invoke_key();
    auto b = make_invoke_key();
    ASSERT_TRUE(a.ok() && b.ok());
    // At five characters for four bytes, 20 characters carry 16 bytes.
    EXPECT_EQ(a->size(), 20u);
    EXPECT_EQ(b->size(), 20u);
    EXPECT_NE(a.value(), b.value());
    EXPECT_EQ(a->find_first_not_of(alphabet), std::string::npos);
}

TEST(InvokeKey, OnlyTheExactKeyMatches) {
    const std::string key = "HelloWorldHelloWorld";
    EXPECT_TRUE(invoke_key_matches(key, key));
    // Differs from the key in its last character alone.
    EXPECT_FALSE(invoke_key_matches(key, "HelloWorldHelloWorle"));
    EXPECT_FALSE(invoke_key_matches(key, "HelloWorld"));
    EXPECT_FALSE(invoke_key_matches(key, ""));
    // Two empty keys are equal as texts and still do not match, so plain equality would not do
    // here.
    EXPECT_FALSE(invoke_key_matches("", ""));
}

}  // namespace
}  // namespace pelmiran
