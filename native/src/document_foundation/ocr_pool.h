#pragma once
// The engines that recognise scanned pages: a fixed number of engine slots shared by every
// document of the process, each running one page at a time. A page's work is given by the
// caller (in the application: one confined helper process per page, each with an engine of its
// own, so the page's time bound is a plain kill). Recognition is single-threaded inside each
// engine; the parallelism is across pages.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "document_foundation/extraction.h"

namespace pelmiran::document_foundation {

// One engine needs about this much memory at 300 dpi with two languages loaded.
inline constexpr std::size_t kOcrEngineMemoryBytes = 300ULL << 20;
inline constexpr std::size_t kMaxOcrEngines = 8;

// min(cores - 1, memory / 300 MB, 8), at least 1: the cores this process may run on, less one
// for the rest of the application.
std::size_t ocr_engines_for(std::size_t cores, std::size_t memory_bytes);
std::size_t default_ocr_engines();

class OcrPool {
  public:
    // Runs one page (from 1); `stop` turns true when the page's result is no longer wanted.
    using RunPage = std::function<PageRecognition(int page, const std::function<bool()>& stop)>;
    // Hears each page as it finishes, in the order they finish; answering false stops the
    // batch (its pages not yet started are not run).
    using PageDone = std::function<bool(int page, PageRecognition result)>;

    explicit OcrPool(std::size_t engines);
    ~OcrPool();
    OcrPool(const OcrPool&) = delete;
    OcrPool& operator=(const OcrPool&) = delete;

    std::size_t engines() const { return engines_; }
    // The documents whose pages are being read or wait for an engine.
    std::size_t batches();

    // Runs the pages on at most `limit` engines at once (0 or more than the pool has: all of
    // them) and returns once each has finished or the batch stopped; no callback runs after
    // it returns. `done` calls for one batch never overlap. `stopped` (asked before each page
    // starts and while pages run) stops the batch from outside. Answers whether every page ran.
    bool run(const std::vector<int>& pages, std::size_t limit, const RunPage& run_page,
             const PageDone& done, const std::function<bool()>& stopped = {});

  private:
    struct Batch;
    void serve();
    std::shared_ptr<Batch> next_locked();

    const std::size_t engines_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::list<std::shared_ptr<Batch>> batches_;  // in the order they came
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// The pool of the process, sized by default_ocr_engines() when first used.
OcrPool& shared_ocr_pool();

}  // namespace pelmiran::document_foundation
