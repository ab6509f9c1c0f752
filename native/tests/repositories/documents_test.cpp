// Document attachment and removal, and matterCreate's documents, sent through the dispatcher
// on one workspace: the field checks in their order, the four rows and their values, what a
// removal takes with it, and that every refusal leaves nothing written.
#include <gtest/gtest.h>

#include <regex>

#include "repositories/documents.h"
#include "repositories/pipeline_fixture.h"

namespace pelmiran::repositories {
namespace {

using namespace testing;

Json attach(const std::string& id, const std::string& path) {
    return {{"type", "documentAttach"},       {"id", id},           {"path", path},
            {"name", "FIR.final.PDF"},        {"size_bytes", 2048}, {"fingerprint", "sha256:f1"},
            {"mime_type", "application/pdf"}, {"needs_ocr", false}};
}

Json document_input(const std::string& id, const std::string& path) {
    return {{"id", id},
            {"path", path},
            {"name", "note.txt"},
            {"sizeBytes", 10},
            {"fingerprint", "fp-" + id},
            {"mimeType", "text/plain"},
            {"needsOcr", true}};
}

class Documents : public CommandSession {
  protected:
    void SetUp() override { ASSERT_EQ(send(matter_create("", "m1", 0)), "ok"); }

    std::string document(Json payload, const std::string& matter = "m1") {
        return send(matter_command("", matter, 0, "document", std::move(payload)));
    }
    std::string create_matter(const std::string& id, Json documents) {
        Json e = matter_create("", id, 0);
        e["payload"]["documents"] = std::move(documents);
        return send(e);
    }
    std::int64_t rows_of(const std::string& document_id) {
        return w.count("SELECT (SELECT count(*) FROM documents WHERE id='" + document_id +
                       "') + (SELECT count(*) FROM document_versions WHERE document_id='" +
                       document_id + "') + (SELECT count(*) FROM sources WHERE document_id='" +
                       document_id + "')");
    }
};

TEST_F(Documents, FieldChecksRunInTheirOrderAndARefusalWritesNothing) {
    const std::string big(10001, 'x');
    struct Case {
        const char* name;
        Json payload;
        std::string expected;
    } cases[] = {
        {"blank id", attach(" ", "/ws/a"), "document.id is invalid"},
        {"id of 201 bytes", attach(std::string(201, 'd'), "/ws/a"), "document.id is invalid"},
        {"id with a tab", attach("d\t1", "/ws/a"), "document.id is invalid"},
        {"blank path", attach("d1", "\u00a0"), "document.path is invalid"},
        {"path of 10001 bytes", attach("d1", big), "document.path is invalid"},
        {"name of 1001 bytes", with(attach("d1", "/ws/a"), "name", std::string(1001, 'n')),
         "document.name is too large"},
        {"name of 10001 bytes", with(attach("d1", "/ws/a"), "name", big),
         "document.name is invalid"},
        {"fingerprint of 1001 bytes",
         with(attach("d1", "/ws/a"), "fingerprint", std::string(1001, 'f')),
         "document.fingerprint is too large"},
        {"mime type of 501 bytes", with(attach("d1", "/ws/a"), "mime_type", std::string(501, 'm')),
         "document.mimeType is too large"},
        {"size -1", with(attach("d1", "/ws/a"), "size_bytes", -1), "document.sizeBytes is invalid"},
        {"kind in capitals", with(attach("d1", "/ws/a"), "kind", "Filing"),
         "document.kind is invalid"},
        // Several wrong members: the fixed order decides.
        {"name before fingerprint",
         with(with(attach("d1", "/ws/a"), "name", ""), "fingerprint", ""),
         "document.name is invalid"},
        {"mime type before size",
         with(with(attach("d1", "/ws/a"), "mime_type", " "), "size_bytes", -1),
         "document.mimeType is invalid"},
        {"size before kind", with(with(attach("d1", "/ws/a"), "size_bytes", -1), "kind", "memo"),
         "document.sizeBytes is invalid"},
        // The edges that pass.
        {"path of 10000 bytes, name of 1000, mime type of 500",
         with(with(attach("d2", std::string(10000, 'p')), "name", std::string(1000, 'n')),
              "mime_type", std::string(500, 'm')),
         "ok"},
        {"size 0, kind filing",
         with(with(attach("d3", "/ws/b"), "size_bytes", 0), "kind", "filing"), "ok"},
        {"kind correspondence", with(attach("d4", "/ws/c"), "kind", "correspondence"), "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(document(c.payload), c.expected) << c.name;
    EXPECT_EQ(w.count("SELECT count(*) FROM documents"), 3);
    EXPECT_EQ(w.count("SELECT count(*) FROM sources"), 3);
    EXPECT_EQ(w.count("SELECT revision FROM domain_revisions WHERE scope_id='m1'"), 3);
    EXPECT_EQ(text("SELECT kind FROM documents WHERE id='d3'"), "filing");
}

TEST_F(Documents, AttachWritesFourRowsAndTheirData) {
    ASSERT_EQ(document(attach("d1", "/ws/FIR.final.PDF")), "ok");
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "document.attached");
    const Json d = data();
    const std::regex hex32("[0-9a-f]{32}");
    auto generated = [&](const char* member, const std::string& prefix) {
        const std::string id = d[member].get<std::string>();
        EXPECT_EQ(id.substr(0, prefix.size() + 1), prefix + ":") << member;
        EXPECT_TRUE(std::regex_match(id.substr(prefix.size() + 1), hex32)) << id;
        return id;
    };
    const std::string version = generated("versionId", "document-version");
    const std::string source = generated("sourceId", "source");
    const std::string snapshot = generated("sourceSnapshotId", "source-snapshot");
    EXPECT_EQ(d, (Json{{"contentHash", "sha256:f1"},
                       {"fingerprint", "sha256:f1"},
                       {"id", "d1"},
                       {"kind", "source"},
                       {"name", "FIR.final.PDF"},
                       {"path", "/ws/FIR.final.PDF"},
                       {"sourceId", source},
                       {"sourceSnapshotId", snapshot},
                       {"versionId", version}}));

    EXPECT_EQ(text("SELECT matter_id||'|'||path||'|'||name||'|'||extension||'|'||size_bytes||'|'||"
                   "fingerprint||'|'||needs_ocr||'|'||kind||'|'||current_version_id FROM "
                   "documents WHERE id='d1'"),
              "m1|/ws/FIR.final.PDF|FIR.final.PDF|PDF|2048|sha256:f1|0|source|" + version);
    EXPECT_EQ(text("SELECT document_id||'|'||version_number||'|'||path||'|'||name||'|'||extension||"
                   "'|'||size_bytes||'|'||fingerprint||'|'||mime_type||'|'||needs_ocr||'|'||"
                   "(finalized_at IS NULL)||(source_hash IS NULL)||(custody_path IS NULL) FROM "
                   "document_versions WHERE id='" +
                   version + "'"),
              "d1|1|/ws/FIR.final.PDF|FIR.final.PDF|PDF|2048|sha256:f1|application/pdf|0|111");
    EXPECT_EQ(text("SELECT matter_id||'|'||kind||'|'||document_id||'|'||title||'|'||"
                   "canonical_locator||'|'||publisher||'|' FROM sources WHERE id='" +
                   source + "'"),
              "m1|matter-document|d1|FIR.final.PDF|/ws/FIR.final.PDF||");
    EXPECT_EQ(text("SELECT source_id||'|'||document_version_id||'|'||content_hash FROM "
                   "source_snapshots WHERE id='" +
                   snapshot + "'"),
              source + "|" + version + "|sha256:f1");
    // Every creation time is the database's UTC time.
    EXPECT_EQ(text("SELECT count(*) FROM (SELECT created_at t FROM documents UNION ALL "
                   "SELECT created_at FROM document_versions UNION ALL SELECT created_at FROM "
                   "sources UNION ALL SELECT captured_at FROM source_snapshots) WHERE t GLOB "
                   "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"),
              "4");
}

TEST_F(Documents, RemovalTakesItsRowsAndLeavesReferencesWithNoDocument) {
    ASSERT_EQ(document(attach("d1", "/ws/a.pdf")), "ok");
    ASSERT_EQ(send(matter_command("", "m1", 0, "chronology",
                                  {{"type", "chronologyAdd"},
                                   {"id", "e1"},
                                   {"document_id", "d1"},
                                   {"date", "2024-01-05"},
                                   {"event", "FIR registered"},
                                   {"source_reference", ""}})),
              "ok");
    ASSERT_EQ(send(matter_create("", "m2", 0)), "ok");

    // The same path in another matter, a remove under another matter, unknown and blank ids.
    EXPECT_EQ(document(attach("d2", "/ws/a.pdf"), "m2"), "PERSISTENCE_ERROR");
    EXPECT_EQ(rows_of("d2"), 0);
    EXPECT_EQ(document({{"type", "documentRemove"}, {"id", "d1"}}, "m2"), "NOT_FOUND document");
    EXPECT_EQ(document({{"type", "documentRemove"}, {"id", "d404"}}), "NOT_FOUND document");
    EXPECT_EQ(document({{"type", "documentRemove"}, {"id", " "}}), "id is invalid");
    EXPECT_EQ(rows_of("d1"), 3);

    ASSERT_EQ(document({{"type", "documentRemove"}, {"id", "d1"}}), "ok");
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "document.removed");
    EXPECT_EQ(data(), (Json{{"id", "d1"}}));
    EXPECT_EQ(rows_of("d1"), 0);
    EXPECT_EQ(w.count("SELECT count(*) FROM source_snapshots"), 0);
    EXPECT_EQ(text("SELECT ifnull(document_id, 'none') FROM chronology WHERE id='e1'"), "none");
    // The path is free again.
    EXPECT_EQ(document(attach("d2", "/ws/a.pdf"), "m2"), "ok");
}

TEST_F(Documents, MatterCreateChecksEveryDocumentBeforeWriting) {
    Json five_hundred = Json::array();
    for (int i = 0; i < 500; ++i)
        five_hundred.push_back(
            document_input("d" + std::to_string(i), "/ws/m2/" + std::to_string(i)));
    ASSERT_EQ(create_matter("m2", five_hundred), "ok");
    const Json attached_list = data()["documents"];
    ASSERT_EQ(attached_list.size(), 500u);
    for (int i : {0, 1, 499}) {
        const Json& attached = attached_list[i];
        EXPECT_EQ(attached["id"], "d" + std::to_string(i));
        EXPECT_EQ(attached["contentHash"], "fp-d" + std::to_string(i));
        EXPECT_EQ(attached["kind"], "source");
    }
    EXPECT_EQ(w.count("SELECT count(*) FROM documents WHERE matter_id='m2' AND extension='txt' "
                      "AND needs_ocr=1 AND current_version_id IS NOT NULL"),
              500);
    EXPECT_EQ(w.count("SELECT count(*) FROM source_snapshots"), 500);

    // 501 documents fail before any is looked at, even when all of them are wrong.
    Json too_many = Json::array();
    for (int i = 0; i < 501; ++i) too_many.push_back(document_input(" ", ""));

    struct Case {
        const char* name;
        std::string id;
        Json documents;
        std::string expected;
    } cases[] = {
        {"501 documents", "m3", too_many, "documents has too many items"},
        {"a repeated path",
         "m3",
         {document_input("a", "/ws/x"), document_input("b", "/ws/y"), document_input("c", "/ws/x")},
         "document ids and paths must be unique"},
        {"a repeated id",
         "m3",
         {document_input("a", "/ws/x"), document_input("a", "/ws/y")},
         "document ids and paths must be unique"},
        {"a wrong third document",
         "m3",
         {document_input("a", "/ws/x"), document_input("b", "/ws/y"),
          with(document_input("c", "/ws/z"), "kind", "memo")},
         "document.kind is invalid"},
        {"documents before the matter's own id",
         "m\t3",
         {with(document_input("a", "/ws/x"), "sizeBytes", -5)},
         "document.sizeBytes is invalid"},
        {"a path another matter holds",
         "m3",
         {document_input("a", "/ws/x"), document_input("b", "/ws/m2/7")},
         "PERSISTENCE_ERROR"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(create_matter(c.id, c.documents), c.expected) << c.name;
        EXPECT_EQ(w.count("SELECT count(*) FROM matters WHERE id='m3'"), 0) << c.name;
        EXPECT_EQ(w.count("SELECT count(*) FROM documents"), 500) << c.name;
    }
}

TEST_F(Documents, ImportExtrasAreCheckedInOrderAndReplaceWhatAttachWouldMake) {
    DocumentInput doc;
    doc.id = "d1";
    doc.path = "/legacy/brief.docx";
    doc.name = "brief.docx";
    doc.size_bytes = 7;
    doc.fingerprint = "fp";
    doc.mime_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    auto refusal = [&](std::string_view matter, const DocumentInput& d, const ImportExtras& x) {
        auto r = attach_document_record(w.db(), matter, d, x);
        return r.ok() ? std::string("ok") : r.error().text;
    };
    auto extras = [](auto member, std::string value) {
        ImportExtras x;
        x.*member = std::move(value);
        return x;
    };
    DocumentInput bad_doc = doc;
    bad_doc.kind = "Draft";
    ImportExtras two_wrong = extras(&ImportExtras::version_id, "");
    two_wrong.created_at = std::string(101, 't');
    struct Case {
        const char* name;
        std::string matter;
        DocumentInput document;
        ImportExtras extras;
        std::string expected;
    } cases[] = {
        {"document before matter id", "m\t1", bad_doc, {}, "document.kind is invalid"},
        {"matter id", "m\t1", doc, {}, "matterId is invalid"},
        {"matter id before extras", " ", doc, two_wrong, "matterId is invalid"},
        {"version id first", "m1", doc, two_wrong, "document.versionId is invalid"},
        {"source id", "m1", doc, extras(&ImportExtras::source_id, "s\n1"),
         "document.sourceId is invalid"},
        {"snapshot id", "m1", doc, extras(&ImportExtras::source_snapshot_id, std::string(201, 's')),
         "document.sourceSnapshotId is invalid"},
        {"blank content hash", "m1", doc, extras(&ImportExtras::content_hash, " "),
         "document.contentHash is invalid"},
        {"content hash of 1001 bytes", "m1", doc,
         extras(&ImportExtras::content_hash, std::string(1001, 'h')),
         "document.contentHash is too large"},
        {"blank created-at", "m1", doc, extras(&ImportExtras::created_at, ""),
         "document.createdAt is invalid"},
        {"created-at of 101 bytes", "m1", doc,
         extras(&ImportExtras::created_at, std::string(101, 't')),
         "document.createdAt is too large"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.matter, c.document, c.extras), c.expected) << c.name;
    EXPECT_EQ(w.count("SELECT count(*) FROM documents"), 0);

    ImportExtras all{"legacy-version-1", "legacy-source-1", "legacy-snapshot-1", "sha256:legacy",
                     "2019-07-01 10:00:00"};
    auto attached = attach_document_record(w.db(), "m1", doc, all);
    ASSERT_TRUE(attached.ok()) << attached.error().text;
    EXPECT_EQ(attached.value()["versionId"], "legacy-version-1");
    EXPECT_EQ(attached.value()["sourceId"], "legacy-source-1");
    EXPECT_EQ(attached.value()["sourceSnapshotId"], "legacy-snapshot-1");
    EXPECT_EQ(attached.value()["contentHash"], "sha256:legacy");
    EXPECT_EQ(text("SELECT current_version_id||'|'||created_at FROM documents WHERE id='d1'"),
              "legacy-version-1|2019-07-01 10:00:00");
    EXPECT_EQ(text("SELECT group_concat(t, '|') FROM (SELECT created_at t FROM document_versions "
                   "UNION ALL SELECT created_at FROM sources UNION ALL SELECT captured_at||' '||"
                   "content_hash||' '||source_id||' '||document_version_id FROM "
                   "source_snapshots)"),
              "2019-07-01 10:00:00|2019-07-01 10:00:00|2019-07-01 10:00:00 sha256:legacy "
              "legacy-source-1 legacy-version-1");

    // Only the source supplied: the version and snapshot are new.
    doc.id = "d2";
    doc.path = "/legacy/other.docx";
    auto partial = attach_document_record(w.db(), "m1", doc,
                                          extras(&ImportExtras::source_id, "legacy-source-2"));
    ASSERT_TRUE(partial.ok()) << partial.error().text;
    EXPECT_EQ(partial.value()["sourceId"], "legacy-source-2");
    EXPECT_EQ(partial.value()["versionId"].get<std::string>().rfind("document-version:", 0), 0u);
    EXPECT_EQ(partial.value()["contentHash"], "fp");
}

TEST(DocumentExtension, IsWhatFollowsTheLastDotOfTheLastComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"FIR.final.PDF", "PDF"},
        {"order.pdf", "pdf"},
        {"archive.tar.gz", "gz"},
        {"README", ""},
        {".bashrc", ""},
        {"dir.v2/README", ""},
        {"a/b.txt", "txt"},
        {"..", ""},
        {"a/..", ""},
        {"name.", ""},
        {"..x", "x"},
        {"scans/page.TIFF/", "TIFF"},
        {"", ""},
    };
    for (const auto& [name, extension] : cases)
        EXPECT_EQ(document_extension(name), extension) << name;
}

}  // namespace
}  // namespace pelmiran::repositories
