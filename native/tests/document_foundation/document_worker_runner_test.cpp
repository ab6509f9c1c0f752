// The document worker through the headless runner on a real encrypted workspace: nobody calls
// run_next_document_job here. The worker drains the queue after each import, recognises a long
// scan's pages on the pool of engines while other documents' jobs go on beside it, and a
// runner killed in the middle of a scan resumes, after recovery, at the pages it lacked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "document_foundation/document_fixtures.h"
#include "document_foundation/runner_fixture.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

constexpr const char* kDevanagari = "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";

class DocumentWorkerRunner : public DocumentRunner {
  protected:
    bool worker_drains() const override { return true; }

    void SetUp() override {
        // Every page handed to an engine is a line of this file (the runners inherit it).
        ::setenv("PELMIRAN_TEST_PAGE_LOG", page_log().c_str(), 1);
        DocumentRunner::SetUp();
    }
    void TearDown() override { ::unsetenv("PELMIRAN_TEST_PAGE_LOG"); }

    fs::path page_log() const { return dir.path() / "pages.log"; }
    // The pages the engines were asked for since the last call, in the order asked.
    std::vector<int> engine_calls() {
        std::vector<int> pages;
        {
            std::ifstream in(page_log());
            for (int page; in >> page;) pages.push_back(page);
        }
        fs::remove(page_log());
        return pages;
    }

    // A scan of short image-only pages: `text(page)` typed on each, in Devanagari where
    // `hindi(page)` says so.
    fs::path scan(
        const std::string& name, int pages, const std::function<std::string(int)>& text,
        const std::function<bool(int)>& hindi = [](int) { return false; }) {
        const fs::path src = ws / "src";
        fs::create_directories(src);
        std::vector<std::future<void>> drawn;
        std::vector<PdfPage> layout;
        for (int page = 1; page <= pages; ++page) {
            const fs::path image = src / (name + "-" + std::to_string(page) + ".jpg");
            drawn.push_back(std::async(std::launch::async, [=] {
                if (hindi(page))
                    write_text_image(image, text(page), kDevanagari, 64);
                else
                    write_text_image(image, text(page));
            }));
            layout.push_back({"", image, 2000, 320, 120});
        }
        for (auto& d : drawn) d.get();
        const fs::path pdf = src / (name + ".pdf");
        write_pdf_pages(pdf, layout);
        return pdf;
    }

    // The next event of the job's life; other jobs' events are kept for their own waits.
    Json next_of(const std::string& job) {
        for (auto it = heard.begin(); it != heard.end(); ++it)
            if ((*it)["jobId"] == job) {
                Json event = *it;
                heard.erase(it);
                return event;
            }
        for (;;) {
            const Json event = app->next_event();
            if (event.value("event", "") != "document-job") continue;
            if (event["payload"]["jobId"] == job) return event["payload"];
            heard.push_back(event["payload"]);
        }
    }
    // The job's last event, once it has finished or failed.
    Json end_of(const std::string& job) {
        for (;;) {
            Json event = next_of(job);
            if (event["state"] == "finished" || event["state"] == "failed") return event;
        }
    }

    Json search(const std::string& query) {
        const Json answer = app->call(
            {{"command", "search_document_spans"},
             {"args",
              {{"input",
                {{"workspacePath", ws.string()}, {"matterId", "m1"}, {"query", query}}}}}});
        EXPECT_TRUE(answer.contains("ok")) << answer;
        return answer.value("ok", Json::array());
    }
    std::set<int> pages_of(const Json& hits) {
        std::set<int> pages;
        for (const Json& hit : hits) pages.insert(hit["page"].get<int>());
        return pages;
    }

    std::vector<Json> heard;  // events of other jobs than the one waited for
};

