// Links planted inside the workspace folder, on every road of the document store, through the
// headless runner on a real encrypted workspace: each write is refused with the link's relative
// path and nothing reaches the folder the link points at, each read refuses to follow it, and
// the consistency check names it.
#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "document_foundation/operations/shared.h"
#include "document_foundation/runner_fixture.h"
#include "fs_util/crash_points.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

std::string link_text(const std::string& relative) {
    return "Workspace storage path contains a link: " + relative;
}

class StorageLinks : public DocumentRunner {
  protected:
    void SetUp() override {
        DocumentRunner::SetUp();
        if (IsSkipped()) return;
        fs::create_directories(outside);
    }

    // Puts a link to `target` at the relative path, moving aside whatever stood there (it is
    // kept in the test's folder, out of the workspace).
    void plant(const std::string& relative, const fs::path& target) {
        const fs::path at = ws / relative;
        if (fs::exists(fs::symlink_status(at))) fs::rename(at, dir / "parked");
        fs::create_directories(at.parent_path());
        fs::create_directory_symlink(target, at);
    }
    void plant(const std::string& relative) { plant(relative, outside); }

    bool outside_is_empty() const { return fs::is_empty(outside); }

    Json check() {
        return app->call({{"command", "validate_document_consistency"},
                          {"args", {{"workspacePath", ws.string()}}},
                          {"window", "main"}});
    }
    static Json report(const std::vector<std::string>& problems) {
        return {{"ok", {{"healthy", problems.empty()}, {"problems", problems}}}};
    }
    Json recover() {
        return app->call({{"command", "recover_document_operations"},
                          {"args", {{"workspacePath", ws.string()}}},
                          {"window", "main"}});
    }

    static std::string text_of(Database& d, const std::string& sql) {
        return testing::text(d, sql);
    }

    fs::path outside = dir / "outside";
};

// The four places on the custody road of an import of `bytes` into m1.
std::vector<std::string> custody_places(const std::string& bytes) {
    const std::string key = std::string(kDocumentsFolder) + "/" + custody_matter_key("m1");
    return {std::string(kProductFolder), std::string(kDocumentsFolder), key,
            key + "/" + sha256_hex(bytes).substr(0, 2)};
}

class CustodyRoadLink : public StorageLinks, public ::testing::WithParamInterface<int> {
  protected:
    const std::string bytes = "The client's affidavit.";
    std::string place() const { return custody_places(bytes).at(GetParam()); }
};

TEST_P(CustodyRoadLink, AnImportIsRefusedAndWritesNothing) {
    const std::string source = file(ws / "src" / "affidavit.txt", bytes);
    plant(place());
    EXPECT_EQ(import(source, 0), foundation_failure(link_text(place())));
    EXPECT_TRUE(outside_is_empty());
    Database d = direct();
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM document_import_journal"), 0);
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM document_versions"), 0);
    EXPECT_EQ(check(), report({link_text(place())}));
    EXPECT_TRUE(outside_is_empty());
}

// The link appears after the copy was staged and journalled, before it was moved into custody
// (the process died there): recovery, a second import and the check all leave the outside alone.
TEST_P(CustodyRoadLink, PlantedBetweenStagingAndActivation) {
    if (!crash_points_enabled()) GTEST_SKIP() << "crash points are compiled only into Debug builds";
    const std::string source = file(ws / "src" / "affidavit.txt", bytes);
    ASSERT_TRUE(killed_at(crash_steps::kImportStaged, import_line(source, 0)));
    plant(place());

    EXPECT_EQ(recover(), Json({{"ok", {{"adopted", 0}, {"imports", 1}, {"jobs", 0}}}}));
    EXPECT_TRUE(outside_is_empty());
    EXPECT_EQ(import(source, 0), foundation_failure(link_text(place())));
    EXPECT_TRUE(outside_is_empty());
    Database d = direct();
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM document_versions"), 0);
    EXPECT_EQ(check(), report({link_text(place())}));
}

INSTANTIATE_TEST_SUITE_P(EachPlace, CustodyRoadLink, ::testing::Range(0, 4));

