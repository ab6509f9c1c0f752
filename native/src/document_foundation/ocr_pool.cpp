#include "document_foundation/ocr_pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace pelmiran::document_foundation {

namespace {

// The documents served side by side: the oldest two with pages left share the engines evenly
// (a free engine takes a page of the one reading fewer pages, the older on a tie), so a short
// scan behind a long one is not kept waiting for all of it, while a heap of scans still
// finishes one after another instead of all at the end.
constexpr std::size_t kBatchesServedTogether = 2;

std::size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

std::size_t physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return kOcrEngineMemoryBytes;
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(size);
}

}  // namespace

std::size_t ocr_engines_for(std::size_t cores, std::size_t memory_bytes) {
    const std::size_t by_cores = cores > 1 ? cores - 1 : 1;
    const std::size_t by_memory = memory_bytes / kOcrEngineMemoryBytes;
    return std::max<std::size_t>(1, std::min({by_cores, by_memory, kMaxOcrEngines}));
}

std::size_t default_ocr_engines() {
    return ocr_engines_for(usable_cores(), physical_memory());
}

struct OcrPool::Batch {
    Batch(const std::vector<int>& p, std::size_t l, const RunPage& r, const PageDone& d,
          const std::function<bool()>& s)
        : pages(p), limit(l), run_page(r), done(d), stopped(s) {}

    const std::vector<int>& pages;
    std::size_t limit;
    const RunPage& run_page;
    const PageDone& done;
    const std::function<bool()>& stopped;
    std::size_t next = 0;     // the first page not yet started
    std::size_t running = 0;  // pages started and not yet finished
    std::atomic<bool> stop{false};
    std::mutex done_mutex;             // one `done` call at a time
    std::condition_variable finished;  // waited on under the pool's mutex

    bool asked_to_stop() const { return stop.load() || (stopped && stopped()); }
    bool over() const { return running == 0 && (stop.load() || next == pages.size()); }
};

OcrPool::OcrPool(std::size_t engines) : engines_(std::max<std::size_t>(engines, 1)) {}

OcrPool::~OcrPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

bool OcrPool::run(const std::vector<int>& pages, std::size_t limit, const RunPage& run_page,
                  const PageDone& done, const std::function<bool()>& stopped) {
    if (pages.empty()) return true;
    const std::size_t allowed = limit == 0 ? engines_ : std::min(limit, engines_);
    auto batch = std::make_shared<Batch>(pages, allowed, run_page, done, stopped);
    std::unique_lock lock(mutex_);
    // Engines start when the first scan needs them; most sessions read none.
    while (threads_.size() < engines_) threads_.emplace_back([this] { serve(); });
    batches_.push_back(batch);
    work_.notify_all();
    // A batch waiting behind others for an engine still hears that it is no longer wanted.
    while (
        !batch->finished.wait_for(lock, std::chrono::seconds(1), [&] { return batch->over(); })) {
        if (!stopped) continue;
        lock.unlock();
        const bool stop = stopped();
        lock.lock();
        if (stop) batch->stop = true;
        if (batch->over()) break;
    }
    batches_.remove(batch);
    return !batch->stop.load();
}

std::size_t OcrPool::batches() {
    std::lock_guard lock(mutex_);
    return batches_.size();
}

std::shared_ptr<OcrPool::Batch> OcrPool::next_locked() {
    std::shared_ptr<Batch> candidates[kBatchesServedTogether];
    std::size_t found = 0;
    for (const auto& batch : batches_) {
        if (batch->stop.load() || batch->next >= batch->pages.size() ||
            batch->running >= batch->limit)
            continue;
        candidates[found++] = batch;
        if (found == kBatchesServedTogether) break;
    }
    if (found == 0) return nullptr;
    std::shared_ptr<Batch> chosen = candidates[0];
    for (std::size_t i = 1; i < found; ++i)
        if (candidates[i]->running < chosen->running) chosen = candidates[i];
    return chosen;
}

void OcrPool::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        std::shared_ptr<Batch> batch;
        work_.wait(lock, [&] { return stopping_ || (batch = next_locked()) != nullptr; });
        if (stopping_) return;
        const int page = batch->pages[batch->next++];
        ++batch->running;
        lock.unlock();

        bool keep = !batch->asked_to_stop();
        if (keep) {
            const std::function<bool()> stop = [&] { return batch->asked_to_stop(); };
            PageRecognition result = batch->run_page(page, stop);
            if (batch->stop.load()) {
                keep = false;
            } else {
                std::lock_guard one_at_a_time(batch->done_mutex);
                keep = batch->done(page, std::move(result));
            }
        }

        lock.lock();
        if (!keep) batch->stop = true;
        --batch->running;
        if (batch->over()) batch->finished.notify_all();
        // A page ended: a batch held at its engine limit may start another.
        work_.notify_all();
    }
}

OcrPool& shared_ocr_pool() {
    // Never destroyed: its engines may still be reading when the process ends.
    static OcrPool* const pool = new OcrPool(default_ocr_engines());
    return *pool;
}

}  // namespace pelmiran::document_foundation