// Sixty short pages, English and Hindi, recognised on every engine; the runner is killed after
// a random number of them and the next opening recognises exactly the pages not yet kept.
TEST_F(DocumentWorkerRunner, AScanKilledHalfwayResumesAtThePagesItLacked) {
    constexpr int kPages = 60;
    const auto hindi = [](int page) { return page % 4 == 0; };
    const fs::path pdf = scan(
        "order", kPages,
        [&](int page) {
            if (hindi(page)) return std::string("न्यायालय में आवेदन");
            if (page == 37) return std::string("Vakalatnama filed on sheet 37");
            return "The bail order sheet " + std::to_string(page);
        },
        hindi);
    const Json imported = add_file(pdf);
    ASSERT_TRUE(imported.contains("jobId")) << imported;
    const std::string job = imported["jobId"];
    const std::string version = imported["documentVersionId"];

    std::mt19937 random(std::random_device{}());
    const int kill_after = std::uniform_int_distribution<int>(5, 45)(random);
    EXPECT_EQ(next_of(job)["state"], "started");
    for (int recognised = 0; recognised < kill_after;) {
        const Json event = next_of(job);
        ASSERT_EQ(event["state"], "progress") << event;
        if (event.contains("recognisedPage")) ++recognised;
    }
    app->kill();

    Database d = direct();
    const std::string of_version =
        " FROM document_recognised_pages WHERE document_version_id=" + q(version);
    std::set<int> kept;
    for (int page = 1; page <= kPages; ++page)
        if (count(d, "SELECT COUNT(*)" + of_version + " AND page=" + std::to_string(page)) == 1)
            kept.insert(page);
    ASSERT_GE(kept.size(), static_cast<std::size_t>(kill_after));
    ASSERT_LT(kept.size(), static_cast<std::size_t>(kPages));
    const std::string generation = text(d, "SELECT DISTINCT extraction_generation_id" + of_version);
    EXPECT_EQ(text(d, "SELECT status FROM document_jobs WHERE id=" + q(job)), "running");
    (void)engine_calls();

    app = runner();
    ASSERT_EQ(app->call(allow()), Json({{"ok", ws.string()}}));
    const Json recovered = app->call({{"command", "recover_document_operations"},
                                      {"args", {{"workspacePath", ws.string()}}},
                                      {"window", "main"}});
    ASSERT_TRUE(recovered.contains("ok")) << recovered;
    const Json end = end_of(job);
    ASSERT_EQ(end["state"], "finished") << end;
    EXPECT_EQ(end["status"], "completed");

    std::vector<int> lacked;
    for (int page = 1; page <= kPages; ++page)
        if (!kept.contains(page)) lacked.push_back(page);
    std::vector<int> asked = engine_calls();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, lacked) << "each page not kept is recognised once, and no other";

    const Json listed = app->call(
        {{"command", "list_document_versions"},
         {"args",
          {{"input", {{"workspacePath", ws.string()}, {"documentId", imported["documentId"]}}}}}});
    ASSERT_TRUE(listed.contains("ok")) << listed;
    const Json& stored = listed["ok"][0];
    EXPECT_EQ(stored["extractionState"], "complete");
    const Json& records = stored["qualityReport"]["pages"];
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kPages)) << stored["qualityReport"];
    for (int page = 1; page <= kPages; ++page) {
        const Json& record = records[page - 1];
        EXPECT_EQ(record["page"], page);
        EXPECT_EQ(record["source"], "ocr") << record;
        ASSERT_TRUE(record.contains("confidence") && record["confidence"].is_number()) << record;
        EXPECT_GT(record["confidence"].get<int>(), 0) << record;
    }

    // One span per page, in page order; the kept pages' generation is the version's.
    std::string every_page;
    for (int page = 1; page <= kPages; ++page)
        every_page += (page > 1 ? "," : "") + std::to_string(page);
    EXPECT_EQ(text(d,
                   "SELECT group_concat(page, ',') FROM (SELECT page FROM extraction_spans "
                   "WHERE document_version_id=" +
                       q(version) + " ORDER BY ordinal)"),
              every_page);
    EXPECT_EQ(
        text(d, "SELECT extraction_generation_id FROM document_versions WHERE id=" + q(version)),
        generation);
    EXPECT_EQ(count(d, "SELECT COUNT(*)" + of_version), 0) << "kept pages outlive their job";
    // The places of every page's words, those read before the kill among them.
    EXPECT_EQ(count(d,
                    "SELECT COUNT(*) FROM recognised_word_layers WHERE lines_json<>'[]' AND "
                    "document_version_id=" +
                        q(version)),
              kPages);

    EXPECT_EQ(pages_of(search("Vakalatnama")), std::set<int>{37});
    std::set<int> hindi_pages;
    for (int page = 4; page <= kPages; page += 4) hindi_pages.insert(page);
    EXPECT_EQ(pages_of(search("न्यायालय")), hindi_pages);
    // Each English page's own number is on its page.
    for (int page = 1; page <= kPages; ++page) {
        if (hindi(page)) continue;
        const std::string read =
            text(d, "SELECT text FROM extraction_spans WHERE page=" + std::to_string(page) +
                        " AND document_version_id=" + q(version));
        EXPECT_NE(read.find("sheet " + std::to_string(page)), std::string::npos) << read;
    }
}

