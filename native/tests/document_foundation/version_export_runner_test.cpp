// Exporting a document version through the headless runner on a real encrypted workspace: the
// save dialog's grant, the answer, the bytes and their permission, replacing a file, and the
// refusals that leave the destination as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "crypto/crypto.h"
#include "document_foundation/runner_fixture.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

class VersionExport : public DocumentRunner {
  protected:
    void SetUp() override {
        DocumentRunner::SetUp();
        if (IsSkipped()) return;
        fs::create_directories(dir / "out");
        out = fs::canonical(dir / "out");
    }
    Json export_line(const std::string& version, const Json& destination,
                     bool with_destination = true) const {
        Json in = {{"workspacePath", ws.string()}, {"documentVersionId", version}};
        if (with_destination) in["destinationPath"] = destination;
        return {{"command", "export_document_version"}, {"args", {{"input", in}}}};
    }
    Json export_to(const std::string& version, const fs::path& destination) {
        return app->call(export_line(version, destination.string()));
    }
    Json grant(const fs::path& path, const std::string& dialog = "save") {
        return app->call({{"grant", path.string()}, {"dialog", dialog}});
    }
    // Everything in the destination folder, temporary files included.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(out)) found.push_back(e.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    }
    static Json answer(const fs::path& destination, const std::string& hash) {
        return {{"ok", {{"destinationPath", destination.string()}, {"sourceHash", hash}}}};
    }
    fs::path out;
};

TEST_F(VersionExport, CopiesTheBytesToTheSavedPath) {
    const std::string bytes = "The petition, as filed.";
    const Json doc = add("petition.txt", bytes);
    const std::string version = doc["documentVersionId"], hash = doc["sourceHash"];
    const fs::path target = out / "petition copy.txt";
    ASSERT_TRUE(grant(target).contains("ok"));
    EXPECT_EQ(app->call_text(export_line(version, target.string())),
              R"({"ok":{"destinationPath":")" + target.string() + R"(","sourceHash":")" + hash +
                  R"("}})");
    EXPECT_EQ(read_file(target), bytes);
    EXPECT_EQ(sha256_hex(read_file(target)), hash);
    EXPECT_EQ(file_mode(target), 0600u);
    EXPECT_EQ(names(), std::vector<std::string>{"petition copy.txt"});

    // The window keeps the grant: a file already under the name is replaced, and a second
    // destination gets the same hash.
    write_file(target, "an older, longer file under the same name");
    EXPECT_EQ(export_to(version, target), answer(target, hash));
    EXPECT_EQ(read_file(target), bytes);
    const fs::path second = out / "second.txt";
    ASSERT_TRUE(grant(second).contains("ok"));
    EXPECT_EQ(export_to(version, second), answer(second, hash));
    EXPECT_EQ(names(), (std::vector<std::string>{"petition copy.txt", "second.txt"}));

    // A superseded version is exported like the current one.
    const Json next = import(file(ws / "src" / "petition-v2.txt", "The amended petition."),
                             revision, doc["documentId"]);
    ASSERT_TRUE(next.contains("ok")) << next;
    Database d = direct();
    ASSERT_EQ(text(d, "SELECT lifecycle_state FROM document_versions WHERE id=" + q(version)),
              "superseded");
    EXPECT_EQ(export_to(version, second), answer(second, hash));
    EXPECT_EQ(read_file(second), bytes);
}

