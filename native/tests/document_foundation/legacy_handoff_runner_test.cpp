// The hand-off of a legacy "matter.json" through the headless runner on a real workspace: the
// kept copy, what prepare refuses or answers null for, and what finalize proves before it
// deletes the file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "crypto/crypto.h"
#include "document_foundation/runner_fixture.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

class LegacyHandoff : public DocumentRunner {
  protected:
    Json prepare_line(const std::string& window = "main") const {
        return {{"command", "prepare_legacy_matter_import"},
                {"args", {{"workspacePath", ws.string()}}},
                {"window", window}};
    }
    Json prepare() { return app->call(prepare_line()); }
    Json finalize(const std::string& hash) {
        return app->call({{"command", "finalize_legacy_matter_import"},
                          {"args", {{"workspacePath", ws.string()}, {"sourceHash", hash}}}});
    }
    fs::path source() const { return ws / "matter.json"; }
    fs::path folder() const { return ws / ".pelmiran" / "legacy-import"; }
    fs::path copy(const std::string& hash) const { return folder() / ("matter-" + hash + ".json"); }
    fs::path part(const std::string& hash) const {
        return folder() / (".matter-" + hash + ".json.part");
    }
};

TEST_F(LegacyHandoff, PrepareKeepsAVerifiedCopyAndFinalizeRemovesTheFile) {
    const std::string bytes = R"({"name":"State v. Rao","b":[1,2],"a":{"d":2,"c":"x"}})";
    write_file(source(), bytes);
    const std::string hash = sha256_hex(bytes);
    // Members in byte order of their keys, the parsed value written out compactly.
    EXPECT_EQ(app->call_text(prepare_line()),
              R"({"ok":{"jsonData":{"a":{"c":"x","d":2},"b":[1,2],"name":"State v. Rao"},)"
              R"("sourceHash":")" +
                  hash + R"("}})");
    EXPECT_EQ(read_file(copy(hash)), bytes);
    EXPECT_FALSE(fs::exists(fs::symlink_status(part(hash))));

    // A second prepare finds the identical copy and writes nothing.
    struct stat first {};
    ASSERT_EQ(::stat(copy(hash).c_str(), &first), 0);
    EXPECT_EQ(prepare()["ok"]["sourceHash"], hash);
    struct stat second {};
    ASSERT_EQ(::stat(copy(hash).c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino);
    EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);

    EXPECT_EQ(finalize(hash), Json({{"ok", nullptr}}));
    EXPECT_FALSE(fs::exists(source()));
    EXPECT_EQ(read_file(copy(hash)), bytes);
    // Run twice: the file is gone, so its hash cannot be taken.
    EXPECT_EQ(finalize(hash), failure("Unable to verify file: No such file or directory"));
    EXPECT_EQ(read_file(copy(hash)), bytes);
}

