#pragma once
// Where commands run: a fixed pool of worker threads for ordinary command tasks and a separate,
// growing pool for blocking work (database, file and key-derivation work), so a long command
// never holds up the thread that delivered the call, nor the other commands.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pelmiran {

class ThreadPool {
  public:
    // min_threads are started at once; more start on demand, up to max_threads, while every
    // thread is busy. Threads stay until the pool is destroyed.
    ThreadPool(std::size_t min_threads, std::size_t max_threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(std::function<void()> task);

  private:
    void start_thread_locked();
    void run();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t min_threads_;
    std::size_t max_threads_;
    std::size_t live_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

class TaskRuntime {
  public:
    TaskRuntime();
    TaskRuntime(std::size_t workers, std::size_t max_blocking);

    // An ordinary command task.
    void spawn(std::function<void()> task) { workers_.post(std::move(task)); }
    // Work that blocks (the commands marked "pool", file and database work).
    void spawn_blocking(std::function<void()> task) { blocking_.post(std::move(task)); }

  private:
    ThreadPool workers_;
    ThreadPool blocking_;
};

}  // namespace pelmiran