// With one engine, a long scan is read while eleven more imports come in: the queue drains with
// nobody asking, the notes finishing while the scan is still read; the scan, cancelled, ends
// with its kept pages gone.
TEST_F(DocumentWorkerRunner, TheQueueDrainsBesideALongScan) {
    {
        Database d = direct();
        ASSERT_TRUE(
            d.exec("INSERT INTO app_settings(key, value) VALUES ('documentOcrEngines', '1')").ok());
    }
    const fs::path pdf =
        scan("long", 60, [](int page) { return "Order sheet " + std::to_string(page); });
    const Json long_scan = add_file(pdf);
    ASSERT_TRUE(long_scan.contains("jobId")) << long_scan;
    const std::string scan_job = long_scan["jobId"];
    EXPECT_EQ(next_of(scan_job)["state"], "started");
    // The pages come one at a time, in order, on the one engine allowed.
    for (int page = 1; page <= 2;) {
        const Json event = next_of(scan_job);
        ASSERT_EQ(event["state"], "progress") << event;
        if (!event.contains("recognisedPage")) continue;
        EXPECT_EQ(event["recognisedPage"], page);
        EXPECT_EQ(event["page"], page);
        EXPECT_EQ(event["pages"], 60);
        ++page;
    }

    std::vector<Json> notes;
    for (int i = 0; i < 10; ++i) {
        notes.push_back(add("note" + std::to_string(i) + ".txt",
                            "Counsel for the complainant sought time " + std::to_string(i)));
        ASSERT_TRUE(notes.back().contains("jobId")) << notes.back();
    }
    for (const Json& note : notes) {
        const Json end = end_of(note["jobId"]);
        EXPECT_EQ(end["status"], "completed") << end;
    }
    EXPECT_EQ(search("complainant").size(), notes.size());
    for (const Json& event : heard)
        EXPECT_NE(event["state"], "finished") << "the scan ended before the notes: " << event;

    EXPECT_EQ(
        app->call({{"command", "cancel_document_job"},
                   {"args", {{"input", {{"workspacePath", ws.string()}, {"jobId", scan_job}}}}},
                   {"window", "main"}}),
        Json({{"ok", nullptr}}));
    const Json end = end_of(scan_job);
    EXPECT_EQ(end["status"], "cancelled") << end;
    Database d = direct();
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM document_recognised_pages"), 0);
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM document_jobs WHERE status IN ('pending','running')"),
              0);
    EXPECT_LT(engine_calls().size(), 60u) << "the cancelled scan was read to its end";
}

}  // namespace
}  // namespace pelmiran::document_foundation
