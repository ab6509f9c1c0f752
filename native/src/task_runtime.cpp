#include "task_runtime.h"

#include <algorithm>

namespace pelmiran {

ThreadPool::ThreadPool(std::size_t min_threads, std::size_t max_threads)
    : min_threads_(std::max<std::size_t>(1, min_threads)),
      max_threads_(std::max(max_threads, std::max<std::size_t>(1, min_threads))) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < min_threads_; ++i) start_thread_locked();
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

void ThreadPool::start_thread_locked() {
    ++live_;
    threads_.emplace_back([this] { run(); });
}

void ThreadPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        if (idle_ < queue_.size() && live_ < max_threads_) start_thread_locked();
    }
    ready_.notify_one();
}

void ThreadPool::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // A task that throws must not take the pool down with it; command bodies catch their
        // own failures, so this only guards against a stray library exception.
        try {
            task();
        } catch (...) {
        }
        lock.lock();
    }
}

namespace {
std::size_t default_workers() {
    unsigned n = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(n == 0 ? 4 : n, 2, 8);
}
}  // namespace

TaskRuntime::TaskRuntime() : TaskRuntime(default_workers(), 64) {}

TaskRuntime::TaskRuntime(std::size_t workers, std::size_t max_blocking)
    : workers_(workers, workers), blocking_(1, max_blocking) {}

}  // namespace pelmiran