TEST_F(VersionExport, GrantsAndDestinationsRefused) {
    const Json doc = add("a.txt", "alpha");
    const std::string version = doc["documentVersionId"];
    const fs::path target = out / "a.txt";
    const Json not_approved = failure("Path was not approved by the native picker");
    EXPECT_EQ(export_to(version, target), not_approved);
    // An open dialog's grant lets a file be read, never overwritten.
    ASSERT_TRUE(grant(target, "open").contains("ok"));
    EXPECT_EQ(export_to(version, target), not_approved);
    EXPECT_TRUE(names().empty());

    // Without a destination nothing is claimed: the save grant is still there afterwards.
    ASSERT_TRUE(grant(target).contains("ok"));
    const Json no_destination = failure("Export requires a destination path");
    EXPECT_EQ(app->call(export_line(version, nullptr, false)), no_destination);
    EXPECT_EQ(app->call(export_line(version, nullptr)), no_destination);
    EXPECT_TRUE(names().empty());
    EXPECT_TRUE(export_to(version, target).contains("ok"));

    // A folder under the chosen name stays a folder, before anything is copied.
    const fs::path folder = out / "folder";
    fs::create_directories(folder / "inside");
    ASSERT_TRUE(grant(folder).contains("ok"));
    EXPECT_EQ(export_to(version, folder),
              failure("Unable to activate export: destination is not a regular file"));
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "folder"}));
}

// Whatever stands at the custody name in place of the file is refused in one text, before a
// byte is read or a FIFO waited on, and no temporary is left in the destination folder.
TEST_F(VersionExport, AStoredCopyThatIsNotAFile) {
    const Json doc = add("a.txt", "alpha bytes");
    const std::string version = doc["documentVersionId"];
    const fs::path custody = ws / doc["custodyPath"].get<std::string>();
    const fs::path target = out / "a.txt";
    ASSERT_TRUE(grant(target).contains("ok"));
    write_file(dir / "same.txt", "alpha bytes");
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(custody.c_str(), 0600), 0); }},
        {"nothing", [] {}},
        {"a folder", [&] { fs::create_directory(custody); }},
        {"a link to the same bytes", [&] { fs::create_symlink(dir / "same.txt", custody); }},
    };
    for (const auto& [what, swap] : cases) {
        SCOPED_TRACE(what);
        fs::remove_all(custody);
        swap();
        EXPECT_EQ(export_to(version, target),
                  failure("The stored copy of this document is missing or not a file"));
        EXPECT_TRUE(names().empty());
    }
}

TEST_F(VersionExport, VersionsThatCannotBeExported) {
    const Json doc = add("a.txt", "alpha bytes");
    const Json other = add("b.txt", "other bytes");
    const std::string version = doc["documentVersionId"];
    const fs::path target = out / "a.txt";
    ASSERT_TRUE(grant(target).contains("ok"));
    write_file(target, "kept as it was");

    // Custody bytes changed (same size): the copy is refused and leaves no temporary behind.
    const fs::path custody = ws / doc["custodyPath"].get<std::string>();
    write_file(custody, "ALPHA BYTES");
    EXPECT_EQ(export_to(version, target),
              failure("Custody hash verification failed during export"));
    EXPECT_EQ(read_file(target), "kept as it was");
    EXPECT_EQ(names(), std::vector<std::string>{"a.txt"});
    write_file(custody, "alpha bytes");

    Database d = unguarded();
    // Versions whose recorded path is not a custody object: never read.
    write_file(dir / "outside.txt", "outside");
    ASSERT_TRUE(
        d.exec("UPDATE document_versions SET custody_path=" + q((dir / "outside.txt").string()) +
               " WHERE id=" + q(other["documentVersionId"].get<std::string>()))
            .ok());
    const std::string attached = attach("doc-attached", dir / "outside.txt");
    const Json tombstoned = app->call(tombstone_line(version, revision));
    ASSERT_TRUE(tombstoned.contains("ok")) << tombstoned;
    const Json not_in_custody = failure("Document version is not in custody");
    EXPECT_EQ(export_to(other["documentVersionId"].get<std::string>(), target), not_in_custody);
    EXPECT_EQ(export_to(attached, target), not_in_custody);
    const Json not_found = failure("Active document version was not found");
    EXPECT_EQ(export_to(version, target), not_found);
    EXPECT_EQ(export_to("document-version:none", target), not_found);
    EXPECT_EQ(read_file(target), "kept as it was");
    EXPECT_EQ(names(), std::vector<std::string>{"a.txt"});
}

}  // namespace
}  // namespace pelmiran::document_foundation
