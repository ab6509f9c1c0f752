// The engines that recognise a scan's pages: how many the machine gets, how a document's pages
// share them (never more at once than its limit, two documents side by side, a stop heard),
// how the recognised pages make one outcome in page order whatever order they finished in,
// and a page's own time bound through the helper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "document_foundation/confined_extraction.h"
#include "document_foundation/document_fixtures.h"
#include "document_foundation/ocr_pool.h"
#include "support/temp_dir.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

TEST(OcrEngines, OneForEachCoreButOneWithinMemoryAndAtMostEight) {
    constexpr std::size_t kGiB = 1ULL << 30;
    const struct {
        std::size_t cores, memory, engines;
    } cases[] = {
        {1, 16 * kGiB, 1},  {2, 16 * kGiB, 1},     {4, 16 * kGiB, 3},
        {16, 16 * kGiB, 8}, {16, 700ULL << 20, 2}, {16, 100ULL << 20, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ocr_engines_for(c.cores, c.memory), c.engines) << c.cores << " cores";
    EXPECT_GE(default_ocr_engines(), 1u);
}

// Counts the pages running at once and holds each until `hold` pages have run together (or
// every page of the batch has started), so the limit is reached whenever it can be.
struct Gauge {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0, most = 0, started = 0;
    std::vector<int> finished;

    PageRecognition run(int page, std::size_t hold, std::size_t pages) {
        std::unique_lock lock(mutex);
        ++running;
        ++started;
        most = std::max(most, running);
        changed.notify_all();
        changed.wait(lock, [&] { return most >= hold || started == pages; });
        --running;
        // Later pages come back first: the answer must not depend on the order.
        return {RecognisedPage{"page " + std::to_string(page) + " text", 90}, {}};
    }
};

TEST(OcrPool, ADocumentsPagesRunUpToItsLimitAndComeBackInPageOrder) {
    OcrPool pool(4);
    for (std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{0}}) {
        Gauge gauge;
        PdfTextLayer layer;
        layer.texts.assign(9, "");
        layer.scanned = true;
        for (int page = 1; page <= 9; ++page) layer.to_recognise.push_back(page);
        const std::size_t hold = limit == 0 ? 4 : limit;
        std::map<int, PageRecognition> recognised;
        const bool all = pool.run(
            layer.to_recognise, limit,
            [&](int page, const std::function<bool()>&) { return gauge.run(page, hold, 9); },
            [&](int page, PageRecognition result) {
                recognised[page] = std::move(result);
                return true;
            });
        EXPECT_TRUE(all);
        EXPECT_EQ(gauge.most, hold) << "limit " << limit;
        ASSERT_EQ(recognised.size(), 9u);

        const ExtractionOutcome out = recognised_pdf_outcome(layer, recognised, {});
        ASSERT_EQ(out.spans.size(), 9u);
        std::int64_t offset = 0;
        for (std::size_t i = 0; i < 9; ++i) {
            EXPECT_EQ(out.spans[i].page, static_cast<std::int64_t>(i + 1));
            EXPECT_EQ(out.spans[i].text, "page " + std::to_string(i + 1) + " text");
            EXPECT_EQ(out.spans[i].start_offset, offset);
            offset = out.spans[i].end_offset;
        }
    }
}

TEST(OcrPool, ABatchStopsWhenItsPagesAreNoLongerWanted) {
    OcrPool pool(2);
    std::mutex mutex;
    std::vector<int> ran;
    const std::vector<int> pages = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto run = [&](int page, const std::function<bool()>&) {
        std::lock_guard hold(mutex);
        ran.push_back(page);
        return PageRecognition{RecognisedPage{"x", 90}, {}};
    };
    // Keeping page 3 failed: nothing after the pages already running.
    const bool all = pool.run(pages, 1, run, [&](int page, PageRecognition) { return page != 3; });
    EXPECT_FALSE(all);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));

    // Stopped from outside: no page starts once the stop is heard.
    ran.clear();
    bool stop = false;
    EXPECT_FALSE(pool.run(
        pages, 0, run, [&](int, PageRecognition) { return (stop = true); }, [&] { return stop; }));
    EXPECT_LE(ran.size(), 2u) << "only the pages already running when the stop was heard";
}