TEST_F(StorageLinks, TheLegacyCopyIsNeverWrittenThroughALink) {
    const std::string matter = R"({"name":"State v. Rao"})";
    write_file(ws / "matter.json", matter);
    plant(std::string(kLegacyImportFolder));
    const std::string text = link_text(std::string(kLegacyImportFolder));
    EXPECT_EQ(app->call({{"command", "prepare_legacy_matter_import"},
                         {"args", {{"workspacePath", ws.string()}}}}),
              failure(text));
    EXPECT_TRUE(outside_is_empty());
    // Finalize finds no kept copy to trust either, and keeps the file.
    EXPECT_EQ(
        app->call({{"command", "finalize_legacy_matter_import"},
                   {"args", {{"workspacePath", ws.string()}, {"sourceHash", sha256_hex(matter)}}}}),
        failure(text));
    EXPECT_EQ(read_file(ws / "matter.json"), matter);
    EXPECT_EQ(check(), report({text}));
}

TEST_F(StorageLinks, ATombstoneNeverMovesBytesThroughALink) {
    const Json doc = add("a.txt", "bytes to tombstone");
    const fs::path custody = ws / doc["custodyPath"].get<std::string>();
    plant(std::string(kTrashFolder));
    const std::string text = link_text(std::string(kTrashFolder));
    EXPECT_EQ(app->call(tombstone_line(doc["documentVersionId"], revision)),
              foundation_failure(text));
    EXPECT_TRUE(outside_is_empty());
    EXPECT_EQ(read_file(custody), "bytes to tombstone");
    // The intent row waits for recovery, which puts nothing anywhere.
    EXPECT_EQ(check(), report({text, "1 recoverable document journal(s)"}));
    EXPECT_EQ(recover(), Json({{"ok", {{"adopted", 0}, {"imports", 1}, {"jobs", 0}}}}));
    EXPECT_TRUE(outside_is_empty());
    EXPECT_EQ(read_file(custody), "bytes to tombstone");
}

// A stored document whose folder was swapped for a link to a copy of itself outside: followed,
// every read would pass. Export, extraction and tombstone refuse it; the check names it.
TEST_F(StorageLinks, ReadsNeverFollowALink) {
    const std::string bytes = "Paragraph one.\n\nParagraph two.";
    const Json doc = add("kept.txt", bytes);
    const std::string version = doc["documentVersionId"];
    const std::string relative = doc["custodyPath"];
    const std::string folder = fs::path(relative).parent_path().string();
    const fs::path copy = dir / "copy";
    fs::rename(ws / folder, copy);
    plant(folder, copy);
    const std::string text = link_text(folder);

    fs::create_directories(dir / "out");
    const fs::path target = fs::canonical(dir / "out") / "kept.txt";
    ASSERT_TRUE(app->call({{"grant", target.string()}, {"dialog", "save"}}).contains("ok"));
    EXPECT_EQ(app->call({{"command", "export_document_version"},
                         {"args",
                          {{"input",
                            {{"workspacePath", ws.string()},
                             {"documentVersionId", version},
                             {"destinationPath", target.string()}}}}}}),
              failure(text));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_empty(dir / "out"));

    const Json job = run();
    ASSERT_TRUE(job.contains("ok")) << job;
    EXPECT_EQ(job["ok"]["status"], "failed");
    Database d = direct();
    EXPECT_EQ(text_of(d,
                      "SELECT json_extract(quality_report_json,'$.error') FROM "
                      "document_versions WHERE id=" +
                          q(version)),
              text);
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM extraction_spans"), 0);

    EXPECT_EQ(check(), report({version + ": custody path contains a link: " + folder, text}));

    const std::int64_t now = count(
        d, "SELECT revision FROM domain_revisions WHERE scope_type='matter' AND scope_id='m1'");
    EXPECT_EQ(app->call(tombstone_line(version, now)), foundation_failure(text));
    EXPECT_EQ(read_file(copy / fs::path(relative).filename()), bytes);
}

}  // namespace
}  // namespace pelmiran::document_foundation
