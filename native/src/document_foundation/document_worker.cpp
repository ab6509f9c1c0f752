#include "document_foundation/document_worker.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app_log.h"
#include "document_foundation/command_support.h"
#include "document_foundation/operations/extraction_jobs.h"

namespace pelmiran::document_foundation {

namespace {

#ifdef PELMIRAN_TEST_HOOKS
std::atomic<bool> g_held{false};
#endif

// The workers' threads, counted so that closing can wait for them to stop.
struct Threads {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t live = 0;
    bool closing = false;
};
Threads& threads() {
    static auto* t = new Threads();
    return *t;
}
bool closing() {
    std::lock_guard hold(threads().mutex);
    return threads().closing;
}

// Starts `body` on a thread of its own unless the process is closing.
void start_thread(std::function<void()> body) {
    {
        std::lock_guard hold(threads().mutex);
        if (threads().closing) return;
        ++threads().live;
    }
    std::thread([body = std::move(body)] {
        body();
        std::lock_guard hold(threads().mutex);
        --threads().live;
        threads().ended.notify_all();
    }).detach();
}

// The road to the workspace connection of the window that last woke the worker.
struct WorkerAccess {
    NativeState* state = nullptr;
    ProtectedKeyStore* keys = nullptr;
    std::string window_label;
};

// One workspace's worker. It lives as long as the process (its continuations may still be
// recognising pages when the window that woke it has moved on), and runs on threads of its
// own: one that takes the jobs in queue order, and one for each scan whose pages are being
// recognised meanwhile.
class WorkspaceWorker {
  public:
    WorkspaceWorker(std::filesystem::path workspace, EventSink& events)
        : workspace_(std::move(workspace)) {
        lock_ = [this] { return lock(); };
        options_.events = &events;
        options_.closing = closing;
        options_.hand_off = [this](std::function<void()> rest) {
            start_thread([this, rest = std::move(rest)] {
                rest();
                // A scan finished or failed: anything queued meanwhile still runs.
                wake({});
            });
        };
    }

    // With no access given, the one the worker already has.
    void wake(const std::optional<WorkerAccess>& access) {
        std::lock_guard hold(mutex_);
        if (access) access_ = *access;
        if (!access_.state) return;
        wanted_ = true;
        if (draining_ || closing()) return;
        draining_ = true;
        start_thread([this] { drain(); });
    }

  private:
    Result<LockedConnection> lock() {
        WorkerAccess access;
        {
            std::lock_guard hold(mutex_);
            access = access_;
        }
        auto locked = lock_workspace_connection(*access.state, *access.keys, access.window_label,
                                                workspace_.string(), broken_lock_text());
        if (!locked.ok()) lock_failed_ = true;
        return locked;
    }

    // Jobs until the queue is empty; a wake while it ran sends it round once more, decided
    // under the same lock that ends the run, so no wake falls between the two.
    void drain() {
        int failures_in_a_row = 0;
        for (;;) {
            {
                std::lock_guard hold(mutex_);
                wanted_ = false;
            }
            for (;;) {
                if (closing()) break;
                lock_failed_ = false;
                auto ran = run_next_extraction_job(lock_, workspace_, options_);
                if (ran.ok()) {
                    failures_in_a_row = 0;
                    if (!ran.value()) break;
                    continue;
                }
                if (closing()) break;
                log_warn("Document extraction job failed: " + ran.error());
                // The window no longer holds the workspace, or the database keeps refusing:
                // the next import or opening wakes the worker again. A job that failed half-way
                // waits 'running' for recovery; the others go on.
                if (lock_failed_ || ++failures_in_a_row >= 2) break;
            }
            std::lock_guard hold(mutex_);
            if (!wanted_ || lock_failed_ || failures_in_a_row >= 2 || closing()) {
                draining_ = false;
                return;
            }
        }
    }

    const std::filesystem::path workspace_;
    ConnectionLocker lock_;
    JobRunOptions options_;
    std::mutex mutex_;
    WorkerAccess access_;
    bool wanted_ = false;
    bool draining_ = false;
    std::atomic<bool> lock_failed_{false};
};

WorkspaceWorker& worker_of(const std::filesystem::path& workspace, EventSink& events) {
    static std::mutex guard;
    // Never destroyed, like the workers themselves.
    static auto* workers = new std::map<std::string, std::unique_ptr<WorkspaceWorker>>();
    std::lock_guard hold(guard);
    auto& slot = (*workers)[workspace.string()];
    if (!slot) slot = std::make_unique<WorkspaceWorker>(workspace, events);
    return *slot;
}

}  // namespace

void wake_document_worker(CommandContext& ctx, const std::filesystem::path& workspace) {
#ifdef PELMIRAN_TEST_HOOKS
    if (g_held.load()) return;
#endif
    if (!ctx.state) return;
    worker_of(workspace, ctx.app.events)
        .wake(WorkerAccess{ctx.state, &ctx.app.keys, ctx.window_label});
}

void close_document_workers() {
    std::unique_lock hold(threads().mutex);
    threads().closing = true;
    threads().ended.wait(hold, [] { return threads().live == 0; });
}

#ifdef PELMIRAN_TEST_HOOKS
void hold_document_workers_for_tests() {
    g_held = true;
}
#endif

}  // namespace pelmiran::document_foundation
