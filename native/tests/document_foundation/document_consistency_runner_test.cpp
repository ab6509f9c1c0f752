// The consistency check of the document store through the headless runner on a real encrypted
// workspace: healthy stores (empty, after a tombstone), every problem text from a prepared
// store in the order of the checks, and the failures that end the check.
#include <gtest/gtest.h>

#include "document_foundation/runner_fixture.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

class Consistency : public DocumentRunner {
  protected:
    Json check_line(const std::string& window = "main") const {
        return {{"command", "validate_document_consistency"},
                {"args", {{"workspacePath", ws.string()}}},
                {"window", window}};
    }
    Json check() { return app->call(check_line()); }
    static Json report(const std::vector<std::string>& problems) {
        return {{"ok", {{"healthy", problems.empty()}, {"problems", problems}}}};
    }
};

TEST_F(Consistency, HealthyWhenEmptyAndAfterATombstone) {
    EXPECT_EQ(app->call_text(check_line()), R"({"ok":{"healthy":true,"problems":[]}})");

    const Json kept = add("kept.txt", "Kept paragraph.\n\nAnother one.");
    const Json gone = add("gone.txt", "Gone paragraph.\n\nAnd its neighbour.");
    ASSERT_TRUE(run().contains("ok"));
    ASSERT_TRUE(run().contains("ok"));
    Database d = direct();
    const std::string gone_version = gone["documentVersionId"];
    ASSERT_GT(count(d, "SELECT COUNT(*) FROM extraction_spans WHERE document_version_id=" +
                           q(gone_version)),
              0);
    const Json tombstoned = app->call(tombstone_line(gone_version, revision));
    ASSERT_TRUE(tombstoned.contains("ok")) << tombstoned;
    // Its spans stay without full-text rows and its bytes sit in the trash: neither is a
    // problem, and the kept version's file is still checked in full.
    EXPECT_EQ(check(), report({}));
    EXPECT_FALSE(fs::exists(ws / gone["custodyPath"].get<std::string>()));
}

TEST_F(Consistency, ReportsEveryProblemInCheckOrder) {
    // Extracted first (its job runs first), then left alone: a healthy version among the rest.
    const Json linked = add("linked.txt", "Linked paragraph.\n\nSecond linked paragraph.");
    ASSERT_TRUE(run().contains("ok"));
    const Json same_size = add("same-size.txt", "same size bytes");
    const Json longer = add("longer.txt", "grows by one");
    const Json linked_away = add("link.txt", "replaced by a link");
    const Json missing = add("missing.txt", "deleted from custody");
    const Json absolute = add("absolute.txt", "moved out of its path");
    const std::string attached = attach("doc-attached", dir / "elsewhere.pdf");
    auto at = [&](const Json& doc) { return ws / doc["custodyPath"].get<std::string>(); };
    auto id = [](const Json& doc) { return doc["documentVersionId"].get<std::string>(); };

    write_file(at(same_size), "SAME SIZE BYTES");
    write_file(at(longer), "grows by one!");
    // The link's target holds the very bytes: followed, the file would pass.
    write_file(dir / "copy.txt", "replaced by a link");
    fs::remove(at(linked_away));
    fs::create_symlink(dir / "copy.txt", at(linked_away));
    fs::remove(at(missing));
    // The version names an absolute path; its old custody file, renamed to a hidden name, is
    // claimed by nobody.
    const fs::path hidden = at(absolute).parent_path() / ".left-behind";
    fs::rename(at(absolute), hidden);
    Database d = unguarded();
    ASSERT_TRUE(d.exec("UPDATE document_versions SET custody_path='/elsewhere/absolute.txt' "
                       "WHERE id=" +
                       q(id(absolute)))
                    .ok());
    // One full-text row of the healthy version lost.
    ASSERT_TRUE(d.exec("DELETE FROM extraction_spans_fts WHERE rowid=(SELECT MIN(rowid) FROM "
                       "extraction_spans_fts)")
                    .ok());
    // An unfinished import and an unfinished deletion.
    ASSERT_TRUE(d.exec("INSERT INTO document_import_journal(id,operation,matter_id,stage) VALUES "
                       "('j-import','import','m1','staged'),('j-delete','delete','m1','intent'),"
                       "('j-done','import','m1','finalized'),('j-undone','delete','m1',"
                       "'rolled_back')")
                    .ok());
    // A staged file and a sub-folder holding one; neither is an orphan custody file.
    write_file(ws / ".pelmiran/documents/.staging/left.part", "partial");
    write_file(ws / ".pelmiran/documents/.staging/sub/inner.part", "partial");

    const std::string hidden_relative = fs::relative(hidden, ws).string();
    EXPECT_EQ(
        check(),
        report({id(same_size) + ": custody hash mismatch",
                id(longer) + ": custody type or size mismatch",
                id(linked_away) + ": custody type or size mismatch",
                id(missing) + ": custody file missing", id(absolute) + ": invalid custody path",
                attached + ": invalid custody path", "orphan custody file: " + hidden_relative,
                "extraction index linkage count mismatch", "2 recoverable document journal(s)",
                "2 orphan staged document(s)"}));
    EXPECT_EQ(read_file(dir / "copy.txt"), "replaced by a link");
}

TEST_F(Consistency, PathRulesAndTheFailuresThatEndTheCheck) {
    struct PathCase {
        std::string path;
        bool invalid;
    };
    Database d = unguarded();
    const Json doc = add("a.txt", "alpha");
    const std::string version = doc["documentVersionId"];
    for (const PathCase& c : std::vector<PathCase>{{"/abs/a.txt", true},
                                                   {"..", true},
                                                   {"docs/../a.txt", true},
                                                   {"docs\\..\\a.txt", true},
                                                   {"docs/..a/a.txt", false},
                                                   {"...", false},
                                                   {"", false}}) {
        ASSERT_TRUE(d.exec("UPDATE document_versions SET custody_path=" + q(c.path) +
                           " WHERE id=" + q(version))
                        .ok());
        const Json answer = check();
        ASSERT_TRUE(answer.contains("ok")) << c.path << ": " << answer;
        const std::string first = answer["ok"]["problems"][0];
        EXPECT_EQ(first == version + ": invalid custody path", c.invalid)
            << c.path << ": " << first;
    }
    // An empty path names the workspace folder itself: not a regular file.
    EXPECT_EQ(check()["ok"]["problems"][0], version + ": custody type or size mismatch");
    ASSERT_TRUE(d.exec("UPDATE document_versions SET custody_path=" +
                       q(doc["custodyPath"].get<std::string>()) + " WHERE id=" + q(version))
                    .ok());
    EXPECT_EQ(check(), report({}));

    EXPECT_EQ(app->call(check_line("other")),
              failure("Workspace access has not been approved for this application session"));
    // A staging folder that is a file cannot be listed.
    fs::remove_all(ws / ".pelmiran/documents/.staging");
    write_file(ws / ".pelmiran/documents/.staging", "not a folder");
    EXPECT_EQ(check(), failure("Unable to inspect document staging: Not a directory"));
    fs::remove(ws / ".pelmiran/documents/.staging");
    // A live version without its hash: the database layer's column text, no report.
    ASSERT_TRUE(
        d.exec("UPDATE document_versions SET source_hash=NULL WHERE id=" + q(version)).ok());
    EXPECT_EQ(check(), failure("Invalid column type Null at index: 3, name: source_hash"));
}

}  // namespace
}  // namespace pelmiran::document_foundation