TEST(OcrPool, AShortScanBehindALongOneIsReadBesideIt) {
    OcrPool pool(2);
    std::mutex mutex;
    std::condition_variable changed;
    std::set<int> released;  // long pages allowed to finish; 0 lets every one go
    std::vector<std::string> starts;
    const auto long_run = [&](int page, const std::function<bool()>&) {
        std::unique_lock lock(mutex);
        starts.push_back("long " + std::to_string(page));
        changed.notify_all();
        changed.wait(lock, [&] { return released.count(page) || released.count(0); });
        return PageRecognition{RecognisedPage{"x", 90}, {}};
    };
    const auto short_run = [&](int page, const std::function<bool()>&) {
        std::lock_guard lock(mutex);
        starts.push_back("short " + std::to_string(page));
        return PageRecognition{RecognisedPage{"x", 90}, {}};
    };
    const auto keep = [](int, PageRecognition) { return true; };
    const auto release = [&](int page) {
        {
            std::lock_guard lock(mutex);
            released.insert(page);
        }
        changed.notify_all();
    };
    auto long_scan = std::async(std::launch::async, [&] {
        return pool.run({1, 2, 3, 4, 5, 6, 7, 8}, 0, long_run, keep);
    });
    // Both engines hold pages of the long scan before the short one arrives.
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return starts.size() == 2; });
    }
    auto short_scan = std::async(std::launch::async, [&] {
        return pool.run({1, 2}, 0, short_run, keep);
    });
    while (pool.batches() < 2) std::this_thread::yield();
    // One engine comes free while the long scan still holds the other: the short scan is read
    // on it to the end, though the long one has six pages left.
    release(1);
    const bool short_read =
        short_scan.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    release(0);
    ASSERT_TRUE(short_read) << "the short scan waited for the long one";
    EXPECT_TRUE(short_scan.get());
    EXPECT_TRUE(long_scan.get());
    const std::vector<std::string> first(starts.begin(), starts.begin() + 4);
    EXPECT_THAT(first, ::testing::UnorderedElementsAre("long 1", "long 2", "short 1", "short 2"));
}

TEST(RecognisedPdf, APageThatTookTooLongIsListedAndTheRestStay) {
    PdfTextLayer layer;
    layer.texts = {"ORDER SHEET typed on the first page", "", "", ""};
    layer.to_recognise = {2, 3, 4};
    std::map<int, PageRecognition> recognised;
    recognised[4] = {RecognisedPage{"fourth page", 91}, {}};
    recognised[2] = {RecognisedPage{"second page", 55}, {}};
    recognised[3] = {std::nullopt, std::string(kPageTookTooLong)};
    const ExtractionOutcome out = recognised_pdf_outcome(layer, recognised, {});
    EXPECT_EQ(out.state, "complete");
    EXPECT_EQ(out.quality, "limited");
    EXPECT_EQ(out.review_reason, "ocr_pages_not_recognised");
    ASSERT_EQ(out.spans.size(), 3u);
    EXPECT_EQ(out.spans[1].page, 2);
    EXPECT_EQ(out.spans[2].page, 4);
    EXPECT_EQ(out.quality_report["pagesNotRecognised"], 1);
    EXPECT_EQ(out.quality_report["pages"], Json::parse(R"([{"page":1,"source":"text"},
                              {"confidence":55,"page":2,"source":"ocr"},
                              {"note":"not recognised: took too long","page":3,"source":"none"},
                              {"confidence":91,"page":4,"source":"ocr"}])"));

    // A scan of which no page could be read in time stays for review, each page named.
    layer.texts = {"", ""};
    layer.to_recognise = {1, 2};
    layer.scanned = true;
    recognised = {{1, {std::nullopt, std::string(kPageTookTooLong)}},
                  {2, {std::nullopt, std::string(kPageUnreadable)}}};
    const ExtractionOutcome none = recognised_pdf_outcome(layer, recognised, {});
    EXPECT_EQ(none.state, "needs_ocr");
    EXPECT_EQ(none.review_reason, "scanned_or_image_pdf");
    EXPECT_EQ(none.quality_report["pages"][1]["note"], std::string(kPageUnreadable));
}

TEST(ConfinedPage, APageBoundIsThePagesOwnAndAMissingPageIsUnreadable) {
    pelmiran::testing::TempDir dir;
    write_text_image(dir / "order.jpg", "Bail is granted to the accused");
    write_pdf_pages(dir / "scan.pdf", {{"", dir / "order.jpg", 2000, 320}});
    const int fd = ::open((dir / "scan.pdf").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    auto read = recognise_page_confined(fd, 1, "eng+hin", {});
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read->page.has_value()) << read->note;
    EXPECT_NE(read->page->text.find("granted"), std::string::npos) << read->page->text;

    // No helper starts and reads a page within a millisecond.
    ChildLimits instant;
    instant.wall_clock = std::chrono::milliseconds(1);
    auto late = recognise_page_confined(fd, 1, "eng+hin", {}, instant);
    ASSERT_TRUE(late.ok());
    EXPECT_FALSE(late->page.has_value());
    EXPECT_EQ(late->note, kPageTookTooLong);

    auto missing = recognise_page_confined(fd, 7, "eng+hin", {});
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->page.has_value());
    EXPECT_EQ(missing->note, kPageUnreadable);
    ::close(fd);
}

}  // namespace
}  // namespace pelmiran::document_foundation