TEST_F(LegacyHandoff, NoFileOrADanglingLinkIsNullAndCreatesNothing) {
    EXPECT_EQ(prepare(), Json({{"ok", nullptr}}));
    EXPECT_FALSE(fs::exists(folder()));
    fs::create_symlink(dir / "nowhere.json", source());
    EXPECT_EQ(prepare(), Json({{"ok", nullptr}}));
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(LegacyHandoff, OnlyARegularFileOfAtMostTenMebibytesIsRead) {
    constexpr std::size_t kLimit = 10485760;
    const std::string exact = "\"" + std::string(kLimit - 2, 'a') + "\"";
    write_file(source(), exact);
    const Json accepted = prepare();
    ASSERT_TRUE(accepted.contains("ok")) << accepted.dump().substr(0, 200);
    EXPECT_EQ(accepted["ok"]["jsonData"].get<std::string>().size(), kLimit - 2);
    EXPECT_EQ(accepted["ok"]["sourceHash"], sha256_hex(exact));

    const Json refused = failure("Legacy matter must be a non-symlink file no larger than 10 MiB");
    write_file(source(), exact + " ");
    EXPECT_EQ(prepare(), refused);

    fs::remove(source());
    write_file(dir / "small.json", "{}");
    fs::create_symlink(dir / "small.json", source());
    EXPECT_EQ(prepare(), refused);

    // A FIFO is refused at once rather than waited on.
    fs::remove(source());
    ASSERT_EQ(::mkfifo(source().c_str(), 0600), 0);
    EXPECT_EQ(prepare(), refused);
    fs::remove(source());
    fs::create_directory(source());
    EXPECT_EQ(prepare(), refused);
}

TEST_F(LegacyHandoff, AnyJsonValueIsHandedOverAndBadJsonIsRefused) {
    struct Case {
        std::string bytes;
        Json value;
    } cases[] = {{R"([{"id":"m1"},2,"x"])", Json::parse(R"([{"id":"m1"},2,"x"])")},
                 {R"("just text")", "just text"},
                 {"null", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        write_file(source(), c.bytes);
        EXPECT_EQ(prepare(),
                  Json({{"ok", {{"jsonData", c.value}, {"sourceHash", sha256_hex(c.bytes)}}}}));
    }
    write_file(source(), std::string(200, '[') + std::string(200, ']'));
    EXPECT_EQ(prepare(),
              failure("Legacy matter JSON is invalid: JSON nesting is deeper than 128 levels"));
    write_file(source(), R"({"name": )");
    const Json invalid = prepare();
    ASSERT_TRUE(invalid.contains("error")) << invalid;
    const std::string message = invalid["error"]["details"]["message"];
    EXPECT_EQ(message.rfind("Legacy matter JSON is invalid: ", 0), 0u) << message;
    // Nothing is kept of a file that is no JSON.
    EXPECT_FALSE(fs::exists(copy(sha256_hex(R"({"name": )"))));
}

TEST_F(LegacyHandoff, TheCopysNameAndALeftoverTemporary) {
    const std::string bytes = R"({"name":"Rao"})";
    const std::string hash = sha256_hex(bytes);
    write_file(source(), bytes);
    fs::create_directories(folder());

    // Other bytes under the copy's name: refused until removed, and left as they are.
    write_file(copy(hash), "other bytes");
    EXPECT_EQ(prepare(), failure("Legacy matter backup hash verification failed"));
    EXPECT_EQ(read_file(copy(hash)), "other bytes");
    fs::remove(copy(hash));

    // A link under the copy's name to the very same bytes is no kept copy.
    write_file(dir / "elsewhere.json", bytes);
    fs::create_symlink(dir / "elsewhere.json", copy(hash));
    const Json linked = prepare();
    ASSERT_TRUE(linked.contains("error")) << linked;
    EXPECT_EQ(linked["error"]["details"]["message"].get<std::string>().rfind(
                  "Unable to verify file: ", 0),
              0u);
    fs::remove(copy(hash));

    // A ".part" left by a prepare cut short, a file or a link, no longer blocks; a link's
    // target is never touched.
    write_file(part(hash), bytes);
    EXPECT_EQ(prepare()["ok"]["sourceHash"], hash);
    EXPECT_EQ(read_file(copy(hash)), bytes);
    fs::remove(copy(hash));
    write_file(dir / "target.txt", "keep me");
    fs::create_symlink(dir / "target.txt", part(hash));
    EXPECT_EQ(prepare()["ok"]["sourceHash"], hash);
    EXPECT_EQ(read_file(dir / "target.txt"), "keep me");
    EXPECT_FALSE(fs::exists(fs::symlink_status(part(hash))));
    EXPECT_EQ(read_file(copy(hash)), bytes);
}

TEST_F(LegacyHandoff, FinalizeProvesNothingChanged) {
    const std::string bytes = R"({"name":"Rao"})";
    const std::string hash = sha256_hex(bytes);
    write_file(source(), bytes);
    ASSERT_EQ(prepare()["ok"]["sourceHash"], hash);

    for (const std::string& bad :
         {std::string(63, 'a'), std::string(64, 'g'), hash + "0", std::string()})
        EXPECT_EQ(finalize(bad), failure("Legacy matter source hash is invalid")) << bad;
    const Json changed = failure("Legacy matter source or backup changed before finalization");
    // The form is accepted, but the computed hash is lower case.
    std::string upper = hash;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(finalize(upper), changed);

    write_file(source(), R"({"name":"Rao, edited"})");
    EXPECT_EQ(finalize(hash), changed);
    EXPECT_EQ(read_file(source()), R"({"name":"Rao, edited"})");

    write_file(source(), bytes);
    write_file(copy(hash), "tampered");
    EXPECT_EQ(finalize(hash), changed);
    EXPECT_EQ(read_file(source()), bytes);

    // Another window was never given the folder.
    const Json foreign = app->call(prepare_line("other"));
    ASSERT_TRUE(foreign.contains("error")) << foreign;
    EXPECT_EQ(foreign["error"]["code"], "NATIVE_COMMAND_FAILED");
}

}  // namespace
}  // namespace pelmiran::document_foundation
