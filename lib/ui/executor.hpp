#pragma once
// Executors: cancellable task handles, the background thread pool, and the main-loop waker that
// channels use to wake the event loop from any thread.

#include "ui/platform.hpp"

#include "sys/thread_safety.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace ui {

// A scheduled piece of work (main-thread task, timer, background job's continuation). Dropping
// the handle cancels the work if it has not run yet; `detach` lets it run regardless. Tasks hold
// weak entity handles, so a detached task whose view is gone simply does nothing.
class [[nodiscard]] Task {
public:
    Task() = default;
    explicit Task(std::shared_ptr<std::atomic<bool>> cancelled)
        : m_cancelled(std::move(cancelled))
    {
    }
    Task(Task&&) noexcept = default;
    Task& operator=(Task&& other) noexcept
    {
        cancel();
        m_cancelled = std::move(other.m_cancelled);
        return *this;
    }
    Task(Task const&) = delete;
    Task& operator=(Task const&) = delete;
    ~Task() { cancel(); }

    void detach() { m_cancelled.reset(); }
    void cancel()
    {
        if (m_cancelled) m_cancelled->store(true, std::memory_order_relaxed);
        m_cancelled.reset();
    }
    [[nodiscard]] bool is_attached() const { return m_cancelled != nullptr; }

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

// What the main thread and a background job that may end without a word share: a poll that found
// nothing new ends quietly (see `App::background_unless_empty`) unless the main thread asked, while
// it ran, for a report when it ends (a refresh that must follow at once). Shared by pointer; one
// per run.
class QuietRun {
public:
    // Main thread, while it takes the job to be running: asks it to report back when it ends.
    // False when it has already ended quietly, so that nothing will come and the next run may start.
    bool ask_for_report()
    {
        auto state = State::Running;
        return m_state.compare_exchange_strong(state, State::ReportWanted) || state == State::ReportWanted;
    }
    // The job, when it has nothing to tell: whether it may end without a word (no report asked).
    bool end_quietly()
    {
        auto state = State::Running;
        return m_state.compare_exchange_strong(state, State::EndedQuietly);
    }
    [[nodiscard]] bool ended_quietly() const { return m_state.load() == State::EndedQuietly; }

private:
    enum class State { Running, ReportWanted, EndedQuietly };
    std::atomic<State> m_state { State::Running };
};

// Lets any thread post to the main loop for as long as the App lives; after the App is gone,
// posts are dropped. Shared by channels and the background pool.
class LoopWaker {
public:
    explicit LoopWaker(PlatformDispatcher* dispatcher)
        : m_dispatcher(dispatcher)
    {
    }
    // Any thread. Returns false (and drops the task) when the loop is gone.
    bool post(Runnable task);
    void disconnect();

private:
    sys::Mutex m_lock;
    PlatformDispatcher* m_dispatcher QV_GUARDED_BY(m_lock);
};

// A pool of at most `max_threads` worker threads for blocking work (git, directory walks,
// decoding). A worker is started only when a job finds none idle: creating threads at start-up
// would wait on the dynamic loader while the graphics driver is being loaded. Owned by the App;
// destroying it finishes the queued jobs' cancellation and joins the threads.
class BackgroundExecutor {
public:
    explicit BackgroundExecutor(std::size_t max_threads);
    ~BackgroundExecutor();
    BackgroundExecutor(BackgroundExecutor const&) = delete;
    BackgroundExecutor& operator=(BackgroundExecutor const&) = delete;

    // Any thread.
    void spawn(Runnable job);
    // Jobs queued or running; the test back end waits for it to reach zero.
    [[nodiscard]] std::size_t pending() const { return m_pending.load(); }
    // Blocks until no job is queued or running.
    void wait_idle();

private:
    void worker();

    sys::Mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Runnable> m_jobs QV_GUARDED_BY(m_lock);
    bool m_stopping QV_GUARDED_BY(m_lock) { false };
    std::size_t m_idle_workers QV_GUARDED_BY(m_lock) { 0 };
    std::size_t const m_max_threads;
    std::atomic<std::size_t> m_pending { 0 };
    std::vector<std::thread> m_threads QV_GUARDED_BY(m_lock);
};

}
