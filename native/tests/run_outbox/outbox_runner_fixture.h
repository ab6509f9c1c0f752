#pragma once
// The run-outbox commands through the headless runner on a real encrypted workspace whose key
// lives in the session's Secret Service, with the workspace database also opened directly
// (keyed from the same service) for reading and changing stored rows. The event hash is
// rebuilt with a writer of the tests' own: nlohmann's compact dump, which for the values these
// tests store writes the outbox text (byte-ordered keys, integers, and floats as "1.0").
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "json/json.h"
#include "support/direct_workspace.h"
#include "support/invoke_runner.h"

namespace pelmiran::run_outbox::testing {

inline std::string digest(const std::string& text) {
    return "sha256:" + sha256_hex(text);
}

// The hash of one event of the run as the event list shows it (or as its stored columns give
// it): the ten hashed members, previousHash present as null for the first event.
inline std::string event_hash_of(const std::string& desktop_request_id, const Json& e) {
    const Json hashed = {{"desktopRequestId", desktop_request_id},
                         {"sequence", e["sequence"]},
                         {"outboxRevision", e["outboxRevision"]},
                         {"eventType", e["eventType"]},
                         {"correlationId", e["correlationId"]},
                         {"causationId", e["causationId"]},
                         {"idempotencyKey", e["idempotencyKey"]},
                         {"classification", e["classification"]},
                         {"payload", e["payload"]},
                         {"previousHash", e["previousHash"]}};
    return digest(hashed.dump());
}

class OutboxThroughRunner : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "ws");
        ws = std::filesystem::canonical(dir / "ws").string();
    }

    Json line(const std::string& command, Json args) {
        args["workspacePath"] = ws;
        return {{"command", command}, {"args", std::move(args)}};
    }
    Json allow() { return {{"command", "allow_workspace_path"}, {"args", {{"path", ws}}}}; }
    std::vector<std::string> run(const std::vector<Json>& lines) {
        std::string input;
        for (const auto& l : lines) input += json_text(l) + "\n";
        return pelmiran::testing::run_invoke_text(dir, input);
    }
    // One runner start: the window's approval, the lines, and their answers (the approval's
    // own answer left out).
    std::vector<std::string> run_approved(const std::vector<Json>& lines) {
        std::vector<Json> all = {allow()};
        all.insert(all.end(), lines.begin(), lines.end());
        std::vector<std::string> out = run(all);
        EXPECT_EQ(out.size(), all.size());
        if (!out.empty()) out.erase(out.begin());
        return out;
    }

    // A new encrypted workspace with the given matters.
    void initialize(const std::vector<std::string>& matters) {
        ASSERT_EQ(run({allow(), line("initialize_database", Json::object())}).size(), 2u);
        Database db = direct();
        for (const auto& m : matters)
            ASSERT_TRUE(
                db.exec("INSERT INTO matters(id,name) VALUES('" + m + "','" + m + "')").ok());
    }

    // The workspace database opened directly, keyed from the Secret Service.
    Database direct() { return pelmiran::testing::open_direct_workspace(ws); }

    pelmiran::testing::TempDir dir;
    std::string ws;
};

}  // namespace pelmiran::run_outbox::testing
