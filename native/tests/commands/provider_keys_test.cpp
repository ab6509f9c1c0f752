// The AI provider key commands through the headless runner on the session's real keyring: the
// items a user finds with secret-tool, replaced in place, refusals that store nothing, and no
// key in any answer or log line of the runner.
#include "commands/provider_keys.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_args.h"
#include "crypto/crypto.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pelmiran {
namespace {

using testing::TempDir;

const std::array<std::string, 4> kProviders = {"gemini", "nim", "pinecone", "local_model"};

std::string shell(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 256> buf{};
    while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
    const int rc = ::pclose(p);
    if (status) *status = rc;
    return out;
}

std::string attributes(const std::string& provider) {
    return "service 'Pelmiran Workstation' account 'ai-provider-" + provider + "'";
}

// The item as the desktop's own tool finds it; nothing when there is none.
std::optional<std::string> lookup(const std::string& provider) {
    int status = 0;
    std::string secret =
        shell("secret-tool lookup " + attributes(provider) + " 2>/dev/null", &status);
    if (status != 0) return std::nullopt;
    return secret;
}

void clear(const std::string& provider) {
    std::system(("secret-tool clear " + attributes(provider) + " 2>/dev/null").c_str());
}

// The secret goes through a file, so any bytes (blanks, a line end) reach the item unchanged.
void store_with_tool(const std::string& provider, const std::string& secret) {
    TempDir dir;
    testing::write_file(dir / "secret", secret);
    std::system(("secret-tool store --label=t " + attributes(provider) + " < '" +
                 (dir / "secret").string() + "'")
                    .c_str());
}

int item_count(const std::string& provider) {
    return std::atoi(shell("secret-tool search --all " + attributes(provider) +
                           " 2>/dev/null | grep -c '^secret = '")
                         .c_str());
}

// The items are fixed accounts of the session's keyring: whatever a developer's own session
// held under them before the test is put back afterwards.
class KeepExistingItems {
  public:
    KeepExistingItems() {
        for (const auto& p : kProviders) kept_[p] = lookup(p);
    }
    ~KeepExistingItems() {
        for (const auto& [p, secret] : kept_) {
            clear(p);
            if (secret) store_with_tool(p, *secret);
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> kept_;
};

struct RunnerOutput {
    std::vector<Json> answers;
    std::string raw;  // standard output and standard error, as written
};

// One runner process on the session's keyring (no --memory-keystore), its log kept.
RunnerOutput run(const TempDir& dir, const std::vector<Json>& calls,
                 const std::string& environment = "") {
    std::string input;
    for (const auto& call : calls) input += json_text(call) + "\n";
    testing::write_file(dir / "in.jsonl", input);
    const std::string cmd = environment + " HOME='" + dir.path().string() +
                            "' '" PELMIRAN_BIN_DIR "/pelmiran-invoke' < '" +
                            (dir / "in.jsonl").string() + "' > '" + (dir / "out.jsonl").string() +
                            "' 2> '" + (dir / "err.log").string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    RunnerOutput out;
    std::ifstream answers(dir / "out.jsonl");
    for (std::string line; std::getline(answers, line);) {
        out.raw += line + "\n";
        out.answers.push_back(parse_json(line).value());
    }
    out.raw += testing::read_file(dir / "err.log");
    return out;
}

Json set_call(const std::string& provider, const Json& key) {
    return {{"command", "set_ai_provider_key"},
            {"args", {{"provider", provider}, {"key", key}}},
            {"window", "main"}};
}
Json get_call(const std::string& provider) {
    return {
        {"command", "get_ai_provider_key"}, {"args", {{"provider", provider}}}, {"window", "main"}};
}

Json failure(const std::string& message) {
    return {
        {"error",
         {{"code", "NATIVE_COMMAND_FAILED"}, {"details", {{"message", message}}}, {"version", 1}}}};
}

const Json kNull = {{"ok", nullptr}};
const std::string kBadKey =
    "AI provider key must be 1 to 512 printable ASCII characters without white space";
const std::string kBadProvider =
    "AI provider must be \"gemini\", \"nim\", \"pinecone\" or \"local_model\"";

std::string random_key(const std::string& prefix) {
    return prefix + hex_lower(random_bytes(12).value());
}

// One test, not two: the items are fixed accounts of the one session keyring, and the test
// runner may start two tests of this file side by side.
TEST(ProviderKeyCommands, StoreReadReplaceAndRefuseInTheSessionKeyring) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus (run through scripts/test)";
    KeepExistingItems keep;
    for (const auto& p : kProviders) clear(p);
    TempDir dir;

    // Stored, read back and replaced in place.
    const std::string first = random_key("AIza"), second = random_key("AIza"),
                      nim = random_key("nvapi-");
    auto out = run(dir, {get_call("gemini"), set_call("gemini", first), get_call("gemini"),
                         set_call("gemini", second), get_call("gemini"), set_call("nim", nim),
                         get_call("nim"), get_call("pinecone")});
    ASSERT_EQ(out.answers.size(), 8u);
    EXPECT_EQ(out.answers[0], kNull);
    EXPECT_EQ(out.answers[1], kNull);
    EXPECT_EQ(out.answers[2], Json({{"ok", first}}));
    EXPECT_EQ(out.answers[3], kNull);
    EXPECT_EQ(out.answers[4], Json({{"ok", second}}));
    EXPECT_EQ(out.answers[6], Json({{"ok", nim}}));
    EXPECT_EQ(out.answers[7], kNull);

    // Plain generic passwords under the workspace keys' service, one item per provider.
    EXPECT_EQ(lookup("gemini"), second);
    EXPECT_EQ(item_count("gemini"), 1);
    EXPECT_EQ(lookup("nim"), nim);
    EXPECT_EQ(lookup("pinecone"), std::nullopt);

    // A local model server's key has its own item.
    const std::string local = random_key("sk-local-");
    auto with_local = run(dir, {set_call("local_model", local), get_call("local_model")});
    EXPECT_EQ(with_local.answers[1], Json({{"ok", local}}));
    EXPECT_EQ(lookup("local_model"), local);
    clear("local_model");

    // A key stored by another tool is read trimmed; one of blanks only counts as absent.
    store_with_tool("pinecone", "  pcsk_abc \n");
    store_with_tool("nim", "   ");
    auto again = run(dir, {get_call("pinecone"), get_call("nim")});
    EXPECT_EQ(again.answers[0], Json({{"ok", "pcsk_abc"}}));
    EXPECT_EQ(again.answers[1], kNull);

    // Refusals store nothing, and no text quotes what was sent.
    clear("pinecone");
    clear("nim");
    const std::string kept = second;
    const std::string pasted = random_key("AIza");
    struct Case {
        Json call;
        Json answer;
    };
    const std::vector<Case> cases = {
        {set_call("gemini", ""), failure(kBadKey)},
        {set_call("gemini", std::string(513, 'k')), failure(kBadKey)},
        {set_call("gemini", pasted + " tail"), failure(kBadKey)},
        {set_call("gemini", pasted + "\t"), failure(kBadKey)},
        {set_call("gemini", "\n" + pasted), failure(kBadKey)},
        {set_call("gemini", pasted + "\x7f"), failure(kBadKey)},
        {set_call("gemini", pasted + "\u00e9"), failure(kBadKey)},
        {set_call("nim", "nvapi-" + pasted + " x"), failure(kBadKey)},
        // The key pasted where the provider goes comes back in no text.
        {set_call(pasted, pasted), failure(kBadProvider)},
        {set_call("Gemini", pasted), failure(kBadProvider)},
        {set_call("openai", pasted), failure(kBadProvider)},
        {get_call("ai-provider-gemini"), failure(kBadProvider)},
        {{{"command", "set_ai_provider_key"}, {"args", {{"provider", "nim"}}}, {"window", "main"}},
         Json({{"error", missing_key_text("set_ai_provider_key", "key")}})},
    };
    std::vector<Json> calls;
    for (const auto& c : cases) calls.push_back(c.call);
    calls.push_back(get_call("gemini"));
    auto refused = run(dir, calls);
    ASSERT_EQ(refused.answers.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(refused.answers[i], cases[i].answer) << json_text(cases[i].call);
    EXPECT_EQ(refused.answers.back(), Json({{"ok", kept}}));
    EXPECT_EQ(lookup("gemini"), kept);
    EXPECT_EQ(lookup("nim"), std::nullopt);
    EXPECT_EQ(refused.raw.find(pasted), std::string::npos) << refused.raw;

    // The longest key is taken.
    const std::string longest(512, 'z');
    EXPECT_EQ(run(dir, {set_call("pinecone", longest)}).answers.at(0), kNull);
    EXPECT_EQ(lookup("pinecone"), longest);
}

TEST(ProviderKeyCommandsWithoutService, FailClearlyWithoutTheKey) {
    TempDir dir;
    const std::string key = random_key("nvapi-");
    auto out = run(dir, {set_call("nim", key), get_call("nim")},
                   "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus");
    ASSERT_EQ(out.answers.size(), 2u);
    for (const auto& answer : out.answers) {
        ASSERT_TRUE(answer.contains("error")) << json_text(answer);
        const std::string message = answer["error"]["details"]["message"].get<std::string>();
        EXPECT_NE(message.find("no Secret Service"), std::string::npos) << message;
    }
    EXPECT_EQ(out.raw.find(key), std::string::npos) << out.raw;
}

}  // namespace
}  // namespace pelmiran
